#include "config/BbsSettings.h"

#include "common/StatusLine.h"
#include "common/Text.h"
#include "config/IniDocument.h"
#include "platform/Platform.h"

const char* const TBBS::kFileName = "zodo_BBS.ini";
const char* const TBBS::kHeadersSection = "CMT_headders";
const char* const TBBS::kDialogSection = "DIALOG";
TBbsDialogFactory TBBS::InstalledDialogFactory;
const char* const kBindingUnfinishedSection = "Qarn";
const char* const kBindingUnfinishedKey = "BindingUnfinished";

bool BindingUnfinished(const TIniDocument& settings) {
  return settings.ReadBool(kBindingUnfinishedSection, kBindingUnfinishedKey, false);
}

void MarkBindingUnfinished(TIniDocument& settings) {
  settings.WriteBool(kBindingUnfinishedSection, kBindingUnfinishedKey, true);
}

void ClearBindingUnfinished(const std::string& folderDirectory) {
  const std::string file = folderDirectory + TBBS::kFileName;
  if (!platform::FileExists(file)) return;
  TIniDocument settings(file);
  if (!settings.ValueExists(kBindingUnfinishedSection, kBindingUnfinishedKey)) return;
  settings.DeleteKey(kBindingUnfinishedSection, kBindingUnfinishedKey);
  if (settings.ReadSection(kBindingUnfinishedSection).empty()) settings.EraseSection(kBindingUnfinishedSection);
  settings.UpdateFile();
}

TBBS::TBBS(std::string folder, bool isNew) : Folder(std::move(folder)) {
  Open();
  IsNew = isNew;
}

TBBS::TBBS(std::string folder) : Folder(std::move(folder)) {
  IsNew = !platform::FileExists(FileName());
  Open();
}

TBBS::~TBBS() {
  try {
    Close();
  } catch (const std::exception& e) {
    ShowStatus(std::string("設定ファイルを保存できません: ") + e.what());
  } catch (...) {
  }
}

void TBBS::OpenFile() { Ini_ = std::make_unique<TIniDocument>(FileName()); }

void TBBS::DefineItems() {
  Section = "BASIC";
  DefineStrings({"URL", "UPURL", "HP", "KEY", "PARAM1", "PARAM2", "USER", "PASS", "LIB", "CHARSET", "PROXY"},
                {"", "", "", "", "", "", "", "", "(AUTO)", "S-JIS", ""});
  DefineIntegers({"Qarn\\EdMaxMode"}, {0});
  DefineBooleans({"BBSFOLDER"}, {true});
}

void TBBS::CreateDialog() {
  std::unique_ptr<TBbsSettingsDialog> form;
  if (DialogFactory)
    form = DialogFactory(*this);
  else if (InstalledDialogFactory)
    form = InstalledDialogFactory(*this);
  form_ = form.get();
  Dialog = std::move(form);
}

int TBBS::Execute() {
  const int result = TConfig::Execute();
  if (result != 1 && Ini_) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    const bool hadDefaults = Modified_;
    Ini_->Reload();
    Modified_ = false;
    if (hadDefaults) {
      for (size_t i = 0; i < StrNames.size(); ++i) GetString(static_cast<int>(i));
      for (size_t i = 0; i < IntNames.size(); ++i) GetInteger(static_cast<int>(i));
      for (size_t i = 0; i < BoolNames.size(); ++i) GetBool(static_cast<int>(i));
    }
  }
  return result;
}

void TBBS::ValuesToDialog() {
  form_->ShowValues(*this);
  if (IsNew) {
    // The chosen script's description goes into the file first, then the memory copy is read
    // from the file again.
    Ini_.reset();
    form_->ReloadScriptDialog();
    OpenFile();
    Modified_ = false;  // the memory copy is the file's again: a cancel leaves no file behind
  }
  form_->ApplyDialogSection(*Ini_);
}

void TBBS::DialogToValues() {
  // What the DIALOG section and an ".exe" script wrote meanwhile survives; unsaved changes of the
  // memory copy do not.
  Ini_->Reload();
  form_->StoreValues(*this);
  // The extended values go last: an item whose key is a basic one wins.
  for (const std::string& line : form_->ExtendedValues()) {
    const auto nv = SplitNameValue(line);
    WriteRaw(Section, nv.first, nv.second);
  }
}
