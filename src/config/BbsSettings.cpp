#include "config/BbsSettings.h"

#include "config/GlobalSettings.h"
#include "dialogs/BbsSettingsForm.h"
#include "dialogs/SettingsDialogs.h"
#include "host/DataFolder.h"
#include "host/Globals.h"
#include "platform/Platform.h"

const char* const TBBS::kFileName = "zodo_BBS.ini";
const char* const TBBS::kHeadersSection = "CMT_headders";
const char* const TBBS::kDialogSection = "DIALOG";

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
    ShowStatus(nullptr, std::string("設定ファイルを保存できません: ") + e.what());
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
  std::unique_ptr<TFormBBS> form;
  if (DialogFactory)
    form = DialogFactory(*this);
  else
    form = CreateBbsSettingsDialog(*this, Qarn ? Qarn->GetString(TQarn::sPluginFolder) : std::string());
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
  TFormBBS& f = *form_;
  for (int i = 0; i < TFormBBS::kEditCount; ++i) f.Edits[i] = GetString(i);
  f.Caption = "掲示板の設定";
  f.LibIndex = f.FindScript(GetString(sLIB));
  const int32_t mode = GetInteger(iEdMaxMode);
  f.CEdMaxIndex = mode >= 0 && mode < static_cast<int32_t>(TFormBBS::kEdMaxModes.size()) ? mode : -1;
  f.CharsetIndex = TFormBBS::FindCharset(GetString(sCHARSET));
  f.CurrentFolder = Folder;
  f.DoCruise = GetBool(bBBSFOLDER);
  if (IsNew) {
    // The chosen script's description goes into the file first, then the memory copy is read
    // from the file again.
    Ini_.reset();
    f.ReloadScriptDialog();
    OpenFile();
    Modified_ = false;  // the memory copy is the file's again: a cancel leaves no file behind
  }
  f.ApplyDialogSection(*Ini_);
}

void TBBS::DialogToValues() {
  TFormBBS& f = *form_;
  // What the DIALOG section and an ".exe" script wrote meanwhile survives; unsaved changes of the
  // memory copy do not.
  Ini_->Reload();
  for (int i = 0; i < TFormBBS::kEditCount; ++i) SetString(i, f.Edits[i]);
  SetString(sLIB, f.LibText());
  SetInteger(iEdMaxMode, f.CEdMaxIndex);
  SetString(sCHARSET, f.CharsetText());
  SetBool(bBBSFOLDER, f.DoCruise);
  // The extended values go last: an item whose key is a basic one wins.
  std::vector<std::string> values;
  if (f.ItemList) f.ItemList->CollectValues(values);
  for (const std::string& line : values) {
    const auto nv = SplitNameValue(line);
    WriteRaw(Section, nv.first, nv.second);
  }
}
