#include "retrieval/CMTunit.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "common/CommaText.h"
#include "common/ShiftJis.h"
#include "config/IniDocument.h"
#include "config/UCfgBBS.h"
#include "config/UCfgQarn.h"
#include "host/Globals.h"
#include "platform/Platform.h"

namespace {

// Walks the lines of a text: a line ends at CR LF, CR or LF; the last line needs no end.
class TLineReader {
 public:
  explicit TLineReader(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ >= text_.size(); }

  // The next line without its end; false at the end of the text.
  bool Next(std::string_view& line) {
    if (AtEnd()) return false;
    const char* begin = text_.data() + pos_;
    const size_t rest = text_.size() - pos_;
    const void* lf = std::memchr(begin, '\n', rest);
    size_t len = lf ? static_cast<size_t>(static_cast<const char*>(lf) - begin) : rest;
    // A lone CR before the LF (or before the end) ends the line earlier.
    if (const void* cr = std::memchr(begin, '\r', len)) {
      const size_t crAt = static_cast<size_t>(static_cast<const char*>(cr) - begin);
      line = std::string_view(begin, crAt);
      pos_ += crAt + ((crAt + 1 < rest && begin[crAt + 1] == '\n') ? 2 : 1);
      return true;
    }
    line = std::string_view(begin, len);
    pos_ += lf ? len + 1 : len;
    return true;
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

void AppendLine(std::string& out, std::string_view a) {
  out.append(a.data(), a.size());
  out.append("\r\n", 2);
}

struct TArticleFields {
  std::string Title, Name, Address, Status;
};

bool BuildHeader(const TArticleFields& f, const std::string& folderName, int32_t edMaxMode,
                 const TArticleConversionOptions& options, std::string& out) {
  const std::vector<std::string> status = SplitCommaText(f.Status);
  if (status.size() < 4) return false;  // no number, date or time to build the header from
  const std::string& s1 = status[0];
  const std::string& s2 = status[1];
  const std::string& s3 = status[2];
  const std::string& s4 = status[3];
  const auto encode = [&](const std::string& text) {
    return text.empty() || !options.EncodeHeader ? text : options.EncodeHeader(text);
  };
  const bool numbered = s1 != "*" && (edMaxMode == 1 || (edMaxMode == 0 && options.EdMax));

  out += "Date: ";
  out += FormatArticleDate(s3, s4);
  out += "\r\nSubject: ";
  if (numbered) out += "[" + s1 + "] ";
  out += encode(f.Title);
  out += "\r\nTo: <" + folderName + ">\r\nFrom: ";
  out += encode(f.Name);
  out += "<" + f.Address + ">\r\nReply-To: " + folderName + "\r\n";
  if (s1 != "*")
    out += "Message-Id: <" + s1 + "@" + folderName + ">\r\n";
  else if (s2 == "*")
    out += "Message-Id: <" + s3 + s4 + "@" + folderName + ">\r\n";
  if (s2 != "*") out += "References: <" + s2 + "@" + folderName + ">\r\n";
  out += "MIME-Version: 1.0\r\nContent-Type: Text/Plain; charset=x-sjis\r\n\r\n";
  return true;
}

// One or two decimal digits, blanks before them allowed; `def` otherwise.
int TwoDigitNumber(const std::string& text, size_t at, int def) {
  if (at >= text.size()) return def;
  const std::string part = text.substr(at, 2);
  size_t i = 0;
  while (i < part.size() && part[i] == ' ') ++i;
  if (i == part.size()) return def;
  int value = 0;
  for (; i < part.size(); ++i) {
    if (part[i] < '0' || part[i] > '9') return def;
    value = value * 10 + (part[i] - '0');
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

}  // namespace

std::string FormatArticleDate(const std::string& date, const std::string& time) {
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
  const char* weekday = day <= DaysInMonth(year, month) ? kWeekdays[DayOfWeek(year, month, day)] : "Mon";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s, %d %s %.4d %.2d:%.2d:%.2d +0900", weekday, day, kMonths[month - 1], year,
                hour, minute, 0);
  return buffer;
}

TArticleText ConvertArticleText(const std::string& text, const std::string& folderName, int32_t edMaxMode,
                                const TArticleConversionOptions& options) {
  TArticleText result;
  TLineReader reader(text);
  std::string_view line;

  // Leading "#" lines: values for the folder's settings.
  while (reader.Peek(line) && !line.empty() && line[0] == '#') {
    reader.Next(line);
    if (line.size() >= 2 && IsStorableHeaderKey(line[1]))
      result.Headers.emplace_back(std::string(1, line[1]), std::string(ValueFrom(line, 3)));
  }

  while (!reader.AtEnd()) {
    TArticleFields fields;
    while (reader.Next(line)) {
      if (line.empty()) continue;
      const char tag = line[0];
      if (tag == 'M') break;
      switch (tag) {
        case 'T': fields.Title.assign(ValueFrom(line, 2)); break;
        case 'N': fields.Name.assign(ValueFrom(line, 2)); break;
        case 'E': fields.Address.assign(ValueFrom(line, 2)); break;
        case 'S': fields.Status.assign(ValueFrom(line, 2)); break;
        default: break;
      }
    }
    std::string message;
    const bool usable = BuildHeader(fields, folderName, edMaxMode, options, message);
    while (reader.Next(line)) {
      if (line.size() == 1 && line[0] == '.') break;
      if (usable) AppendLine(message, line);
    }
    if (usable)
      result.Messages.push_back(std::move(message));
    else
      ++result.SkippedArticles;
  }
  // The last article of the file comes first.
  std::reverse(result.Messages.begin(), result.Messages.end());
  return result;
}

TArticleConversionResult ConvertArticleFile(const std::string& path, const TArticleConversionOptions& options) {
  TArticleConversionResult result;
  std::optional<std::string> text;
  try {
    text = platform::ReadFileIfExists(path);
  } catch (const platform::FileError& e) {
    result.Error = e.what();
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
  result.Messages = std::move(converted.Messages);
  result.SkippedArticles = converted.SkippedArticles;
  if (!converted.Headers.empty()) {
    for (const auto& header : converted.Headers)
      settings->WriteString(TBBS::kHeadersSection, header.first, header.second);
    try {
      settings->UpdateFile();
    } catch (const platform::FileError& e) {
      // The messages are delivered all the same: keeping the file would deliver them twice.
      result.SettingsSaved = false;
      result.Error = e.what();
    }
  }
  result.FileDeleted = platform::RemoveFile(path);
  return result;
}

std::vector<std::string> ConvertArticleFile(const std::string& path) {
  TArticleConversionOptions options;
  if (BeckyLib) {
    const TBeckyLib* lib = BeckyLib;
    options.EncodeHeader = [lib](const std::string& text) { return lib->MIMEHeader(text, "ISO-2022-JP", 0, true); };
  }
  if (Qarn) options.EdMax = Qarn->GetBool(TQarn::bEdMax);
  return ConvertArticleFile(path, options).Messages;
}
