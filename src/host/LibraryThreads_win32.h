// Threads that keep the library loaded while they run (see LibraryThreads_win32.cpp).
#pragma once

// Makes post threads hold a reference on the library until they have ended.
void InstallLibraryThreads();
