// TBBS: the settings of one BBS folder, in "zodo_BBS.ini" in the folder's directory. The file is
// shared with the BBS script, the settings dialog, the fetch, the article conversion and the
// posting path; each opener holds its own copy and rewrites the whole file (atomically) when it
// flushes.
//
// Sections of the file:
//   BASIC         the items below (except Qarn\EdMaxMode), "Cruise" (read by the folder listing,
//                 never written here) and the keys of the script's own extended settings
//   Qarn          EdMaxMode; BindingUnfinished=1 while the folder's first binding has not yet made
//                 its folder properties and sorting rule in the mail client
//   DIALOG        the script's dialog description
//   CMT_headders  the leading "#" lines of the script's latest article file (post definitions)
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/SettingsStore.h"

class TBBS;

// What TBBS asks of its settings dialog. The dialog (TFormBBS) stands above the settings; the
// host installs the factory that makes it.
class TBbsSettingsDialog : public TConfigDialog {
 public:
  // The settings' values into the dialog's fields.
  virtual void ShowValues(TBBS& settings) = 0;
  // The chosen script's dialog description into the settings file, and applied to the dialog.
  virtual void ReloadScriptDialog() = 0;
  // Enables and labels the fields and rebuilds the extended settings from `document`.
  virtual void ApplyDialogSection(const TIniDocument& document) = 0;
  // The dialog's basic fields into the settings.
  virtual void StoreValues(TBBS& settings) = 0;
  // The extended settings as "name=value" lines.
  virtual std::vector<std::string> ExtendedValues() const = 0;
};
using TBbsDialogFactory = std::function<std::unique_ptr<TBbsSettingsDialog>(TBBS&)>;

// The mark of a folder whose first binding is under way: set when the settings dialog first writes
// the file of a folder not yet bound, removed once the mail client's folder properties and sorting
// rule for it are made. A folder whose file keeps it (the mail client ended in between) is set up
// at the next confirmed settings dialog. Folders bound before never carry it.
extern const char* const kBindingUnfinishedSection;  // "Qarn"
extern const char* const kBindingUnfinishedKey;      // "BindingUnfinished"
bool BindingUnfinished(const TIniDocument& settings);
void MarkBindingUnfinished(TIniDocument& settings);
// Removes the mark from the settings file of `folderDirectory` (ending in a backslash), if the file
// has it. Throws platform::FileError when the file cannot be read or written.
void ClearBindingUnfinished(const std::string& folderDirectory);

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

  // Makes the dialog: this object's own factory (tests hand in a form of their own), else the one
  // the host installed; with neither, Execute reports a cancel.
  TBbsDialogFactory DialogFactory;
  static TBbsDialogFactory InstalledDialogFactory;

 protected:
  void ValuesToDialog() override;
  void DialogToValues() override;
  void CreateDialog() override;
  void OpenFile() override;
  void DefineItems() override;

 private:
  TBbsSettingsDialog* form_ = nullptr;  // Dialog, as the settings dialog it is
};
