#include "posting/HttpUrl.h"

#include <vector>

namespace {

// Splits "user:pass@host:port" into its parts.
void SplitHostPart(const std::string& part, THttpUrl& url) {
  std::string hostPort = part;
  const auto at = part.rfind('@');
  if (at != std::string::npos) {
    const std::string userInfo = part.substr(0, at);
    hostPort = part.substr(at + 1);
    const auto colon = userInfo.find(':');
    if (colon == std::string::npos) {
      url.User = userInfo;
    } else {
      url.User = userInfo.substr(0, colon);
      url.Pass = userInfo.substr(colon + 1);
    }
  }
  size_t searchFrom = 0;
  if (!hostPort.empty() && hostPort[0] == '[') {
    const auto close = hostPort.find(']');
    if (close != std::string::npos) searchFrom = close;
  }
  const auto colon = hostPort.rfind(':');
  if (colon != std::string::npos && colon >= searchFrom) {
    url.Host = hostPort.substr(0, colon);
    url.Port = hostPort.substr(colon + 1);
  } else {
    url.Host = hostPort;
  }
}

std::string StripFragment(const std::string& text) {
  const auto hash = text.find('#');
  return hash == std::string::npos ? text : text.substr(0, hash);
}

// Removes "." and ".." segments from an absolute path (without its query).
std::string RemoveDotSegments(const std::string& path) {
  std::vector<std::string> out;
  size_t i = 1;  // the path begins with "/"
  bool endsWithSlash = false;
  while (i <= path.size()) {
    auto slash = path.find('/', i);
    if (slash == std::string::npos) slash = path.size();
    const std::string seg = path.substr(i, slash - i);
    const bool last = slash >= path.size();
    if (seg == ".") {
      endsWithSlash = true;
    } else if (seg == "..") {
      if (!out.empty()) out.pop_back();
      endsWithSlash = true;
    } else {
      out.push_back(seg);
      endsWithSlash = false;
    }
    if (last) break;
    i = slash + 1;
  }
  std::string result;
  for (const auto& s : out) result += "/" + s;
  if (endsWithSlash || result.empty()) result += "/";
  return result;
}

}  // namespace

THttpUrl ParseURL(const std::string& url) {
  THttpUrl result;
  std::string rest = url;
  if (rest.size() >= 1 && rest[0] == '/' && !(rest.size() >= 2 && rest[1] == '/')) {
    result.Proto = "http";
    result.Path = rest;
    return result;
  }
  const auto sep = rest.find("://");
  const auto firstDelim = rest.find_first_of("/?");
  if (sep != std::string::npos && (firstDelim == std::string::npos || sep < firstDelim)) {
    result.Proto = rest.substr(0, sep);
    rest = rest.substr(sep + 3);
  } else {
    result.Proto = "http";
    if (rest.compare(0, 2, "//") == 0) rest = rest.substr(2);
  }
  const auto end = rest.find_first_of("/?");
  if (end == std::string::npos) {
    SplitHostPart(rest, result);
  } else {
    SplitHostPart(rest.substr(0, end), result);
    result.Path = rest.substr(end);
  }
  return result;
}

THttpUrl ResolveLocation(const THttpUrl& base, const std::string& rawLocation) {
  const std::string location = StripFragment(rawLocation);
  const auto sep = location.find("://");
  const auto firstDelim = location.find_first_of("/?");
  if (sep != std::string::npos && (firstDelim == std::string::npos || sep < firstDelim))
    return ParseURL(location);
  THttpUrl next;
  if (location.compare(0, 2, "//") == 0) {
    next = ParseURL(location);
    next.Proto = base.Proto.empty() ? "http" : base.Proto;
    return next;
  }
  next = base;
  next.User.clear();
  next.Pass.clear();
  std::string basePath = base.Path.empty() ? "/" : base.Path;
  if (basePath[0] == '?') basePath = "/" + basePath;
  const auto baseQuery = basePath.find('?');
  const std::string baseDir = basePath.substr(0, baseQuery);
  if (location.empty()) {
    next.Path = basePath;
    return next;
  }
  if (location[0] == '/') {
    next.Path = location;
  } else if (location[0] == '?') {
    next.Path = baseDir + location;
  } else {
    const auto query = location.find('?');
    const std::string relPath = location.substr(0, query);
    const std::string relQuery = query == std::string::npos ? "" : location.substr(query);
    const std::string dir = baseDir.substr(0, baseDir.rfind('/') + 1);
    next.Path = RemoveDotSegments(dir + relPath) + relQuery;
  }
  return next;
}

std::string AbsoluteURL(const THttpUrl& url) {
  std::string text = (url.Proto.empty() ? std::string("http") : url.Proto) + "://" + url.Host;
  if (!url.Port.empty()) text += ":" + url.Port;
  return text + url.Path;
}
