// A user at the screen for the dialog tests: on a thread of its own it waits for a dialog, reads
// its controls and types, clicks, chooses and moves the focus through messages to them, which the
// dialog's own thread handles in its modal loop, as it handles a real user's input.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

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
