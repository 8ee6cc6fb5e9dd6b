// TCreateMB: the dialog in which the user names a new mailbox for BBSs and picks the sender name,
// mail address and SMTP server its account is to carry (from those the other accounts use, or
// typed anew).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "dialogs/DialogWindow_win32.h"

class TCreateMB : private dialogs::TDialogWindow {
 public:
  static const char* const kCaption;  // "掲示板用メールボックスを新設"
  static constexpr int kClientWidth = 323;
  static constexpr int kClientHeight = 167;
  // Control identifiers.
  enum { idYourName = 101, idAddress = 102, idBoxCaption = 103, idSMTPsv = 104 };

  explicit TCreateMB(HWND parent) : parent_(parent) {}

  // The combo boxes' items; each box that gets any starts with its first item selected.
  std::vector<std::string> YourNameItems, AddressItems, SMTPsvItems;
  // Filled from the controls when the user confirms.
  std::string YourName, Address, SMTPsv;
  std::string BoxCaption = "掲示板";

  // IDOK when confirmed, IDCANCEL otherwise.
  int ShowModal();

 private:
  void CreateControls() override;
  bool OnOk() override;

  HWND parent_;
  HFONT font_ = nullptr, decorationFont_ = nullptr;  // made with the controls, freed after the dialog
};
