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
#include "retrieval/ArticleConversion.h"

namespace {

// One article as the conversion walks it, with its place in the file.
struct TArticleWalk {
  size_t FirstLine = 0;  // 1-based
  size_t LastLine = 0;
  size_t MLine = 0;      // 0: the file ended before an "M" line
  size_t EndLine = 0;    // the "." line; 0: the body runs to the end of the file
  size_t StatusLine = 0;
  bool HasFieldLine = false;  // any line that was not empty
  std::string Status;
  size_t BodyLines = 0;
};

struct TFileWalk {
  std::vector<std::pair<size_t, std::string>> HeaderLines;  // line number, text
  std::vector<TArticleWalk> Articles;
};

TFileWalk WalkArticleFile(const std::vector<std::string_view>& lines) {
  TFileWalk walk;
  size_t i = 0;
  while (i < lines.size() && !lines[i].empty() && lines[i][0] == '#') {
    walk.HeaderLines.emplace_back(i + 1, std::string(lines[i]));
    ++i;
  }
  while (i < lines.size()) {
    TArticleWalk a;
    a.FirstLine = i + 1;
    while (i < lines.size()) {
      const std::string_view line = lines[i++];
      if (line.empty()) continue;
      a.HasFieldLine = true;
      if (line[0] == 'M') {
        a.MLine = i;
        break;
      }
      if (line[0] == 'S') {
        a.Status = std::string(line.size() > 2 ? line.substr(2) : std::string_view());
        a.StatusLine = i;
      }
    }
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
    a.LastLine = i;
    walk.Articles.push_back(std::move(a));
  }
  return walk;
}

bool IsDigits(std::string_view s, size_t at, size_t n) {
  if (s.size() < at + n) return false;
  for (size_t k = at; k < at + n; ++k)
    if (s[k] < '0' || s[k] > '9') return false;
  return true;
}

int Number(std::string_view s, size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

bool RealDate(std::string_view date) {
  if (!IsDigits(date, 0, 2) || !IsDigits(date, 3, 2) || !IsDigits(date, 6, 2)) return false;
  const int year = Number(date, 0) + (Number(date, 0) >= 80 ? 1900 : 2000);
  const int month = Number(date, 3), day = Number(date, 6);
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= (month == 2 && leap ? 29 : kDays[month - 1]);
}

bool RealTime(std::string_view time) {
  return IsDigits(time, 0, 2) && IsDigits(time, 3, 2) && Number(time, 0) < 24 && Number(time, 3) < 60;
}

std::string Str(size_t n) { return std::to_string(n); }

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// The header lines of a message text, and its body.
void AppendMail(std::string& out, std::string_view mail) {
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
  std::string Value;
  std::string From;  // "zodo_BBS.ini" or "<article file> line N"
  bool Present = false;
};

void CheckArticleFile(TReport& r, const std::string& folder, const std::string& name, const std::string& folderName,
                      int32_t edMaxMode, const TFolderCheckOptions& options, TDefinitionSource defs[2]) {
  r.Line("");
  r.Line("== Article file " + name);
  std::optional<std::string> text;
  try {
    text = platform::ReadFileIfExists(folder + name);
  } catch (const platform::FileError& e) {
    r.Problem(std::string("cannot be read: ") + e.what() + "; Qarn leaves it for the next run");
    return;
  }
  if (!text) {
    r.Problem("vanished while being checked");
    return;
  }
  // The lines as the conversion reads them.
  const auto lines = SplitLines(*text, TLineEnds::Any);
  const TFileWalk walk = WalkArticleFile(lines);
  TArticleConversionOptions conversion;
  conversion.EdMax = options.EdMax;
  const TArticleText converted = ConvertArticleText(*text, folderName, edMaxMode, conversion);

  for (const auto& [number, line] : walk.HeaderLines) {
    const std::string where = "line " + Str(number);
    if (line.size() < 2) {
      r.Problem(where + ": \"#\" alone has no key; it is ignored");
      continue;
    }
    const char key = line[1];
    const std::string k(1, key);
    const bool keyKept =
        std::any_of(converted.Headers.begin(), converted.Headers.end(), [&](const auto& h) { return h.first == k; });
    if (!keyKept) {
      r.Problem(where + ": the key " + Quoted(k) +
                " cannot be kept in the settings file (a visible ASCII character other than = ; [ is needed); the line is ignored");
      continue;
    }
    const std::string value = line.size() > 3 ? line.substr(3) : std::string();
    r.Line("  " + where + ": CMT_headders " + std::string(1, key) + "=" + value);
    if (key == 'P' || key == 'F') {
      TDefinitionSource& d = defs[key == 'P' ? 0 : 1];
      d.Value = value;
      d.From = name + " line " + Str(number);
      d.Present = true;
    }
  }

  size_t mail = 0;
  const size_t mails = converted.Messages.size();
  int skipped = 0;
  for (size_t k = 0; k < walk.Articles.size(); ++k) {
    const TArticleWalk& a = walk.Articles[k];
    if (!a.HasFieldLine) continue;  // empty lines after the last article: no article at all
    const std::string lines_ = a.FirstLine == a.LastLine ? "line " + Str(a.FirstLine)
                                                         : "lines " + Str(a.FirstLine) + "-" + Str(a.LastLine);
    std::vector<std::string> items;
    SplitCommaText(a.Status, items);
    if (items.size() < 4) {
      ++skipped;
      ++r.result.Skipped;
      r.Line("-- article " + Str(k + 1) + ", " + lines_ + ": SKIPPED, no mail");
      if (!a.StatusLine)
        r.Line("  why: no status line (S number,answered,YY/MM/DD,HH:MM)");
      else
        r.Line("  why: line " + Str(a.StatusLine) + ": the status " + Quoted(a.Status) + " has " + Str(items.size()) +
               " item" + (items.size() == 1 ? "" : "s") + "; four are needed: number or *, answered number or *, YY/MM/DD, HH:MM");
      continue;
    }
    // The conversion lists the last article of the file first.
    if (mail >= mails) {
      r.Problem("the check and the conversion disagree about the articles of this file");
      break;
    }
    const std::string_view message = converted.Messages[mails - 1 - mail];
    ++mail;
    ++r.result.Articles;
    r.Line("-- article " + Str(k + 1) + ", " + lines_ + ": mail");
    if (!RealDate(items[2]))
      r.Problem("line " + Str(a.StatusLine) + ": the date " + Quoted(items[2]) +
                " is no real date in the form YY/MM/DD; the mail's Date: is made from what can be read");
    if (!RealTime(items[3]))
      r.Problem("line " + Str(a.StatusLine) + ": the time " + Quoted(items[3]) +
                " is no time in the form HH:MM; the mail's Date: is made from what can be read");
    if (!a.MLine)
      r.Problem("the file ends before the \"M\" line: the mail has an empty body");
    else if (!a.EndLine)
      r.Problem("missing terminator: no line \".\" after the body; it runs to the end of the file");
    AppendMail(r.result.Report, message);
  }
  if (mail != mails || skipped != converted.SkippedArticles)
    r.Problem("the check and the conversion disagree about the articles of this file");
  const std::string notice =
      SkippedArticlesNotice(converted.SkippedArticles, converted.FirstSkippedTitle, converted.FirstSkippedItems);
  if (!notice.empty()) r.Line("  the status line says: [" + folderName + "] " + name + ": " + notice);
  r.Line("  " + Str(mails) + " mail" + (mails == 1 ? "" : "s") + ", " + Str(skipped) + " skipped" +
         (mails > 1 ? "; the mail client receives them last article first" : ""));
}

// The form fields of a template: "name=value" pieces between "&", with the variables they hold.
void DescribeTemplate(TReport& r, const std::string& tmpl) {
  static const std::pair<const char*, const char*> kVariables[] = {
      {"$Sr", "number of the article answered (empty for a new thread)"},
      {"$T", "subject"}, {"$N", "sender's name"}, {"$E", "sender's address"}, {"$H", "HP setting"},
      {"$K", "KEY setting"}, {"$U", "USER setting"}, {"$P", "PASS setting"}, {"$1", "PARAM1 setting"},
      {"$2", "PARAM2 setting"}, {"$M", "body"},
  };
  size_t pos = 0;
  while (pos <= tmpl.size()) {
    size_t end = tmpl.find('&', pos);
    if (end == std::string::npos) end = tmpl.size();
    const std::string field = tmpl.substr(pos, end - pos);
    std::string meaning;
    for (size_t i = 0; i < field.size(); ++i) {
      if (field[i] != '$') continue;
      bool known = false;
      for (const auto& [name, what] : kVariables) {
        const size_t n = std::char_traits<char>::length(name);
        if (field.compare(i, n, name) == 0) {
          meaning += (meaning.empty() ? "" : ", ") + std::string(name) + " " + what;
          i += n - 1;
          known = true;
          break;
        }
      }
      if (!known) meaning += (meaning.empty() ? "" : ", ") + std::string("\"$\" sent as it stands (no variable)");
    }
    r.Line("    field " + field + (meaning.empty() ? "  (fixed)" : "  <- " + meaning));
    pos = end + 1;
  }
}

void CheckPostDefinitions(TReport& r, const TIniDocument* settings, TDefinitionSource defs[2]) {
  r.Line("");
  r.Line("== Post definitions");
  const std::string url = settings ? settings->ReadString("BASIC", "URL", "") : "";
  const std::string upurl = settings ? settings->ReadString("BASIC", "UPURL", "") : "";
  for (int k = 0; k < 2; ++k) {
    const char* const key = k == 0 ? "P" : "F";
    const char* const what = k == 0 ? "new thread" : "reply";
    const TDefinitionSource& d = defs[k];
    if (!d.Present) {
      r.Line(std::string(key) + " (" + what + "): none");
      r.Note(std::string("a ") + what + " sent to this folder is not posted but kept as an unsent file");
      continue;
    }
    r.Line(std::string(key) + " (" + what + "), from " + d.From + ": " + d.Value);
    const auto items = SplitCommaText(d.Value);
    if (items.size() < 3) {
      r.Problem("it has " + Str(items.size()) + " item" + (items.size() == 1 ? "" : "s") +
                "; three are needed (anything, address choice, template): nothing would be posted");
      continue;
    }
    std::string address;
    if (items[1] == "$C") {
      address = url;
      r.Line("  address: item 2 is \"$C\": URL " + url);
    } else {
      address = upurl.empty() ? url : upurl;
      r.Line("  address: item 2 " + Quoted(items[1]) + " is not \"$C\": " +
             (upurl.empty() ? "UPURL is empty, so URL " + url : "UPURL " + upurl));
    }
    if (address.empty()) r.Problem("the address is empty: the post would fail");
    r.Line("  template: " + items[2]);
    DescribeTemplate(r, items[2]);
    if (items.size() > 3) r.Note("items after the third are not used");
    PostInfo example;
    example.Subject = "Re: hello";
    example.FromName = "Taro";
    example.FromAddr = "taro@example.jp";
    example.Body = "Hello.\r\n";
    if (k == 1) example.RefNumber = "12";
    r.Line("  example form body (subject \"Re: hello\", sender Taro <taro@example.jp>, body \"Hello.\"" +
           std::string(k == 1 ? ", answering article 12" : "") + "):");
    r.Line("    " + FillPostTemplate(items[2], example));
  }
}

}  // namespace

TFolderCheckResult CheckBbsFolder(const std::string& folder, const TFolderCheckOptions& options) {
  TReport r;
  const std::string folderName = sjis::LastComponent(folder);
  r.Line("BBS folder " + (options.ShownAs.empty() ? folder : options.ShownAs) + " (folder name " + Quoted(folderName) + ")");

  std::optional<TIniDocument> settings;
  bool settingsUnreadable = false;
  int32_t edMaxMode = 0;
  if (!platform::FileExists(folder + TBBS::kFileName)) {
    r.Note(std::string(TBBS::kFileName) + " is missing: this folder is not bound to a BBS yet");
  } else {
    try {
      settings.emplace(folder + TBBS::kFileName);
    } catch (const platform::FileError& e) {
      settingsUnreadable = true;
      r.Problem(std::string(TBBS::kFileName) + " cannot be read: " + e.what() +
                "; Qarn leaves the article files for the next run");
    }
  }
  TDefinitionSource defs[2];
  if (settings) {
    edMaxMode = settings->ReadInteger("Qarn", "EdMaxMode", 0);
    r.Line("  LIB=" + settings->ReadString("BASIC", "LIB", "") + "  URL=" + settings->ReadString("BASIC", "URL", "") +
           "  UPURL=" + settings->ReadString("BASIC", "UPURL", "") + "  EdMaxMode=" + Str(edMaxMode));
    const char* const keys[2] = {"P", "F"};
    for (int k = 0; k < 2; ++k) {
      if (!settings->ValueExists(TBBS::kHeadersSection, keys[k])) continue;
      defs[k].Value = settings->ReadString(TBBS::kHeadersSection, keys[k], "");
      defs[k].From = std::string(TBBS::kFileName);
      defs[k].Present = true;
    }
  }
  const bool numbered = edMaxMode == 1 || (edMaxMode == 0 && options.EdMax);
  r.Line(std::string("  subjects ") + (numbered ? "carry" : "do not carry") + " the article number (EdMaxMode " +
         Str(edMaxMode) + (edMaxMode == 0 ? std::string(", global EdMax ") + (options.EdMax ? "on" : "off") : "") +
         "); titles and names are shown as they stand, the mail client gets them MIME-encoded");

  std::vector<std::string> names;
  for (const platform::DirEntry& e : platform::ListDirectory(folder + "*.cm$"))
    if (!e.isDirectory) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  if (names.empty()) {
    r.Line("");
    r.Line("== No article files (*.cm$)");
  }
  for (const std::string& name : names) {
    if (settingsUnreadable) {
      r.Line("");
      r.Line("== Article file " + name + ": SKIPPED, left for the next run (the settings file cannot be read)");
      ++r.result.Skipped;
      continue;
    }
    CheckArticleFile(r, folder, name, folderName, edMaxMode, options, defs);
  }

  CheckPostDefinitions(r, settings ? &*settings : nullptr, defs);
  if (settingsUnreadable) {
    r.Line("");
    r.Line("== Dialog description: not checked, the settings file cannot be read");
  } else {
    CheckDialogDescription(r, folder, settings ? &*settings : nullptr, options.Script,
                           options.ScriptShownAs.empty() ? options.Script : options.ScriptShownAs);
  }
  return r.result;
}
