// What the plug-in's dialogs share: a modal dialog of the system's dialog class made from an
// empty in-memory template, whose controls (the standard control classes) are created at pixel
// positions of its client area, so that the dialog manager gives tab order, Enter, Escape and
// "&" shortcuts as every Windows dialog has them. Panes (a panel, a tab page, a scroll box) are
// child windows that pass their controls' notifications on to the dialog.
#pragma once

#include <windows.h>

#include <string>

#include "common/ThisModule_win32.h"

namespace dialogs {

// The dialogs' texts: the Japanese system's UI font ("ＭＳ Ｐゴシック") at 9 points, plain, bold
// and underlined.
HFONT DialogFont();
HFONT BoldFont();
HFONT UnderlinedFont();

// Width and height `text` takes in `font` (as an auto-sized label is).
SIZE TextSize(HFONT font, const std::string& text);

// A child control at (x, y, w, h) of `parent`'s client area, in the dialog font.
HWND AddControl(HWND parent, const char* cls, const std::string& text, DWORD style, int x, int y, int w, int h,
                int id, DWORD exStyle = 0, HFONT font = nullptr);
// An auto-sized label: as wide and high as its text.
HWND AddLabel(HWND parent, const std::string& text, int x, int y, int id = -1, HFONT font = nullptr,
              DWORD style = 0);

// Captions that fit whatever font the system gives for the dialog font (the widths of Japanese
// UI fonts differ from system to system), with every control kept at its place:
//
// A label before `control` on its row that would run under it ends `gap` pixels before the
// control instead, starting further left in the free room there (down to `minLeft`); only a text
// that does not fit even then is drawn in a narrowed font. A label that fits stays where it is.
void FitLabelBefore(HWND label, HWND control, int minLeft, int gap = 3);
// A control (a label, a check box or radio button) whose caption needs more room than it has
// grows to the right up to `rightLimit`; a caption that does not fit even then is drawn in a
// narrowed font.
void FitCaption(HWND control, int rightLimit);
// Room a caption needs: its text in the control's font, the box of a check box or radio button
// included.
int CaptionWidth(HWND control);

// A pane: a child window that holds controls of its own, is part of the dialog's tab order
// (WS_EX_CONTROLPARENT) and hands its controls' notifications to the dialog. `paint` (if any)
// draws its background.
using PanePainter = void (*)(HWND pane, HDC dc, const RECT& client);
HWND AddPane(HWND parent, int x, int y, int w, int h, int id, DWORD style = 0, PanePainter paint = nullptr);

// A child window with control identifier `id` anywhere below `root`, or null.
HWND FindControl(HWND root, int id);

std::string WindowText(HWND wnd);

// The base of the plug-in's modal dialogs.
class TDialogWindow {
 public:
  virtual ~TDialogWindow() = default;
  // Shows the dialog modally on `owner` (disabled meanwhile), `clientWidth` × `clientHeight`
  // pixels, centred on the screen. Returns the value it was closed with (IDOK, IDCANCEL).
  int RunModal(HWND owner, const std::string& caption, int clientWidth, int clientHeight);
  HWND Handle() const { return wnd_; }

 protected:
  virtual void CreateControls() = 0;
  // Any message before the dialog's own handling; true when handled, with `result` the dialog
  // procedure's answer.
  virtual bool OnMessage(UINT msg, WPARAM wp, LPARAM lp, INT_PTR& result) { return false; }
  // WM_COMMAND from any control below the dialog; true when handled.
  virtual bool OnCommand(int id, int code, HWND control) { return false; }
  virtual LRESULT OnNotify(NMHDR* hdr) { return 0; }
  // Background of a control (WM_CTLCOLOR*); null for the default.
  virtual HBRUSH OnControlColor(HWND control, HDC dc) { return nullptr; }
  virtual void OnPaint(HDC dc) {}
  virtual void OnDestroy() {}
  // OK pressed (button or Enter): close with IDOK unless this returns false.
  virtual bool OnOk() { return true; }
  void Close(int result) { EndDialog(wnd_, result); }

  HWND wnd_ = nullptr;

 private:
  static INT_PTR CALLBACK Proc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp);
  INT_PTR Handle(UINT msg, WPARAM wp, LPARAM lp);
  int width_ = 0, height_ = 0;
  std::string caption_;
};

}  // namespace dialogs
