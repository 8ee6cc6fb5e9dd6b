// The plug-in's menu items in the host: "掲示板用に新規作成(&K)..." in the main menu, and the
// "掲示板(&K)" pop-up in the folder tree's context menu with the commands for the current folder.
#pragma once

#include <windows.h>

// Adds the items of menu kind 0 (the main window's menu bar) or 2 (the folder tree's context
// menu); other kinds get nothing. Registers the commands anew on every call.
void OnMenuInit(HWND wnd, HMENU menu, int kind);
