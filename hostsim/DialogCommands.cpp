// The plug-in's dialogs in the stand-in: the plug-in setup button, and a user who reads, types
// and clicks in whatever dialog is open. A dialog runs its own message loop on the main thread,
// which still dispatches the commands that arrive meanwhile, so these commands work while the
// dialog is open; each acts through messages to the dialog's controls, as a user's input would.
#include <windows.h>

#include "Commands.h"
#include "HostState.h"
#include "ScreenCapture.h"

namespace {

HWND g_dialog = nullptr;  // the dialog the last dialog-wait found

struct Found {
  std::string caption;
  HWND wnd = nullptr;
};

BOOL CALLBACK FindDialog(HWND w, LPARAM lp) {
  auto* f = reinterpret_cast<Found*>(lp);
  char cls[32] = {}, text[256] = {};
  GetClassNameA(w, cls, sizeof cls);
  GetWindowTextA(w, text, sizeof text);
  // A modal dialog made without WS_VISIBLE shows when its loop first has nothing to do; a command
  // that runs inside that loop before then still finds it (and shows it, as the loop would).
  if (std::string(cls) == "#32770" && f->caption == text) {
    f->wnd = w;
    return FALSE;
  }
  return TRUE;
}

HWND Dialog() {
  if (!g_dialog || !IsWindow(g_dialog)) throw CommandError("no dialog open");
  return g_dialog;
}

struct Search {
  int id;
  HWND found;
};

BOOL CALLBACK MatchId(HWND w, LPARAM lp) {
  auto* s = reinterpret_cast<Search*>(lp);
  if (GetDlgCtrlID(w) != s->id) return TRUE;
  s->found = w;
  return FALSE;
}

HWND Control(const CommandArgs& args) {
  const int id = ArgInt(args, 0, "control id");
  Search s{id, nullptr};
  EnumChildWindows(Dialog(), MatchId, reinterpret_cast<LPARAM>(&s));
  if (!s.found) throw CommandError("no control " + std::to_string(id));
  return s.found;
}

bool g_setupAnswered = false;

// Answers the setup command once its dialog shows: the dialog's loop runs this timer.
void CALLBACK WatchForSetupDialog(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND active = GetActiveWindow();
  char cls[32] = {};
  if (active) GetClassNameA(active, cls, sizeof cls);
  if (g_setupAnswered || !active || std::string(cls) != "#32770" || !IsWindowVisible(active)) return;
  KillTimer(nullptr, timer);
  g_setupAnswered = true;
  Emit("ok");
  ReleaseHeldCommands();
}

// The plug-in setup button of a mail client's plug-in list. The command answers "ok" as soon as
// the setup dialog shows (or the setup has ended, if it shows none), so that further commands
// can act in the dialog; the callback's result comes when it returns, as "event: setup result N".
CommandOutput SetupOpen(const CommandArgs&) {
  auto fn = reinterpret_cast<int(WINAPI*)(HWND)>(PluginProc("BKC_OnPlugInSetup"));
  if (!fn) throw CommandError("not loaded");
  g_setupAnswered = false;
  Host().holdCommands = true;  // until the dialog shows
  const UINT_PTR watch = SetTimer(nullptr, 0, 20, WatchForSetupDialog);
  const int r = fn(Host().mainWnd);
  KillTimer(nullptr, watch);
  if (!g_setupAnswered) Emit("ok");
  g_setupAnswered = true;
  ReleaseHeldCommands();
  Emit("event: setup result " + std::to_string(r));
  throw CommandAnswered();
}

CommandOutput DialogWait(const CommandArgs& args) {
  Found f;
  f.caption = Arg(args, 0, "caption");
  const int timeout = args.size() > 1 ? ArgInt(args, 1, "milliseconds") : 10000;
  PumpUntil(
      [&] {
        f.wnd = nullptr;
        EnumThreadWindows(GetCurrentThreadId(), FindDialog, reinterpret_cast<LPARAM>(&f));
        return f.wnd != nullptr;
      },
      timeout);
  if (!f.wnd) throw CommandError("no dialog " + f.caption);
  if (!IsWindowVisible(f.wnd)) ShowWindow(f.wnd, SW_SHOWNORMAL);
  g_dialog = f.wnd;
  return {"owner disabled: " + std::string(IsWindowEnabled(Host().mainWnd) ? "no" : "yes")};
}

// Text, enabled, checked and place (in the dialog's client area) of one control.
CommandOutput DialogGet(const CommandArgs& args) {
  HWND c = Control(args);
  char text[1024] = {};
  GetWindowTextA(c, text, sizeof text);
  RECT r;
  GetWindowRect(c, &r);
  MapWindowPoints(nullptr, Dialog(), reinterpret_cast<POINT*>(&r), 2);
  return {std::string("text: ") + text, std::string("enabled: ") + (IsWindowEnabled(c) ? "1" : "0"),
          "checked: " + std::to_string(SendMessageA(c, BM_GETCHECK, 0, 0)),
          "rect: " + std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right - r.left) +
              " " + std::to_string(r.bottom - r.top)};
}

CommandOutput DialogSet(const CommandArgs& args) {
  HWND c = Control(args);
  SendMessageA(c, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Arg(args, 1, "text").c_str()));
  return {};
}

// Chooses the item with exactly this text in a combo box, as a user's pick does: the dialog hears
// of the change through its message loop, so this command returns before the dialog acts on it.
CommandOutput DialogChoose(const CommandArgs& args) {
  HWND c = Control(args);
  const std::string& text = Arg(args, 1, "item text");
  const LRESULT index = SendMessageA(c, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text.c_str()));
  if (index == CB_ERR) throw CommandError("no item " + text);
  SendMessageA(c, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  PostMessageA(Dialog(), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(c), CBN_SELCHANGE), reinterpret_cast<LPARAM>(c));
  return {};
}

CommandOutput DialogFocus(const CommandArgs& args) {
  SendMessageA(Dialog(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Control(args)), TRUE);
  return {};
}

CommandOutput DialogClick(const CommandArgs& args) {
  SendMessageA(Control(args), BM_CLICK, 0, 0);
  return {};
}

// A picture of the open dialog (or of the host's window when none is open), with any menu or
// list that is open over it, as a BMP file.
CommandOutput DialogScreenshot(const CommandArgs& args) {
  const std::string& path = Arg(args, 0, "file");
  HWND target = g_dialog && IsWindow(g_dialog) ? g_dialog : Host().mainWnd;
  if (target == Host().mainWnd) ShowWindow(target, SW_SHOW);
  SetForegroundWindow(target);
  PumpFor(500);  // let it paint
  RedrawWindow(target, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  PumpFor(200);
  if (!CaptureWindow(target, path)) throw CommandError("cannot write " + path);
  return {};
}

CommandRegistrar dialogScreenshot("dialog-screenshot",
                                  "BMP: writes a picture of the open dialog (or the host's window)", DialogScreenshot);
CommandRegistrar setupOpen("setup-open", ": presses the plug-in setup button; answers once its dialog shows",
                           SetupOpen);
CommandRegistrar dialogWait("dialog-wait", "CAPTION [MS]: waits for a dialog with that caption", DialogWait);
CommandRegistrar dialogGet("dialog-get", "ID: text, state and place of a control of the dialog", DialogGet);
CommandRegistrar dialogSet("dialog-set", "ID TEXT: types TEXT into a control of the dialog", DialogSet);
CommandRegistrar dialogChoose("dialog-choose", "ID TEXT: picks the item TEXT of a combo box of the dialog", DialogChoose);
CommandRegistrar dialogFocus("dialog-focus", "ID: moves the focus to a control of the dialog", DialogFocus);
CommandRegistrar dialogClick("dialog-click", "ID: clicks a button of the dialog", DialogClick);

}  // namespace
