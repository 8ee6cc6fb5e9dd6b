/*
 * Builds dialogs from in-memory templates that hold no controls, so each dialog procedure creates
 * its own controls in pixels with AddControl and sets its size with SizeDialog. A single font,
 * created on first use, is given to every control and dialog through WM_SETFONT. The remaining
 * helpers read a window's text and read or set a button's check state.
 */
#include "Ui.h"

#include <cstring>

namespace {

// The three zeroed WORDs after the header mean no menu, the default dialog class and an empty
// title; with cdit at 0, no items follow.
struct EmptyTemplate {
  DLGTEMPLATE head;
  WORD menu, windowClass, title;
};

}  // namespace

HFONT UiFont() {
  // Created once on first call and shared by every caller; the negative height asks for a
  // character height of 12 pixels.
  static HFONT font = CreateFontA(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS,
                                  CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, "MS UI Gothic");
  return font;
}

HWND AddControl(HWND parent, const char* cls, const char* text, DWORD style, int x, int y, int w, int h, int id,
                DWORD exStyle) {
  HWND c = CreateWindowExA(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleA(nullptr), nullptr);
  if (c) SendMessageA(c, WM_SETFONT, reinterpret_cast<WPARAM>(UiFont()), FALSE);
  return c;
}

HWND AddLabelledEdit(HWND parent, const char* label, const std::string& text, int x, int y, int labelWidth, int editWidth,
                     int id) {
  // Moved 3 pixels down so the 16-pixel label lines up with the text of the 22-pixel edit field
  // beside it.
  AddControl(parent, "STATIC", label, SS_LEFT, x, y + 3, labelWidth, 16);
  return AddControl(parent, "EDIT", text.c_str(), ES_AUTOHSCROLL | WS_TABSTOP, x + labelWidth, y, editWidth, 22, id,
                    WS_EX_CLIENTEDGE);
}

INT_PTR ModalDialog(HWND owner, DLGPROC proc, LPARAM param) {
  EmptyTemplate t = {};
  t.head.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE;  // shown as soon as it is made
  // These sizes are in dialog units and only provisional; SizeDialog sets the real size in pixels.
  t.head.cx = 100;
  t.head.cy = 60;
  return DialogBoxIndirectParamA(GetModuleHandleA(nullptr), &t.head, owner, proc, param);
}

HWND ChildDialog(HWND parent, int x, int y, int w, int h, DLGPROC proc, LPARAM param) {
  EmptyTemplate t = {};
  t.head.style = WS_CHILD | WS_VISIBLE | DS_CONTROL;
  t.head.dwExtendedStyle = WS_EX_CONTROLPARENT;
  t.head.cx = 10;
  t.head.cy = 10;
  HWND d = CreateDialogIndirectParamA(GetModuleHandleA(nullptr), &t.head, parent, proc, param);
  // The template's size is in dialog units, so the place and size in pixels are applied after
  // creation.
  if (d) SetWindowPos(d, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
  return d;
}

void SizeDialog(HWND dlg, const char* caption, int clientWidth, int clientHeight) {
  SetWindowTextA(dlg, caption);
  SendMessageA(dlg, WM_SETFONT, reinterpret_cast<WPARAM>(UiFont()), FALSE);
  RECT r = {0, 0, clientWidth, clientHeight};
  AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongA(dlg, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongA(dlg, GWL_EXSTYLE)));
  const int w = r.right - r.left, h = r.bottom - r.top;
  RECT owner = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (HWND o = GetWindow(dlg, GW_OWNER)) GetWindowRect(o, &owner);
  // Centred over the owner, or over the screen when there is none: an 800-wide owner at 0 and a
  // 300-wide dialog give x = 250. Negative results are clamped to 0.
  int x = owner.left + (owner.right - owner.left - w) / 2, y = owner.top + (owner.bottom - owner.top - h) / 2;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  SetWindowPos(dlg, nullptr, x, y, w, h, SWP_NOZORDER);
}

std::string TextOf(HWND wnd) {
  const int n = GetWindowTextLengthA(wnd);
  std::string s(static_cast<size_t>(n) + 1, '\0');
  GetWindowTextA(wnd, &s[0], n + 1);
  // The length reported can exceed the text actually copied, so the string is cut at the first
  // terminator.
  s.resize(strlen(s.c_str()));
  return s;
}

bool IsChecked(HWND dlg, int id) { return IsDlgButtonChecked(dlg, id) == BST_CHECKED; }
void SetChecked(HWND dlg, int id, bool on) { CheckDlgButton(dlg, id, on ? BST_CHECKED : BST_UNCHECKED); }
