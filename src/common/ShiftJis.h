// Byte-level helpers for Shift_JIS texts (code page 932). A backslash byte can be the second byte
// of a double-byte character (as in "ソ" or "表"), so paths are split only at backslashes that
// stand on their own, and letter case is folded only in single-byte characters.
#pragma once

#include <string>

namespace sjis {

// First byte of a double-byte character.
inline bool IsLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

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
