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
  // The note right below the mail address: the name and the address go out with every post.
  static const char* const kPublishedNote;
  static constexpr int kClientWidth = 323;
  // Without the note; the note's lines (as many as it takes in the font the system gives) push
  // the SMTP server, the buttons and the decoration down and make the dialog that much taller.
  static constexpr int kClientHeight = 167;
  // Control identifiers.
  enum { idYourName = 101, idAddress = 102, idBoxCaption = 103, idSMTPsv = 104, idPublishedNote = 105 };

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
  HFONT font_ = nullptr, decorationFont_ = nullptr;  // made for the dialog, freed after it
  int noteHeight_ = 0;                               // the note's lines, in pixels
};
