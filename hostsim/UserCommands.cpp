// Commands that use the stand-in as a user would: open menus (their items' states asked as the
// menu opens) and choose items, pick a folder in the tree, find dialogs on screen, read their
// controls, type into them and click their buttons, and take pictures of the screen.
//
// A command chosen from a menu runs when the main window receives it, after the command that
// chose it has answered; a dialog it opens runs its own message loop, in which the following
// commands run. So "main-menu-click ..." followed by "wait-window CAPTION" and "click CAPTION OK"
// drives a modal dialog the way a user's hand would.
#include <windows.h>
#include <commctrl.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "Commands.h"
#include "HostDialogs.h"
#include "HostState.h"
#include "Ui.h"

namespace {

std::string ItemCaption(HMENU menu, int pos) {
  char text[256] = {};
  GetMenuStringA(menu, static_cast<UINT>(pos), text, sizeof text, MF_BYPOSITION);
  return text;
}

void ListMenu(HMENU menu, const std::string& prefix, int kind, CommandOutput& out) {
  ApplyMenuStates(menu, kind);  // as when it opens
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    const std::string pos = prefix + std::to_string(i);
    const UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
    if (state & MF_SEPARATOR) {
      out.push_back(pos + " separator");
      continue;
    }
    if (HMENU sub = GetSubMenu(menu, i)) {
      out.push_back(pos + " popup " + ItemCaption(menu, i));
      ListMenu(sub, pos + ".", kind, out);
      continue;
    }
    const UINT id = GetMenuItemID(menu, i);
    out.push_back(pos + ((state & MF_GRAYED) ? " greyed " : " enabled ") + std::to_string(id) + " " +
                  ItemCaption(menu, i));
  }
}

// Follows "A|B|C" by captions, opening each pop-up on the way; posts the item's command to the
// main window as choosing it does.
void ChooseItem(HMENU menu, const std::string& path, int kind) {
  std::istringstream parts(path);
  std::string part;
  std::vector<std::string> names;
  while (std::getline(parts, part, '|')) names.push_back(part);
  for (size_t n = 0; n < names.size(); ++n) {
    ApplyMenuStates(menu, kind);
    const int count = GetMenuItemCount(menu);
    int found = -1;
    for (int i = 0; i < count && found < 0; ++i)
      if (ItemCaption(menu, i) == names[n]) found = i;
    if (found < 0) throw CommandError("no menu item " + names[n]);
    if (GetMenuState(menu, static_cast<UINT>(found), MF_BYPOSITION) & MF_GRAYED)
      throw CommandError("greyed: " + names[n]);
    if (HMENU sub = GetSubMenu(menu, found)) {
      if (n + 1 == names.size()) throw CommandError("a pop-up: " + names[n]);
      menu = sub;
      continue;
    }
    if (n + 1 != names.size()) throw CommandError("not a pop-up: " + names[n]);
    PostMessageA(Host().mainWnd, WM_COMMAND, GetMenuItemID(menu, found), 0);
  }
}

CommandOutput MainMenu(const CommandArgs&) {
  CommandOutput out;
  ListMenu(Host().menuBar, "", 0, out);
  return out;
}

CommandOutput FolderMenu(const CommandArgs&) {
  CommandOutput out;
  HMENU menu = BuildFolderMenu();
  ListMenu(menu, "", 2, out);
  DestroyMenu(menu);
  return out;
}

CommandOutput MainMenuClick(const CommandArgs& args) {
  ChooseItem(Host().menuBar, Arg(args, 0, "item path"), 0);
  return {};
}

CommandOutput FolderMenuClick(const CommandArgs& args) {
  HMENU menu = BuildFolderMenu();
  try {
    ChooseItem(menu, Arg(args, 0, "item path"), 2);
  } catch (...) {
    DestroyMenu(menu);
    throw;
  }
  DestroyMenu(menu);
  return {};
}

CommandOutput SelectFolderCommand(const CommandArgs& args) {
  std::string id = Arg(args, 0, "folder id");
  if (id.back() != '\\') id += '\\';
  if (!SelectFolder(id)) throw CommandError("no folder " + id + " in the tree");
  return {"mailbox: " + Host().currentMailbox, "folder: " + Host().currentFolder};
}

struct Search {
  std::string caption;
  bool hiddenToo = false;
  HWND found = nullptr;
};

BOOL CALLBACK MatchCaption(HWND w, LPARAM lp) {
  auto* s = reinterpret_cast<Search*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (pid != GetCurrentProcessId() || (!s->hiddenToo && !IsWindowVisible(w))) return TRUE;
  if (TextOf(w) != s->caption) return TRUE;
  s->found = w;
  return FALSE;
}

// A visible top-level window of this process with this caption (the one in front first).
HWND FindTopWindow(const std::string& caption, bool hiddenToo = false) {
  Search s{caption, hiddenToo};
  EnumWindows(MatchCaption, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

BOOL CALLBACK ListWindow(HWND w, LPARAM lp) {
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (pid != GetCurrentProcessId() || !IsWindowVisible(w)) return TRUE;
  char cls[64] = {};
  GetClassNameA(w, cls, sizeof cls);
  reinterpret_cast<CommandOutput*>(lp)->push_back(std::string(cls) + " " + TextOf(w) +
                                                  (w == GetForegroundWindow() ? " (foreground)" : ""));
  return TRUE;
}

HWND NeedWindow(const std::string& caption) {
  HWND w = FindTopWindow(caption);
  if (!w) throw CommandError("no window " + caption);
  return w;
}

CommandOutput Windows(const CommandArgs&) {
  CommandOutput out;
  EnumWindows(ListWindow, reinterpret_cast<LPARAM>(&out));
  return out;
}

CommandOutput WaitWindow(const CommandArgs& args) {
  const std::string caption = Arg(args, 0, "caption");
  const int ms = args.size() > 1 ? ArgInt(args, 1, "milliseconds") : 10000;
  if (!PumpUntil([&] { return FindTopWindow(caption, true) != nullptr; }, ms))
    throw CommandError("no window " + caption);
  // A modal dialog made without WS_VISIBLE is shown when its loop first finds nothing to do; this
  // command runs inside that loop before then, so it shows the dialog as the loop would.
  HWND w = FindTopWindow(caption, true);
  if (!IsWindowVisible(w)) ShowWindow(w, SW_SHOWNORMAL);
  PumpFor(100);  // let it finish drawing
  return {};
}

CommandOutput WaitGone(const CommandArgs& args) {
  const std::string caption = Arg(args, 0, "caption");
  const int ms = args.size() > 1 ? ArgInt(args, 1, "milliseconds") : 10000;
  AnswerWhen([caption] { return FindTopWindow(caption) == nullptr; }, ms, "still open: " + caption);
}

void ListControls(HWND parent, int depth, CommandOutput& out) {
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    char cls[64] = {};
    GetClassNameA(c, cls, sizeof cls);
    std::string line = std::to_string(depth) + " " + cls + " " + std::to_string(GetDlgCtrlID(c));
    if (_stricmp(cls, "Button") == 0) {
      const LRESULT check = SendMessageA(c, BM_GETCHECK, 0, 0);
      line += check == BST_CHECKED ? " checked" : " -";
    } else {
      line += " -";
    }
    line += IsWindowVisible(c) ? " visible" : " hidden";
    line += IsWindowEnabled(c) ? "" : " disabled";
    line += " " + TextOf(c);
    if (_stricmp(cls, "ComboBox") == 0) {
      const int n = static_cast<int>(SendMessageA(c, CB_GETCOUNT, 0, 0));
      for (int i = 0; i < n; ++i) {
        char item[256] = {};
        if (SendMessageA(c, CB_GETLBTEXTLEN, i, 0) < static_cast<LRESULT>(sizeof item))
          SendMessageA(c, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item));
        line += std::string(i == 0 ? " [" : "|") + item;
      }
      if (n > 0) line += "]";
    }
    out.push_back(line);
    ListControls(c, depth + 1, out);
  }
}

CommandOutput Controls(const CommandArgs& args) {
  CommandOutput out;
  ListControls(NeedWindow(Arg(args, 0, "caption")), 1, out);
  return out;
}

// The n-th direct child of class `cls` (n from 1).
HWND NthChild(HWND parent, const std::string& cls, int n) {
  int seen = 0;
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    char name[64] = {};
    GetClassNameA(c, name, sizeof name);
    if (_stricmp(name, cls.c_str()) == 0 && ++seen == n) return c;
  }
  return nullptr;
}

CommandOutput SetText(const CommandArgs& args) {
  HWND w = NeedWindow(Arg(args, 0, "caption"));
  HWND c = NthChild(w, Arg(args, 1, "class"), ArgInt(args, 2, "index"));
  if (!c) throw CommandError("no such control");
  SendMessageA(c, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Arg(args, 3, "text").c_str()));
  // A typed text tells the dialog, as an edit field does.
  SendMessageA(GetParent(c), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(c), EN_CHANGE), reinterpret_cast<LPARAM>(c));
  return {};
}

// The n-th descendant of class `cls`, children before their next sibling (n from 1).
HWND NthDescendant(HWND parent, const std::string& cls, int& n) {
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    char name[64] = {};
    GetClassNameA(c, name, sizeof name);
    if (_stricmp(name, cls.c_str()) == 0 && --n == 0) return c;
    if (HWND found = NthDescendant(c, cls, n)) return found;
  }
  return nullptr;
}

// Picks an item of a list (a combo box anywhere in the window) by its text, as a user would,
// so the dialog hears of the change.
CommandOutput Choose(const CommandArgs& args) {
  HWND w = NeedWindow(Arg(args, 0, "caption"));
  int n = ArgInt(args, 2, "index");
  HWND c = NthDescendant(w, Arg(args, 1, "class"), n);
  if (!c) throw CommandError("no such control");
  const std::string& item = Arg(args, 3, "item");
  const LRESULT at = SendMessageA(c, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(item.c_str()));
  if (at == CB_ERR) throw CommandError("no item " + item);
  SendMessageA(c, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
  SendMessageA(GetParent(c), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(c), CBN_SELCHANGE), reinterpret_cast<LPARAM>(c));
  return {};
}

// A button anywhere in the window, by its identifier or its text.
HWND FindButton(HWND parent, const std::string& what) {
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    char cls[64] = {};
    GetClassNameA(c, cls, sizeof cls);
    if (_stricmp(cls, "Button") == 0 && IsWindowVisible(c) &&
        (TextOf(c) == what || std::to_string(GetDlgCtrlID(c)) == what))
      return c;
    if (HWND found = FindButton(c, what)) return found;
  }
  return nullptr;
}

CommandOutput Click(const CommandArgs& args) {
  HWND w = NeedWindow(Arg(args, 0, "caption"));
  HWND b = FindButton(w, Arg(args, 1, "button"));
  if (!b) throw CommandError("no button " + args[1]);
  if (!IsWindowEnabled(b)) throw CommandError("disabled: " + args[1]);
  SendMessageA(b, BM_CLICK, 0, 0);
  return {};
}

CommandOutput WaitFile(const CommandArgs& args) {
  const std::string path = Host().dataFolder + Arg(args, 0, "path");
  const int ms = args.size() > 1 ? ArgInt(args, 1, "milliseconds") : 10000;
  AnswerWhen([path] { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }, ms, "no file " + args[0]);
}

// ---- pictures of the screen ------------------------------------------------------------------

uint32_t Crc32(const unsigned char* data, size_t n, uint32_t crc = 0) {
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void Be32(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (i * 8)) & 0xFF);
}

void Chunk(std::string& png, const char* type, const std::string& data) {
  Be32(png, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  png += body;
  Be32(png, Crc32(reinterpret_cast<const unsigned char*>(body.data()), body.size()));
}

// A PNG of the screen: RGB rows, stored (uncompressed) deflate blocks.
void WriteScreenPng(const std::string& path) {
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, w, h, screen, 0, 0, SRCCOPY);
  GdiFlush();
  std::string raw;
  raw.reserve(static_cast<size_t>(h) * (w * 3 + 1));
  const unsigned char* p = static_cast<const unsigned char*>(bits);
  for (int y = 0; y < h; ++y) {
    raw += '\0';
    for (int x = 0; x < w; ++x) {
      const unsigned char* px = p + (static_cast<size_t>(y) * w + x) * 4;
      raw += static_cast<char>(px[2]);
      raw += static_cast<char>(px[1]);
      raw += static_cast<char>(px[0]);
    }
  }
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);

  std::string z = "\x78\x01";
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  for (size_t i = 0; i < raw.size() || i == 0; i += 65535) {
    const size_t n = std::min<size_t>(65535, raw.size() - i);
    z += static_cast<char>(i + n >= raw.size() ? 1 : 0);
    z += static_cast<char>(n & 0xFF);
    z += static_cast<char>(n >> 8);
    z += static_cast<char>(~n & 0xFF);
    z += static_cast<char>((~n >> 8) & 0xFF);
    z.append(raw, i, n);
    if (raw.empty()) break;
  }
  Be32(z, (b << 16) | a);
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  Be32(ihdr, static_cast<uint32_t>(w));
  Be32(ihdr, static_cast<uint32_t>(h));
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  Chunk(png, "IHDR", ihdr);
  Chunk(png, "IDAT", z);
  Chunk(png, "IEND", "");
  std::ofstream out(path, std::ios::binary);
  out << png;
  if (!out) throw CommandError("cannot write " + path);
}

CommandOutput Screenshot(const CommandArgs& args) {
  PumpFor(300);  // everything drawn
  WriteScreenPng(Arg(args, 0, "png path"));
  return {};
}

// Opens the folder tree's context menu over the current folder, types `keys` into it (to open a
// pop-up by its access key), takes a picture of the screen and closes the menu.
std::string g_menuKeys, g_menuPicture;

void CALLBACK TypeMenuKeys(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  for (char k : g_menuKeys) {
    PostMessageA(Host().mainWnd, WM_KEYDOWN, static_cast<WPARAM>(toupper(static_cast<unsigned char>(k))), 0);
    PostMessageA(Host().mainWnd, WM_CHAR, static_cast<WPARAM>(k), 0);
  }
}

void CALLBACK PictureAndClose(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  try {
    if (!g_menuPicture.empty()) WriteScreenPng(g_menuPicture);
  } catch (...) {
  }
  EndMenu();
}

CommandOutput OpenFolderMenu(const CommandArgs& args) {
  HostState& h = Host();
  g_menuPicture = args.size() > 0 ? args[0] : "";
  g_menuKeys = args.size() > 1 ? args[1] : "";
  RECT r = {};
  HTREEITEM item = reinterpret_cast<HTREEITEM>(SendMessageA(h.treeWnd, TVM_GETNEXTITEM, TVGN_CARET, 0));
  if (item) TreeView_GetItemRect(h.treeWnd, item, &r, TRUE);
  POINT pt = {r.left + 20, r.bottom};
  ClientToScreen(h.treeWnd, &pt);
  SetForegroundWindow(h.mainWnd);
  SetTimer(nullptr, 0, 400, TypeMenuKeys);
  SetTimer(nullptr, 0, 1500, PictureAndClose);
  SendMessageA(h.mainWnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(h.treeWnd), MAKELPARAM(pt.x, pt.y));
  return {};
}

CommandOutput Appended(const CommandArgs&) {
  CommandOutput out;
  for (const auto& [folder, message] : Host().appended) {
    std::string subject;
    const size_t at = message.find("\r\nSubject: ");
    if (at != std::string::npos) subject = message.substr(at + 11, message.find("\r\n", at + 11) - at - 11);
    out.push_back(folder + " " + subject);
  }
  return out;
}

// One stored message byte for byte, as hexadecimal digits on one line (a message may hold any
// byte, and a line "ok" of its own would end the command's answer).
CommandOutput AppendedHex(const CommandArgs& args) {
  const auto& appended = Host().appended;
  const int n = ArgInt(args, 0, "message number from 1");
  if (n < 1 || static_cast<size_t>(n) > appended.size()) throw CommandError("no such message");
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : appended[static_cast<size_t>(n) - 1].second) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return {hex};
}

CommandOutput RefuseAppend(const CommandArgs& args) {
  Host().refuseAppend = ArgInt(args, 0, "0 or 1") != 0;
  return {};
}

// The commands plug-ins registered: "identifier kind hint" (hidden ones have an empty hint).
CommandOutput Registered(const CommandArgs&) {
  CommandOutput out;
  const auto& commands = Host().commands;
  for (size_t i = 0; i < commands.size(); ++i)
    out.push_back(std::to_string(1000 + i) + " " + std::to_string(commands[i].menuKind) + " " + commands[i].comment);
  return out;
}

CommandRegistrar registered("registered", ": lists the commands plug-ins registered (id kind hint)", Registered);

CommandOutput IgnoreCommand(const CommandArgs& args) {
  Host().ignoredCommands.push_back(ArgInt(args, 0, "command id"));
  return {};
}

CommandRegistrar ignoreCommand("ignore-command", "ID: the host has no such menu command (another version)",
                               IgnoreCommand);
CommandRegistrar mainMenu("main-menu", ": lists the menu bar (states asked as each menu opens)", MainMenu);
CommandRegistrar folderMenu("folder-menu", ": lists the folder tree's context menu as it opens now", FolderMenu);
CommandRegistrar mainMenuClick("main-menu-click", "A|B|C: chooses a menu bar item by its captions", MainMenuClick);
CommandRegistrar folderMenuClick("folder-menu-click", "A|B: chooses a context menu item by its captions",
                                 FolderMenuClick);
CommandRegistrar selectFolder("select-folder", "ID: selects a folder or mailbox in the tree", SelectFolderCommand);
CommandRegistrar windows("windows", ": lists this program's visible top-level windows", Windows);
CommandRegistrar waitWindow("wait-window", "CAPTION [MS]: waits until a window with this caption shows", WaitWindow);
CommandRegistrar waitGone("wait-gone", "CAPTION [MS]: waits until no window has this caption", WaitGone);
CommandRegistrar controls("controls", "CAPTION: lists the window's controls (depth class id check visibility text)",
                          Controls);
CommandRegistrar setText("set-text", "CAPTION CLASS N TEXT: types into the n-th child of a class", SetText);
CommandRegistrar choose("choose", "CAPTION CLASS N ITEM: picks an item of the n-th combo box (at any depth)", Choose);
CommandRegistrar click("click", "CAPTION BUTTON: clicks a button (by identifier or text)", Click);
CommandRegistrar waitFile("wait-file", "PATH [MS]: waits until a file below the data folder exists", WaitFile);
CommandRegistrar screenshot("screenshot", "PNG: writes a picture of the screen", Screenshot);
CommandRegistrar openFolderMenu("open-folder-menu", "[PNG] [KEYS]: opens the context menu, types keys, takes a picture",
                                OpenFolderMenu);
CommandRegistrar appended("appended", ": lists what BKA_AppendMessage stored (folder subject)", Appended);
CommandRegistrar appendedHex("appended-hex", "N: the n-th message BKA_AppendMessage stored, in hexadecimal",
                             AppendedHex);
CommandRegistrar refuseAppend("refuse-append", "0|1: BKA_AppendMessage refuses every message", RefuseAppend);

}  // namespace
