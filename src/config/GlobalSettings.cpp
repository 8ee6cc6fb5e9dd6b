#include "config/GlobalSettings.h"

#include "common/StatusLine.h"
#include "platform/Platform.h"

TSetupDialogFactory TQarn::InstalledDialogFactory;

namespace {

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

}  // namespace

TQarn::TQarn(std::string fileName) : fileName_(std::move(fileName)) {
  InternetSettings = ReadSystemInternetSettings;
  Open();
}

TQarn::~TQarn() {
  try {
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
  DefineIntegers({"Port", "ProxyPort"}, {9110, 8080});
  DefineBooleans({"EdMax", "UseProxy", "UseIEProxy"}, {false, false, true});
}

void TQarn::CreateDialog() {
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
  values_.Rel = kReleaseText;
  values_.EdMax = GetBool(bEdMax);
  values_.UseProxy = GetBool(bUseProxy);
  values_.ProxySrv = GetString(sProxySrv);
  values_.ProxyPort = std::to_string(GetInteger(iProxyPort));
  values_.UseIEProxy = GetBool(bUseIEProxy);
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
}

std::string TQarn::GetProxy() {
  std::lock_guard<std::recursive_mutex> g(Lock());
  if (!GetBool(bUseProxy)) return {};
  if (GetBool(bUseIEProxy)) {
    const auto settings = InternetSettings ? InternetSettings() : std::nullopt;
    // A missing key, or a "ProxyEnable" that is not a DWORD, means no proxy.
    if (!settings || !settings->ProxyEnable || *settings->ProxyEnable == 0) return {};
    return settings->ProxyServer.value_or("");
  }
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
  s.Proxy = GetProxy();
  return s;
}

std::optional<TInternetSettings> ReadSystemInternetSettings() {
  static const char kKey[] = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  if (!platform::UserRegistryKeyExists(kKey)) return std::nullopt;
  TInternetSettings s;
  s.ProxyEnable = platform::ReadUserRegistryDword(kKey, "ProxyEnable");
  s.ProxyServer = platform::ReadUserRegistryString(kKey, "ProxyServer");
  return s;
}
