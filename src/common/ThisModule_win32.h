// The module this code is linked into: the plug-in's DLL, or a test program. Window classes,
// windows and dialogs of the library are made with it, so that they belong to the library and not
// to the host that loaded it.
#pragma once

#include <windows.h>

HINSTANCE ThisModule();
