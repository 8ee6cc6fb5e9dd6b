#include "retrieval/ArticleConversion.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/CommaText.h"
#include "common/JapaneseCharsets.h"
#include "common/MimeEncoding.h"
#include "common/ShiftJis.h"
#include "config/IniDocument.h"
#include "config/BbsSettings.h"
#include "platform/Cp932Table.h"
#include "platform/Platform.h"
#include "retrieval/BodyScan.h"

namespace {

// Position of the first CR or LF in p[0, n), or n. Sixteen bytes at a time where the build has
// SSE2 (every build: see BodyScan.cpp): this runs over every field line of every article.
size_t FindLineEnd(const char* p, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
    if (hits) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
  }
#endif
  for (; i < n; ++i)
    if (p[i] == '\r' || p[i] == '\n') return i;
  return n;
}

// Walks the lines of a text: a line ends at CR LF, CR or LF; the last line needs no end.
class TLineReader {
 public:
  explicit TLineReader(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ >= text_.size(); }
  size_t Pos() const { return pos_; }
  void Seek(size_t pos) { pos_ = pos; }

  // The next line without its end; false at the end of the text. `crlf` tells whether the line
  // ended in CR LF.
  bool Next(std::string_view& line, bool& crlf) {
    if (AtEnd()) return false;
    const char* begin = text_.data() + pos_;
    const size_t rest = text_.size() - pos_;
    const size_t len = FindLineEnd(begin, rest);
    line = std::string_view(begin, len);
    crlf = len + 1 < rest && begin[len] == '\r' && begin[len + 1] == '\n';
    pos_ += len == rest ? len : len + (crlf ? 2 : 1);
    return true;
  }
  bool Next(std::string_view& line) {
    bool crlf;
    return Next(line, crlf);
  }

  // Looks at the next line without taking it.
  bool Peek(std::string_view& line) const {
    TLineReader copy = *this;
    return copy.Next(line);
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// A "CMT_headders" key must survive the settings file: one visible ASCII character that does
// not start a comment, a section or the value.
bool IsStorableHeaderKey(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7F && c != '=' && c != ';' && c != '[';
}

std::string_view ValueFrom(std::string_view line, size_t at) {
  return line.size() > at ? line.substr(at) : std::string_view();
}

// The value after the separator character at `separator`: one byte in Shift_JIS, one whole
// character in UTF-8 (an ideographic space is three bytes there).
std::string_view ValueAfter(std::string_view line, size_t separator, bool utf8) {
  if (!utf8 || line.size() <= separator) return ValueFrom(line, separator + 1);
  size_t at = separator;
  charsets::NextUtf8(line, at);
  return line.substr(at);
}

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// Where a text after the UTF-8 mark stops being UTF-8, for the script's author: "" when it is.
std::string Utf8Problem(std::string_view text, size_t from) {
  for (size_t at = from; at < text.size();) {
    const size_t start = at;
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    if (charsets::NextUtf8(text, at) != charsets::kNoCharacter) continue;
    size_t line = 1;
    for (size_t i = from; i < start; ++i)
      if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) ++line;
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(text[start]));
    return "UTF-8 の印 (BOM) で始まる記事ファイルですが、" + std::to_string(line) + " 行目に UTF-8 として正しくないバイト " +
           byte + " があります。このファイルは取り込まずに残しました";
  }
  return {};
}

// A UTF-8 text as Shift_JIS for the settings file and the status line.
std::string Utf8ToShiftJis(std::string_view utf8) {
  size_t references = 0;
  return charsets::EncodeUtf8As(platform::Cp932Table(), charsets::TBoardCharset::kShiftJis, utf8, references);
}

void AppendLine(std::string& out, std::string_view a) {
  out.append(a.data(), a.size());
  out.append("\r\n", 2);
}

// One or two decimal digits, blanks before them allowed; `def` otherwise.
int TwoDigitNumber(std::string_view text, size_t at, int def) {
  if (at >= text.size()) return def;
  const size_t end = at + 2 < text.size() ? at + 2 : text.size();
  size_t i = at;
  while (i < end && text[i] == ' ') ++i;
  if (i == end) return def;
  int value = 0;
  for (; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return def;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// 0 = Sunday.
int DayOfWeek(int year, int month, int day) {
  static const int kOffset[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  if (month < 3) --year;
  return (year + year / 4 - year / 100 + year / 400 + kOffset[month - 1] + day) % 7;
}

// Writes the "Date:" value (31 bytes at most) at `o`; returns the end of what was written.
char* WriteArticleDate(char* o, std::string_view date, std::string_view time) {
  static const char* const kWeekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int year = TwoDigitNumber(date, 0, 0);
  int month = TwoDigitNumber(date, 3, 1);
  int day = TwoDigitNumber(date, 6, 1);
  int hour = TwoDigitNumber(time, 0, 0);
  int minute = TwoDigitNumber(time, 3, 0);
  // Out of range counts as unreadable: the header stays well-formed and no table is overrun.
  if (month < 1 || month > 12) month = 1;
  if (day < 1 || day > 31) day = 1;
  if (hour > 23) hour = 0;
  if (minute > 59) minute = 0;
  year += year >= 80 ? 1900 : 2000;
  // So is a day past the end of its month (30 February): the date must exist.
  if (day > DaysInMonth(year, month)) day = 1;
  const char* weekday = kWeekdays[DayOfWeek(year, month, day)];
  // "%s, %d %s %.4d %.2d:%.2d:%.2d +0900"
  std::memcpy(o, weekday, 3);
  o += 3;
  *o++ = ',';
  *o++ = ' ';
  if (day >= 10) *o++ = static_cast<char>('0' + day / 10);
  *o++ = static_cast<char>('0' + day % 10);
  *o++ = ' ';
  std::memcpy(o, kMonths[month - 1], 3);
  o += 3;
  *o++ = ' ';
  for (int div = 1000; div > 0; div /= 10) *o++ = static_cast<char>('0' + year / div % 10);
  *o++ = ' ';
  *o++ = static_cast<char>('0' + hour / 10);
  *o++ = static_cast<char>('0' + hour % 10);
  *o++ = ':';
  *o++ = static_cast<char>('0' + minute / 10);
  *o++ = static_cast<char>('0' + minute % 10);
  std::memcpy(o, ":00 +0900", 9);
  return o + 9;
}

// The field lines of one article: views into the article file's text.
struct TArticleFields {
  std::string_view Title, Name, Address, Status;
};

// The first four items of a status and how many there are in all. Items are views into the
// status text, or into `Kept` for one that had to be unquoted.
struct TStatusItems {
  std::string_view Item[4];
  size_t Count = 0;
  std::string Kept[4];
  std::string Scratch;

  void Split(std::string_view status) {
    Count = 0;
    commatext::ForEachItem(status, Scratch, [this](std::string_view item) {
      if (Count < 4) {
        if (item.data() == Scratch.data()) item = Kept[Count].assign(item.data(), item.size());
        Item[Count] = item;
      }
      ++Count;
    });
  }
};

void Append(std::string& out, std::string_view a) { out.append(a.data(), a.size()); }

// The header block and the empty line after it; false when the status has no four items.
// `status` and `encoded` are scratch buffers, kept by the caller from one article to the next.
bool BuildHeader(const TArticleFields& f, const std::string& folderName, int32_t edMaxMode,
                 const TArticleConversionOptions& options, bool utf8, size_t bodySize, TStatusItems& status,
                 std::string (&encoded)[4], std::string& out) {
  status.Split(f.Status);
  if (status.Count < 4) return false;  // no number, date or time to build the header from
  const std::string_view s1 = status.Item[0];
  const std::string_view s2 = status.Item[1];
  const std::string_view s3 = status.Item[2];
  const std::string_view s4 = status.Item[3];
  // The encoder takes the text as a string: `encoded[k]` holds it, `encoded[k + 1]` the result.
  // The host's encoder reads it as a C string, which would end at a NUL and lose the rest: a NUL
  // becomes a blank first.
  const auto encode = [&](std::string_view text, std::string* buffer, bool phrase, size_t used) -> std::string_view {
    if (text.empty()) return text;
    const bool hasNul = std::memchr(text.data(), '\0', text.size()) != nullptr;
    if (utf8) {
      buffer[0].assign(text.data(), text.size());
      if (hasNul) std::replace(buffer[0].begin(), buffer[0].end(), '\0', ' ');
      if (!NeedsEncodedWords(buffer[0], phrase)) return buffer[0];
      buffer[1] = EncodeUtf8Words(buffer[0], used);
      return buffer[1];
    }
    if (!options.EncodeHeader && !hasNul) return text;
    buffer[0].assign(text.data(), text.size());
    if (hasNul) std::replace(buffer[0].begin(), buffer[0].end(), '\0', ' ');
    if (!options.EncodeHeader) return buffer[0];
    buffer[1] = options.EncodeHeader(buffer[0]);
    return buffer[1];
  };
  const auto isStar = [](std::string_view item) { return item.size() == 1 && item[0] == '*'; };
  const bool numbered = !isStar(s1) && (edMaxMode == 1 || (edMaxMode == 0 && options.EdMax));
  const std::string_view title = encode(f.Title, &encoded[0], false, 9 + (numbered ? s1.size() + 3 : 0));
  const std::string_view name = encode(f.Name, &encoded[2], true, 6);
  // An encoded word must stand apart from the "<" after it to be read as one.
  const bool blankBeforeAddress = utf8 && !name.empty();
  const std::string_view tail =
      utf8 ? "MIME-Version: 1.0\r\nContent-Type: Text/Plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n"
           : "MIME-Version: 1.0\r\nContent-Type: Text/Plain; charset=x-sjis\r\n\r\n";

// The header is written straight into the message through a pointer: `bound` holds every
  // piece below (the MIME lines, 180 bytes of other fixed text and date at most, the number twice, the folder name four
  // times), and the message is cut to what was written.
  const size_t bound = 196 + tail.size() + title.size() + name.size() + f.Address.size() + 4 * folderName.size() +
                       2 * s1.size() + s2.size() + s3.size() + s4.size();
  const size_t start = out.size();
  out.reserve(start + bound + bodySize);
  out.resize(start + bound);
  char* w = &out[start];
  const auto put = [&w](std::string_view piece) {
    if (!piece.empty()) std::memcpy(w, piece.data(), piece.size());  // an empty view may hold no pointer
    w += piece.size();
  };
  put("Date: ");
  w = WriteArticleDate(w, s3, s4);
  put("\r\nSubject: ");
  if (numbered) {
    *w++ = '[';
    put(s1);
    put("] ");
  }
  put(title);
  put("\r\nTo: <");
  put(folderName);
  put(">\r\nFrom: ");
  put(name);
  if (blankBeforeAddress) *w++ = ' ';
  *w++ = '<';
  put(f.Address);
  put(">\r\nReply-To: ");
  put(folderName);
  put("\r\n");
  if (!isStar(s1) || isStar(s2)) {
    put("Message-Id: <");
    if (!isStar(s1)) {
      put(s1);
    } else {
      put(s3);
      put(s4);
    }
    *w++ = '@';
    put(folderName);
    put(">\r\n");
  }
  if (!isStar(s2)) {
    put("References: <");
    put(s2);
    *w++ = '@';
    put(folderName);
    put(">\r\n");
  }
  put(tail);
  out.resize(static_cast<size_t>(w - out.data()));
  return true;
}

}  // namespace

std::string FormatArticleDate(const std::string& date, const std::string& time) {
  char buf[32];
  return std::string(buf, WriteArticleDate(buf, date, time));
}

TArticleText ConvertArticleText(const std::string& text, const std::string& folderName, int32_t edMaxMode,
                                const TArticleConversionOptions& options) {
  TArticleText result;
  TLineReader reader(text);
  std::string_view line;
  const bool utf8 = std::string_view(text).substr(0, kUtf8Mark.size()) == kUtf8Mark;
  if (utf8) {
    result.Utf8 = true;
    result.InvalidText = Utf8Problem(text, kUtf8Mark.size());
    if (!result.InvalidText.empty()) return result;
    reader.Seek(kUtf8Mark.size());
  }

  // Leading "#" lines: values for the folder's settings.
  while (reader.Peek(line) && !line.empty() && line[0] == '#') {
    reader.Next(line);
    if (line.size() >= 2 && IsStorableHeaderKey(line[1])) {
      const std::string_view value = ValueAfter(line, 2, utf8);
      result.Headers.emplace_back(std::string(1, line[1]), utf8 ? Utf8ToShiftJis(value) : std::string(value));
    }
  }

  // All messages go into one buffer: headers are somewhat longer than the field lines they come
  // from, so half the text again is room for the usual article sizes.
  result.Messages.Reserve(text.size() + text.size() / 2 + 1024, text.size() / 1024 + 1);
  std::string& out = result.Messages.Text();
  TStatusItems status;      // reused from one article to the next, so are their buffers
  std::string encoded[4];
  while (!reader.AtEnd()) {
    TArticleFields fields;
    bool sawLine = false;  // anything but empty lines
    while (reader.Next(line)) {
      if (line.empty()) continue;
      sawLine = true;
      const char tag = line[0];
      if (tag == 'M') break;
      switch (tag) {
        case 'T': fields.Title = ValueAfter(line, 1, utf8); break;
        case 'N': fields.Name = ValueAfter(line, 1, utf8); break;
        case 'E': fields.Address = ValueAfter(line, 1, utf8); break;
        case 'S': fields.Status = ValueAfter(line, 1, utf8); break;
        default: break;
      }
    }
    // The body runs to a line "." alone or to the end of the file.
    const size_t bodyStart = reader.Pos();
    const TBodyScan scan = ScanBody(text, bodyStart);
    reader.Seek(scan.Next);
    const std::string_view body(text.data() + bodyStart, scan.End - bodyStart);

    const size_t start = out.size();
    if (!BuildHeader(fields, folderName, edMaxMode, options, utf8, body.size() + 2, status, encoded, out)) {
      if (!sawLine && body.empty()) continue;  // empty lines at the end: no article
      if (result.SkippedArticles++ == 0) {
        result.FirstSkippedTitle = utf8 ? Utf8ToShiftJis(fields.Title) : std::string(fields.Title);
        result.FirstSkippedItems = status.Count;
      }
      continue;
    }
    if (utf8) {
      std::string lines;
      lines.reserve(body.size() + 2);
      TLineReader bodyLines(body);
      while (bodyLines.Next(line)) AppendLine(lines, line);
      out += Base64BodyLines(lines);
    } else if (scan.AllCrLf) {
      Append(out, body);
    } else {
      TLineReader bodyLines(body);
      while (bodyLines.Next(line)) AppendLine(out, line);
    }
    result.Messages.CloseMessage(start);
  }
  // The last article of the file comes first.
  result.Messages.Reverse();
  return result;
}

std::string SkippedArticlesNotice(int skipped, const std::string& firstTitle, size_t firstItems) {
  if (skipped <= 0) return {};
  // The title is the script's bytes: cut mid-character, it would swallow the first byte of 」.
  std::string text = "記事「" + (firstTitle.empty() ? std::string("(題名なし)") : sjis::WholeCharacters(firstTitle)) +
                     "」を読み飛ばしました: S 行 (状態) の項目が " + std::to_string(firstItems) +
                     " 個です (番号, 返信先, 日付, 時刻 の 4 個が要ります)";
  if (skipped > 1) text += "。同じ理由でほかに " + std::to_string(skipped - 1) + " 件を読み飛ばしました";
  return text;
}

TArticleConversionResult ConvertArticleFile(const std::string& path, const TArticleConversionOptions& options) {
  TArticleConversionResult result;
  std::optional<std::string> text;
  try {
    text = platform::ReadFileIfExists(path);
  } catch (const platform::FileError& e) {
    result.Error = e.what();
    result.Lasting = e.Lasting();
  }
  if (!text) {
    // Vanished or held by another process: left for the next run.
    result.Outcome = TArticleConversionResult::acFileUnreadable;
    if (result.Error.empty()) result.Error = "cannot read " + path + ": no such file";
    return result;
  }

  const std::string folder = sjis::DirectoryPart(path);
  const std::string folderName = sjis::LastComponent(folder);
  std::optional<TIniDocument> settings;
  try {
    settings.emplace(folder + TBBS::kFileName);
  } catch (const platform::FileError& e) {
    // Without its settings the values of the "#" lines would be lost: keep the file.
    result.Outcome = TArticleConversionResult::acSettingsUnreadable;
    result.Error = e.what();
    return result;
  }

  TArticleText converted = ConvertArticleText(*text, folderName, settings->ReadInteger("Qarn", "EdMaxMode", 0), options);
  if (!converted.InvalidText.empty()) {
    result.Outcome = TArticleConversionResult::acInvalidText;
    result.Error = std::move(converted.InvalidText);
    return result;
  }
  result.Messages = std::move(converted.Messages);
  result.SkippedArticles = converted.SkippedArticles;
  result.FirstSkippedTitle = std::move(converted.FirstSkippedTitle);
  result.FirstSkippedItems = converted.FirstSkippedItems;
  // Scripts repeat the same values run after run: the shared file is rewritten only when one
  // of them is new.
  bool changed = false;
  for (const auto& header : converted.Headers) {
    if (settings->ValueExists(TBBS::kHeadersSection, header.first) &&
        settings->ReadString(TBBS::kHeadersSection, header.first, "") == header.second)
      continue;
    settings->WriteString(TBBS::kHeadersSection, header.first, header.second);
    changed = true;
  }
  if (changed) {
    try {
      settings->UpdateFile();
    } catch (const platform::FileError& e) {
      // The messages are delivered all the same: keeping the file would deliver them twice.
      result.SettingsSaved = false;
      result.Error = e.what();
    }
  }
  if (!options.KeepFile) result.FileDeleted = platform::RemoveFile(path);
  return result;
}

TArticleConversionResult ConvertArticleFileInPieces(const std::string& path, const TArticleConversionOptions& options,
                                                    const std::function<void(std::string_view message)>& onMessage) {
  // For now the whole file at once; the reading in pieces replaces this.
  TArticleConversionOptions keeping = options;
  keeping.KeepFile = true;
  TArticleConversionResult result = ConvertArticleFile(path, keeping);
  for (std::string_view m : result.Messages) onMessage(m);
  result.Messages = TMessageList();
  return result;
}
