// TBBS: the settings of one BBS folder, in "zodo_BBS.ini" in the folder's directory. The file is
// shared with the BBS script, the settings dialog, the fetch, the article conversion and the
// posting path; each opener holds its own copy and rewrites the whole file (atomically) when it
// flushes.
//
// Sections of the file:
//   BASIC         the items below (except Qarn\EdMaxMode), "Cruise" (read by the folder listing,
//                 never written here) and the keys of the script's own extended settings
//   Qarn          EdMaxMode
//   DIALOG        the script's dialog description
//   CMT_headders  the leading "#" lines of the script's latest article file (post definitions)
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "config/SettingsStore.h"

class TFormBBS;

class TBBS : public TConfig {
 public:
  enum StrIndex {
    sURL = 0, sUPURL = 1, sHP = 2, sKEY = 3, sPARAM1 = 4, sPARAM2 = 5, sUSER = 6, sPASS = 7,
    sLIB = 8, sCHARSET = 9, sPROXY = 10
  };
  enum IntIndex { iEdMaxMode = 0 };  // 0 follows the global EdMax, 1 numbers subjects, 2 never does
  enum BoolIndex { bBBSFOLDER = 0 };

  static const char* const kFileName;          // "zodo_BBS.ini"
  static const char* const kHeadersSection;    // "CMT_headders"
  static const char* const kDialogSection;     // "DIALOG"

  // `folder` is the folder directory, ending in a backslash. Throws platform::FileError when the
  // file exists but cannot be read.
  TBBS(std::string folder, bool isNew);
  // The same, with IsNew telling whether the file is missing now.
  explicit TBBS(std::string folder);
  // Flushes; a file that cannot be written is reported in the status line, never thrown.
  ~TBBS() override;

  bool IsNew = false;
  std::string Folder;

  std::string FileName() const { return Folder + kFileName; }

  // Shows the BBS settings dialog modally on the host's main window and returns 1 when the user
  // confirmed; the values are then stored and the file written. Choosing a script in the dialog
  // writes the file's DIALOG section at once, and it stays there when the user cancels: the
  // memory copy is then read from the file again (keeping the defaults that loading filled in),
  // so the flush at destruction cannot write the old copy over it. For a new folder whose dialog
  // was cancelled the caller deletes the file after this object is gone.
  int Execute();

  // Makes the dialog; the Windows dialog unless replaced (tests hand in a form of their own).
  std::function<std::unique_ptr<TFormBBS>(TBBS&)> DialogFactory;

 protected:
  void ValuesToDialog() override;
  void DialogToValues() override;
  void CreateDialog() override;
  void OpenFile() override;
  void DefineItems() override;

 private:
  TFormBBS* form_ = nullptr;  // Dialog, as the form it is
};
