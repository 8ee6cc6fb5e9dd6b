// The plug-in's menu items in the host: "掲示板用に新規作成(&K)..." in the main menu, and the
// "掲示板(&K)" pop-up in the folder tree's context menu with the commands for the current folder.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

class TBBS;

// Adds the items of menu kind 0 (the main window's menu bar) or 2 (the folder tree's context
// menu); other kinds get nothing. Registers the commands anew on every call.
void OnMenuInit(HWND wnd, HMENU menu, int kind);

// The BBS settings dialog on a folder's settings: 1 when the user confirmed (and the values were
// saved). TBBS::Execute unless replaced.
extern std::function<int(TBBS& bbs)> RunBbsSettingsDialog;
// Hands an address to the shell's "Open" verb; ShellExecute unless replaced.
extern std::function<void(HWND owner, const std::string& url)> OpenUrlInShell;
