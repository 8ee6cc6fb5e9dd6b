/*
 * Holds the plug-in's global settings in section "Qarn" and moves them between the stored items
 * and the setup dialog's text fields. ValuesToDialog fills the SetupValues that the dialog shows,
 * and DialogToValues parses them back, so a field that is not a number cannot reach the file as
 * garbage. The limit and proxy getters turn stored values into what a worker thread uses, and
 * Snapshot copies all of them at once. Every getter takes the recursive settings lock, so Snapshot
 * can call the others while it holds it.
 */
#include "config/GlobalSettings.h"

#include "common/StatusLine.h"
#include "platform/Platform.h"

TSetupDialogFactory TQarn::InstalledDialogFactory;

namespace {

// Anything but an optional sign and decimal digits reads as 0. For example, "12a", "+" and
// "3000000000" each read as 0, while "-5" reads as -5.
int32_t DecimalOrZero(const std::string& text) {
  if (text.empty()) return 0;
  size_t i = 0;
  bool negative = false;
  if (text[0] == '-' || text[0] == '+') {
    negative = text[0] == '-';
    i = 1;
  }
  if (i >= text.size()) return 0;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    v = v * 10 + (text[i] - '0');
    if (v > INT32_MAX) return 0;
  }
  return static_cast<int32_t>(negative ? -v : v);
}

// The seconds a limit field holds; its default when the field holds no whole number of seconds.
int32_t SecondsOrDefault(const std::string& text, int32_t fallback) {
  // Only plain digits are accepted. Nine digits always fit an int32_t, so std::stol cannot
  // overflow here. "-1", "" and "1234567890" all give the fallback. A value such as "90000" is
  // stored as typed, but Seconds reads it back as the default because it exceeds kLongestLimit.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9) return fallback;
  return static_cast<int32_t>(std::stol(text));
}

}  // namespace

TQarn::TQarn(std::string fileName) : fileName_(std::move(fileName)) {
  // This is the registry reader by default; a test can replace the member after construction.
  InternetSettings = ReadSystemInternetSettings;
  Open();
}

TQarn::~TQarn() {
  try {
    // Close may throw when the file cannot be written, and a destructor must not let that escape.
    Close();
  } catch (const std::exception& e) {
    ShowStatus(std::string("Qarn: ") + e.what());
  } catch (...) {
  }
}

void TQarn::OpenFile() { Ini_ = std::make_unique<TIniDocument>(fileName_); }

void TQarn::DefineItems() {
  Section = "Qarn";
  DefineStrings({"Perl", "Ruby", "PluginFolder", "ProxySrv"}, {"Perl.exe", "Ruby.exe", "", ""});
  DefineIntegers({"Port", "ProxyPort", "LoginWait", "ScriptTimeLimit"}, {9110, 8080, kDefaultLoginWait, kDefaultScriptTimeLimit});
  DefineBooleans({"EdMax", "UseProxy", "UseIEProxy"}, {false, false, true});
}

void TQarn::CreateDialog() {
  // When neither factory is set, Dialog stays empty.
  if (DialogFactory)
    Dialog = DialogFactory(*this);
  else if (InstalledDialogFactory)
    Dialog = InstalledDialogFactory(*this);
}

void TQarn::ValuesToDialog() {
  values_.Perl = GetString(sPerl);
  values_.Ruby = GetString(sRuby);
  values_.PluginFolder = GetString(sPluginFolder);
  values_.Port = std::to_string(GetInteger(iPort));
  // Rel is shown only; DialogToValues never reads it back.
  values_.Rel = kReleaseText;
  values_.EdMax = GetBool(bEdMax);
  values_.UseProxy = GetBool(bUseProxy);
  values_.ProxySrv = GetString(sProxySrv);
  values_.ProxyPort = std::to_string(GetInteger(iProxyPort));
  values_.UseIEProxy = GetBool(bUseIEProxy);
  // The fields show the limits as Seconds clamps them, not the raw stored number.
  values_.LoginWait = std::to_string(LoginWaitSeconds());
  values_.ScriptTimeLimit = std::to_string(ScriptTimeLimitSeconds());
}

void TQarn::DialogToValues() {
  SetString(sPerl, values_.Perl);
  SetString(sRuby, values_.Ruby);
  SetString(sPluginFolder, values_.PluginFolder);
  SetInteger(iPort, DecimalOrZero(values_.Port));
  SetBool(bEdMax, values_.EdMax);
  SetBool(bUseProxy, values_.UseProxy);
  SetInteger(iProxyPort, DecimalOrZero(values_.ProxyPort));
  SetString(sProxySrv, values_.ProxySrv);
  SetBool(bUseIEProxy, values_.UseIEProxy);
  SetInteger(iLoginWait, SecondsOrDefault(values_.LoginWait, kDefaultLoginWait));
  SetInteger(iScriptTimeLimit, SecondsOrDefault(values_.ScriptTimeLimit, kDefaultScriptTimeLimit));
}

namespace {

unsigned Seconds(int32_t stored, int32_t fallback) {
  return stored < 0 || stored > kLongestLimit ? static_cast<unsigned>(fallback) : static_cast<unsigned>(stored);
}

}  // namespace

unsigned TQarn::LoginWaitSeconds() {
  std::lock_guard<std::recursive_mutex> g(Lock());
  return Seconds(GetInteger(iLoginWait), kDefaultLoginWait);
}

unsigned TQarn::ScriptTimeLimitSeconds() {
  std::lock_guard<std::recursive_mutex> g(Lock());
  return Seconds(GetInteger(iScriptTimeLimit), kDefaultScriptTimeLimit);
}

std::string TQarn::GetProxy() {
  std::lock_guard<std::recursive_mutex> g(Lock());
  // Proxy turned off gives "".
  if (!GetBool(bUseProxy)) return {};
  if (GetBool(bUseIEProxy)) {
    const auto settings = InternetSettings ? InternetSettings() : std::nullopt;
    // A missing key, or a "ProxyEnable" that is not a DWORD, means no proxy.
    if (!settings || !settings->ProxyEnable || *settings->ProxyEnable == 0) return {};
    // A system proxy switched on but with no "ProxyServer" value gives "".
    return settings->ProxyServer.value_or("");
  }
  // A configured server "proxy" with port 8080 gives "proxy:8080".
  return GetString(sProxySrv) + ":" + std::to_string(GetInteger(iProxyPort));
}

TQarnSnapshot TQarn::Snapshot() {
  std::lock_guard<std::recursive_mutex> g(Lock());
  TQarnSnapshot s;
  s.Perl = GetString(sPerl);
  s.Ruby = GetString(sRuby);
  s.PluginFolder = GetString(sPluginFolder);
  s.Port = GetInteger(iPort);
  s.EdMax = GetBool(bEdMax);
  // The nested calls lock the same recursive mutex again, so the snapshot is consistent as a
  // whole.
  s.Proxy = GetProxy();
  s.LoginWaitSeconds = LoginWaitSeconds();
  s.ScriptTimeLimitSeconds = ScriptTimeLimitSeconds();
  return s;
}

std::optional<TInternetSettings> ReadSystemInternetSettings() {
  static const char kKey[] = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  // A key that exists but has neither value gives settings with both members empty.
  if (!platform::UserRegistryKeyExists(kKey)) return std::nullopt;
  TInternetSettings s;
  s.ProxyEnable = platform::ReadUserRegistryDword(kKey, "ProxyEnable");
  s.ProxyServer = platform::ReadUserRegistryString(kKey, "ProxyServer");
  return s;
}
