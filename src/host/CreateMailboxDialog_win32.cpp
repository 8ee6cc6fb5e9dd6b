#include "host/CreateMailboxDialog_win32.h"

#include <cstring>

const char* const TCreateMB::kCaption = "掲示板用メールボックスを新設";

namespace {

// An empty dialog template: the controls are made in pixels when the dialog starts, so the client
// area has exactly the size it is meant to have whatever the system's dialog font.
struct EmptyTemplate {
  DLGTEMPLATE head;
  WORD menu, windowClass, title;
};

HWND Add(HWND dlg, const char* cls, const char* text, DWORD style, DWORD exStyle, int x, int y, int w, int h, int id,
         HFONT font) {
  HWND c = CreateWindowExA(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, dlg,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleA(nullptr), nullptr);
  if (c && font) SendMessageA(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return c;
}

std::string TextOf(HWND wnd) {
  const int n = GetWindowTextLengthA(wnd);
  std::string s(static_cast<size_t>(n) + 1, '\0');
  GetWindowTextA(wnd, &s[0], n + 1);
  s.resize(strlen(s.c_str()));
  return s;
}

void Fill(HWND combo, const std::vector<std::string>& items) {
  for (const std::string& item : items) SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
  if (!items.empty()) SendMessageA(combo, CB_SETCURSEL, 0, 0);
}

}  // namespace

int TCreateMB::ShowModal() {
  EmptyTemplate t = {};
  t.head.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE;  // shown as soon as it is made
  t.head.cx = 100;
  t.head.cy = 60;
  const INT_PTR r = DialogBoxIndirectParamA(GetModuleHandleA(nullptr), &t.head, parent_, DialogProc,
                                            reinterpret_cast<LPARAM>(this));
  if (font_) DeleteObject(font_);
  if (decorationFont_) DeleteObject(decorationFont_);
  font_ = decorationFont_ = nullptr;
  return r == IDOK ? IDOK : IDCANCEL;
}

void TCreateMB::Build(HWND dlg) {
  SetWindowTextA(dlg, kCaption);
  font_ = CreateFontA(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS,
                      CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, "MS UI Gothic");
  decorationFont_ = CreateFontA(-30, 0, 0, 0, FW_BOLD, TRUE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                                CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, VARIABLE_PITCH | FF_SWISS, "Arial");
  SendMessageA(dlg, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);

  // Client area 323 x 167, the window centred on the screen.
  RECT r = {0, 0, kClientWidth, kClientHeight};
  AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongA(dlg, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongA(dlg, GWL_EXSTYLE)));
  const int w = r.right - r.left, h = r.bottom - r.top;
  SetWindowPos(dlg, nullptr, (GetSystemMetrics(SM_CXSCREEN) - w) / 2, (GetSystemMetrics(SM_CYSCREEN) - h) / 2, w, h,
               SWP_NOZORDER);

  // Creation order is the tab order: name, address, OK, Cancel, mailbox name, SMTP server. Each
  // label comes just before its control, so its access key moves there.
  const DWORD combo = CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP;
  Add(dlg, "STATIC", "名前(&N)", 0, 0, 136, 8, 180, 14, -1, font_);
  HWND yourName = Add(dlg, "COMBOBOX", "", combo, 0, 136, 23, 180, 160, idYourName, font_);
  Add(dlg, "STATIC", "メールアドレス(&A)", 0, 0, 136, 48, 180, 14, -1, font_);
  HWND address = Add(dlg, "COMBOBOX", "", combo, 0, 136, 63, 180, 160, idAddress, font_);
  Add(dlg, "BUTTON", "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 160, 134, 75, 25, IDOK, font_);
  Add(dlg, "BUTTON", "キャンセル", BS_PUSHBUTTON | WS_TABSTOP, 0, 241, 134, 75, 25, IDCANCEL, font_);
  Add(dlg, "STATIC", "メールボックス名(&C)", 0, 0, 8, 8, 120, 14, -1, font_);
  HWND caption = Add(dlg, "EDIT", BoxCaption.c_str(), ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE, 8, 23, 118, 22,
                     idBoxCaption, font_);
  Add(dlg, "STATIC", "SMTPサーバ(&S)", 0, 0, 136, 88, 180, 14, -1, font_);
  HWND smtp = Add(dlg, "COMBOBOX", "", combo, 0, 136, 103, 180, 160, idSMTPsv, font_);
  // The product word in the left lower corner, with a thin line under it.
  Add(dlg, "STATIC", "Qarn ", SS_LEFT, 0, 12, 96, 110, 34, -1, decorationFont_);
  Add(dlg, "STATIC", "", SS_ETCHEDHORZ, 0, 8, 132, 118, 2, -1, nullptr);
  (void)caption;

  Fill(address, AddressItems);
  Fill(yourName, YourNameItems);
  Fill(smtp, SMTPsvItems);
  SetFocus(yourName);
}

void TCreateMB::Collect(HWND dlg) {
  YourName = TextOf(GetDlgItem(dlg, idYourName));
  Address = TextOf(GetDlgItem(dlg, idAddress));
  SMTPsv = TextOf(GetDlgItem(dlg, idSMTPsv));
  BoxCaption = TextOf(GetDlgItem(dlg, idBoxCaption));
}

INT_PTR CALLBACK TCreateMB::DialogProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG: {
      auto* self = reinterpret_cast<TCreateMB*>(lp);
      SetWindowLongPtrA(dlg, DWLP_USER, lp);
      self->Build(dlg);
      return FALSE;  // the focus is set
    }
    case WM_COMMAND: {
      auto* self = reinterpret_cast<TCreateMB*>(GetWindowLongPtrA(dlg, DWLP_USER));
      const int id = LOWORD(wp);
      if (id == IDOK && self) {
        self->Collect(dlg);
        EndDialog(dlg, IDOK);
        return TRUE;
      }
      if (id == IDCANCEL) {
        EndDialog(dlg, IDCANCEL);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}
