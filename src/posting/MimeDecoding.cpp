#include "posting/MimeDecoding.h"

#include "common/Text.h"

namespace mime {

namespace {

// Multipart bodies nest; a message nested deeper than this is no reply anyone wrote.
constexpr int kMaxDepth = 8;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Lines of a text whose lines end in CR LF (a lone LF too), without their ends.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    size_t stop = end;
    if (stop > start && text[stop - 1] == '\r') --stop;
    lines.push_back(text.substr(start, stop - start));
    start = next;
  }
  return lines;
}

struct TEntity {
  std::string ContentType;  // the values, "" when the field is missing
  std::string TransferEncoding;
  bool Declared = false;
};

void ReadField(TEntity& entity, std::string_view field) {
  const auto colon = field.find(':');
  if (colon == std::string_view::npos) return;
  const std::string name = LowerAscii(Trim(field.substr(0, colon)));
  const std::string_view value = Trim(field.substr(colon + 1));
  if (name == "content-type") {
    entity.ContentType = std::string(value);
    entity.Declared = true;
  } else if (name == "content-transfer-encoding") {
    entity.TransferEncoding = LowerAscii(value);
    entity.Declared = true;
  } else if (name == "mime-version") {
    entity.Declared = true;
  }
}

bool TransferDecode(const std::string& encoding, std::string_view data, std::string& out, std::string& reason) {
  if (encoding.empty() || encoding == "7bit" || encoding == "8bit" || encoding == "binary") {
    out.assign(data);
    return true;
  }
  if (encoding == "base64") {
    if (DecodeBase64(data, out, reason)) return true;
    reason = "本文の base64 が壊れています: " + reason;
    return false;
  }
  if (encoding == "quoted-printable") {
    out = DecodeQuotedPrintable(data);
    return true;
  }
  reason = "本文の転送エンコーディング「" + encoding + "」は解読できません";
  return false;
}

void DecodeEntity(const charsets::TCp932Table& table, const TEntity& entity, std::string_view content, int depth,
                  TBody& result, bool& found);

// The parts of a multipart body, in order: each part's header fields and its content.
void DecodeMultipart(const charsets::TCp932Table& table, const TContentType& type, std::string_view content,
                     int depth, TBody& result, bool& found) {
  const std::string boundary = type.Param("boundary");
  if (boundary.empty()) {
    result.Reason = "マルチパートの本文に区切り (boundary) がありません";
    return;
  }
  const std::string delimiter = "--" + boundary;
  bool inPart = false, closed = false;
  std::vector<std::string_view> partLines;
  const auto endPart = [&]() {
    if (!inPart) return;
    // Header fields up to the first empty line, continuation lines joined to their field.
    TEntity part;
    size_t i = 0;
    std::string field;
    for (; i < partLines.size() && !partLines[i].empty(); ++i) {
      if ((partLines[i][0] == ' ' || partLines[i][0] == '\t') && !field.empty()) {
        field += partLines[i];
        continue;
      }
      if (!field.empty()) ReadField(part, field);
      field = std::string(partLines[i]);
    }
    if (!field.empty()) ReadField(part, field);
    if (i < partLines.size()) ++i;  // the empty line
    // The line break before a delimiter belongs to the delimiter, not to the part.
    std::string partContent;
    for (size_t first = i; i < partLines.size(); ++i) {
      if (i > first) partContent += "\r\n";
      partContent += partLines[i];
    }
    DecodeEntity(table, part, partContent, depth + 1, result, found);
    partLines.clear();
  };
  for (std::string_view line : SplitLines(content)) {
    if (closed || !result.Reason.empty()) break;
    const std::string_view bare = Trim(line);
    if (bare.substr(0, delimiter.size()) == delimiter) {
      const std::string_view rest = bare.substr(delimiter.size());
      if (rest.empty() || rest == "--") {
        endPart();
        inPart = rest.empty();
        closed = !inPart;
        continue;
      }
    }
    if (inPart) partLines.push_back(line);
  }
  if (result.Reason.empty()) endPart();  // a body whose closing delimiter is missing still ends
}

void DecodeEntity(const charsets::TCp932Table& table, const TEntity& entity, std::string_view content, int depth,
                  TBody& result, bool& found) {
  if (!result.Reason.empty()) return;
  if (depth > kMaxDepth) {
    result.Reason = "マルチパートの入れ子が深すぎます";
    return;
  }
  const TContentType type = ParseContentType(entity.ContentType);
  if (type.Type.compare(0, 10, "multipart/") == 0) {
    DecodeMultipart(table, type, content, depth, result, found);
    return;
  }
  const bool plain = type.Type.empty() || type.Type == "text/plain";
  if (!plain || found) {
    ++result.OtherParts;
    return;
  }
  found = true;
  std::string data;
  if (!TransferDecode(entity.TransferEncoding, content, data, result.Reason)) return;
  const std::string charsetName = type.Param("charset");
  const charsets::TCharset set =
      charsetName.empty() ? charsets::TCharset::kShiftJis : charsets::CharsetByName(charsetName);
  if (set == charsets::TCharset::kUnknown) {
    result.Reason = "本文の文字コード「" + charsetName + "」は解読できません";
    return;
  }
  std::string text;
  if (set == charsets::TCharset::kShiftJis) {
    // Shift_JIS is the host's own code: its bytes go on as they stand, as they always have.
    text = std::move(data);
  } else {
    std::string why;
    if (!charsets::Decode(table, set, data, text, why)) {
      result.Reason = "本文を " + charsetName + " として読めません: " + why;
      return;
    }
    result.Unicode = true;
  }
  text = CrLfLines(text);
  if (LowerAscii(type.Param("format")) == "flowed") text = Unflow(text, LowerAscii(type.Param("delsp")) == "yes");
  result.Text = std::move(text);
}

}  // namespace

bool DecodeBase64(std::string_view text, std::string& out, std::string& reason) {
  std::string result;
  result.reserve(text.size() * 3 / 4);
  uint32_t bits = 0;
  int count = 0, padding = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    const int v = Base64Value(c);
    if (v < 0) {
      reason = "base64 にない文字「" + (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F
                                         ? std::string(1, c)
                                         : std::to_string(static_cast<unsigned char>(c))) +
               "」があります";
      return false;
    }
    if (padding > 0) {
      reason = "base64 の終わり (=) の後にまだデータがあります";
      return false;
    }
    bits = bits << 6 | static_cast<uint32_t>(v);
    if (++count == 4) {
      result += static_cast<char>(bits >> 16);
      result += static_cast<char>(bits >> 8 & 0xFF);
      result += static_cast<char>(bits & 0xFF);
      bits = 0;
      count = 0;
    }
  }
  if (count == 1) {
    reason = "base64 のデータが途中で切れています";
    return false;
  }
  if (count == 2) result += static_cast<char>(bits >> 4);
  if (count == 3) {
    result += static_cast<char>(bits >> 10);
    result += static_cast<char>(bits >> 2 & 0xFF);
  }
  out = std::move(result);
  return true;
}

std::string DecodeQuotedPrintable(std::string_view text, bool word) {
  std::string out;
  out.reserve(text.size());
  size_t lineStart = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '=') {
      if (i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
        out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
        i += 2;
        lineStart = out.size();
        continue;
      }
      // A soft line break: "=" then blanks up to the line end.
      size_t j = i + 1;
      while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
      if (j == text.size() || text[j] == '\r' || text[j] == '\n') {
        if (j < text.size() && text[j] == '\r') ++j;
        if (j < text.size() && text[j] == '\n') ++j;
        i = j - 1;
        lineStart = out.size();
        continue;
      }
      out += c;
      continue;
    }
    if (c == '\r' || c == '\n') {
      // Blanks at the end of an encoded line were added on the way; they are no text.
      while (out.size() > lineStart && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
      out += c;
      lineStart = out.size();
      continue;
    }
    out += word && c == '_' ? ' ' : c;
  }
  if (!word)
    while (out.size() > lineStart && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
  return out;
}

std::string TContentType::Param(const std::string& name) const {
  const auto it = Params.find(name);
  return it == Params.end() ? std::string() : it->second;
}

TContentType ParseContentType(std::string_view value) {
  TContentType ct;
  size_t i = value.find(';');
  ct.Type = LowerAscii(Trim(value.substr(0, i)));
  while (i != std::string_view::npos && i < value.size()) {
    ++i;  // past ";"
    const size_t eq = value.find('=', i);
    if (eq == std::string_view::npos) break;
    const std::string name = LowerAscii(Trim(value.substr(i, eq - i)));
    size_t j = eq + 1;
    while (j < value.size() && (value[j] == ' ' || value[j] == '\t')) ++j;
    std::string v;
    if (j < value.size() && value[j] == '"') {
      for (++j; j < value.size() && value[j] != '"'; ++j) {
        if (value[j] == '\\' && j + 1 < value.size()) ++j;
        v += value[j];
      }
      i = value.find(';', j);
    } else {
      i = value.find(';', j);
      v = std::string(Trim(value.substr(j, i == std::string_view::npos ? std::string_view::npos : i - j)));
    }
    if (!name.empty() && !ct.Params.count(name)) ct.Params[name] = v;
  }
  return ct;
}

std::string CrLfLines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32 + 2);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0)) out += "\r\n";
  return out;
}

std::string Unflow(std::string_view text, bool delsp) {
  std::string out;
  out.reserve(text.size());
  bool joining = false;  // the previous line was flowed and this one continues it
  size_t joinDepth = 0;
  for (std::string_view line : SplitLines(text)) {
    size_t depth = 0;
    while (depth < line.size() && line[depth] == '>') ++depth;
    const std::string_view quote = line.substr(0, depth);
    std::string_view content = line.substr(depth);
    if (!content.empty() && content[0] == ' ') content.remove_prefix(1);  // space-stuffing
    if (joining && depth != joinDepth) out += "\r\n";  // a flowed line before a change of depth ends there
    if (!joining || depth != joinDepth) {
      out += quote;
      if (depth > 0) out += ' ';
    }
    const bool signature = content == "-- ";
    const bool flowed = !signature && !content.empty() && content.back() == ' ';
    if (flowed && delsp) content.remove_suffix(1);
    out += content;
    if (flowed) {
      joining = true;
      joinDepth = depth;
    } else {
      joining = false;
      out += "\r\n";
    }
  }
  if (joining) out += "\r\n";
  return out;
}

bool HasEncodedWord(std::string_view value) { return value.find("=?") != std::string_view::npos; }

bool DecodeHeaderWords(const charsets::TCp932Table& table, std::string_view value, std::string& utf8,
                       std::string& reason) {
  std::string out;
  std::string pendingBytes, pendingCharset;  // adjacent words of one set are decoded together
  const auto flush = [&]() -> bool {
    if (pendingCharset.empty()) return true;
    std::string text, why;
    const charsets::TCharset set = charsets::CharsetByName(pendingCharset);
    if (set == charsets::TCharset::kUnknown) {
      reason = "ヘッダーの文字コード「" + pendingCharset + "」は解読できません";
      return false;
    }
    if (!charsets::Decode(table, set, pendingBytes, text, why)) {
      reason = "ヘッダーを " + pendingCharset + " として読めません: " + why;
      return false;
    }
    out += text;
    pendingBytes.clear();
    pendingCharset.clear();
    return true;
  };
  size_t i = 0;
  std::string between;  // text since the last word; dropped when it is only blanks between two words
  bool afterWord = false;
  while (i < value.size()) {
    // "=?charset?X?text?="
    if (value.compare(i, 2, "=?") == 0) {
      const size_t q1 = value.find('?', i + 2);
      const size_t q2 = q1 == std::string_view::npos ? q1 : value.find('?', q1 + 1);
      const size_t end = q2 == std::string_view::npos ? q2 : value.find("?=", q2 + 1);
      const bool shaped = end != std::string_view::npos && q2 == q1 + 2 &&
                          value.substr(i, end - i).find_first_of(" \t\r\n") == std::string_view::npos;
      if (shaped) {
        std::string charset(value.substr(i + 2, q1 - i - 2));
        const auto star = charset.find('*');  // a language after the set
        if (star != std::string::npos) charset.erase(star);
        const char encoding = value[q1 + 1];
        const std::string_view data = value.substr(q2 + 1, end - q2 - 1);
        std::string bytes, why;
        if (encoding == 'B' || encoding == 'b') {
          if (!DecodeBase64(data, bytes, why)) {
            reason = "ヘッダーの base64 が壊れています: " + why;
            return false;
          }
        } else if (encoding == 'Q' || encoding == 'q') {
          bytes = DecodeQuotedPrintable(data, true);
        } else {
          reason = std::string("ヘッダーの符号化「") + encoding + "」は解読できません";
          return false;
        }
        bool blanksOnly = afterWord;
        for (char c : between) blanksOnly = blanksOnly && (c == ' ' || c == '\t' || c == '\r' || c == '\n');
        if (!blanksOnly || LowerAscii(charset) != LowerAscii(pendingCharset)) {
          if (!flush()) return false;
          if (!blanksOnly) {
            size_t broken = 0;
            out += charsets::Cp932ToUtf8Lenient(table, between, broken);
          }
        }
        between.clear();
        pendingCharset = charset;
        pendingBytes += bytes;
        afterWord = true;
        i = end + 2;
        continue;
      }
    }
    between += value[i++];
  }
  if (!flush()) return false;
  size_t broken = 0;
  out += charsets::Cp932ToUtf8Lenient(table, between, broken);
  utf8 = std::move(out);
  return true;
}

TBody DecodeBody(const charsets::TCp932Table& table, const std::vector<std::string>& fields, std::string_view body) {
  TEntity entity;
  for (const std::string& field : fields) ReadField(entity, field);
  TBody result;
  result.Declared = entity.Declared;
  if (!entity.Declared) {
    result.Text.assign(body);
    return result;
  }
  bool found = false;
  DecodeEntity(table, entity, body, 0, result, found);
  if (result.Reason.empty() && !found) result.Reason = "本文にする text/plain のパートがありません";
  if (!result.Reason.empty()) {
    result.Text.clear();
    result.Unicode = false;
  }
  return result;
}

}  // namespace mime
