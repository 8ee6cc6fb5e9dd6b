/*
 * Builds a bilingual report of how Qarn would handle one BBS folder, without writing anything.
 * CheckBbsFolder reads the folder's settings file, if there is one, for EdMaxMode and the "P"/"F"
 * post definitions. It then runs the real conversion on each *.cm$ file in sorted order and walks
 * the same lines itself, so each article can be paired with its converted mail and cross-checked.
 * "#P"/"#F" lines in an article file overwrite the shared defs array. After all files,
 * CheckPostDefinitions describes where each definition would post, and CheckDialogDescription runs
 * last unless the settings could not be read.
 */
#include "FolderCheck.h"

#include "CheckReport.h"
#include "DialogCheck.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "common/CommaText.h"
#include "common/ShiftJis.h"
#include "common/Text.h"
#include "config/BbsSettings.h"
#include "config/IniDocument.h"
#include "platform/Platform.h"
#include "posting/Posting.h"
#include "posting/ScriptPost.h"
#include "retrieval/ArticleConversion.h"

namespace {

// A field tag given again within one article, and where it was first.
struct TTagRepeat {
  // Line is where the tag was given again and First is where it first stood in this article; both
  // are 1-based.
  size_t Line = 0, First = 0;
  char Tag = 0;
};

// One article as the conversion walks it, with its place in the file.
struct TArticleWalk {
  size_t FirstLine = 0;  // 1-based
  size_t LastLine = 0;
  size_t MLine = 0;      // 0: the file ended before an "M" line
  size_t EndLine = 0;    // the "." line; 0: the body runs to the end of the file
  size_t StatusLine = 0;
  bool HasFieldLine = false;  // any line that was not empty
  size_t FirstFieldLine = 0;  // the first line with a tag ("." and late "#" lines are none)
  std::string Status;
  // Counts every line after the "M" line up to the "." line or the end of the file, empty lines
  // included.
  size_t BodyLines = 0;
  std::vector<size_t> DotLines;       // lines "." alone among the field lines
  std::vector<TTagRepeat> Repeats;    // T, N, E or S given again
};

// One article file split as the conversion reads it: a leading block of "#" lines, ignored late
// "#" lines, then the articles. All line numbers are 1-based.
struct TFileWalk {
  std::vector<std::pair<size_t, std::string>> HeaderLines;  // line number, text
  // When set, this is i + 1 after the header loop, i.e. the 1-based number of the first line that
  // is empty or not "#".
  size_t HeaderEnd = 0;  // the line that ended the block of "#" lines; 0: the file ended with it
  // "#" lines after that block and before the first field line, which the conversion ignores.
  std::vector<std::pair<size_t, std::string>> LateSettings;
  std::vector<TArticleWalk> Articles;
};

// Only these four tags are tracked for repeats; their order matches the "TNES" index used in the
// walk.
bool IsFieldTag(char c) { return c == 'T' || c == 'N' || c == 'E' || c == 'S'; }

// Example: lines "#P x", "", "T a", "S 1,*,24/01/02,10:00", "M", "hi", "." give HeaderLines {1},
// HeaderEnd 2, and one article with FirstLine 2, FirstFieldLine 3, StatusLine 4, MLine 5,
// BodyLines 1, EndLine 7, LastLine 7.
TFileWalk WalkArticleFile(const std::vector<std::string_view>& lines) {
  TFileWalk walk;
  size_t i = 0;
  // The header block stops at the first empty line as well as at the first line not starting with
  // "#".
  while (i < lines.size() && !lines[i].empty() && lines[i][0] == '#') {
    walk.HeaderLines.emplace_back(i + 1, std::string(lines[i]));
    ++i;
  }
  // A file made only of "#" lines, or an empty file, leaves HeaderEnd 0 and produces no article.
  if (i < lines.size()) walk.HeaderEnd = i + 1;
  // Stays false once any non-"#" non-empty line is seen, for the rest of the file, so later "#"
  // lines are read as ordinary field lines.
  bool beforeFirstField = true;
  while (i < lines.size()) {
    TArticleWalk a;
    a.FirstLine = i + 1;
    size_t firstAt[4] = {};  // where T, N, E and S stood
    // i is incremented before each line is used, so the i stored below is already the 1-based
    // number of that line.
    while (i < lines.size()) {
      const std::string_view line = lines[i++];
      if (line.empty()) continue;
      a.HasFieldLine = true;
      if (beforeFirstField && line[0] == '#') {
        walk.LateSettings.emplace_back(i, std::string(line));
        continue;
      }
      beforeFirstField = false;
      // A "." here ends no body and does not count as the first field line.
      if (line == ".") {
        a.DotLines.push_back(i);
        continue;
      }
      if (!a.FirstFieldLine) a.FirstFieldLine = i;
      // Any line beginning with "M" ends the field lines, not only "M" alone.
      if (line[0] == 'M') {
        a.MLine = i;
        break;
      }
      if (IsFieldTag(line[0])) {
        // find returns 0 to 3 here because IsFieldTag has already matched the character.
        size_t& first = firstAt[std::string_view("TNES").find(line[0])];
        if (first)
          a.Repeats.push_back({i, first, line[0]});
        else
          first = i;
      }
      if (line[0] == 'S') {
        // substr(2) skips the tag and the character after it, so "S" or "S " gives an empty
        // status.
        a.Status = std::string(line.size() > 2 ? line.substr(2) : std::string_view());
        a.StatusLine = i;
      }
    }
    // Without an "M" line the field loop has already reached the end of the file, so there is no
    // body to count.
    if (a.MLine) {
      while (i < lines.size()) {
        const std::string_view line = lines[i++];
        if (line == ".") {
          a.EndLine = i;
          break;
        }
        ++a.BodyLines;
      }
    }
    // LastLine is the "." line, or the last line of the file when the body or the fields ran to
    // its end.
    a.LastLine = i;
    walk.Articles.push_back(std::move(a));
  }
  return walk;
}

// UTF-8 as the standard has it: no overlong forms, no surrogates, nothing past U+10FFFF.
bool IsValidUtf8(std::string_view s) {
  // Each lead byte sets the number of continuation bytes n, the smallest code point that form may
  // encode, and the lead's payload bits. For example, E3 81 82 gives 3, then 0xC1, then 0x3042,
  // which is at least 0x800 and so is accepted.
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    unsigned min;
    unsigned cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1, min = 0x80, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2, min = 0x800, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3, min = 0x10000, cp = c & 0x07;
    } else {
      return false;
    }
    for (size_t k = 1; k <= n; ++k) {
      // A sequence cut off by the end of the text fails.
      if (i + k >= s.size()) return false;
      const unsigned char t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    // min rejects overlong forms such as E0 80 80, which decodes to 0. F4 90 80 80 goes past
    // 0x10FFFF, and ED A0 80 is a surrogate.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// Shift_JIS byte by byte: single bytes 00-7F and A1-DF; a lead byte (81-9F, E0-FC) followed by a
// second byte 40-7E or 80-FC. A lead byte before a line end or at the end is no character.
bool IsValidShiftJis(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80 || (c >= 0xA1 && c <= 0xDF)) continue;
    // A byte outside the single-byte ranges must be a lead byte with a byte after it. Line-end
    // bytes are below 0x40, so a lead byte before one fails the next check.
    if (!sjis::IsLeadByte(c) || i + 1 >= s.size()) return false;
    // ++i consumes the second byte so it is not read again as a single byte.
    const unsigned char t = static_cast<unsigned char>(s[++i]);
    if (t < 0x40 || t == 0x7F || t > 0xFC) return false;
  }
  return true;
}

// The first line (1-based) that holds a byte above ASCII; 0 when none does.
size_t FirstNonAsciiLine(std::string_view s) {
  // A "\r\n" pair counts once, through its "\n"; a lone "\r" also ends a line. So "a\r\nb\rc\xE9"
  // gives 3.
  size_t line = 1;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) return line;
    if (c == '\n' || (c == '\r' && (i + 1 >= s.size() || s[i + 1] != '\n'))) ++line;
  }
  return 0;
}

bool IsDigits(std::string_view s, size_t at, size_t n) {
  // The bounds check comes first, so Number may index without checks once IsDigits has passed for
  // the same place.
  if (s.size() < at + n) return false;
  for (size_t k = at; k < at + n; ++k)
    if (s[k] < '0' || s[k] > '9') return false;
  return true;
}

int Number(std::string_view s, size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

bool RealDate(std::string_view date) {
  // Reads fixed places 0, 3 and 6; the separators are not checked and anything after place 7 is
  // ignored.
  if (!IsDigits(date, 0, 2) || !IsDigits(date, 3, 2) || !IsDigits(date, 6, 2)) return false;
  // Years 80-99 map to 19xx and 00-79 to 20xx. This only decides February 29: "00/02/29" (2000)
  // passes, "99/02/29" (1999) fails.
  const int year = Number(date, 0) + (Number(date, 0) >= 80 ? 1900 : 2000);
  const int month = Number(date, 3), day = Number(date, 6);
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= (month == 2 && leap ? 29 : kDays[month - 1]);
}

bool RealTime(std::string_view time) {
  // "23:59" passes, "24:00" and "12:60" fail; the separator at place 2 is not checked.
  return IsDigits(time, 0, 2) && IsDigits(time, 3, 2) && Number(time, 0) < 24 && Number(time, 3) < 60;
}

std::string Str(size_t n) { return std::to_string(n); }

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// "line 4" or "lines 4-9".
std::string Lines(size_t first, size_t last) {
  return first == last ? Say("line {1}", "{1} 行目", {Str(first)})
                       : Say("lines {1}-{2}", "{1}-{2} 行目", {Str(first), Str(last)});
}

// The header lines of a message text, and its body.
void AppendMail(std::string& out, std::string_view mail) {
  // Splits on "\r\n" only, so a lone "\n" stays inside one shown line. pos = end + 2 ends the loop
  // after a final "\r\n" without adding an empty line, and an empty mail appends nothing.
  size_t pos = 0;
  while (pos < mail.size()) {
    size_t end = mail.find("\r\n", pos);
    if (end == std::string_view::npos) end = mail.size();
    out += "    | ";
    out.append(mail.substr(pos, end - pos));
    out += "\n";
    pos = end + 2;
  }
}

using TReport = TCheckReport;

// A post definition as the settings will hold it, and where its value came from.
struct TDefinitionSource {
  // defs[0] is "P" (new thread) and defs[1] is "F" (reply) throughout this file.
  std::string Value;
  std::string From;  // "from zodo_BBS.ini" or "from <article file> line N", in the report's language
  bool Present = false;
};

// A file that Qarn reads as Shift_JIS but that was written in UTF-8 without the byte-order mark
// (a mark would tell the two apart): its Japanese text would come out garbled.
void CheckEncoding(TReport& r, std::string_view text) {
  // A file with the mark is read as UTF-8, so there is nothing to warn about.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return;
  const size_t line = FirstNonAsciiLine(text);
  // Only warns when the text has a non-ASCII byte, is valid UTF-8 and is not also valid Shift_JIS.
  // Text valid in both encodings is left alone.
  if (!line || !IsValidUtf8(text) || IsValidShiftJis(text)) return;
  r.Problem(Say("line {1}: the file looks like UTF-8 without the byte-order mark; Qarn reads a file without the mark "
                "as Shift_JIS, so its text comes out garbled: write it in Shift_JIS",
                "{1} 行目: このファイルはバイトオーダーマークのない UTF-8 のようです。Qarn はマークのないファイルを "
                "Shift_JIS として読むので、文字化けします。Shift_JIS で書いてください。",
                {Str(line)}));
}

// What the conversion reads other than written in one article: a line "." among its field lines
// (its "M" line is missing, so its body was read as field lines), and a tag given twice.
void CheckArticleShape(TReport& r, const TArticleWalk& a) {
  // The missing-"M" problem is only raised when a field line comes before the first "."; a "."
  // with no field line before it is reported only as ignored.
  if (!a.DotLines.empty() && a.FirstFieldLine && a.FirstFieldLine < a.DotLines.front()) {
    const std::string lines = Lines(a.FirstLine, a.DotLines.front());
    if (a.MLine)
      r.Problem(Say("{1}: an article without its \"M\" line: its body is read as field lines up to the next \"M\" line "
                    "(line {2}), so this article and the next one give one mail",
                    "{1}: \"M\" の行のない記事です。本文が次の \"M\" の行 ({2} 行目) までフィールド行として読まれ、"
                    "この記事と次の記事で一通のメールになります。",
                    {lines, Str(a.MLine)}));
    else
      r.Problem(Say("{1}: an article without its \"M\" line: its body is read as field lines",
                    "{1}: \"M\" の行のない記事です。本文がフィールド行として読まれます。", {lines}));
  }
  for (size_t dot : a.DotLines)
    r.Problem(Say("line {1}: a line \".\" alone among the field lines: no body ends here, and the line is ignored",
                  "{1} 行目: フィールド行の中に \".\" だけの行があります。ここで終わる本文はなく、この行は無視されます。",
                  {Str(dot)}));
  for (const TTagRepeat& t : a.Repeats)
    r.Problem(Say("line {1}: the tag \"{2}\" is given again in this article (first at line {3}): the later value is used",
                  "{1} 行目: タグ \"{2}\" がこの記事で二度目です (最初は {3} 行目)。後の値が使われます。",
                  {Str(t.Line), std::string(1, t.Tag), Str(t.First)}));
}

void CheckArticleFile(TReport& r, const std::string& folder, const std::string& name, const std::string& folderName,
                      int32_t edMaxMode, const TFolderCheckOptions& options, TDefinitionSource defs[2]) {
  // Reads the file, runs the real conversion with the folder's EdMaxMode and the global EdMax,
  // then walks the same lines to explain each article. Articles whose status has fewer than four
  // items are counted as skipped. The others are paired with converted messages from the end of
  // the list.
  r.Line("");
  r.Line(Say("== Article file {1}", "== 記事ファイル {1}", {name}));
  std::optional<std::string> text;
  try {
    text = platform::ReadFileIfExists(folder + name);
  } catch (const platform::FileError& e) {
    r.Problem(Say("cannot be read: {1}; Qarn leaves it for the next run",
                  "読めません: {1}。Qarn はこのファイルを次の実行まで残します。", {e.what()}));
    return;
  }
  // The name came from the directory listing, so an empty result means the file disappeared
  // between listing and reading.
  if (!text) {
    r.Problem(Say("vanished while being checked", "確かめている間に消えました。"));
    return;
  }
  CheckEncoding(r, *text);
  TArticleConversionOptions conversion;
  conversion.EdMax = options.EdMax;
  const TArticleText converted = ConvertArticleText(*text, folderName, edMaxMode, conversion);
  // The lines as the conversion reads them: after the UTF-8 mark, when the file has one.
  const std::string_view content = converted.Utf8 ? std::string_view(*text).substr(3) : std::string_view(*text);
  const auto lines = SplitLines(content, TLineEnds::Any);
  // The conversion's own InvalidText is used as the Japanese wording. bad + 1 is the 1-based
  // number of the first line that is not valid UTF-8.
  if (!converted.InvalidText.empty()) {
    size_t bad = 0;
    while (bad < lines.size() && IsValidUtf8(lines[bad])) ++bad;
    r.Problem(Say("line {1}: the file begins with the UTF-8 byte-order mark but is not valid UTF-8; Qarn delivers none "
                  "of its articles, stores none of its values and leaves the file",
                  converted.InvalidText.c_str(), {Str(bad + 1)}));
    return;
  }
  const TFileWalk walk = WalkArticleFile(lines);

  // A header line holds "#", the key at place 1 and the value from place 3 on. For example,
  // "#P=a,b" gives key P and value "a,b".
  for (const auto& [number, line] : walk.HeaderLines) {
    const std::string where = Say("line {1}", "{1} 行目", {Str(number)});
    if (line.size() < 2) {
      r.Problem(Say("{1}: \"#\" alone has no key; it is ignored", "{1}: \"#\" だけの行にはキーがありません。この行は無視されます。",
                    {where}));
      continue;
    }
    const char key = line[1];
    const std::string k(1, key);
    // Whether the conversion kept the key in its Headers decides this, so the check follows the
    // conversion's own key rule.
    const bool keyKept =
        std::any_of(converted.Headers.begin(), converted.Headers.end(), [&](const auto& h) { return h.first == k; });
    if (!keyKept) {
      r.Problem(Say("{1}: the key {2} cannot be kept in the settings file (a visible ASCII character other than = ; [ "
                    "is needed); the line is ignored",
                    "{1}: キー {2} は設定ファイルに保存できません (= ; [ 以外の表示できる ASCII 文字にしてください)。"
                    "この行は無視されます。",
                    {where, Quoted(k)}));
      continue;
    }
    const std::string value = line.size() > 3 ? line.substr(3) : std::string();
    r.Line("  " + where + ": CMT_headders " + std::string(1, key) + "=" + value);
    // These overwrite the definitions from the settings file or from an earlier article file.
    // Because defs is shared across files, the last "#P"/"#F" line read wins.
    if (key == 'P' || key == 'F') {
      TDefinitionSource& d = defs[key == 'P' ? 0 : 1];
      d.Value = value;
      d.From = Say("from {1} line {2}", "{1} の {2} 行目から", {name, Str(number)});
      d.Present = true;
    }
  }
  for (const auto& [number, line] : walk.LateSettings)
    r.Problem(Say("line {1}: the setting line {2} stands after the \"#\" lines ended at line {3}, before the first field "
                  "line: the conversion ignores it, so nothing of it is stored in CMT_headders",
                  "{1} 行目: 設定の行 {2} は、{3} 行目で \"#\" の行が終わった後、最初のフィールド行の前にあります。"
                  "変換はこの行を無視するので、CMT_headders には何も保存されません。",
                  {Str(number), Quoted(line.substr(0, 2)), Str(walk.HeaderEnd)}));

  // mail counts converted messages used so far; skipped counts this file's skipped articles, to
  // compare with the conversion's count after the loop.
  size_t mail = 0;
  const size_t mails = converted.Messages.size();
  int skipped = 0;
  for (size_t k = 0; k < walk.Articles.size(); ++k) {
    const TArticleWalk& a = walk.Articles[k];
    // A trailing run of empty lines forms a walk entry with no field line; it is neither an
    // article nor a skip.
    if (!a.HasFieldLine) continue;  // empty lines after the last article: no article at all
    const std::string lines_ = Lines(a.FirstLine, a.LastLine);
    std::vector<std::string> items;
    SplitCommaText(a.Status, items);
    // A status with fewer than four comma items is treated as a skipped article. The total is
    // checked against converted.SkippedArticles after the loop.
    if (items.size() < 4) {
      ++skipped;
      ++r.result.Skipped;
      r.Line(Say("-- article {1}, {2}: SKIPPED, no mail", "-- 記事 {1}、{2}: 飛ばされます。メールになりません。",
                 {Str(k + 1), lines_}));
      if (!a.StatusLine)
        r.Line(Say("  why: no status line (S number,answered,YY/MM/DD,HH:MM)",
                   "  理由: ステータスの行 (S 番号,返信先,YY/MM/DD,HH:MM) がありません。"));
      else
        r.Line(Say("  why: line {1}: the status {2} has {3} {4}; four are needed: number or *, answered number or *, "
                   "YY/MM/DD, HH:MM",
                   "  理由: {1} 行目: ステータス {2} の項目は {3} 個です。番号または *、返信先の番号または *、"
                   "YY/MM/DD、HH:MM の四つが必要です。",
                   {Str(a.StatusLine), Quoted(a.Status), Str(items.size()), items.size() == 1 ? "item" : "items"}));
      CheckArticleShape(r, a);
      continue;
    }
    // The conversion lists the last article of the file first.
    if (mail >= mails) {
      // More mail articles than converted messages: pairing stops here instead of reading past the
      // list.
      r.Problem(Say("the check and the conversion disagree about the articles of this file",
                    "このファイルの記事について、チェックと変換の結果が食い違います。"));
      break;
    }
    // Example: with three mails, the first mail article of the file takes Messages[2] and the last
    // takes Messages[0].
    const std::string_view message = converted.Messages[mails - 1 - mail];
    ++mail;
    ++r.result.Articles;
    r.Line(Say("-- article {1}, {2}: mail", "-- 記事 {1}、{2}: メール", {Str(k + 1), lines_}));
    CheckArticleShape(r, a);
    // Date and time faults are only reported; the article still counts as a mail.
    if (!RealDate(items[2]))
      r.Problem(Say("line {1}: the date {2} is no real date in the form YY/MM/DD; the mail's Date: is made from what "
                    "can be read",
                    "{1} 行目: 日付 {2} は YY/MM/DD の形の実在する日付ではありません。メールの Date: は読める部分から"
                    "作られます。",
                    {Str(a.StatusLine), Quoted(items[2])}));
    if (!RealTime(items[3]))
      r.Problem(Say("line {1}: the time {2} is no time in the form HH:MM; the mail's Date: is made from what can be read",
                    "{1} 行目: 時刻 {2} は HH:MM の形の時刻ではありません。メールの Date: は読める部分から作られます。",
                    {Str(a.StatusLine), Quoted(items[3])}));
    // MLine 0 means the field lines ran to the end of the file.
    if (!a.MLine)
      r.Problem(Say("the file ends before the \"M\" line: the mail has an empty body",
                    "\"M\" の行の前でファイルが終わっています。メールの本文は空になります。"));
    else if (!a.EndLine)
      r.Problem(Say("missing terminator: no line \".\" after the body; it runs to the end of the file",
                    "終わりの行がありません。本文の後に \".\" だけの行がないので、本文はファイルの終わりまで続きます。"));
    AppendMail(r.result.Report, message);
  }
  // Catches the opposite mismatch as well: fewer mail articles than messages, or a different skip
  // count.
  if (mail != mails || skipped != converted.SkippedArticles)
    r.Problem(Say("the check and the conversion disagree about the articles of this file",
                  "このファイルの記事について、チェックと変換の結果が食い違います。"));
  const std::string notice =
      SkippedArticlesNotice(converted.SkippedArticles, converted.FirstSkippedTitle, converted.FirstSkippedItems);
  if (!notice.empty())
    r.Line(Say("  the status line says: {1}", "  ステータスバーの表示: {1}", {"[" + folderName + "] " + name + ": " + notice}));
  // The Japanese wording has no placeholder for the singular or plural word, so {2} is only used
  // in English.
  if (mails > 1)
    r.Line(Say("  {1} mails, {2} skipped; the mail client receives them last article first",
               "  メール {1} 通、飛ばされる記事 {2} 件。メールソフトには最後の記事から届きます。", {Str(mails), Str(skipped)}));
  else
    r.Line(Say("  {1} {2}, {3} skipped", "  メール {1} 通、飛ばされる記事 {3} 件。", {Str(mails), mails == 1 ? "mail" : "mails", Str(skipped)}));
}

// The form fields of a template: "name=value" pieces between "&", with the variables they hold.
void DescribeTemplate(TReport& r, const std::string& tmpl) {
  struct TVariable {
    const char* Name;
    const char* English;
    const char* Japanese;
  };
  static const TVariable kVariables[] = {
      {"$Sr", "number of the article answered (empty for a new thread)", "返信先の記事番号 (新しいスレッドでは空)"},
      {"$T", "subject", "件名"}, {"$N", "sender's name", "送信者の名前"}, {"$E", "sender's address", "送信者のアドレス"},
      {"$H", "HP setting", "設定 HP"}, {"$K", "KEY setting", "設定 KEY"}, {"$U", "USER setting", "設定 USER"},
      {"$P", "PASS setting", "設定 PASS"}, {"$1", "PARAM1 setting", "設定 PARAM1"},
      {"$2", "PARAM2 setting", "設定 PARAM2"}, {"$M", "body", "本文"},
  };
  size_t pos = 0;
  // pos <= size makes an empty template, or one ending in "&", yield one more empty field shown as
  // fixed.
  while (pos <= tmpl.size()) {
    size_t end = tmpl.find('&', pos);
    if (end == std::string::npos) end = tmpl.size();
    const std::string field = tmpl.substr(pos, end - pos);
    std::string meaning;
    const std::string comma = Say(", ", "、");
    for (size_t i = 0; i < field.size(); ++i) {
      if (field[i] != '$') continue;
      bool known = false;
      // Names are tried in table order and the first prefix match wins. An unmatched "$" is
      // described alone, and the characters after it are scanned as plain text.
      for (const TVariable& v : kVariables) {
        const size_t n = std::char_traits<char>::length(v.Name);
        if (field.compare(i, n, v.Name) == 0) {
          meaning += (meaning.empty() ? "" : comma) + std::string(v.Name) + " " + Say(v.English, v.Japanese);
          // n - 1 plus the loop's ++i steps past the whole variable name.
          i += n - 1;
          known = true;
          break;
        }
      }
      if (!known)
        meaning += (meaning.empty() ? "" : comma) +
                   Say("\"$\" sent as it stands (no variable)", "\"$\" はそのまま送られます (変数ではありません)");
    }
    r.Line(meaning.empty() ? Say("    field {1}  (fixed)", "    フィールド {1}  (固定)", {field})
                           : Say("    field {1}  <- {2}", "    フィールド {1}  <- {2}", {field, meaning}));
    pos = end + 1;
  }
}

// Explains each of the "P" and "F" definitions: where it came from, how it would be posted, the
// address chosen from URL/UPURL, the template's fields, and a form body filled from a fixed
// example post.
void CheckPostDefinitions(TReport& r, const TIniDocument* settings, TDefinitionSource defs[2]) {
  r.Line("");
  r.Line(Say("== Post definitions", "== 投稿定義"));
  // With no settings file, both addresses are empty, so any non-script definition is reported as
  // having an empty address.
  const std::string url = settings ? settings->ReadString("BASIC", "URL", "") : "";
  const std::string upurl = settings ? settings->ReadString("BASIC", "UPURL", "") : "";
  for (int k = 0; k < 2; ++k) {
    const std::string key = k == 0 ? "P" : "F";
    const std::string what = k == 0 ? Say("new thread", "新しいスレッド") : Say("reply", "返信");
    const TDefinitionSource& d = defs[k];
    if (!d.Present) {
      r.Line(Say("{1} ({2}): none", "{1} ({2}): なし", {key, what}));
      r.Note(k == 0 ? Say("a new thread sent to this folder is not posted but kept as an unsent file",
                          "このフォルダへ送った新しいスレッドは投稿されず、未送信のファイルとして残ります。")
                    : Say("a reply sent to this folder is not posted but kept as an unsent file",
                          "このフォルダへ送った返信は投稿されず、未送信のファイルとして残ります。"));
      continue;
    }
    r.Line(Say("{1} ({2}), {3}: {4}", "{1} ({2})、{3}: {4}", {key, what, d.From, d.Value}));
    const auto items = SplitCommaText(d.Value);
    if (items.size() < 3) {
      r.Problem(Say("it has {1} {2}; three are needed (anything, address choice, template): nothing would be posted",
                    "項目が {1} 個です。三つ (何でもよい値、投稿先の選択、テンプレート) が必要です。何も投稿されません。",
                    {Str(items.size()), items.size() == 1 ? "item" : "items"}));
      continue;
    }
    // When item 2 equals kScriptPostSelector, the post goes through the folder's script instead of
    // an address and template.
    if (items[1] == kScriptPostSelector) {
      const std::string lib = settings ? settings->ReadString("BASIC", "LIB", "") : "";
      r.Line(Say("  posted by the folder's script: item 2 is \"$SCRIPT\"; Qarn writes the post into {1} in the folder "
                 "(UTF-8) and runs cm_{2} with the arguments \"post\" and that file's path; exit code 0 means posted",
                 "  フォルダのスクリプトが投稿します: 項目 2 が \"$SCRIPT\" なので、Qarn は投稿をフォルダの {1} (UTF-8) "
                 "に書き、cm_{2} を引数 \"post\" とそのファイルのパスで起動します。終了コード 0 が投稿できたしるしです。",
                 {kScriptPostFileName, lib}));
      // An empty LIB or "(AUTO)" names no script.
      if (lib.empty() || lib == "(AUTO)")
        r.Problem(Say("LIB names no script: the post would fail", "LIB がスクリプトを指していません。投稿は失敗します。"));
      if (items.size() > 2 && !items[2].empty())
        r.Note(Say("item 3 (the template) is not used", "項目 3 (テンプレート) は使われません。"));
      continue;
    }
    std::string address;
    if (items[1] == "$C") {
      address = url;
      r.Line(Say("  address: item 2 is \"$C\": URL {1}", "  投稿先: 項目 2 が \"$C\" なので URL {1}", {url}));
    } else {
      // Any item 2 other than "$C" uses UPURL, falling back to URL when UPURL is empty.
      address = upurl.empty() ? url : upurl;
      if (upurl.empty())
        r.Line(Say("  address: item 2 {1} is not \"$C\": UPURL is empty, so URL {2}",
                   "  投稿先: 項目 2 {1} は \"$C\" ではなく、UPURL が空なので URL {2}", {Quoted(items[1]), url}));
      else
        r.Line(Say("  address: item 2 {1} is not \"$C\": UPURL {2}", "  投稿先: 項目 2 {1} は \"$C\" ではないので UPURL {2}",
                   {Quoted(items[1]), upurl}));
    }
    if (address.empty()) r.Problem(Say("the address is empty: the post would fail", "投稿先が空です。投稿は失敗します。"));
    r.Line(Say("  template: {1}", "  テンプレート: {1}", {items[2]}));
    DescribeTemplate(r, items[2]);
    if (items.size() > 3) r.Note(Say("items after the third are not used", "四つ目からの項目は使われません。"));
    // Fixed sample values; only the reply gets RefNumber 12, so "$Sr" fills only in the reply
    // example.
    PostInfo example;
    example.Subject = "Re: hello";
    example.FromName = "Taro";
    example.FromAddr = "taro@example.jp";
    example.Body = "Hello.\r\n";
    if (k == 1) example.RefNumber = "12";
    r.Line(k == 1 ? Say("  example form body (subject \"Re: hello\", sender Taro <taro@example.jp>, body \"Hello.\", "
                        "answering article 12):",
                        "  フォームの本体の例 (件名 \"Re: hello\"、送信者 Taro <taro@example.jp>、本文 \"Hello.\"、"
                        "記事 12 への返信):")
                  : Say("  example form body (subject \"Re: hello\", sender Taro <taro@example.jp>, body \"Hello.\"):",
                        "  フォームの本体の例 (件名 \"Re: hello\"、送信者 Taro <taro@example.jp>、本文 \"Hello.\"):"));
    r.Line("    " + FillPostTemplate(items[2], example));
  }
}

}  // namespace

TFolderCheckResult CheckBbsFolder(const std::string& folder, const TFolderCheckOptions& options) {
  TReport r;
  // folderName is passed to the conversion and shown in the skipped-articles notice.
  const std::string folderName = sjis::LastComponent(folder);
  r.Line(Say("BBS folder {1} (folder name {2})", "掲示板フォルダ {1} (フォルダ名 {2})",
             {options.ShownAs.empty() ? folder : options.ShownAs, Quoted(folderName)}));

  std::optional<TIniDocument> settings;
  bool settingsUnreadable = false;
  int32_t edMaxMode = 0;
  // A missing settings file is only noted: settings stays empty, EdMaxMode stays 0, and the
  // article files are still checked.
  if (!platform::FileExists(folder + TBBS::kFileName)) {
    r.Note(Say("{1} is missing: this folder is not bound to a BBS yet",
               "{1} がありません。このフォルダはまだ掲示板に結び付けられていません。", {TBBS::kFileName}));
  } else {
    try {
      settings.emplace(folder + TBBS::kFileName);
    } catch (const platform::FileError& e) {
      // Unlike a missing file, a read failure skips every article file and the dialog check.
      settingsUnreadable = true;
      r.Problem(Say("{1} cannot be read: {2}; Qarn leaves the article files for the next run",
                    "{1} を読めません: {2}。Qarn は記事ファイルを次の実行まで残します。", {TBBS::kFileName, e.what()}));
    }
  }
  TDefinitionSource defs[2];
  if (settings) {
    edMaxMode = settings->ReadInteger("Qarn", "EdMaxMode", 0);
    r.Line("  LIB=" + settings->ReadString("BASIC", "LIB", "") + "  URL=" + settings->ReadString("BASIC", "URL", "") +
           "  UPURL=" + settings->ReadString("BASIC", "UPURL", "") + "  EdMaxMode=" + Str(edMaxMode));
    const char* const keys[2] = {"P", "F"};
    for (int k = 0; k < 2; ++k) {
      // ValueExists lets a key that is present with an empty value count as a definition, unlike a
      // missing key.
      if (!settings->ValueExists(TBBS::kHeadersSection, keys[k])) continue;
      defs[k].Value = settings->ReadString(TBBS::kHeadersSection, keys[k], "");
      defs[k].From = Say("from {1}", "{1} から", {TBBS::kFileName});
      defs[k].Present = true;
    }
  }
  // EdMaxMode 1 numbers the subjects, 0 follows the global EdMax, and any other value, for example
  // 2, leaves them unnumbered.
  const bool numbered = edMaxMode == 1 || (edMaxMode == 0 && options.EdMax);
  const std::string mode =
      edMaxMode != 0 ? Say("EdMaxMode {1}", "EdMaxMode {1}", {Str(edMaxMode)})
                     : Say("EdMaxMode 0, global EdMax {1}", "EdMaxMode 0、全体の EdMax は{1}",
                           {options.EdMax ? Say("on", "オン") : Say("off", "オフ")});
  r.Line(numbered ? Say("  subjects carry the article number ({1}); titles and names are shown as they stand, the mail "
                        "client gets them MIME-encoded",
                        "  件名に記事番号が付きます ({1})。題名と名前はそのまま示します。メールソフトには MIME "
                        "エンコードされて届きます。",
                        {mode})
                  : Say("  subjects do not carry the article number ({1}); titles and names are shown as they stand, the "
                        "mail client gets them MIME-encoded",
                        "  件名に記事番号は付きません ({1})。題名と名前はそのまま示します。メールソフトには MIME "
                        "エンコードされて届きます。",
                        {mode}));

  std::vector<std::string> names;
  for (const platform::DirEntry& e : platform::ListDirectory(folder + "*.cm$"))
    if (!e.isDirectory) names.push_back(e.name);
  // Sorting fixes the report order, and so which article file's "#P"/"#F" lines overwrite the
  // others.
  std::sort(names.begin(), names.end());
  if (names.empty()) {
    r.Line("");
    r.Line(Say("== No article files (*.cm$)", "== 記事ファイル (*.cm$) はありません"));
  }
  for (const std::string& name : names) {
    // The file is counted as skipped without being read.
    if (settingsUnreadable) {
      r.Line("");
      r.Line(Say("== Article file {1}: SKIPPED, left for the next run (the settings file cannot be read)",
                 "== 記事ファイル {1}: 飛ばします。設定ファイルが読めないので、次の実行まで残ります。", {name}));
      ++r.result.Skipped;
      continue;
    }
    CheckArticleFile(r, folder, name, folderName, edMaxMode, options, defs);
  }

  // Runs after all article files, so it sees the definitions as the last file that set them left
  // them.
  CheckPostDefinitions(r, settings ? &*settings : nullptr, defs);
  if (settingsUnreadable) {
    r.Line("");
    r.Line(Say("== Dialog description: not checked, the settings file cannot be read",
               "== ダイアログ定義: 設定ファイルが読めないので確かめていません。"));
  } else {
    // The script's shown name falls back to its path when no other name is given.
    CheckDialogDescription(r, folder, settings ? &*settings : nullptr, options.Script,
                           options.ScriptShownAs.empty() ? options.Script : options.ScriptShownAs);
  }
  return r.result;
}
