/*
 * Posts an outgoing message to a BBS instead of mailing it when its header block carries the
 * routing header. OnOpenCompose writes that header into a new composition opened in a BBS mailbox.
 * When the message is sent, OnSendMessage finds the header's value and RouteToBbs checks it
 * against the data folder. RouteToBbs then passes the mailbox's folders to PostOutgoingMessage.
 * Its result decides whether the host still sends the message as mail.
 */
#include "host/SendRouting.h"

#include <cstring>

#include "common/ShiftJis.h"
#include "common/StatusLine.h"
#include "common/Text.h"
#include "config/DataFolder.h"
#include "host/Globals.h"

const char* const kRoutingHeader = "X-BBS-Mailbox";

namespace {

// A folder name as the host's header handling sees it: once through ISO-2022-JP and back.
std::string HostRoundTrip(const std::string& name) {
  // Without the host's converter, or when encoding fails, the name comes back unchanged, so
  // folders are then matched by their stored names.
  if (!BeckyLib || !BeckyLib->BKA_ISO_2022_JP) return name;
  char* encoded = BeckyLib->BKA_ISO_2022_JP(name.c_str(), 1);
  if (!encoded) return name;
  char* decoded = BeckyLib->BKA_ISO_2022_JP(encoded, 0);
  std::string result = decoded ? std::string(decoded) : name;
  // Both results are the host's allocations; the plug-in keeps copies only.
  if (BeckyLib->BKA_Free) {
    if (decoded) BeckyLib->BKA_Free(decoded);
    BeckyLib->BKA_Free(encoded);
  }
  return result;
}

}  // namespace

std::string FindRoutingHeader(const std::string& source) {
  static const char kPrefix[] = "X-BBS-Mailbox:";
  const size_t prefixLength = std::strlen(kPrefix);
  size_t start = 0;
  while (start < source.size()) {
    const std::string_view line = NextLine(source, start, TLineEnds::Lf);
    if (line.empty()) break;  // the end of the header block
    // The match is exact and case-sensitive, so a line starting "x-bbs-mailbox:" is not a routing
    // header.
    if (line.size() >= prefixLength && line.compare(0, prefixLength, kPrefix) == 0) {
      // The loop skips every byte up to 32, so "X-BBS-Mailbox:   Foo" yields "Foo"; the end of the
      // value is left as it is.
      size_t v = prefixLength;
      while (v < line.size() && static_cast<unsigned char>(line[v]) <= 32) ++v;
      return std::string(line.substr(v));
    }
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

int RouteToBbs(const std::string& mailbox, const std::string& message, const TStartPostFn& startPost) {
  if (!BeckyLib) return 2;
  const std::string dataFolder = BeckyLib->GetDataFolder();
  // An unknown data folder is a reason on its own, so the mailbox is not checked in that case.
  const std::string why = dataFolder.empty() ? "データフォルダが分かりません" : WhyNotAMailboxIdentifier(dataFolder, mailbox);
  if (!why.empty()) {
    // The value is the message's bytes: cut mid-character, it would swallow the first byte of 」.
    ShowStatusOnMainWindow(std::string("送信: ") + kRoutingHeader + " の値「" + sjis::WholeCharacters(mailbox) +
                           "」は使えません (" + why +
                           ")。掲示板には投稿せず、メールとして送信します");
    return 2;
  }
  TOutgoingEnv env;
  env.DataFolder = dataFolder;
  for (const std::string& id : BeckyLib->ListBbsFolders(mailbox))
    env.Folders.emplace_back(HostRoundTrip(sjis::LastComponent(id)), id);
  env.DecodeHeader = [](const std::string& text) { return BeckyLib ? BeckyLib->MIMEHeader(text, nullptr, 0, false) : text; };
  env.StartPost = startPost;
  return PostOutgoingMessage(message, env);
}

int OnSendMessage(const std::string& source) {
  const std::string mailbox = FindRoutingHeader(source);
  if (mailbox.empty()) return 0;
  const std::string copy = source;
  // A 0 from RouteToBbs means the plug-in took the message, so the host gets -2; any other result,
  // 2 included, lets the host send it as mail.
  return RouteToBbs(mailbox, copy, [](const std::string& folderDirectory, const PostInfo& info) {
           StartPost(folderDirectory, info);
         }) == 0
             ? -2
             : 0;
}
