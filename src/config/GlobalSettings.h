// TQarn: the plug-in's global settings, in the file beside the library.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "config/SettingsStore.h"

// The system's Internet settings, as far as the proxy is concerned.
struct TInternetSettings {
  std::optional<uint32_t> ProxyEnable;    // absent when missing or not a DWORD
  std::optional<std::string> ProxyServer;
};
using TInternetSettingsReader = std::function<std::optional<TInternetSettings>()>;

// The limits' defaults and their largest value, in seconds.
constexpr int32_t kDefaultLoginWait = 40;
constexpr int32_t kDefaultScriptTimeLimit = 600;
constexpr int32_t kLongestLimit = 24 * 3600;

// Copies of the values a worker thread needs, taken under the settings lock at thread start.
struct TQarnSnapshot {
  std::string Perl, Ruby, PluginFolder, Proxy;
  int32_t Port = 9110;
  bool EdMax = false;
  // Seconds: how long a check waits for its scripts before it answers with what it has (0: until
  // they end), and how long a script may run before it is ended (0: no limit).
  unsigned LoginWaitSeconds = 40;
  unsigned ScriptTimeLimitSeconds = 600;
};

class TQarn;
using TSetupDialogFactory = std::function<std::unique_ptr<TConfigDialog>(TQarn&)>;

class TQarn : public TConfig {
 public:
  enum StrIndex { sPerl = 0, sRuby = 1, sPluginFolder = 2, sProxySrv = 3 };
  enum IntIndex { iPort = 0, iProxyPort = 1, iLoginWait = 2, iScriptTimeLimit = 3 };
  enum BoolIndex { bEdMax = 0, bUseProxy = 1, bUseIEProxy = 2 };

  // Opens `fileName` (the settings file beside the library).
  explicit TQarn(std::string fileName);
  // Flushes; a file that cannot be written is reported in the status line, never thrown.
  ~TQarn() override;

  std::string GetProxy();
  TQarnSnapshot Snapshot();
  // The two limits in seconds, as stored (a negative or absurd value reads as the default).
  unsigned LoginWaitSeconds();
  unsigned ScriptTimeLimitSeconds();

  // Where GetProxy reads the system's Internet settings; the registry unless replaced.
  TInternetSettingsReader InternetSettings;

  // The setup dialog's controls, as ValuesToDialog fills them and DialogToValues reads them.
  struct SetupValues {
    std::string Perl, Ruby, PluginFolder, Port, Rel, ProxySrv, ProxyPort, LoginWait, ScriptTimeLimit;
    bool EdMax = false, UseProxy = false, UseIEProxy = true;
  };
  // Makes the setup dialog: this object's own factory (tests hand in a fake), else the one the
  // host installed; with neither, Execute reports a cancel.
  TSetupDialogFactory DialogFactory;
  static TSetupDialogFactory InstalledDialogFactory;
  SetupValues& DialogValues() { return values_; }

 protected:
  void ValuesToDialog() override;
  void DialogToValues() override;
  void CreateDialog() override;
  void OpenFile() override;
  void DefineItems() override;

 private:
  std::string fileName_;
  SetupValues values_;
};

// Reads "ProxyEnable" and "ProxyServer" of the current user's Internet Settings key.
std::optional<TInternetSettings> ReadSystemInternetSettings();
