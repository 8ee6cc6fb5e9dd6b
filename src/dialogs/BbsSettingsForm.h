// TFormBBS: the BBS settings dialog of one folder apart from its windows. It holds what the
// controls show (the script list and choice, the eight basic fields with their enabling and
// labels, character code, cruising, EdMax mode, the extended settings sheet) and does what a
// choice of script does: the script's dialog description goes into the folder's settings file
// and is applied to the dialog. TBBS::ValuesToDialog and DialogToValues have it fill and read its
// fields; the window code maps them onto controls.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "config/BbsSettings.h"
#include "dialogs/SettingsSheet.h"

class TIniDocument;

// The script names of `pluginFolder`: for every entry matching "cm_*.pl", "cm_*.rb" and
// "cm_*.exe" there, its name without "cm_" and without its extension, once per file, sorted
// (ASCII letter case ignored).
std::vector<std::string> ListScripts(const std::string& pluginFolder);

class TFormBBS : public TBbsSettingsDialog {
 public:
  static constexpr int kEditCount = 8;
  // The DIALOG keys of the eight basic fields, in the order of TBBS's string items 0 to 7.
  static const std::array<const char*, kEditCount> kEditNames;
  static const std::array<const char*, 3> kCharsets;   // "S-JIS", "EUC", "UTF-8"
  static const std::array<const char*, 3> kEdMaxModes; // "(標準)", "使用する", "無効にする"

  // Lists the scripts of `pluginFolder` (the form's initialisation).
  explicit TFormBBS(std::string pluginFolder);

  std::string Caption;
  std::vector<std::string> LibItems;  // LIB's entries
  int LibIndex = -1;                  // no script chosen
  std::array<std::string, kEditCount> Edits;
  std::array<bool, kEditCount> EditEnabled{};
  std::array<std::string, kEditCount> EditLabels;
  int CharsetIndex = -1;
  int CEdMaxIndex = -1;
  bool DoCruise = true;
  std::unique_ptr<TItemList> ItemList;
  bool ExtPageShown = false;
  std::string CurrentFolder;  // the folder directory, ending with "\"
  bool Unbound = false;       // the folder had no settings file when the dialog opened

  std::string LibText() const { return LibIndex >= 0 ? LibItems[LibIndex] : std::string(); }
  std::string CharsetText() const { return CharsetIndex >= 0 ? kCharsets[CharsetIndex] : std::string(); }
  // The first script equal to `name` (letter case ignored), or -1.
  int FindScript(const std::string& name) const;
  static int FindCharset(const std::string& name);

  // The choice in LIB: the chosen script's dialog description replaces the DIALOG section of the
  // folder's settings file (an ".exe" script is run with "i" to write it itself) and is applied.
  // The file of a folder not yet bound gets the mark of an unfinished binding with it.
  // A file that cannot be read or written is reported (ShowError) and the dialog keeps its state.
  void ReloadScriptDialog() override;
  // Enables and labels the basic fields and rebuilds the extended settings from `document`.
  void ApplyDialogSection(const TIniDocument& document) override;

  void ShowValues(TBBS& settings) override;
  void StoreValues(TBBS& settings) override;
  std::vector<std::string> ExtendedValues() const override;

  const std::string& PluginFolder() const { return pluginFolder_; }

  // How an ".exe" script's "i" run ended.
  enum RunResult { runEnded, runNotStarted, runTimedOut };

 protected:
  // Runs `commandLine` in `directory`, hidden, and waits for it. Windows only; without a runner
  // the script is reported as not started.
  virtual RunResult RunScriptAndWait(const std::string& directory, const std::string& commandLine);
  // The container of the extended settings' controls; none without windows.
  virtual TItemContainer* ExtContainer() { return nullptr; }
  // Called after the basic fields' enabling and labels and the extended settings changed.
  virtual void SheetApplied() {}

 private:
  std::string pluginFolder_;
};
