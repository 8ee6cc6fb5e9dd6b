// The outgoing message parser: a message sent from a BBS mailbox becomes one post per "To"
// recipient that names a BBS folder of that mailbox.
#include <utility>
#include <vector>

#include "common/CommaText.h"
#include "common/ShiftJis.h"
#include "config/BbsSettings.h"
#include "host/DataFolder.h"
#include "host/Globals.h"
#include "host/SendRouting.h"
#include "posting/Posting.h"

namespace {

using TFolderTable = std::vector<std::pair<std::string, std::string>>;  // (folder name, identifier)

// A folder name as the host's header handling sees it: once through ISO-2022-JP and back.
std::string HostRoundTrip(const std::string& name) {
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

std::string DecodeHeader(const std::string& text) {
  return BeckyLib ? BeckyLib->MIMEHeader(text, nullptr, 0, false) : text;
}

// The line that starts at `start`, without its line end (LF, or CR LF); `start` moves past it.
std::string TakeLine(const std::string& message, size_t& start) {
  const auto lf = message.find('\n', start);
  const size_t end = lf == std::string::npos ? message.size() : lf;
  size_t length = end - start;
  if (length > 0 && message[start + length - 1] == '\r') --length;
  std::string line = message.substr(start, length);
  start = lf == std::string::npos ? message.size() : lf + 1;
  return line;
}

// The lines from `start` on, each ended by CR LF. In one pass and one allocation: a long body is
// turned into a post on the host's user-interface thread.
std::string LinesWithCrLf(const std::string& message, size_t start) {
  std::string out;
  out.reserve(message.size() - start + (message.size() - start) / 32 + 2);
  while (start < message.size()) {
    const auto lf = message.find('\n', start);
    const size_t end = lf == std::string::npos ? message.size() : lf;
    size_t length = end - start;
    if (length > 0 && message[start + length - 1] == '\r') --length;
    out.append(message, start, length);
    out += "\r\n";
    start = lf == std::string::npos ? message.size() : lf + 1;
  }
  return out;
}

std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string SkipBlanksAndControls(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) <= 32) ++i;
  return s.substr(i);
}

const std::string* FindFolder(const TFolderTable& table, const std::string& name) {
  for (const auto& [folderName, id] : table)
    if (sjis::SameIgnoringCase(folderName, name)) return &id;
  return nullptr;
}

void ReadPostSettings(const std::string& folderDirectory, PostInfo& info) {
  try {
    TBBS bbs(folderDirectory, false);
    info.HP = bbs.GetString(TBBS::sHP);
    info.Key = bbs.GetString(TBBS::sKEY);
    info.User = bbs.GetString(TBBS::sUSER);
    info.Pass = bbs.GetString(TBBS::sPASS);
    info.Param1 = bbs.GetString(TBBS::sPARAM1);
    info.Param2 = bbs.GetString(TBBS::sPARAM2);
  } catch (...) {
    // Unreadable settings leave these fields empty; the post itself reports what goes wrong.
  }
}

}  // namespace

bool SplitAngleAddress(std::string& text, std::string& address) {
  const auto open = text.find('<');
  if (open == std::string::npos) return false;
  const auto close = text.find('>', open + 1);
  if (close == std::string::npos) {
    address = text.substr(open + 1);
    text = text.substr(0, open);
  } else {
    address = text.substr(open + 1, close - open - 1);
    text = text.substr(0, open) + text.substr(close + 1);
  }
  return true;
}

bool SplitParenComment(std::string& text, std::string& address) {
  const auto open = text.find('(');
  if (open == std::string::npos) return false;
  const auto close = text.find(')', open + 1);
  if (close == std::string::npos) {
    address = text.substr(0, open);
    text = text.substr(open + 1);
  } else {
    address = text.substr(0, open) + text.substr(close + 1);
    text = text.substr(open + 1, close - open - 1);
  }
  return true;
}

int PostOutgoingMessage(const std::string& mailbox, const std::string& message) {
  return PostOutgoingMessage(mailbox, message, [](const std::string& folderDirectory, const PostInfo& info) {
    StartPost(folderDirectory, info);
  });
}

int PostOutgoingMessage(const std::string& mailbox, const std::string& message, const TStartPostFn& startPost) {
  if (!BeckyLib) return 2;
  // The routing header comes from a message the user can edit: it must name a mailbox directly
  // under the data folder, or the message is no post (the host sends it as mail).
  const std::string dataFolder = BeckyLib->GetDataFolder();
  const std::string why = dataFolder.empty() ? "データフォルダが分かりません" : WhyNotAMailboxIdentifier(dataFolder, mailbox);
  if (!why.empty()) {
    ShowStatus(BeckyLib->MainWnd, std::string("送信: ") + kRoutingHeader + " の値「" + mailbox + "」は使えません (" + why +
                                      ")。掲示板には投稿せず、メールとして送信します");
    return 2;
  }
  TFolderTable table;
  for (const std::string& id : BeckyLib->ListBbsFolders(mailbox))
    table.emplace_back(HostRoundTrip(sjis::LastComponent(id)), id);

  // The header block: fields with their continuation lines, up to the first empty line.
  size_t at = 0;
  std::vector<std::string> fields;
  std::string line = at < message.size() ? TakeLine(message, at) : std::string();
  while (!line.empty()) {
    std::string field = std::move(line);
    line = at < message.size() ? TakeLine(message, at) : std::string();
    while (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      field += line;
      line = at < message.size() ? TakeLine(message, at) : std::string();
    }
    fields.push_back(std::move(field));
  }

  PostInfo info;
  std::vector<std::string> recipients;
  for (const std::string& field : fields) {
    const auto colon = field.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = LowerAscii(field.substr(0, colon));
    const std::string value = SkipBlanksAndControls(field.substr(colon + 1));
    if (name == "subject") {
      info.Subject = DecodeHeader(value);
    } else if (name == "from") {
      std::string text = value;
      std::string address;
      if (!SplitAngleAddress(text, address) && !SplitParenComment(text, address)) {
        address = text;
        text.clear();
      }
      info.FromName = DecodeHeader(text);
      info.FromAddr = address;
    } else if (name == "to") {
      recipients = SplitCommaText(value);
    } else if (name == "in-reply-to") {
      std::string v = DecodeHeader(value);
      std::string address;
      if (!SplitAngleAddress(v, address)) address = v;
      const auto at = address.find('@');
      info.RefNumber = at == std::string::npos ? address : address.substr(0, at);
    }
  }
  info.Body = LinesWithCrLf(message, at);

  int remaining = 0;
  for (const std::string& item : recipients) {
    const std::string r = DecodeHeader(item);
    if (r.empty()) continue;  // an empty item (a trailing comma) names nobody
    const std::string* id = FindFolder(table, r);
    if (!id) {
      ++remaining;
      continue;
    }
    PostInfo post = info;
    const std::string folderDirectory = dataFolder + *id;
    ReadPostSettings(folderDirectory, post);
    startPost(folderDirectory, post);
  }
  return remaining == 0 ? 0 : 2;
}
