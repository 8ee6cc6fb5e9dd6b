// Byte-level helpers for Shift_JIS texts (code page 932). A backslash byte can be the second byte
// of a double-byte character (as in "ソ" or "表"), so paths are split only at backslashes that
// stand on their own, and letter case is folded only in single-byte characters.
#pragma once

#include <string>
#include <string_view>

namespace sjis {

// First byte of a double-byte character.
inline bool IsLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Second byte of a double-byte character.
inline bool IsTrailByte(unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }

// Text from outside (an article's title, a program's output) made fit to stand among Qarn's own
// words in a status text: every byte that is no part of a whole character (a lead byte without
// its second byte, a byte no character begins with, a NUL that would end the text early) becomes
// kReplacement, so the text ends on a whole character and nothing of it pairs with what follows.
// "?" is what the system's own conversions show for a byte they cannot map. The source of the
// text keeps its bytes: only the copy shown changes.
constexpr char kReplacement = '?';
std::string WholeCharacters(std::string_view text);
// The same for a text that arrives in pieces: a lead byte at the very end of `piece` may be
// completed by the next piece, so it is left out instead of replaced. `used` is how many bytes of
// `piece` the result stands for; the caller puts the rest in front of the next piece (or, at the
// end of the text, hands it to the form above).
std::string WholeCharacters(std::string_view piece, size_t& used);

// Position of the first / last path separator ("\") that is a character of its own, or npos.
size_t FindFirstSeparator(const std::string& path);
size_t FindLastSeparator(const std::string& path);

// The path with every separator that is a character of its own turned into "/", for systems
// that separate with it.
std::string WithSlashes(std::string path);

// The last component of a path, a trailing separator ignored: "a.mb\ソフト\" gives "ソフト".
std::string LastComponent(const std::string& path);
// Everything up to and including the last separator ("" when there is none).
std::string DirectoryPart(const std::string& path);

// Comparison that ignores the case of ASCII letters in single-byte characters only: the second
// byte of a double-byte character is compared as it is. Negative, zero or positive.
int CompareIgnoringCase(const std::string& a, const std::string& b);
inline bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CompareIgnoringCase(a, b) == 0;
}

}  // namespace sjis
