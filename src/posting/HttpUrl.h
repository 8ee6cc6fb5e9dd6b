// Address handling of the HTTP client: splitting a URL into its parts, resolving a "location"
// against the address it came from, and the Base64 of the Basic authorization lines.
#pragma once

#include <string>

#include "common/MimeEncoding.h"  // Base64Encode

struct THttpUrl {
  std::string Proto;  // "http" when the text names none
  std::string User;
  std::string Pass;
  std::string Host;
  std::string Port;   // empty when the text names none
  std::string Path;   // from the first "/" or "?" after the host on, query included
};

// "scheme://user:pass@host:port/path?query". The scheme is the text before a "://" that comes
// before any "/" or "?"; a text that begins with "/" (but not "//") is a bare path. The host part
// runs to the first "/" or "?"; its last "@" ends the user information (split at its first ":")
// and the last ":" after that starts the port (a bracketed IPv6 literal keeps its colons).
THttpUrl ParseURL(const std::string& url);

// The absolute address that `location` names when it came in a response for `base`: an absolute
// URL, a path from the root, a network-path ("//host/..."), or a name relative to the base path
// resolved as browsers do ("a.cgi", "../x", "?q"). A fragment is dropped.
THttpUrl ResolveLocation(const THttpUrl& base, const std::string& location);

// scheme "://" host [":" port, when the URL had one] path.
std::string AbsoluteURL(const THttpUrl& url);
