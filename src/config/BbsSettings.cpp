#include "config/BbsSettings.h"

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

void TBBS::CreateDialog() {}
void TBBS::ValuesToDialog() {}
void TBBS::DialogToValues() {}
