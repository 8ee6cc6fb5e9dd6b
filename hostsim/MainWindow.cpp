// The stand-in's main window, as a mail client has one: a menu bar, the folder tree (mailboxes and
// their folders, from the data folder) with its context menu, a message pane and a status bar.
// Plug-ins add to the menu bar once they have started and to the context menu each time it is
// built; the state of their items is asked whenever a menu opens. Every menu command, the
// plug-ins' own included, arrives as WM_COMMAND.
#include <windows.h>
#include <commctrl.h>

#include <vector>

#include "HostDialogs.h"
#include "HostState.h"
#include "Ui.h"

namespace {

// Control identifiers for the tree and the status bar. The tree's identifier travels in its
// WM_NOTIFY messages, but the handler below matches notifications by window handle.
constexpr int kTreeId = 500;
constexpr int kStatusId = 501;
constexpr int kCmdExit = 32811;
constexpr int kCmdNewMessage = 32812;

// Each tree item's lParam is an index into this vector. Each entry is a path relative to the data
// folder that ends with a backslash, e.g. "Main.mb\Inbox\". RefreshFolderTree clears and rebuilds
// it, so an index taken from an item before a refresh may name another folder or none.
std::vector<std::string> g_treeIds;  // folder identifiers by the tree items' data
// Set to 2 only while the folder context menu is tracked, and 0 otherwise. WM_INITMENUPOPUP passes
// it to the plug-in's state callbacks as the menu kind.
int g_menuKind = 0;                  // the kind of the menu being shown

void Append(HMENU menu, int id, const char* text) { AppendMenuA(menu, MF_STRING, static_cast<UINT_PTR>(id), text); }

// Only the host's own items. Plug-in items are added by InitMainMenu through BKC_OnMenuInit, on a
// bar built anew at each start.
HMENU BuildMenuBar() {
  HMENU bar = CreateMenu();
  HMENU file = CreatePopupMenu();
  Append(file, kCmdNewMessage, "新規メール(&N)");
  HMENU mailbox = CreatePopupMenu();
  Append(mailbox, kCmdNewMailbox, "新規メールボックス(&N)...");
  Append(mailbox, kCmdNewProfile, "プロファイルの追加(&P)...");
  Append(mailbox, kCmdNewSortRule, "振り分けルールの追加(&R)...");
  AppendMenuA(file, MF_POPUP, reinterpret_cast<UINT_PTR>(mailbox), "メールボックス(&B)");
  AppendMenuA(file, MF_SEPARATOR, 0, nullptr);
  Append(file, kCmdExit, "終了(&X)");
  AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), "ファイル(&F)");
  HMENU folder = CreatePopupMenu();
  Append(folder, kCmdNewFolder, "新規フォルダ(&N)...");
  Append(folder, kCmdFolderProperties, "プロパティ(&R)...");
  AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(folder), "フォルダ(&O)");
  HMENU tools = CreatePopupMenu();
  Append(tools, kCmdPluginSetup, "プラグインの設定(&S)...");
  AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(tools), "ツール(&T)");
  return bar;
}

// Recursively lists dataFolder + id + "*" and keeps only directories other than "." and "..". At
// the top level (empty id) it keeps only names ending in ".mb", compared without regard to case. A
// child's identifier is its parent's plus its name and a backslash: "Main.mb\" holds
// "Main.mb\Inbox\".
void AddTreeItems(HWND tree, HTREEITEM parent, const std::string& id) {
  WIN32_FIND_DATAA fd;
  HANDLE find = FindFirstFileA((Host().dataFolder + id + "*").c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::string n = fd.cFileName;
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || n == "." || n == "..") continue;
    // At the top only mailboxes.
    if (id.empty() && (n.size() < 3 || _stricmp(n.c_str() + n.size() - 3, ".mb") != 0)) continue;
    // Pushed before inserting, so size() - 1 is this entry's index and becomes the item's lParam.
    g_treeIds.push_back(id + n + "\\");
    TVINSERTSTRUCTA ins = {};
    ins.hParent = parent;
    ins.hInsertAfter = TVI_LAST;
    ins.item.mask = TVIF_TEXT | TVIF_PARAM;
    ins.item.pszText = const_cast<char*>(n.c_str());
    ins.item.lParam = static_cast<LPARAM>(g_treeIds.size() - 1);
    HTREEITEM item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&ins)));
    // Children are added before the item is expanded, so the expansion has items to show.
    AddTreeItems(tree, item, id + n + "\\");
    SendMessageA(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(item));
  } while (FindNextFileA(find, &fd));
  FindClose(find);
}

// Depth-first search for the item whose lParam equals `wanted`. It checks `item`, then that item's
// descendants, then each following sibling in turn. Returns null when nothing matches, or at once
// when `item` is null.
HTREEITEM FindItem(HWND tree, HTREEITEM item, LPARAM wanted) {
  for (; item;
       item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)))) {
    TVITEMA tv = {};
    tv.mask = TVIF_PARAM;
    tv.hItem = item;
    SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&tv));
    if (tv.lParam == wanted) return item;
    HTREEITEM child =
        reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(item)));
    if (HTREEITEM found = FindItem(tree, child, wanted)) return found;
  }
  return nullptr;
}

void FolderSelected(LPARAM index) {
  // Out-of-range indices are ignored, for instance one from an item inserted before the last
  // rebuild.
  if (index < 0 || static_cast<size_t>(index) >= g_treeIds.size()) return;
  HostState& h = Host();
  h.currentFolder = g_treeIds[static_cast<size_t>(index)];
  // The mailbox is everything up to and including the first backslash. "Main.mb\Inbox\" gives
  // "Main.mb\". For a mailbox root, folder and mailbox are the same string.
  h.currentMailbox = h.currentFolder.substr(0, h.currentFolder.find('\\') + 1);
}

void Layout(HWND wnd) {
  HostState& h = Host();
  RECT r;
  GetClientRect(wnd, &r);
  // The status bar places and sizes itself on WM_SIZE, so it must be sent first for its height to
  // be measured.
  SendMessageA(h.statusWnd, WM_SIZE, 0, 0);
  RECT s;
  GetWindowRect(h.statusWnd, &s);
  const int statusHeight = s.bottom - s.top;
  const int height = r.bottom - statusHeight;
  // The tree is 220 wide with a 2-pixel gap before the panes. Example: client height 500 with a
  // 20-pixel status bar gives height 480. The list then takes 240, and the view starts at 242 and
  // is 238 high.
  MoveWindow(h.treeWnd, 0, 0, 220, height, TRUE);
  MoveWindow(h.listWnd, 222, 0, r.right - 222, height / 2, TRUE);
  MoveWindow(h.viewWnd, 222, height / 2 + 2, r.right - 222, height - height / 2 - 2, TRUE);
}

// Built anew on every opening so BKC_OnMenuInit sees a fresh menu. TrackPopupMenu runs its own
// loop, and g_menuKind stays 2 during it so WM_INITMENUPOPUP reports the context menu.
void ShowFolderMenu(HWND wnd, int x, int y) {
  HMENU menu = BuildFolderMenu();
  g_menuKind = 2;
  TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_RIGHTBUTTON, x, y, 0, wnd, nullptr);
  g_menuKind = 0;
  DestroyMenu(menu);
}

}  // namespace

// The "HostSimMain" window class must already be registered. WM_SIZE messages sent during creation
// skip Layout because statusWnd is still null, so Layout is called here once every control exists.
void CreateMainWindow() {
  INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_TREEVIEW_CLASSES | ICC_TAB_CLASSES | ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
  HostState& h = Host();
  HINSTANCE inst = GetModuleHandleA(nullptr);
  h.menuBar = BuildMenuBar();
  h.mainWnd = CreateWindowA("HostSimMain", "Host stand-in", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 40, 30, 760, 520,
                            nullptr, h.menuBar, inst, nullptr);
  h.treeWnd = AddControl(h.mainWnd, WC_TREEVIEWA, "",
                         TVS_HASLINES | TVS_LINESATROOT | TVS_HASBUTTONS | TVS_SHOWSELALWAYS | WS_TABSTOP, 0, 0, 220,
                         400, kTreeId, WS_EX_CLIENTEDGE);
  h.listWnd = AddControl(h.mainWnd, "LISTBOX", "", LBS_NOINTEGRALHEIGHT | WS_VSCROLL, 222, 0, 400, 200, -1,
                         WS_EX_CLIENTEDGE);
  h.viewWnd = AddControl(h.mainWnd, "EDIT", "", ES_MULTILINE | ES_READONLY | WS_VSCROLL, 222, 202, 400, 200, -1,
                         WS_EX_CLIENTEDGE);
  h.statusWnd = AddControl(h.mainWnd, STATUSCLASSNAMEA, "", SBARS_SIZEGRIP, 0, 0, 0, 0, kStatusId);
  Layout(h.mainWnd);
  RefreshFolderTree();
  ShowWindow(h.mainWnd, SW_SHOW);
  UpdateWindow(h.mainWnd);
  SetForegroundWindow(h.mainWnd);
}

// Does nothing before the tree exists. Otherwise it drops every item and every identifier and
// rereads the folders from disk. The selection is restored only on an exact, case-sensitive match
// of currentFolder.
void RefreshFolderTree() {
  HostState& h = Host();
  if (!h.treeWnd) return;
  SendMessageA(h.treeWnd, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
  g_treeIds.clear();
  if (!h.dataFolder.empty()) AddTreeItems(h.treeWnd, TVI_ROOT, "");
  if (!h.currentFolder.empty()) {
    // Keep the selection on the current folder without making it current again.
    for (size_t i = 0; i < g_treeIds.size(); ++i) {
      if (g_treeIds[i] != h.currentFolder) continue;
      HTREEITEM root = reinterpret_cast<HTREEITEM>(SendMessageA(h.treeWnd, TVM_GETNEXTITEM, TVGN_ROOT, 0));
      if (HTREEITEM item = FindItem(h.treeWnd, root, static_cast<LPARAM>(i)))
        SendMessageA(h.treeWnd, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
    }
  }
}

bool SelectFolder(const std::string& id) {
  HostState& h = Host();
  // Refreshing first lets a folder created on disk since the last build be found. The match here
  // ignores case.
  RefreshFolderTree();
  for (size_t i = 0; i < g_treeIds.size(); ++i) {
    if (_stricmp(g_treeIds[i].c_str(), id.c_str()) != 0) continue;
    HTREEITEM root = reinterpret_cast<HTREEITEM>(SendMessageA(h.treeWnd, TVM_GETNEXTITEM, TVGN_ROOT, 0));
    HTREEITEM item = FindItem(h.treeWnd, root, static_cast<LPARAM>(i));
    if (!item) return false;
    SendMessageA(h.treeWnd, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
    // Called directly because selecting an item that is already selected sends no TVN_SELCHANGED.
    FolderSelected(static_cast<LPARAM>(i));  // also when it was selected already
    return true;
  }
  return false;
}

// Host items first, then BKC_OnMenuInit with kind 2. The caller owns the returned menu and must
// destroy it.
HMENU BuildFolderMenu() {
  HMENU menu = CreatePopupMenu();
  Append(menu, kCmdNewFolder, "新規フォルダ(&N)...");
  Append(menu, kCmdCheckMail, "受信(&G)");
  AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
  Append(menu, kCmdFolderProperties, "プロパティ");
  if (auto init = reinterpret_cast<int(WINAPI*)(HWND, HMENU, int)>(PluginProc("BKC_OnMenuInit")))
    init(Host().mainWnd, menu, 2);
  return menu;
}

void ApplyMenuStates(HMENU menu, int kind) {
  HostState& h = Host();
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    const UINT id = GetMenuItemID(menu, i);
    // Only identifiers in the plug-in range (1000 up to 1000 + commands.size() - 1) are asked.
    // Sub-menu entries return -1 and are skipped.
    if (id == static_cast<UINT>(-1) || id < 1000 || id - 1000 >= h.commands.size()) continue;
    auto state = h.commands[id - 1000].uiCallback;
    if (!state) continue;
    const UINT answer = state(h.mainWnd, kind);
    // Only bit 0 of the answer counts: 1 or 3 grays the item, while 0 or 2 enables it.
    EnableMenuItem(menu, static_cast<UINT>(i), MF_BYPOSITION | ((answer & 1) ? MF_GRAYED : MF_ENABLED));
  }
}

void InitMainMenu() {
  HostState& h = Host();
  // Built anew at every start, as a mail client builds its menus when it starts.
  HMENU old = h.menuBar;
  h.menuBar = BuildMenuBar();
  // The new bar is attached before the old one is destroyed, so the window never holds a destroyed
  // menu. Plug-in items from an earlier start go with the old bar.
  SetMenu(h.mainWnd, h.menuBar);
  if (old) DestroyMenu(old);
  if (auto init = reinterpret_cast<int(WINAPI*)(HWND, HMENU, int)>(PluginProc("BKC_OnMenuInit")))
    init(h.mainWnd, h.menuBar, 0);
  DrawMenuBar(h.mainWnd);
}

LRESULT HandleMainWindowMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, bool& handled) {
  HostState& h = Host();
  // Set to false at the end for every message left to the caller's default handling.
  handled = true;
  switch (msg) {
    case WM_SIZE:
      if (h.statusWnd) Layout(wnd);
      return 0;
    case WM_INITMENUPOPUP:
      ApplyMenuStates(reinterpret_cast<HMENU>(wp), g_menuKind);
      return 0;
    case WM_CONTEXTMENU:
      if (reinterpret_cast<HWND>(wp) == h.treeWnd) {
        // lParam holds screen coordinates as signed 16-bit values, so positions left of or above
        // the primary monitor stay negative.
        POINT pt = {static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
        TVHITTESTINFO hit = {};
        hit.pt = pt;
        ScreenToClient(h.treeWnd, &hit.pt);
        // A right-click selects the item under the cursor first. Its TVN_SELCHANGED makes that
        // folder current before the menu's callbacks run.
        if (HTREEITEM item = reinterpret_cast<HTREEITEM>(SendMessageA(h.treeWnd, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit))))
          SendMessageA(h.treeWnd, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
        ShowFolderMenu(wnd, pt.x, pt.y);
        return 0;
      }
      break;
    case WM_NOTIFY: {
      const NMHDR* n = reinterpret_cast<const NMHDR*>(lp);
      if (n->hwndFrom == h.treeWnd && n->code == TVN_SELCHANGEDA) {
        FolderSelected(reinterpret_cast<const NMTREEVIEWA*>(lp)->itemNew.lParam);
        return 0;
      }
      break;
    }
    case WM_COMMAND: {
      const UINT id = LOWORD(wp);
      // Plug-in commands come first (identifier = index + 1000), and their callback gets 0 as
      // lParam. Then listed ignored commands are swallowed, then the host's dialogs run, then
      // setup and exit.
      if (id >= 1000 && id - 1000 < h.commands.size()) {
        if (auto callback = h.commands[id - 1000].callback) callback(wnd, 0);
        return 0;
      }
      for (int ignored : h.ignoredCommands)
        if (ignored == static_cast<int>(id)) return 0;
      if (RunHostCommand(static_cast<int>(id))) return 0;
      if (id == kCmdPluginSetup) {
        auto setup = reinterpret_cast<int(WINAPI*)(HWND)>(PluginProc("BKC_OnPlugInSetup"));
        // -1 stands for no BKC_OnPlugInSetup export, and the result is reported as an event line.
        const int r = setup ? setup(wnd) : -1;
        Emit("event: setup result " + std::to_string(r));
        return 0;
      }
      if (id == kCmdExit) {
        h.quit = true;
        return 0;
      }
      break;
    }
    default:
      break;
  }
  handled = false;
  return 0;
}
