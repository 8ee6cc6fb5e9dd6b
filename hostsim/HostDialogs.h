// The stand-in's menu commands that open its own dialogs, and its main window's parts.
#pragma once

#include <windows.h>

#include <string>

// Menu command identifiers of the stand-in (a mail client's own numbers).
constexpr int kCmdNewMailbox = 42787;
constexpr int kCmdNewProfile = 32775;
constexpr int kCmdFolderProperties = 32935;
constexpr int kCmdNewSortRule = 32924;
constexpr int kCmdNewFolder = 32800;
constexpr int kCmdCheckMail = 32801;
constexpr int kCmdPluginSetup = 32802;

// The sorting rules of a mailbox, in its directory: one rule a line, "header TAB text TAB folder".
extern const char* const kSortRulesFile;

// Opens the dialog of one of the commands above; false for another identifier.
bool RunHostCommand(int id);

// The main window (MainWindow.cpp).
void CreateMainWindow();
void RefreshFolderTree();
// Selects a folder (or a mailbox root) in the tree, as a click would; false when it is not there.
bool SelectFolder(const std::string& id);
// The folder tree's context menu as the host builds it each time it opens (plug-ins included).
HMENU BuildFolderMenu();
// Asks the plug-in's state callbacks for the items of `menu` (not its sub-menus), as when it opens.
void ApplyMenuStates(HMENU menu, int kind);
// Lets the plug-in add its items to the menu bar (after it has started).
void InitMainMenu();
LRESULT HandleMainWindowMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, bool& handled);
