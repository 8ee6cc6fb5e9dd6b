/*
 * Runs the plug-in's modal dialogs. RunModal starts the system dialog from an empty template, Proc
 * binds the window to its TDialogWindow on WM_INITDIALOG, and Handle turns messages into the
 * virtual On* calls, creating the controls when the dialog starts. Controls are made at pixel
 * positions in three cached fonts, and the Fit functions grow captions or narrow their font when
 * the system's font makes them too wide. Pane windows forward command, notify, draw and colour
 * messages to the root dialog, paint through a stored function and scroll their children.
 */
#include "dialogs/DialogWindow_win32.h"

#include <algorithm>
#include <map>

#include <commctrl.h>

#include <vector>

#include "common/WindowClass_win32.h"

namespace dialogs {

namespace {

const char kPaneClass[] = "QarnPane";

// A negative height asks for a character height of 12 pixels rather than a cell height.
HFONT MakeFont(int weight, bool underline) {
  // The Japanese system's proportional UI font at 9 points, for which the dialogs' places are made.
  return CreateFontA(-12, 0, 0, 0, weight, FALSE, underline, FALSE, SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, VARIABLE_PITCH | FF_SWISS, "ＭＳ Ｐゴシック");
}

bool IsControlColor(UINT msg) { return msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC; }

void ScrollPane(HWND wnd, int code) {
  SCROLLINFO si = {};
  si.cbSize = sizeof si;
  si.fMask = SIF_ALL;
  if (!GetScrollInfo(wnd, SB_VERT, &si)) return;
  int pos = si.nPos;
  const int page = static_cast<int>(si.nPage);
  switch (code) {
    case SB_LINEUP: pos -= 16; break;
    case SB_LINEDOWN: pos += 16; break;
    case SB_PAGEUP: pos -= page; break;
    case SB_PAGEDOWN: pos += page; break;
    case SB_THUMBTRACK:  // the contents follow the thumb while it is dragged
    case SB_THUMBPOSITION: pos = si.nTrackPos; break;
    case SB_TOP: pos = si.nMin; break;
    case SB_BOTTOM: pos = si.nMax; break;
    default: return;
  }
  // The last position shows the last page whole: with a range of 0 to 399 and a page of 100, it is
  // 300.
  const int maxPos = si.nMax - (page > 0 ? page - 1 : 0);
  if (pos > maxPos) pos = maxPos;
  if (pos < si.nMin) pos = si.nMin;
  if (pos == si.nPos) return;
  si.fMask = SIF_POS;
  si.nPos = pos;
  SetScrollInfo(wnd, SB_VERT, &si, TRUE);
}

LRESULT CALLBACK PaneProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_DRAWITEM: {
      // Controls inside a pane report to the pane, their parent; sending on to the root lets the
      // dialog's OnCommand, OnNotify and owner drawing see them.
      HWND root = GetAncestor(wnd, GA_ROOT);
      if (root && root != wnd) return SendMessageA(root, msg, wp, lp);
      break;
    }
    case WM_ERASEBKGND: {
      // The painter stored by AddPane; without one, the default handler erases with the class's
      // button-face brush.
      auto paint = reinterpret_cast<PanePainter>(GetWindowLongPtrA(wnd, GWLP_USERDATA));
      if (!paint) break;
      RECT rc;
      GetClientRect(wnd, &rc);
      paint(wnd, reinterpret_cast<HDC>(wp), rc);
      return 1;
    }
    case WM_VSCROLL: {
      SCROLLINFO before = {};
      before.cbSize = sizeof before;
      before.fMask = SIF_POS;
      GetScrollInfo(wnd, SB_VERT, &before);
      ScrollPane(wnd, LOWORD(wp));
      SCROLLINFO after = before;
      GetScrollInfo(wnd, SB_VERT, &after);
      if (after.nPos != before.nPos) {
        // Children move by the difference of the positions: going from 0 to 16 moves them 16
        // pixels up.
        ScrollWindowEx(wnd, 0, before.nPos - after.nPos, nullptr, nullptr, nullptr, nullptr,
                       SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
        UpdateWindow(wnd);
      }
      return 0;
    }
    case WM_MOUSEWHEEL: {
      const int delta = GET_WHEEL_DELTA_WPARAM(wp);
      // A partial notch from a fine-grained wheel still counts as one step; each step is three
      // lines of 16 pixels, and a positive delta scrolls up.
      const int steps = delta / WHEEL_DELTA == 0 ? (delta > 0 ? 1 : -1) : delta / WHEEL_DELTA;
      for (int i = 0; i < (steps > 0 ? steps : -steps) * 3; ++i)
        SendMessageA(wnd, WM_VSCROLL, steps > 0 ? SB_LINEUP : SB_LINEDOWN, 0);
      return 0;
    }
    default:
      if (IsControlColor(msg)) {
        HWND root = GetAncestor(wnd, GA_ROOT);
        if (root && root != wnd) {
          // A brush from the dialog's OnControlColor is used; a zero answer falls through to the
          // default colouring.
          const LRESULT r = SendMessageA(root, msg, wp, lp);
          if (r) return r;
        }
      }
      break;
  }
  return DefWindowProcA(wnd, msg, wp, lp);
}

// Registered while a dialog runs (its panes are made and destroyed within RunModal).
WNDCLASSA PaneClass() {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = PaneProc;
  wc.hInstance = ThisModule();
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kPaneClass;
  return wc;
}

}  // namespace

HFONT DialogFont() {
  static HFONT f = MakeFont(FW_NORMAL, false);
  return f;
}
HFONT BoldFont() {
  static HFONT f = MakeFont(FW_BOLD, false);
  return f;
}
HFONT UnderlinedFont() {
  static HFONT f = MakeFont(FW_NORMAL, true);
  return f;
}

SIZE TextSize(HFONT font, const std::string& text) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  RECT rc = {0, 0, 0, 0};
  // As a label draws it: "&" marks the shortcut and takes no room.
  DrawTextA(dc, text.empty() ? " " : text.c_str(), -1, &rc, DT_CALCRECT | DT_SINGLELINE);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  SIZE s = {rc.right - rc.left, rc.bottom - rc.top};
  // An empty text was measured as a blank so that it gets a line's height; it takes no width.
  if (text.empty()) s.cx = 0;
  return s;
}

namespace {

HFONT ControlFont(HWND control) {
  // WM_GETFONT answers null for a control drawn in the system font, so the dialog font is measured
  // instead.
  HFONT f = reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0));
  return f ? f : DialogFont();
}

bool IsCheckOrRadio(HWND control) {
  char cls[16] = {};
  GetClassNameA(control, cls, sizeof cls);
  if (_stricmp(cls, "Button") != 0) return false;
  // Only check boxes and radio buttons, two-state or three-state, have the box that CaptionWidth
  // adds.
  const LONG type = GetWindowLongA(control, GWL_STYLE) & BS_TYPEMASK;
  return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON ||
         type == BS_3STATE || type == BS_AUTO3STATE;
}

// The box of a check box or radio button and the space between it and the caption.
int BoxWidth() { return GetSystemMetrics(SM_CXMENUCHECK) + 6; }

// `font` made narrower until `text` takes at most `width` pixels, its characters no narrower than
// `floorPercent` of their width; null when that is not enough. Each is made once and kept for the
// life of the library, as the dialog fonts are.
HFONT NarrowedFont(HFONT font, const std::string& text, int width, int floorPercent) {
  static std::map<std::pair<HFONT, LONG>, HFONT> made;
  LOGFONTA lf = {};
  // A handle whose font data cannot be read comes back unchanged.
  if (!GetObjectA(font, sizeof lf, &lf)) return font;
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICA tm = {};
  GetTextMetricsA(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  // Widths are tried from one pixel under the average width downward: with an average of 8 and a
  // floor of 75, widths 7 and 6 are tried, because 5 is under 75 percent.
  for (LONG w = tm.tmAveCharWidth - 1; w > 0 && w * 100 >= tm.tmAveCharWidth * floorPercent; --w) {
    HFONT& f = made[{font, w}];
    if (!f) {
      lf.lfWidth = w;
      f = CreateFontIndirectA(&lf);
      if (!f) return nullptr;
    }
    if (TextSize(f, text).cx <= width) return f;
  }
  return nullptr;
}

// Narrowed as little as it takes to fit `width`, down to `floorPercent`; false when that is not
// enough (the control keeps its font).
bool Narrow(HWND control, int width, int floorPercent) {
  HFONT f = NarrowedFont(ControlFont(control), WindowText(control), width, floorPercent);
  if (!f) return false;
  SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(f), TRUE);
  return true;
}

// A caption that overflows by a few pixels is narrowed where it stands; a larger overflow moves
// the caption into free room, and is narrowed only where there is none. Narrowed, characters keep
// at least three quarters of their width.
constexpr int kSmallOverflow = 4, kMostNarrowed = 75;

RECT PlaceIn(HWND control) {
  RECT r;
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

}  // namespace

int CaptionWidth(HWND control) {
  return TextSize(ControlFont(control), WindowText(control)).cx + (IsCheckOrRadio(control) ? BoxWidth() : 0);
}

void FitLabelBefore(HWND label, HWND control, int minLeft, int gap) {
  const RECT at = PlaceIn(label);
  const int right = PlaceIn(control).left;
  const int natural = CaptionWidth(label);
  // The gap counts only once the label has to move: a label ending anywhere up to the control's
  // left edge stays as it is.
  if (at.left + natural <= right) return;  // it fits where it is
  int left = at.left;
  // Example: a label at 10, 55 wide, before a control at 62 with a gap of 3 overflows by 6, which
  // is more than 4, so it moves to max(minLeft, 4). With minLeft 6 it starts at 6 and is narrowed
  // to 53 pixels.
  if (at.left + natural - (right - gap) > kSmallOverflow || !Narrow(label, right - gap - left, kMostNarrowed)) {
    // Ending before the control, in the free room on its left; narrowed further only where the
    // room ends.
    left = std::max(minLeft, right - gap - natural);
    if (left + natural > right - gap) Narrow(label, right - gap - left, kMostNarrowed);
  }
  // Measured again, because narrowing may have left the caption shorter than the room.
  const int width = std::min(CaptionWidth(label), right - gap - left);
  SetWindowPos(label, nullptr, left, at.top, width, at.bottom - at.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

void FitCaption(HWND control, int rightLimit) {
  const RECT at = PlaceIn(control);
  const int needed = CaptionWidth(control);
  const int width = at.right - at.left;
  if (needed <= width) return;
  // Example: a control at 20 that is 80 wide and needs 120, with rightLimit 120, grows to 100, and
  // its text is narrowed to 100 less the box.
  const int grown = std::min(needed, rightLimit - static_cast<int>(at.left));
  if (grown > width)
    SetWindowPos(control, nullptr, 0, 0, grown, at.bottom - at.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (needed > grown) {
    const int box = IsCheckOrRadio(control) ? BoxWidth() : 0;
    // CaptionWidth counts the box but Narrow measures the text alone, so the box's width comes off
    // the room.
    Narrow(control, std::max(grown, width) - box, kMostNarrowed);
  }
}

HWND AddControl(HWND parent, const char* cls, const std::string& text, DWORD style, int x, int y, int w, int h,
                int id, DWORD exStyle, HFONT font) {
  // The id travels in the menu parameter, which a child window takes as its control identifier.
  HWND c = CreateWindowExA(exStyle, cls, text.c_str(), WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ThisModule(), nullptr);
  if (c) SendMessageA(c, WM_SETFONT, reinterpret_cast<WPARAM>(font ? font : DialogFont()), FALSE);
  return c;
}

HWND AddLabel(HWND parent, const std::string& text, int x, int y, int id, HFONT font, DWORD style) {
  const SIZE s = TextSize(font ? font : DialogFont(), text);
  return AddControl(parent, "Static", text, SS_LEFT | style, x, y, s.cx, s.cy, id, 0, font);
}

HWND AddPane(HWND parent, int x, int y, int w, int h, int id, DWORD style, PanePainter paint) {
  HWND p = CreateWindowExA(WS_EX_CONTROLPARENT, kPaneClass, "", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | style, x,
                           y, w, h, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ThisModule(), nullptr);
  if (p && paint) SetWindowLongPtrA(p, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(paint));
  return p;
}

namespace {

struct ControlSearch {
  int id;
  HWND found;
};

BOOL CALLBACK MatchControl(HWND w, LPARAM lp) {
  auto* s = reinterpret_cast<ControlSearch*>(lp);
  // EnumChildWindows walks every descendant, not only direct children; returning FALSE ends the
  // walk at the first match.
  if (GetDlgCtrlID(w) != s->id) return TRUE;
  s->found = w;
  return FALSE;
}

}  // namespace

HWND FindControl(HWND root, int id) {
  ControlSearch s{id, nullptr};
  EnumChildWindows(root, MatchControl, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

std::string WindowText(HWND wnd) {
  const int n = GetWindowTextLengthA(wnd);
  std::string s(static_cast<size_t>(n) + 1, '\0');
  const int got = GetWindowTextA(wnd, &s[0], n + 1);
  // The reported length can exceed what is copied, so the string is cut to what GetWindowTextA
  // returned; a failed read gives an empty string.
  s.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return s;
}

int TDialogWindow::RunModal(HWND owner, const std::string& caption, int clientWidth, int clientHeight) {
  INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_TAB_CLASSES | ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
  caption_ = caption;
  width_ = clientWidth;
  height_ = clientHeight;
  // An empty template: the controls are made at pixel positions when the dialog starts.
  struct alignas(4) Template {
    DLGTEMPLATE t;
    // DLGTEMPLATE must be DWORD-aligned. The three zero words mean no menu, the system dialog
    // class and an empty title; the 100 × 100 dialog units are replaced at WM_INITDIALOG.
    WORD menu, cls, title;
  } tmpl = {};
  tmpl.t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  tmpl.t.cx = 100;
  tmpl.t.cy = 100;
  // The pane class stays registered until the dialog returns, which covers every pane the dialog
  // makes.
  const TWindowClassUse panes(PaneClass());
  const INT_PTR r = DialogBoxIndirectParamA(ThisModule(), &tmpl.t, owner, Proc, reinterpret_cast<LPARAM>(this));
  wnd_ = nullptr;
  return static_cast<int>(r);
}

INT_PTR CALLBACK TDialogWindow::Proc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  TDialogWindow* self;
  if (msg == WM_INITDIALOG) {
    self = reinterpret_cast<TDialogWindow*>(lp);
    // The pointer passed to DialogBoxIndirectParamA arrives as lp of WM_INITDIALOG and is kept in
    // the window; messages that come before it find no object and get FALSE.
    SetWindowLongPtrA(wnd, DWLP_USER, lp);
    self->wnd_ = wnd;
  } else {
    self = reinterpret_cast<TDialogWindow*>(GetWindowLongPtrA(wnd, DWLP_USER));
  }
  if (!self) return FALSE;
  try {
    return self->Handle(msg, wp, lp);
  } catch (...) {
    // Nothing may unwind into the system's dialog manager.
    return FALSE;
  }
}

INT_PTR TDialogWindow::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  INT_PTR result = 0;
  // WM_INITDIALOG never reaches OnMessage, so the caption, the size and the controls are always
  // set up.
  if (msg != WM_INITDIALOG && OnMessage(msg, wp, lp, result)) return result;
  switch (msg) {
    case WM_INITDIALOG: {
      SetWindowTextA(wnd_, caption_.c_str());
      RECT r = {0, 0, width_, height_};
      // The client size becomes a window size with the frame and caption, and the window is then
      // centred: a window 400 wide on a screen 1920 wide starts at 760.
      AdjustWindowRectEx(&r, GetWindowLongA(wnd_, GWL_STYLE), FALSE, GetWindowLongA(wnd_, GWL_EXSTYLE));
      const int w = r.right - r.left, h = r.bottom - r.top;
      SetWindowPos(wnd_, nullptr, (GetSystemMetrics(SM_CXSCREEN) - w) / 2, (GetSystemMetrics(SM_CYSCREEN) - h) / 2, w,
                   h, SWP_NOZORDER | SWP_NOACTIVATE);
      CreateControls();
      return TRUE;  // the focus goes to the first control in the tab order
    }
    case WM_COMMAND: {
      const int id = LOWORD(wp), code = HIWORD(wp);
      if (OnCommand(id, code, reinterpret_cast<HWND>(lp))) return TRUE;
      // OK closes only on a click, which Enter also sends; IDCANCEL closes on any code, which is
      // how Escape and the close box arrive.
      if (id == IDOK && code == BN_CLICKED) {
        if (OnOk()) EndDialog(wnd_, IDOK);
        return TRUE;
      }
      if (id == IDCANCEL) {
        EndDialog(wnd_, IDCANCEL);
        return TRUE;
      }
      return FALSE;
    }
    case WM_NOTIFY:
      // A dialog procedure answers WM_NOTIFY through DWLP_MSGRESULT; returning TRUE makes the
      // value stored there count.
      SetWindowLongPtrA(wnd_, DWLP_MSGRESULT, OnNotify(reinterpret_cast<NMHDR*>(lp)));
      return TRUE;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(wnd_, &ps);
      OnPaint(dc);
      EndPaint(wnd_, &ps);
      return TRUE;
    }
    case WM_DESTROY:
      OnDestroy();
      return FALSE;
    default:
      // A null brush converts to FALSE, which leaves the default colouring.
      if (IsControlColor(msg)) return reinterpret_cast<INT_PTR>(OnControlColor(reinterpret_cast<HWND>(lp), reinterpret_cast<HDC>(wp)));
      return FALSE;
  }
}

}  // namespace dialogs
