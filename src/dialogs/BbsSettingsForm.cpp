/*
 * Fills and reads the dialog fields from a folder's TBBS settings and applies a script's dialog
 * description when a script is chosen. ListScripts builds LibItems once at construction.
 * ShowValues sets LibIndex against that list, and StoreValues writes LibText back.
 * ReloadScriptDialog either has an ".exe" script write its description into the folder's settings
 * file or copies the "#[DIALOG]" block of a ".pl" or ".rb" there. ApplyDialogSection then enables
 * and labels the fields and rebuilds ItemList, through the virtual ExtContainer and SheetApplied
 * hooks.
 */
#include "dialogs/BbsSettingsForm.h"

#include <algorithm>

#include "common/ShiftJis.h"
#include "common/Text.h"
#include "config/IniDocument.h"
#include "dialogs/DialogDescription.h"
#include "platform/Platform.h"

namespace {

const char* const kDialog = TBBS::kDialogSection;

}  // namespace

const std::array<const char*, TFormBBS::kEditCount> TFormBBS::kEditNames = {
    "URL", "UPURL", "HP", "KEY", "PARAM1", "PARAM2", "USER", "PASS"};
const std::array<const char*, 3> TFormBBS::kCharsets = {"S-JIS", "EUC", "UTF-8"};
const std::array<const char*, 3> TFormBBS::kEdMaxModes = {"(標準)", "使用する", "無効にする"};

std::vector<std::string> ListScripts(const std::string& pluginFolder) {
  std::vector<std::string> names;
  for (const char* pattern : {"\\cm_*.pl", "\\cm_*.rb", "\\cm_*.exe"}) {
    for (const platform::DirEntry& e : platform::ListDirectory(pluginFolder + pattern)) {
      // Names shorter than the "cm_" prefix are skipped; "cm_ab.pl" gives "ab" once the prefix and
      // the extension are gone.
      if (e.name.size() < 3) continue;
      std::string name = e.name.substr(3);
      const size_t dot = name.rfind('.');
      if (dot != std::string::npos) name.erase(dot);
      names.push_back(name);
    }
  }
  // Stable, so equal names keep the pattern order: "a" from a ".pl" stays ahead of "a" from an
  // ".rb", and FindScript returns the first of them.
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return sjis::CompareIgnoringCase(a, b) < 0; });
  return names;
}

TFormBBS::TFormBBS(std::string pluginFolder) : pluginFolder_(std::move(pluginFolder)) {
  LibItems = ListScripts(pluginFolder_);
}

int TFormBBS::FindScript(const std::string& name) const {
  for (size_t i = 0; i < LibItems.size(); ++i)
    if (sjis::SameIgnoringCase(LibItems[i], name)) return static_cast<int>(i);
  return -1;
}

int TFormBBS::FindCharset(const std::string& name) {
  for (size_t i = 0; i < kCharsets.size(); ++i)
    if (sjis::SameIgnoringCase(kCharsets[i], name)) return static_cast<int>(i);
  return -1;
}

TFormBBS::RunResult TFormBBS::RunScriptAndWait(const std::string&, const std::string&) { return runNotStarted; }

void TFormBBS::ReloadScriptDialog() {
  const std::string base = pluginFolder_ + "\\cm_" + LibText();
  try {
    TIniDocument doc(CurrentFolder + TBBS::kFileName);
    doc.EraseSection(kDialog);
    // Once written, the file of a new folder says that its binding is not finished, so that it is
    // finished even when the mail client ends before the dialog is confirmed.
    if (Unbound) MarkBindingUnfinished(doc);
    // An ".exe" wins over a ".pl", which wins over a ".rb" of the same name.
    if (platform::FileExists(base + ".exe")) {
      // The program writes its own description into the file it finds in its working directory.
      doc.UpdateFile();
      const std::string exe = base + ".exe";
      switch (RunScriptAndWait(CurrentFolder, "\"" + exe + "\" i")) {
        case runEnded:
          break;
        case runNotStarted:
          ShowError("スクリプトを起動できません: " + exe);
          break;
        case runTimedOut:
          ShowError("スクリプトが終了しませんでした: " + exe +
                    "\r\n設定ファイルにある内容で続けます。");
          break;
      }
      doc.Reload();
    } else {
      std::vector<std::string> lines;
      if (platform::FileExists(base + ".pl"))
        lines = ReadDialogBlock(base + ".pl");
      else if (platform::FileExists(base + ".rb"))
        lines = ReadDialogBlock(base + ".rb");
      else
        return;  // no such script: the file and the dialog stay as they are
      for (const std::string& line : lines) {
        // Each entry is written as a name and value of the DIALOG section.
        const auto nv = SplitNameValue(line);
        doc.WriteString(kDialog, nv.first, nv.second);
      }
      doc.UpdateFile();
    }
    ApplyDialogSection(doc);
  } catch (const std::exception& e) {
    // The file keeps what it held (it is replaced whole or not at all); so does the dialog.
    ShowError(std::string("スクリプトの設定を取り込めません:\r\n") + e.what());
  }
}

void TFormBBS::ApplyDialogSection(const TIniDocument& document) {
  for (int i = 0; i < kEditCount; ++i) {
    EditEnabled[i] = document.ReadBool(kDialog, kEditNames[i], false);
    EditLabels[i] = document.ReadString(kDialog, std::string("_") + kEditNames[i], "");
  }
  ItemList.reset();  // its controls go before the new ones are made
  ItemList = std::make_unique<TItemList>(document, ExtContainer());
  // The extended page is shown only when the description defines at least one item.
  ExtPageShown = ItemList->Count() >= 1;
  SheetApplied();
}

void TFormBBS::ShowValues(TBBS& settings) {
  for (int i = 0; i < kEditCount; ++i) Edits[i] = settings.GetString(i);
  Caption = "掲示板の設定";
  LibIndex = FindScript(settings.GetString(TBBS::sLIB));
  const int32_t mode = settings.GetInteger(TBBS::iEdMaxMode);
  // A stored mode outside 0 to 2 selects nothing: 5 gives -1, while 1 selects the second entry.
  CEdMaxIndex = mode >= 0 && mode < static_cast<int32_t>(kEdMaxModes.size()) ? mode : -1;
  CharsetIndex = FindCharset(settings.GetString(TBBS::sCHARSET));
  CurrentFolder = settings.Folder;
  Unbound = settings.IsNew;
  DoCruise = settings.GetBool(TBBS::bBBSFOLDER);
}

void TFormBBS::StoreValues(TBBS& settings) {
  for (int i = 0; i < kEditCount; ++i) settings.SetString(i, Edits[i]);
  settings.SetString(TBBS::sLIB, LibText());
  // When no mode is chosen, -1 is stored as it is; an unchosen script or character code is stored
  // as an empty string.
  settings.SetInteger(TBBS::iEdMaxMode, CEdMaxIndex);
  settings.SetString(TBBS::sCHARSET, CharsetText());
  settings.SetBool(TBBS::bBBSFOLDER, DoCruise);
}

std::vector<std::string> TFormBBS::ExtendedValues() const {
  std::vector<std::string> values;
  if (ItemList) ItemList->CollectValues(values);
  return values;
}
