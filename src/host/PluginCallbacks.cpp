#include "host/PluginCallbacks.h"

#include <cstring>

#include "config/GlobalSettings.h"
#include "host/Globals.h"
#include "host/RunningServices.h"

namespace {

void PutField(char* record, size_t offset, const char* text) {
  std::strncpy(record + offset, text, kPlugInInfoFieldSize - 1);
  record[offset + kPlugInInfoFieldSize - 1] = '\0';
}

}  // namespace

void FillPlugInInfo(char* record) {
  PutField(record, 0, "Qarn - Web掲示板プラグイン");
  PutField(record, 80, "Qarn developers");
  PutField(record, 160, kReleaseText);
  PutField(record, 240, "ZODOスクリプトを使用してWeb掲示板を読み書きします.");
}

void StartPlugIn() {
  if (!Qarn) Qarn = new TQarn(SettingsFilePath);
  StartServices();
}

void StopPlugIn() {
  StopServices();
  delete Qarn;  // flushes; a write failure is reported in the status line
  Qarn = nullptr;
}
