// Threads that keep the library loaded while they run (see LibraryThreads_win32.cpp).
#pragma once

// Makes every thread of Qarn's hold a reference on the library until it has ended.
void InstallLibraryThreads();
