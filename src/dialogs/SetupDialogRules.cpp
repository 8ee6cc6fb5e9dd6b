/*
 * Proxy-enabling and port-normalising rules, computed from check states and typed text without
 * touching any window.
 */
#include "dialogs/SetupDialogRules.h"

#include "dialogs/SettingsSheet.h"

TProxyControls UpdateProxyControls(bool useProxy, bool useIEProxy) {
  TProxyControls c;
  c.UseIEProxyEnabled = useProxy;
  c.ServerFieldsEnabled = useProxy && !useIEProxy;
  return c;
}

std::string NormalizePortText(const std::string& text) {
  std::string decimal;
  return WholeNumberText(text, decimal) ? decimal : "0";
}
