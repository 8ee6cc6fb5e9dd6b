// Small text helpers shared by all layers: lines, trimming, "name=value" pairs. Texts are byte
// strings (Shift_JIS); none of these looks past ASCII, so a double-byte character is never split.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The two ways the system reads a text as lines.
enum class TLineEnds {
  // Mail and protocol texts: a line ends at LF (or where the text ends), and a CR just before
  // that end belongs to the end. A CR anywhere else is part of the line.
  Lf,
  // Text files of any origin (settings files, dialog descriptions, article files): a line ends
  // at CR LF, at CR or at LF.
  Any,
};

// The line that starts at `pos`, without its end; `pos` moves past the end. The last line needs
// no end. Call only while `pos < text.size()`.
std::string_view NextLine(std::string_view text, size_t& pos, TLineEnds ends);

// Every line of `text`; a text that ends with a line end has no empty line after it.
std::vector<std::string_view> SplitLines(std::string_view text, TLineEnds ends);

// Lines as one text, each followed by CR LF (the form list controls take).
std::string JoinLines(const std::vector<std::string>& lines);

// Splits at the first "=": ("a=b=c") gives ("a", "b=c"); a text without "=" is all name. No
// trimming.
std::pair<std::string, std::string> SplitNameValue(const std::string& text);

// Without the spaces and tabs at both ends (the settings file's rule: any other control byte is
// part of the text).
std::string TrimSpacesAndTabs(std::string_view text);
// Without the bytes up to and including the space (blanks and control characters) at both ends.
std::string TrimBlanksAndControls(std::string_view text);

// With A to Z as a to z; every other byte as it stands (names of protocols, headers, charsets).
std::string LowerAscii(std::string_view text);
