#include "host/Globals.h"

TBeckyLib* BeckyLib = nullptr;
std::string SettingsFilePath;
TQarn* Qarn = nullptr;

const char* const kReleaseText = "Release 0.14";

std::string SettingsPathFor(const std::string& modulePath) {
  const auto dot = modulePath.rfind('.');
  if (dot == std::string::npos) return modulePath + ".ini";
  return modulePath.substr(0, dot) + ".ini";
}

void ShowStatus(HostWnd wnd, const std::string& text) {
  try {
    if (BeckyLib && BeckyLib->Bound()) BeckyLib->SetMessageText(wnd, text);
  } catch (...) {
  }
}
