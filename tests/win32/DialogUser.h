// A user at the screen for the dialog tests: on a thread of its own it waits for a dialog, reads
// its controls and types, clicks, chooses and moves the focus through messages to them, which the
// dialog's own thread handles in its modal loop, as it handles a real user's input.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <commctrl.h>

#include "dialogs/DialogWindow_win32.h"

class DialogUser {
 public:
  // Acts once a dialog captioned `caption` shows; a dialog still open after `script` is cancelled.
  DialogUser(std::string caption, std::function<void(DialogUser&)> script)
      : caption_(std::move(caption)), script_(std::move(script)), thread_([this] { Run(); }) {}
  ~DialogUser() { thread_.join(); }

  HWND dlg = nullptr;

  HWND Control(int id) const {
    HWND c = dialogs::FindControl(dlg, id);
    EXPECT_NE(c, nullptr) << "control " << id;
    return c;
  }
  std::string Text(int id) const { return dialogs::WindowText(Control(id)); }
  bool Enabled(int id) const { return IsWindowEnabled(Control(id)) != FALSE; }
  bool Visible(int id) const { return IsWindowVisible(Control(id)) != FALSE; }
  bool Checked(int id) const { return SendMessageA(Control(id), BM_GETCHECK, 0, 0) == BST_CHECKED; }
  int Selection(int id) const { return static_cast<int>(SendMessageA(Control(id), CB_GETCURSEL, 0, 0)); }
  void Type(int id, const std::string& text) const {
    SendMessageA(Control(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  void Click(int id) const { Click(Control(id)); }
  static void Click(HWND c) { SendMessageA(c, BM_CLICK, 0, 0); }
  void Focus(int id) const { Focus(Control(id)); }
  void Focus(HWND c) const { SendMessageA(dlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(c), TRUE); }
  // A choice in a drop-down list, as the list reports it to its dialog.
  void Choose(int id, int index) const {
    HWND c = Control(id);
    SendMessageA(c, CB_SETCURSEL, index, 0);
    SendMessageA(GetParent(c), WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(c));
  }
  // Place of a control in its parent's client area: left, top, width, height.
  static RECT Place(HWND c) {
    RECT r;
    GetWindowRect(c, &r);
    MapWindowPoints(nullptr, GetParent(c), reinterpret_cast<POINT*>(&r), 2);
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
  }
  RECT Place(int id) const { return Place(Control(id)); }

  // A window of the dialog's thread owned by the dialog (a message box, a browser), once it shows.
  HWND WaitOwned(int ms = 10000) const {
    for (int waited = 0; waited < ms; waited += 20) {
      Owned o{dlg, nullptr};
      EnumThreadWindows(GetWindowThreadProcessId(dlg, nullptr), FindOwned, reinterpret_cast<LPARAM>(&o));
      if (o.found) return o.found;
      Sleep(20);
    }
    ADD_FAILURE() << "no window owned by the dialog";
    return nullptr;
  }
  // Waits for the plug-in's message box, answers OK and returns its text.
  std::string AnswerMessageBox() const {
    HWND box = WaitOwned();
    if (!box) return {};
    char title[64] = {};
    GetWindowTextA(box, title, sizeof title);
    EXPECT_STREQ(title, "Qarn");
    const std::string text = dialogs::WindowText(dialogs::FindControl(box, 0xFFFF));
    SendMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    return text;
  }

 private:
  struct Owned {
    HWND owner, found;
  };
  static BOOL CALLBACK FindOwned(HWND w, LPARAM lp) {
    auto* o = reinterpret_cast<Owned*>(lp);
    if (GetWindow(w, GW_OWNER) != o->owner || !IsWindowVisible(w)) return TRUE;
    char cls[32] = {};
    GetClassNameA(w, cls, sizeof cls);
    if (std::string(cls) != "#32770") return TRUE;
    o->found = w;
    return FALSE;
  }
  void Run() {
    for (int waited = 0; waited < 20000 && !dlg; waited += 20) {
      HWND w = FindWindowA("#32770", caption_.c_str());
      if (w && IsWindowVisible(w)) dlg = w;
      else Sleep(20);
    }
    if (!dlg) {
      ADD_FAILURE() << "no dialog " << caption_;
      return;
    }
    script_(*this);
    for (int waited = 0; waited < 3000 && IsWindow(dlg); waited += 20) Sleep(20);
    if (IsWindow(dlg)) PostMessageA(dlg, WM_COMMAND, IDCANCEL, 0);
  }

  std::string caption_;
  std::function<void(DialogUser&)> script_;
  std::thread thread_;
};

// Every caption of a dialog shows whole, in the font the system gives: its text fits its control,
// lies inside the dialog, and no other control lies over it. Containers (panes, tab controls,
// group boxes) are what captions lie on, not over. Called from the user's thread.
inline void ExpectEveryCaptionShown(HWND root, const char* dialog) {
  struct Collect {
    static BOOL CALLBACK Child(HWND w, LPARAM lp) {
      reinterpret_cast<std::vector<HWND>*>(lp)->push_back(w);
      return TRUE;
    }
  };
  std::vector<HWND> all;
  EnumChildWindows(root, Collect::Child, reinterpret_cast<LPARAM>(&all));
  auto className = [](HWND w) {
    char cls[64] = {};
    GetClassNameA(w, cls, sizeof cls);
    return std::string(cls);
  };
  auto buttonType = [](HWND w) { return GetWindowLongA(w, GWL_STYLE) & BS_TYPEMASK; };
  auto isContainer = [&](HWND w) {
    const std::string cls = className(w);
    return cls == "QarnPane" || _stricmp(cls.c_str(), WC_TABCONTROLA) == 0 ||
           (_stricmp(cls.c_str(), "Button") == 0 && buttonType(w) == BS_GROUPBOX);
  };
  RECT client;
  GetClientRect(root, &client);
  MapWindowPoints(root, nullptr, reinterpret_cast<POINT*>(&client), 2);
  int captions = 0;
  for (HWND c : all) {
    const std::string cls = className(c);
    const bool isStatic = _stricmp(cls.c_str(), "Static") == 0, isButton = _stricmp(cls.c_str(), "Button") == 0;
    const std::string text = dialogs::WindowText(c);
    if (!IsWindowVisible(c) || (!isStatic && !isButton) || text.empty()) continue;
    ++captions;
    RECT r;
    GetWindowRect(c, &r);
    const std::string what = std::string(dialog) + ": \"" + text + "\"";
    HFONT font = reinterpret_cast<HFONT>(SendMessageA(c, WM_GETFONT, 0, 0));
    int need = 0;
    if (text.find('\n') != std::string::npos) {  // lines of their own: each must fit, and all of them
      size_t lines = 0;
      for (size_t at = 0; at <= text.size(); ++lines) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        need = std::max(need, static_cast<int>(dialogs::TextSize(font, line).cx));
        at = end + 1;
      }
      EXPECT_LE(static_cast<LONG>(lines) * dialogs::TextSize(font, "あ").cy, r.bottom - r.top) << what;
    } else {
      need = dialogs::CaptionWidth(c);
    }
    EXPECT_LE(need, r.right - r.left) << what;
    if (isButton && (buttonType(c) == BS_PUSHBUTTON || buttonType(c) == BS_DEFPUSHBUTTON || buttonType(c) == BS_GROUPBOX))
      continue;  // centred on a button, or a frame's title: inside the control, which is checked above
    RECT text_ = r;
    if (isStatic && (GetWindowLongA(c, GWL_STYLE) & SS_TYPEMASK) == SS_RIGHT)
      text_.left = r.right - need;
    else
      text_.right = r.left + need;
    EXPECT_TRUE(text_.left >= client.left && text_.right <= client.right) << what << " leaves the dialog";
    for (HWND o : all) {
      if (o == c || !IsWindowVisible(o) || isContainer(o) || IsChild(o, c) || IsChild(c, o)) continue;
      RECT other, both;
      GetWindowRect(o, &other);
      if (IntersectRect(&both, &text_, &other))
        ADD_FAILURE() << what << " lies under " << className(o) << " \"" << dialogs::WindowText(o) << "\"";
    }
  }
  EXPECT_GT(captions, 0) << dialog;
}

// The client-area rectangle expected of a control: left, top, width, height.
inline void ExpectPlace(const RECT& got, int x, int y, int w, int h, const char* what) {
  EXPECT_EQ(got.left, x) << what;
  EXPECT_EQ(got.top, y) << what;
  if (w >= 0) {
    EXPECT_EQ(got.right, w) << what;
  }
  if (h >= 0) {
    EXPECT_EQ(got.bottom, h) << what;
  }
}
