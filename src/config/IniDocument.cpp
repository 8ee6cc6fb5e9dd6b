/*
 * Keeps a settings file in memory as the preamble, then its sections, each with its lines in file
 * order. Comments and lines it cannot read are kept so that writing back preserves them. Reload
 * parses the whole file again (a missing file reads as empty); reads find the first section and
 * key that match without regard to case. Writes change only the memory copy until UpdateFile,
 * which keeps one backup when unreadable lines were found and then replaces the file atomically
 * with Text.
 */
#include "config/IniDocument.h"

#include <cctype>
#include <climits>

#include "common/ShiftJis.h"
#include "common/StatusLine.h"
#include "common/Text.h"
#include "platform/Platform.h"

namespace {

bool HasControlCharacters(const std::string& s) {
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    // A tab is allowed, because it may surround names and values.
    if ((u < 0x20 && u != '\t') || u == 0x7F) return true;
  }
  return false;
}

}  // namespace

bool SameTextIgnoringCase(const std::string& a, const std::string& b) { return sjis::SameIgnoringCase(a, b); }

TIniDocument::TIniDocument(std::string fileName) : fileName_(std::move(fileName)) { Reload(); }

void TIniDocument::Reload() {
  const auto text = platform::ReadFileIfExists(fileName_);
  Parse(text ? *text : std::string());
}

void TIniDocument::Parse(const std::string& text) {
  std::vector<Section> sections;
  std::vector<std::string> preamble;
  bool unreadable = false;
  size_t pos = 0;
  // The result is built in locals and assigned at the end, so the members change together.
  while (pos < text.size()) {
    const std::string_view raw = NextLine(text, pos, TLineEnds::Any);
    // Only spaces and tabs surround names and values: a value may begin or end with a control
    // character (a JIS escape) and must read back so.
    const std::string line = TrimSpacesAndTabs(raw);

    // Blank lines are dropped; Text writes one blank line after each section instead.
    if (line.empty()) continue;
    // Control characters (other than tabs) in a section name or a key are no part of an INI text:
    // a binary file, or UTF-16 read as bytes. Such a line is kept, not read. A value may hold them:
    // the plug-in stores what scripts and BBSs give it, and what it writes must read back.
    const bool comment = line[0] == ';';
    if (!HasControlCharacters(line) && !comment && line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      // For example, "[ News ]" names the section "News".
      sections.push_back({TrimSpacesAndTabs(line.substr(1, line.size() - 2)), {}});
      continue;
    }
    Line l;
    const size_t eq = line.find('=');
    // For a line with "=", only the key part is checked, because values may hold control
    // characters.
    const bool readable = eq == std::string::npos ? !HasControlCharacters(line) : !HasControlCharacters(line.substr(0, eq));
    // A "key=value" line before the first section is not an entry; it is kept raw in the preamble
    // and marks the file unreadable.
    if (readable && !comment && !sections.empty() && eq != std::string::npos) {
      l.isEntry = true;
      l.key = TrimSpacesAndTabs(line.substr(0, eq));
      l.value = TrimSpacesAndTabs(line.substr(eq + 1));
    } else {
      l.value = raw;  // written back as it was, where it stands
      // A comment is kept raw but is not counted as unreadable; every other kept line is.
      if (!comment || !readable) unreadable = true;
    }
    if (sections.empty())
      preamble.push_back(std::move(l.value));
    else
      sections.back().lines.push_back(std::move(l));
  }
  sections_ = std::move(sections);
  preamble_ = std::move(preamble);
  unreadableLines_ = unreadable;
  // After each parse, the next UpdateFile checks the backup again.
  backupChecked_ = false;
}

std::string TIniDocument::Text() const {
  std::string out;
  for (const std::string& line : preamble_) out += line + "\r\n";
  for (const Section& s : sections_) {
    out += "[" + s.name + "]\r\n";
    for (const Line& l : s.lines) {
      if (l.isEntry)
        out += l.key + "=" + l.value + "\r\n";
      else
        out += l.value + "\r\n";
    }
    // Spacing around "=" is normalised (" a = b " becomes "a=b"), and duplicate keys and sections
    // are written back as they stand.
    out += "\r\n";
  }
  return out;
}

void TIniDocument::KeepBackup() const {
  // The check runs at most once per parse, and only when Parse met an unreadable line.
  if (!unreadableLines_ || backupChecked_) return;
  backupChecked_ = true;
  const std::string backup = BackupFileName();
  if (platform::FileExists(backup)) return;  // an older backup is never overwritten
  // This reads the file on disk before it is overwritten, so the backup holds the text that had
  // the unreadable lines.
  const auto original = platform::ReadFileIfExists(fileName_);
  if (!original) return;
  platform::WriteFileAtomic(backup, *original);
  ShowStatus("設定ファイル " + fileName_ + " に読めない行があります。書き換える前の内容を " +
                          sjis::LastComponent(backup) + " に残しました (読めない行は書き換え後もそのまま残します)");
}

void TIniDocument::UpdateFile() const {
  KeepBackup();
  platform::WriteFileAtomic(fileName_, Text());
}

const TIniDocument::Section* TIniDocument::FindSection(const std::string& name) const {
  // The first match wins, so a later duplicate section is never read or written through this
  // lookup.
  for (const Section& s : sections_)
    if (SameTextIgnoringCase(s.name, name)) return &s;
  return nullptr;
}

TIniDocument::Section* TIniDocument::FindSection(const std::string& name) {
  for (Section& s : sections_)
    if (SameTextIgnoringCase(s.name, name)) return &s;
  return nullptr;
}

const TIniDocument::Line* TIniDocument::FindEntry(const Section& s, const std::string& key) const {
  for (const Line& l : s.lines)
    if (l.isEntry && SameTextIgnoringCase(l.key, key)) return &l;
  return nullptr;
}

std::string TIniDocument::ReadString(const std::string& section, const std::string& key,
                                     const std::string& def) const {
  const Section* s = FindSection(section);
  const Line* l = s ? FindEntry(*s, key) : nullptr;
  return l ? l->value : def;
}

bool TIniDocument::ParseInteger(const std::string& text, int32_t& value) {
  std::string digits = text;
  int base = 10;
  // "0x1F" reads as 31 and "$FF" as 255. "0x" on its own is parsed as decimal and fails at the
  // "x".
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    digits = text.substr(2);
    base = 16;
  } else if (!text.empty() && text[0] == '$') {
    digits = text.substr(1);
    base = 16;
  }
  bool negative = false;
  size_t i = 0;
  // Only decimal takes a sign, so "-0x1" is rejected.
  if (base == 10 && i < digits.size() && (digits[i] == '-' || digits[i] == '+')) {
    negative = digits[i] == '-';
    ++i;
  }
  if (i >= digits.size()) return false;
  int64_t v = 0;
  for (; i < digits.size(); ++i) {
    const int c = static_cast<unsigned char>(digits[i]);
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v * base + d;
    // Hexadecimal may fill all 32 bits (0xFFFFFFFF is -1); decimal must fit the signed range.
    if (v > (base == 16 ? int64_t(UINT32_MAX) : int64_t(INT32_MAX) + (negative ? 1 : 0))) return false;
  }
  if (negative) v = -v;
  value = static_cast<int32_t>(static_cast<uint32_t>(v));
  return true;
}

int32_t TIniDocument::ReadInteger(const std::string& section, const std::string& key, int32_t def) const {
  int32_t value;
  // A missing key, an empty value or text that is not a number each give `def`.
  return ParseInteger(ReadString(section, key, ""), value) ? value : def;
}

bool TIniDocument::ReadBool(const std::string& section, const std::string& key, bool def) const {
  // Any nonzero number is true. Text such as "yes" is not a number and so gives `def`.
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TIniDocument::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  Section* s = FindSection(section);
  // A new section goes to the end of the document, and a new key goes to the end of its section.
  if (!s) {
    sections_.push_back({section, {}});
    s = &sections_.back();
  }
  for (Line& l : s->lines) {
    if (l.isEntry && SameTextIgnoringCase(l.key, key)) {
      l.key = key;  // spelled as the writer spelled it
      l.value = value;
      return;
    }
  }
  s->lines.push_back({true, key, value});
}

void TIniDocument::WriteInteger(const std::string& section, const std::string& key, int32_t value) {
  // The value is always written in decimal, even when the file held hexadecimal.
  WriteString(section, key, std::to_string(value));
}

void TIniDocument::WriteBool(const std::string& section, const std::string& key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

bool TIniDocument::ValueExists(const std::string& section, const std::string& key) const {
  const Section* s = FindSection(section);
  return s && FindEntry(*s, key);
}

bool TIniDocument::SectionExists(const std::string& section) const { return FindSection(section) != nullptr; }

std::vector<std::string> TIniDocument::ReadSection(const std::string& section) const {
  std::vector<std::string> keys;
  if (const Section* s = FindSection(section))
    for (const Line& l : s->lines)
      if (l.isEntry) keys.push_back(l.key);
  return keys;
}

std::vector<std::string> TIniDocument::ReadSections() const {
  std::vector<std::string> names;
  for (const Section& s : sections_) names.push_back(s.name);
  return names;
}

void TIniDocument::EraseSection(const std::string& section) {
  for (auto it = sections_.begin(); it != sections_.end(); ++it) {
    // Only the first matching section is removed; a duplicate section remains.
    if (SameTextIgnoringCase(it->name, section)) {
      sections_.erase(it);
      return;
    }
  }
}

void TIniDocument::DeleteKey(const std::string& section, const std::string& key) {
  Section* s = FindSection(section);
  if (!s) return;
  for (auto it = s->lines.begin(); it != s->lines.end(); ++it) {
    // Only the first matching entry is removed.
    if (it->isEntry && SameTextIgnoringCase(it->key, key)) {
      s->lines.erase(it);
      return;
    }
  }
}
