#include "dialogs/DialogDescription.h"

#include "common/ShiftJis.h"
#include "common/Text.h"
#include "config/IniDocument.h"
#include "platform/Platform.h"

namespace {

// Splits at every "\n" that stands as two characters of its own: the backslash of "ソ" or "表"
// (the second byte of a double-byte character) followed by an "n" is not a separator.
void AppendEntries(const std::string& rest, std::vector<std::string>& out) {
  std::string piece;
  for (size_t i = 0; i < rest.size(); ++i) {
    const auto c = static_cast<unsigned char>(rest[i]);
    if (sjis::IsLeadByte(c) && i + 1 < rest.size()) {
      piece.append(rest, i, 2);
      ++i;
    } else if (c == '\\' && i + 1 < rest.size() && rest[i + 1] == 'n') {
      out.push_back(piece);
      piece.clear();
      ++i;
    } else {
      piece += rest[i];
    }
  }
  out.push_back(piece);
}

// Drops the first character (the comment sign), a whole double-byte character if it is one.
std::string WithoutFirstCharacter(const std::string& s) {
  if (s.empty()) return s;
  const size_t n = sjis::IsLeadByte(static_cast<unsigned char>(s[0])) && s.size() > 1 ? 2 : 1;
  return s.substr(n);
}

}  // namespace

std::vector<std::string> DialogBlockLines(const std::string& scriptText) {
  const std::vector<std::string_view> lines = SplitLines(scriptText, TLineEnds::Any);
  auto find = [&](const char* marker) {
    size_t i = 0;
    while (i < lines.size() && !SameTextIgnoringCase(std::string(lines[i]), marker)) ++i;
    return i;
  };
  const size_t open = find("#[DIALOG]"), close = find("#[/DIALOG]");
  std::vector<std::string> out;
  // No opening marker, no closing marker, or the closing one first: no block.
  if (open >= lines.size() || close >= lines.size() || close < open) return out;
  for (size_t i = open + 1; i < close; ++i) AppendEntries(WithoutFirstCharacter(TrimBlanksAndControls(lines[i])), out);
  return out;
}

std::vector<std::string> ReadDialogBlock(const std::string& fileName) {
  const auto text = platform::ReadFileIfExists(fileName);
  return text ? DialogBlockLines(*text) : std::vector<std::string>();
}

bool IsItemKey(const std::string& key) {
  if (key.size() != 4 || key[0] != 'L') return false;
  for (size_t i = 1; i < 4; ++i)
    if (key[i] < '0' || key[i] > '9') return false;
  return true;
}

TItemDescription ParseItemDescription(const std::string& line) {
  TItemDescription d;
  const size_t c1 = line.find(',');
  if (c1 == std::string::npos) {
    d.Text = line;
    return d;
  }
  d.Kind = line.substr(0, c1);
  const size_t c2 = line.find(',', c1 + 1);
  std::string keyPart;
  if (c2 == std::string::npos) {
    d.Text = line.substr(c1 + 1);
  } else {
    keyPart = line.substr(c1 + 1, c2 - c1 - 1);
    d.Text = line.substr(c2 + 1);
  }
  const size_t eq = keyPart.find('=');
  d.Key = keyPart.substr(0, eq);
  if (eq != std::string::npos) d.ChoiceValue = keyPart.substr(eq + 1);
  return d;
}
