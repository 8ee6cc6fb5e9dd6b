// The outgoing message parser: a message sent from a BBS mailbox becomes one post per "To"
// recipient that names a BBS folder of that mailbox.
#include <utility>
#include <vector>

#include "common/CommaText.h"
#include "common/ShiftJis.h"
#include "common/Text.h"
#include "common/StatusLine.h"
#include "config/BbsSettings.h"
#include "platform/Cp932Table.h"
#include "posting/MimeDecoding.h"
#include "posting/Posting.h"

namespace {

// The lines from `start` on, each ended by CR LF. In one pass and one allocation: a long body is
// turned into a post on the host's user-interface thread.
std::string LinesWithCrLf(std::string_view message, size_t start) {
  std::string out;
  out.reserve(message.size() - start + (message.size() - start) / 32 + 2);
  while (start < message.size()) {
    out += NextLine(message, start, TLineEnds::Lf);
    out += "\r\n";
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

// A decoded text's Shift_JIS copy, for the status line and the kept copy of a post.
std::string ShiftJisCopy(const std::string& utf8) {
  size_t references = 0;
  return charsets::EncodeUtf8As(platform::Cp932Table(), charsets::TBoardCharset::kShiftJis, utf8, references);
}

// A header value that holds encoded words is decoded by Qarn itself (the host's decoding gives
// Shift_JIS and would lose what Shift_JIS lacks); one without them is taken as before.
void DecodeHeaderField(const std::string& value, const std::function<std::string(const std::string&)>& decode,
                       std::string& sjis, std::optional<std::string>& utf8, std::string& failure) {
  if (!mime::HasEncodedWord(value)) {
    sjis = decode(value);
    return;
  }
  std::string text, reason;
  if (mime::DecodeHeaderWords(platform::Cp932Table(), value, text, reason)) {
    sjis = ShiftJisCopy(text);
    utf8 = std::move(text);
    return;
  }
  sjis = decode(value);
  if (failure.empty()) failure = reason;
}

std::string LowerFieldName(const std::string& field) {
  const auto colon = field.find(':');
  return colon == std::string::npos ? std::string() : LowerAscii(field.substr(0, colon));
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

int PostOutgoingMessage(const std::string& message, const TOutgoingEnv& env) {
  const auto decode = [&env](const std::string& text) { return env.DecodeHeader ? env.DecodeHeader(text) : text; };
  const TFolderTable& table = env.Folders;

  // The header block: fields with their continuation lines, up to the first empty line.
  size_t at = 0;
  const auto takeLine = [&message, &at] {
    return at < message.size() ? std::string(NextLine(message, at, TLineEnds::Lf)) : std::string();
  };
  std::vector<std::string> fields;
  std::string line = takeLine();
  while (!line.empty()) {
    std::string field = std::move(line);
    line = takeLine();
    while (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      field += line;
      line = takeLine();
    }
    fields.push_back(std::move(field));
  }

  PostInfo info;
  std::string failure;  // why the message cannot be posted as it was written
  std::vector<std::string> recipients;
  for (const std::string& field : fields) {
    const auto colon = field.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = LowerAscii(field.substr(0, colon));
    const std::string value = SkipBlanksAndControls(field.substr(colon + 1));
    if (name == "subject") {
      DecodeHeaderField(value, decode, info.Subject, info.SubjectUtf8, failure);
    } else if (name == "from") {
      std::string text = value;
      std::string address;
      if (!SplitAngleAddress(text, address) && !SplitParenComment(text, address)) {
        address = text;
        text.clear();
      }
      DecodeHeaderField(text, decode, info.FromName, info.FromNameUtf8, failure);
      info.FromAddr = address;
    } else if (name == "to") {
      recipients = SplitCommaText(value);
    } else if (name == "in-reply-to") {
      std::string v = decode(value);
      std::string address;
      if (!SplitAngleAddress(v, address)) address = v;
      const auto at = address.find('@');
      info.RefNumber = at == std::string::npos ? address : address.substr(0, at);
    }
  }
  info.Body = LinesWithCrLf(message, at);
  // A body with MIME headers is decoded; one without is Shift_JIS as it stands.
  mime::TBody body = mime::DecodeBody(platform::Cp932Table(), fields, info.Body);
  if (!body.Reason.empty()) {
    if (failure.empty()) failure = body.Reason;
  } else if (body.Declared) {
    if (body.Unicode) {
      info.Body = ShiftJisCopy(body.Text);
      info.BodyUtf8 = std::move(body.Text);
    } else {
      info.Body = std::move(body.Text);
    }
    if (body.OtherParts > 0)
      info.Notes = "本文以外のパート (添付ファイルなど) " + std::to_string(body.OtherParts) + " 個は投稿していません";
  }
  if (!failure.empty()) {
    // Kept as it came: the body undecoded, with what it takes to read it again.
    for (const std::string& field : fields) {
      const std::string name = LowerFieldName(field);
      if (name == "mime-version" || name == "content-type" || name == "content-transfer-encoding")
        info.MimeHeaders += field + "\r\n";
    }
  }

  int remaining = 0;
  for (const std::string& item : recipients) {
    const std::string r = decode(item);
    if (r.empty()) continue;  // an empty item (a trailing comma) names nobody
    const std::string* id = FindFolder(table, r);
    if (!id) {
      ++remaining;
      continue;
    }
    PostInfo post = info;
    const std::string folderDirectory = env.DataFolder + *id;
    ReadPostSettings(folderDirectory, post);
    if (!failure.empty()) {
      // Never posted garbled: the user is told why, and has the message to send again.
      const std::string reason = "送信できない形式です: " + failure;
      ShowStatusOnMainWindow(PostFailureText(post, reason, KeepUnsentPost(folderDirectory, post, "", reason)));
      continue;
    }
    if (env.StartPost) env.StartPost(folderDirectory, post);
  }
  return remaining == 0 ? 0 : 2;
}
