#include "host/CreateMailboxDialog_win32.h"

using dialogs::AddControl;

const char* const TCreateMB::kCaption = "掲示板用メールボックスを新設";
const char* const TCreateMB::kPublishedNote = "名前とメールアドレスは、\r\n投稿のたびに掲示板に載ります。";

namespace {

constexpr int kRightColumn = 136, kRightWidth = 180;
constexpr int kNoteTop = 88, kNoteGap = 6;  // right below the mail address, and the space under it

// Height of `text` wrapped at `width` pixels in `font`, as a multi-line label draws it.
int WrappedHeight(HFONT font, const std::string& text, int width) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  RECT rc = {0, 0, width, 0};
  DrawTextA(dc, text.c_str(), -1, &rc, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return rc.bottom - rc.top;
}

void Fill(HWND combo, const std::vector<std::string>& items) {
  for (const std::string& item : items) SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
  if (!items.empty()) SendMessageA(combo, CB_SETCURSEL, 0, 0);
}

}  // namespace

int TCreateMB::ShowModal() {
  // This dialog's own texts are in "MS UI Gothic", not in the other dialogs' font.
  font_ = CreateFontA(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS,
                      CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, "MS UI Gothic");
  decorationFont_ = CreateFontA(-30, 0, 0, 0, FW_BOLD, TRUE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                                CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, VARIABLE_PITCH | FF_SWISS, "Arial");
  noteHeight_ = WrappedHeight(font_, kPublishedNote, kRightWidth);
  const int r = RunModal(parent_, kCaption, kClientWidth, kClientHeight + noteHeight_ + kNoteGap);
  if (font_) DeleteObject(font_);
  if (decorationFont_) DeleteObject(decorationFont_);
  font_ = decorationFont_ = nullptr;
  return r == IDOK ? IDOK : IDCANCEL;
}

void TCreateMB::CreateControls() {
  SendMessageA(wnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  const int down = noteHeight_ + kNoteGap;  // what lies below the note moves down by it

  // Creation order is the tab order: name, address, OK, Cancel, mailbox name, SMTP server. Each
  // label comes just before its control, so its access key moves there.
  const DWORD combo = CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP;
  AddControl(wnd_, "STATIC", "名前(&N)", 0, kRightColumn, 8, kRightWidth, 14, -1, 0, font_);
  HWND yourName = AddControl(wnd_, "COMBOBOX", "", combo, kRightColumn, 23, kRightWidth, 160, idYourName, 0, font_);
  AddControl(wnd_, "STATIC", "メールアドレス(&A)", 0, kRightColumn, 48, kRightWidth, 14, -1, 0, font_);
  HWND address = AddControl(wnd_, "COMBOBOX", "", combo, kRightColumn, 63, kRightWidth, 160, idAddress, 0, font_);
  AddControl(wnd_, "BUTTON", "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 160, 134 + down, 75, 25, IDOK, 0, font_);
  AddControl(wnd_, "BUTTON", "キャンセル", BS_PUSHBUTTON | WS_TABSTOP, 241, 134 + down, 75, 25, IDCANCEL, 0, font_);
  HWND boxLabel = AddControl(wnd_, "STATIC", "メールボックス名(&C)", 0, 8, 8, 120, 14, -1, 0, font_);
  AddControl(wnd_, "EDIT", BoxCaption, ES_AUTOHSCROLL | WS_TABSTOP, 8, 23, 118, 22, idBoxCaption, WS_EX_CLIENTEDGE,
             font_);
  AddControl(wnd_, "STATIC", "SMTPサーバ(&S)", 0, kRightColumn, 88 + down, kRightWidth, 14, -1, 0, font_);
  HWND smtp = AddControl(wnd_, "COMBOBOX", "", combo, kRightColumn, 103 + down, kRightWidth, 160, idSMTPsv, 0, font_);
  AddControl(wnd_, "STATIC", kPublishedNote, SS_LEFT | SS_NOPREFIX, kRightColumn, kNoteTop, kRightWidth, noteHeight_,
             idPublishedNote, 0, font_);
  // The product word in the left lower corner, with a thin line under it.
  AddControl(wnd_, "STATIC", "Qarn ", SS_LEFT, 12, 96 + down, 110, 34, -1, 0, decorationFont_);
  AddControl(wnd_, "STATIC", "", SS_ETCHEDHORZ, 8, 132 + down, 118, 2, -1);
  dialogs::FitCaption(boxLabel, kRightColumn - 8);

  Fill(address, AddressItems);
  Fill(yourName, YourNameItems);
  Fill(smtp, SMTPsvItems);
  SetFocus(yourName);
}

bool TCreateMB::OnOk() {
  YourName = dialogs::WindowText(GetDlgItem(wnd_, idYourName));
  Address = dialogs::WindowText(GetDlgItem(wnd_, idAddress));
  SMTPsv = dialogs::WindowText(GetDlgItem(wnd_, idSMTPsv));
  BoxCaption = dialogs::WindowText(GetDlgItem(wnd_, idBoxCaption));
  return true;
}
