// The setup dialog's own rules, apart from its windows: which proxy controls are usable, and
// how a port number typed by the user is put right when its field is left.
#pragma once

#include <string>

// What the proxy check boxes leave usable. The address and port fields are drawn in the
// system's window colour when usable and in its inactive-caption-text colour when not.
struct TProxyControls {
  bool UseIEProxyEnabled = false;
  bool ServerFieldsEnabled = false;  // CProxySrv and CProxyPort
};
TProxyControls UpdateProxyControls(bool useProxy, bool useIEProxy);

// The text of a port field after it is left: the decimal form of the whole number it holds
// ("0123" gives "123"), or "0" when it holds none ("12a").
std::string NormalizePortText(const std::string& text);
