/*
 * Fills the host's plug-in record, and starts and stops the settings object and the installed
 * services in that order.
 */
#include "host/PluginCallbacks.h"

#include <cstring>

#include "common/StatusLine.h"
#include "config/GlobalSettings.h"
#include "host/Globals.h"

TPlugInServices PlugInServices;

namespace {

// Copies at most 79 bytes and always ends the field with a terminator in its last byte.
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
  // Only the first start creates the settings and reads the window handles; the services start on
  // every call.
  if (!Qarn) {
    Qarn = new TQarn(SettingsFilePath);
    if (BeckyLib && BeckyLib->Bound() && BeckyLib->BKA_GetWindowHandles)
      BeckyLib->BKA_GetWindowHandles(&BeckyLib->MainWnd, &BeckyLib->TreeWnd, &BeckyLib->ListWnd, &BeckyLib->ViewWnd);
  }
  if (PlugInServices.Start) PlugInServices.Start();
}

void StopPlugIn() {
  if (PlugInServices.Stop) PlugInServices.Stop();
  delete Qarn;  // flushes; a write failure is reported in the status line
  Qarn = nullptr;
}
