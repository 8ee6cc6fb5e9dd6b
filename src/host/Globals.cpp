/*
 * Holds the bridge's globals and hooks the host into the lower layers: status text goes to the
 * host's message line, and every post's settings carry the host version and the proxy. The BBS
 * tests pair the host's data folder with the configured port.
 */
#include "host/Globals.h"

#include "common/StatusLine.h"
#include "config/DataFolder.h"
#include "config/GlobalSettings.h"
#include "host/HostGate.h"
#include "posting/Posting.h"

TBeckyLib* BeckyLib = nullptr;
std::string SettingsFilePath;
TQarn* Qarn = nullptr;

// Only the last dot counts: "C:\plugins\Qarn.dll" gives "C:\plugins\Qarn.ini".
std::string SettingsPathFor(const std::string& modulePath) {
  const auto dot = modulePath.rfind('.');
  if (dot == std::string::npos) return modulePath + ".ini";
  return modulePath.substr(0, dot) + ".ini";
}

namespace {

void ShowOnHostStatusLine(bool onMainWindow, const std::string& text) {
  const host_gate::TPass pass;
  if (!pass) return;  // the plug-in has stopped: the host is not called any more
  if (BeckyLib && BeckyLib->Bound()) BeckyLib->SetMessageText(onMainWindow ? BeckyLib->MainWnd : nullptr, text);
}

}  // namespace

void InstallHostBridge() {
  InstallStatusSink(&ShowOnHostStatusLine);
  // The settings are built anew on each call, so a proxy change applies to the next post; the host
  // version is asked only while the gate's pass holds.
  PostSettings = [] {
    TPostSettings settings;
    const host_gate::TPass pass;
    if (pass && BeckyLib) settings.HostVersion = BeckyLib->GetVersion();
    if (Qarn) settings.Proxy = Qarn->GetProxy();
    return settings;
  };
}

void RemoveHostBridge() {
  InstallStatusSink(nullptr);
  PostSettings = nullptr;
}

std::string HostDataFolder() { return BeckyLib ? BeckyLib->GetDataFolder() : std::string(); }

int32_t ConfiguredPop3Port() {
  if (Qarn) return Qarn->GetInteger(TQarn::iPort);
  return 9110;
}

// An empty data folder answers false before the three-argument test is called.
bool IsBbsMailbox(const std::string& id) {
  const std::string dataFolder = HostDataFolder();
  return !dataFolder.empty() && IsBbsMailbox(dataFolder, id, ConfiguredPop3Port());
}

bool IsBbsFolder(const std::string& id) {
  const std::string dataFolder = HostDataFolder();
  return !dataFolder.empty() && IsBbsFolder(dataFolder, id, ConfiguredPop3Port());
}
