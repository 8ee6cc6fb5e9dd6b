/*
 * Line splitting that returns views into the caller's text without copying, and small helpers that
 * return copies for trimming, name-value splitting and ASCII lowering.
 */
#include "common/Text.h"

std::string_view NextLine(std::string_view text, size_t& pos, TLineEnds ends) {
  const size_t start = pos;
  if (ends == TLineEnds::Lf) {
    const size_t lf = text.find('\n', start);
    const size_t end = lf == std::string_view::npos ? text.size() : lf;
    size_t length = end - start;
    // The length test keeps an empty line from reading the byte before `start`; example: "ab\r\n"
    // from 0 finds LF at 3, length 3 drops to 2, giving "ab" with pos 4.
    if (length > 0 && text[end - 1] == '\r') --length;
    pos = lf == std::string_view::npos ? text.size() : lf + 1;
    return text.substr(start, length);
  }
  size_t end = text.find_first_of("\r\n", start);
  if (end == std::string_view::npos) {
    pos = text.size();
    return text.substr(start);
  }
  pos = end + 1;
  // CR LF is one end, and a lone CR or LF ends the line by itself: "a\r\rb" gives "a", "" and "b".
  if (text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
  return text.substr(start, end - start);
}

std::vector<std::string_view> SplitLines(std::string_view text, TLineEnds ends) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos < text.size()) lines.push_back(NextLine(text, pos, ends));
  return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::pair<std::string, std::string> SplitNameValue(const std::string& text) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos) return {text, std::string()};
  return {text.substr(0, eq), text.substr(eq + 1)};
}

namespace {

template <class Blank>
std::string TrimWith(std::string_view s, Blank blank) {
  size_t b = 0, e = s.size();
  while (b < e && blank(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && blank(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace

std::string TrimSpacesAndTabs(std::string_view text) {
  return TrimWith(text, [](unsigned char c) { return c == ' ' || c == '\t'; });
}

std::string TrimBlanksAndControls(std::string_view text) {
  // Every byte up to 0x20 counts as blank, NUL, CR and LF included; bytes from 0x80 on stay, as
  // the unsigned cast keeps them above the space.
  return TrimWith(text, [](unsigned char c) { return c <= ' '; });
}

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}
