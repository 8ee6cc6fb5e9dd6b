#include "host/SendRouting.h"

#include <cstring>

#include "host/DataFolder.h"
#include "host/Globals.h"
#include "posting/Posting.h"

const char* const kRoutingHeader = "X-BBS-Mailbox";

std::string FindRoutingHeader(const std::string& source) {
  static const char kPrefix[] = "X-BBS-Mailbox:";
  const size_t prefixLength = std::strlen(kPrefix);
  size_t start = 0;
  while (start < source.size()) {
    const auto lf = source.find('\n', start);
    const size_t end = lf == std::string::npos ? source.size() : lf;
    size_t length = end - start;
    if (length > 0 && source[start + length - 1] == '\r') --length;
    if (length == 0) break;  // the end of the header block
    if (length >= prefixLength && source.compare(start, prefixLength, kPrefix) == 0) {
      size_t v = start + prefixLength;
      const size_t stop = start + length;
      while (v < stop && static_cast<unsigned char>(source[v]) <= 32) ++v;
      return source.substr(v, stop - v);
    }
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  return "";
}

int OnOpenCompose(HostWnd compose) {
  if (!BeckyLib || !BeckyLib->BKA_CompSetSpecifiedHeader) return 0;
  const std::string mailbox = BeckyLib->GetCurrentMailBox();
  if (!mailbox.empty() && IsBbsMailbox(mailbox))
    BeckyLib->BKA_CompSetSpecifiedHeader(compose, kRoutingHeader, mailbox.c_str());
  return 0;
}

int OnSendMessage(const std::string& source) {
  const std::string mailbox = FindRoutingHeader(source);
  if (mailbox.empty()) return 0;
  const std::string copy = source;
  return PostOutgoingMessage(mailbox, copy) == 0 ? -2 : 0;
}
