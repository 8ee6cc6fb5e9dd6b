#include "retrieval/ArticleConversion.h"

#include <algorithm>
#include <atomic>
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

// Why a text after the UTF-8 mark is not converted, for the script's author: `byte` is the first
// byte of the first sequence that is not UTF-8, on line `line` (counted from 1).
std::string InvalidUtf8Text(size_t line, unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return "UTF-8 の印 (BOM) で始まる記事ファイルですが、" + std::to_string(line) + " 行目に UTF-8 として正しくないバイト " +
         text + " があります。このファイルは取り込まずに残しました";
}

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
    return InvalidUtf8Text(line, static_cast<unsigned char>(text[start]));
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

// The leading "#" lines at the reader's position: values for the folder's settings.
void ReadHeaderLines(TLineReader& reader, bool utf8, std::vector<std::pair<std::string, std::string>>& headers) {
  std::string_view line;
  while (reader.Peek(line) && !line.empty() && line[0] == '#') {
    reader.Next(line);
    if (line.size() >= 2 && IsStorableHeaderKey(line[1])) {
      const std::string_view value = ValueAfter(line, 2, utf8);
      headers.emplace_back(std::string(1, line[1]), utf8 ? Utf8ToShiftJis(value) : std::string(value));
    }
  }
}

// What became of one article.
struct TArticleOutcome {
  enum TKind {
    kMessage,  // a message was made
    kSkipped,  // its status has fewer than four items
    kNone,     // empty lines at the end of the file: no article at all
  };
  TKind Kind = kNone;
  std::string_view Title;  // of a skipped article, as it stands in the text
  size_t StatusItems = 0;  // and how many status items it had
};

// Articles to messages, one at a time, for the whole text of a file or for one article's bytes
// alone: both give the same message. Keeps its scratch buffers from one article to the next.
class TArticleConverter {
 public:
  TArticleConverter(const std::string& folderName, int32_t edMaxMode, const TArticleConversionOptions& options,
                    bool utf8)
      : folderName_(folderName), edMaxMode_(edMaxMode), options_(options), utf8_(utf8) {}

  // The article at the reader's position in `text` (a line start past the "#" lines): its message
  // is appended to `out`, and the reader moves to where the next article begins (past the line
  // "." that closes the body) or to the end of the text.
  TArticleOutcome Next(std::string_view text, TLineReader& reader, std::string& out) {
    TArticleFields fields;
    bool sawLine = false;  // anything but empty lines
    std::string_view line;
    while (reader.Next(line)) {
      if (line.empty()) continue;
      sawLine = true;
      const char tag = line[0];
      if (tag == 'M') break;
      switch (tag) {
        case 'T': fields.Title = ValueAfter(line, 1, utf8_); break;
        case 'N': fields.Name = ValueAfter(line, 1, utf8_); break;
        case 'E': fields.Address = ValueAfter(line, 1, utf8_); break;
        case 'S': fields.Status = ValueAfter(line, 1, utf8_); break;
        default: break;
      }
    }
    // The body runs to a line "." alone or to the end of the text.
    const size_t bodyStart = reader.Pos();
    const TBodyScan scan = ScanBody(text, bodyStart);
    reader.Seek(scan.Next);
    const std::string_view body(text.data() + bodyStart, scan.End - bodyStart);

    TArticleOutcome outcome;
    if (!BuildHeader(fields, folderName_, edMaxMode_, options_, utf8_, body.size() + 2, status_, encoded_, out)) {
      if (!sawLine && body.empty()) return outcome;  // empty lines at the end: no article
      outcome.Kind = TArticleOutcome::kSkipped;
      outcome.Title = fields.Title;
      outcome.StatusItems = status_.Count;
      return outcome;
    }
    if (utf8_) {
      lines_.clear();
      lines_.reserve(body.size() + 2);
      TLineReader bodyLines(body);
      while (bodyLines.Next(line)) AppendLine(lines_, line);
      out += Base64BodyLines(lines_);
    } else if (scan.AllCrLf) {
      Append(out, body);
    } else {
      TLineReader bodyLines(body);
      while (bodyLines.Next(line)) AppendLine(out, line);
    }
    outcome.Kind = TArticleOutcome::kMessage;
    return outcome;
  }

 private:
  const std::string& folderName_;
  const int32_t edMaxMode_;
  const TArticleConversionOptions& options_;
  const bool utf8_;
  TStatusItems status_;
  std::string encoded_[4];
  std::string lines_;
};

// The folder's settings for a conversion: false (and the result says why) when they cannot be read.
bool OpenSettings(const std::string& folder, std::optional<TIniDocument>& settings, TArticleConversionResult& result) {
  try {
    settings.emplace(folder + TBBS::kFileName);
    return true;
  } catch (const platform::FileError& e) {
    // Without its settings the values of the "#" lines would be lost: keep the file.
    result.Outcome = TArticleConversionResult::acSettingsUnreadable;
    result.Error = e.what();
    return false;
  }
}

// Stores the "#" values of a converted file in its folder's settings.
void StoreHeaderValues(TIniDocument& settings, const std::vector<std::pair<std::string, std::string>>& headers,
                       TArticleConversionResult& result) {
  // Scripts repeat the same values run after run: the shared file is rewritten only when one
  // of them is new.
  bool changed = false;
  for (const auto& header : headers) {
    if (settings.ValueExists(TBBS::kHeadersSection, header.first) &&
        settings.ReadString(TBBS::kHeadersSection, header.first, "") == header.second)
      continue;
    settings.WriteString(TBBS::kHeadersSection, header.first, header.second);
    changed = true;
  }
  if (changed) {
    try {
      settings.UpdateFile();
    } catch (const platform::FileError& e) {
      // The messages are delivered all the same: keeping the file would deliver them twice.
      result.SettingsSaved = false;
      result.Error = e.what();
    }
  }
}

// The first reading of a file read in pieces: where its "#" lines end and where each article
// begins, from the first bytes of each line alone, by the rules the whole-text conversion follows
// (TLineReader, ReadHeaderLines, TArticleConverter): lines end at CR LF, CR or LF, the last one
// needs none; the "#" lines run to the first line that does not begin with "#"; an article's field
// lines run to a line that begins with "M", its body to a line "." alone. The pieces come in
// order, each beginning where the one before it ended, and may end anywhere, also between the CR
// and the LF of a line end.
class TArticleBounds {
 public:
  explicit TArticleBounds(uint64_t textStart) : lineStart_(textStart), headerEnd_(textStart) {}

  void Add(const char* p, size_t n, uint64_t offset) {
    size_t i = 0;
    if (n > 0 && pendingCr_) {
      pendingCr_ = false;
      i = p[0] == '\n' ? 1 : 0;
      EndLine(offset + i);
    }
    while (i < n) {
      const size_t e = i + FindLineEnd(p + i, n - i);
      if (e > i) {
        if (lineLength_ == 0) first_ = p[i];
        lineLength_ = e - i >= 2 ? 2 : std::min<size_t>(lineLength_ + (e - i), 2);
      }
      if (e == n) return;  // the line goes on in the next piece
      if (p[e] == '\n') {
        i = e + 1;
      } else if (e + 1 < n) {
        i = e + (p[e + 1] == '\n' ? 2 : 1);
      } else {
        pendingCr_ = true;  // an LF may follow in the next piece
        return;
      }
      EndLine(offset + i);
    }
  }

  // The file ends at `end`.
  void Finish(uint64_t end) {
    if (pendingCr_ || lineLength_ > 0) EndLine(end);
    pendingCr_ = false;
  }

  uint64_t HeaderEnd() const { return headerEnd_; }
  // Where each article begins, first to last; the next one's start, or the end of the file, ends it.
  const std::vector<uint64_t>& Starts() const { return starts_; }

 private:
  // The line that began at lineStart_ ends; the next one begins at `next`.
  void EndLine(uint64_t next) {
    const bool empty = lineLength_ == 0;
    if (part_ == kHeaderLines) {
      if (!empty && first_ == '#')
        headerEnd_ = next;
      else
        part_ = kFields;
    }
    if (part_ == kFields) {
      if (!inArticle_) starts_.push_back(lineStart_);
      inArticle_ = true;
      if (!empty && first_ == 'M') part_ = kBody;
    } else if (part_ == kBody && lineLength_ == 1 && first_ == '.') {
      part_ = kFields;
      inArticle_ = false;
    }
    lineStart_ = next;
    lineLength_ = 0;
  }

  enum { kHeaderLines, kFields, kBody } part_ = kHeaderLines;
  bool inArticle_ = false;  // an article has begun and its closing line has not come
  uint64_t lineStart_;
  size_t lineLength_ = 0;   // of the line so far, without its end, counted up to 2
  char first_ = 0;          // its first byte, when it has one
  bool pendingCr_ = false;  // the line ended in a CR at the end of the last piece
  uint64_t headerEnd_;
  std::vector<uint64_t> starts_;
};

// Whether a text is UTF-8, read in pieces that may end inside a character; the same rules as
// charsets::NextUtf8 (no overlong forms, no surrogates, nothing past U+10FFFF).
class TUtf8Check {
 public:
  void Add(const char* p, size_t n, uint64_t offset) {
    size_t i = 0;
    while (i < n && !failed_) {
      if (need_ == 0) {
        // Runs of ASCII, eight bytes at a time.
        for (uint64_t w; i + 8 <= n; i += 8) {
          std::memcpy(&w, p + i, 8);
          if (w & 0x8080808080808080ULL) break;
        }
        if (i == n) break;
        const auto c = static_cast<unsigned char>(p[i]);
        if (c >= 0x80) {
          badAt_ = offset + i;
          badByte_ = c;
          if (!charsets::Utf8Lead(c, need_, cp_, min_)) failed_ = true;
        }
        ++i;
        continue;
      }
      const auto t = static_cast<unsigned char>(p[i++]);
      if ((t & 0xC0) != 0x80) {
        failed_ = true;
        break;
      }
      cp_ = cp_ << 6 | (t & 0x3F);
      if (--need_ == 0 && !charsets::Utf8CodePoint(cp_, min_)) failed_ = true;
    }
  }
  void Finish() {
    if (need_ > 0) failed_ = true;  // the text ends inside a character
  }

  bool Failed() const { return failed_; }
  // Where the first sequence that is not UTF-8 begins, and its first byte.
  uint64_t BadAt() const { return badAt_; }
  unsigned char BadByte() const { return badByte_; }

 private:
  size_t need_ = 0;  // continuation bytes still to come
  char32_t cp_ = 0, min_ = 0;
  uint64_t badAt_ = 0;  // where the last character that is not ASCII began
  unsigned char badByte_ = 0;
  bool failed_ = false;
};

std::atomic<size_t> gPieceSize{0};
constexpr size_t kPieceSize = 1 << 20;

size_t PieceSize() {
  const size_t set = gPieceSize.load(std::memory_order_relaxed);
  return set ? set : kPieceSize;
}

// Reads `length` bytes from `offset`: false, and the result says why, when the file cannot be
// read or has become shorter since it was first read.
bool ReadExactly(platform::TFileReader& file, uint64_t offset, uint64_t length, std::string& out,
                 TArticleConversionResult& result) {
  try {
    if (length > out.max_size()) {
      // An article larger than the address space: it will never fit.
      result.Error = "cannot read " + file.Path() + ": an article is too large to be read at once";
      result.Lasting = true;
    } else {
      file.ReadAt(offset, static_cast<size_t>(length), out);
      if (out.size() == length) return true;
      result.Error = "cannot read " + file.Path() + ": the file became shorter while it was read";
    }
  } catch (const platform::FileError& e) {
    result.Error = e.what();
    result.Lasting = e.Lasting();
  }
  result.Outcome = TArticleConversionResult::acFileUnreadable;
  return false;
}

// Reads the file from `from` to `end` in pieces, handing each to `take(data, size, offset)`.
template <typename Take>
bool ReadPieces(platform::TFileReader& file, uint64_t from, uint64_t end, std::string& piece,
                TArticleConversionResult& result, Take take) {
  const size_t size = PieceSize();
  for (uint64_t at = from; at < end;) {
    const uint64_t length = std::min<uint64_t>(size, end - at);
    if (!ReadExactly(file, at, length, piece, result)) return false;
    take(piece.data(), piece.size(), at);
    at += length;
  }
  return true;
}

}  // namespace

namespace conversion_testing {
void SetPieceSize(size_t bytes) { gPieceSize.store(bytes, std::memory_order_relaxed); }
}  // namespace conversion_testing

std::string FormatArticleDate(const std::string& date, const std::string& time) {
  char buf[32];
  return std::string(buf, WriteArticleDate(buf, date, time));
}

TArticleText ConvertArticleText(const std::string& text, const std::string& folderName, int32_t edMaxMode,
                                const TArticleConversionOptions& options) {
  TArticleText result;
  TLineReader reader(text);
  const bool utf8 = std::string_view(text).substr(0, kUtf8Mark.size()) == kUtf8Mark;
  if (utf8) {
    result.Utf8 = true;
    result.InvalidText = Utf8Problem(text, kUtf8Mark.size());
    if (!result.InvalidText.empty()) return result;
    reader.Seek(kUtf8Mark.size());
  }
  ReadHeaderLines(reader, utf8, result.Headers);

  // All messages go into one buffer: headers are somewhat longer than the field lines they come
  // from, so half the text again is room for the usual article sizes.
  result.Messages.Reserve(text.size() + text.size() / 2 + 1024, text.size() / 1024 + 1);
  std::string& out = result.Messages.Text();
  TArticleConverter converter(folderName, edMaxMode, options, utf8);
  while (!reader.AtEnd()) {
    const size_t start = out.size();
    const TArticleOutcome article = converter.Next(text, reader, out);
    if (article.Kind == TArticleOutcome::kMessage) {
      result.Messages.CloseMessage(start);
    } else if (article.Kind == TArticleOutcome::kSkipped && result.SkippedArticles++ == 0) {
      result.FirstSkippedTitle = utf8 ? Utf8ToShiftJis(article.Title) : std::string(article.Title);
      result.FirstSkippedItems = article.StatusItems;
    }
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
  if (!OpenSettings(folder, settings, result)) return result;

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
  StoreHeaderValues(*settings, converted.Headers, result);
  if (!options.KeepFile) result.FileDeleted = platform::RemoveFile(path);
  return result;
}

TArticleConversionResult ConvertArticleFileInPieces(const std::string& path, const TArticleConversionOptions& options,
                                                    const std::function<void(std::string_view message)>& onMessage) {
  TArticleConversionResult result;
  std::optional<platform::TFileReader> file;
  try {
    file.emplace(path);
  } catch (const platform::FileError& e) {
    // Vanished or held by another process: left for the next run; or unreadable for good.
    result.Outcome = TArticleConversionResult::acFileUnreadable;
    if (platform::FileExists(path)) {
      result.Error = e.what();
      result.Lasting = e.Lasting();
    } else {
      result.Error = "cannot read " + path + ": no such file";
    }
    return result;
  }

  // The first reading: the mark, where the "#" lines end and each article begins, and whether a
  // marked file is UTF-8 throughout. The file ends where this reading found its end.
  std::string piece;
  try {
    file->ReadAt(0, kUtf8Mark.size(), piece);
  } catch (const platform::FileError& e) {
    result.Outcome = TArticleConversionResult::acFileUnreadable;
    result.Error = e.what();
    result.Lasting = e.Lasting();
    return result;
  }
  const bool utf8 = piece == kUtf8Mark;
  const uint64_t textStart = utf8 ? kUtf8Mark.size() : 0;
  TArticleBounds bounds(textStart);
  TUtf8Check check;
  uint64_t end = textStart;
  for (const size_t size = PieceSize();;) {
    try {
      file->ReadAt(end, size, piece);
    } catch (const platform::FileError& e) {
      result.Outcome = TArticleConversionResult::acFileUnreadable;
      result.Error = e.what();
      result.Lasting = e.Lasting();
      return result;
    }
    bounds.Add(piece.data(), piece.size(), end);
    if (utf8) check.Add(piece.data(), piece.size(), end);
    end += piece.size();
    if (piece.size() < size) break;  // the end of the file
  }
  bounds.Finish(end);
  check.Finish();
  piece = std::string();

  const std::string folder = sjis::DirectoryPart(path);
  const std::string folderName = sjis::LastComponent(folder);
  std::optional<TIniDocument> settings;
  if (!OpenSettings(folder, settings, result)) return result;

  if (utf8 && check.Failed()) {
    // The line of the first byte that is not UTF-8: line ends before it, a CR LF counting once.
    size_t line = 1;
    bool afterCr = false;
    std::string text;
    if (!ReadPieces(*file, textStart, check.BadAt(), text, result, [&](const char* p, size_t n, uint64_t) {
          for (size_t i = 0; i < n; ++i) {
            if (p[i] == '\n' || (afterCr && p[i] != '\n')) ++line;  // an LF, or a CR without one
            afterCr = p[i] == '\r';
          }
        }))
      return result;
    if (afterCr) ++line;  // the CR right before the byte
    result.Outcome = TArticleConversionResult::acInvalidText;
    result.Error = InvalidUtf8Text(line, check.BadByte());
    return result;
  }

  std::vector<std::pair<std::string, std::string>> headers;
  {
    std::string text;
    if (!ReadExactly(*file, textStart, bounds.HeaderEnd() - textStart, text, result)) return result;
    TLineReader reader(text);
    ReadHeaderLines(reader, utf8, headers);
  }

  // The second reading: the articles, last first, each converted as the whole text's conversion
  // does it. They are read from the end of the file backwards, a piece at a time: as many whole
  // articles as a piece holds, or one article larger than a piece alone.
  TArticleConverter converter(folderName, settings->ReadInteger("Qarn", "EdMaxMode", 0), options, utf8);
  const std::vector<uint64_t>& starts = bounds.Starts();
  const size_t size = PieceSize();
  std::string window, message;
  uint64_t windowStart = end;  // `window` holds the file from here to the end of the last article read
  for (size_t k = starts.size(); k-- > 0;) {
    const uint64_t articleEnd = k + 1 < starts.size() ? starts[k + 1] : end;
    if (starts[k] < windowStart) {
      // The earliest article that fits in one piece with those after it up to this one.
      const uint64_t from = articleEnd > size ? articleEnd - size : 0;
      const size_t first = std::min<size_t>(
          k, static_cast<size_t>(std::lower_bound(starts.begin(), starts.begin() + k + 1, from) - starts.begin()));
      windowStart = starts[first];
      if (!ReadExactly(*file, windowStart, articleEnd - windowStart, window, result)) return result;
    }
    const std::string_view article(window.data() + (starts[k] - windowStart),
                                   static_cast<size_t>(articleEnd - starts[k]));
    TLineReader reader(article);
    message.clear();
    const TArticleOutcome converted = converter.Next(article, reader, message);
    if (converted.Kind == TArticleOutcome::kMessage) {
      onMessage(message);
    } else if (converted.Kind == TArticleOutcome::kSkipped) {
      // Going backwards, the last one met is the first of the file.
      ++result.SkippedArticles;
      result.FirstSkippedTitle = utf8 ? Utf8ToShiftJis(converted.Title) : std::string(converted.Title);
      result.FirstSkippedItems = converted.StatusItems;
    }
  }
  StoreHeaderValues(*settings, headers, result);
  return result;
}
