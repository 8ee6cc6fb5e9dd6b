// The Japanese character sets a reply may arrive in and a board may take, converted through
// Unicode (carried as UTF-8 inside). Only code page 932 (Shift_JIS with the NEC and IBM
// extensions) needs a table, and that comes from the system (platform/Cp932Table.h); EUC-JP and
// ISO-2022-JP are JIS X 0208 rows and cells, which map onto Shift_JIS by arithmetic, so their NEC
// row 13 and the IBM extensions come out exactly as code page 932 has them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace charsets {

constexpr char32_t kNoCharacter = 0xFFFFFFFF;

// Code page 932 both ways. A code below 0x100 is one byte, else lead byte << 8 | trail byte.
struct TCp932Table {
  std::vector<char32_t> ToUnicode = std::vector<char32_t>(0x10000, kNoCharacter);
  std::unordered_map<char32_t, uint16_t> FromUnicode;  // the code the system writes for a character
  // The NEC-selected IBM extensions (rows 89 to 92, lead bytes 0xED and 0xEE) by character: the
  // only place EUC-JP and ISO-2022-JP have for what code page 932 writes as an IBM extension.
  std::unordered_map<char32_t, uint16_t> NecSelected;
};

// Builds the table from one lookup per code each way (the system's conversions). One-byte codes
// outside ASCII and the half-width kana (0x80, 0xA0, 0xFD to 0xFF), which systems map differently,
// are no characters here; a code for a character is kept only when it converts back to it.
template <class ToUnicodeFn, class FromUnicodeFn>
TCp932Table BuildCp932Table(ToUnicodeFn toUnicode, FromUnicodeFn fromUnicode);

void AppendUtf8(std::string& out, char32_t cp);
// The next character of valid UTF-8 at `at` (moved past it), or kNoCharacter (moved one byte on)
// for a byte that starts no well-formed character: overlong forms, surrogates and code points
// beyond U+10FFFF included.
char32_t NextUtf8(std::string_view text, size_t& at);
// What a UTF-8 lead byte `c` (0x80 and above) begins: how many continuation bytes follow, the
// bits it gives the code point, and the least code point a sequence of that length may stand for
// (a smaller one is an overlong form). False for a byte that begins no character.
bool Utf8Lead(unsigned char c, size_t& following, char32_t& bits, char32_t& least);
// Whether a decoded code point is one UTF-8 may carry: no surrogate, nothing past U+10FFFF.
inline bool Utf8CodePoint(char32_t cp, char32_t least) {
  return cp >= least && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
}

// ---- Decoding: bytes in a character set to UTF-8 ----
// Each returns false and says why, in the user's words, when the bytes are not that set.

bool DecodeUtf8(std::string_view bytes, std::string& utf8, std::string& reason);   // checks, keeps
bool DecodeAscii(std::string_view bytes, std::string& utf8, std::string& reason);
bool DecodeCp932(const TCp932Table& table, std::string_view bytes, std::string& utf8, std::string& reason);
bool DecodeEucJp(const TCp932Table& table, std::string_view bytes, std::string& utf8, std::string& reason);
bool DecodeIso2022Jp(const TCp932Table& table, std::string_view bytes, std::string& utf8, std::string& reason);

// The set a MIME charset name (any letter case) stands for; kUnknown when Qarn cannot decode it.
enum class TCharset { kUnknown, kAscii, kUtf8, kShiftJis, kEucJp, kIso2022Jp };
TCharset CharsetByName(std::string_view name);
bool Decode(const TCp932Table& table, TCharset set, std::string_view bytes, std::string& utf8, std::string& reason);

// Shift_JIS text as it stands (a template, a setting) to UTF-8: a byte that is no part of a
// code page 932 character becomes U+FFFD, and is counted in `broken`.
std::string Cp932ToUtf8Lenient(const TCp932Table& table, std::string_view bytes, size_t& broken);

// ---- Encoding: UTF-8 to what a board takes ----
// A character the set lacks is written as an HTML numeric character reference ("&#128512;") and
// counted in `references`.
enum class TBoardCharset { kShiftJis, kEucJp, kUtf8 };
std::string EncodeUtf8As(const TCp932Table& table, TBoardCharset set, std::string_view utf8, size_t& references);

// ---- The JIS X 0208 arithmetic ----
// Row and cell (1 to 94 each) to the Shift_JIS code and back; false when the code is no JIS
// X 0208 position (one-byte codes, user-defined and IBM rows from lead byte 0xF0 on).
uint16_t JisToShiftJis(int row, int cell);
bool ShiftJisToJis(uint16_t code, int& row, int& cell);

// ---- template definition ----

template <class ToUnicodeFn, class FromUnicodeFn>
TCp932Table BuildCp932Table(ToUnicodeFn toUnicode, FromUnicodeFn fromUnicode) {
  TCp932Table t;
  const auto take = [&](uint16_t code) {
    const char32_t cp = toUnicode(code);
    if (cp == kNoCharacter) return;
    t.ToUnicode[code] = cp;
  };
  for (unsigned b = 0; b < 0x80; ++b) take(static_cast<uint16_t>(b));
  for (unsigned b = 0xA1; b <= 0xDF; ++b) take(static_cast<uint16_t>(b));
  for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
    if (lead >= 0xA0 && lead < 0xE0) continue;
    for (unsigned trail = 0x40; trail <= 0xFC; ++trail)
      if (trail != 0x7F) take(static_cast<uint16_t>(lead << 8 | trail));
  }
  for (unsigned code = 0; code < 0x10000; ++code) {
    const char32_t cp = t.ToUnicode[code];
    if (cp == kNoCharacter || t.FromUnicode.count(cp)) continue;
    const uint32_t back = fromUnicode(cp);
    if (back < 0x10000 && t.ToUnicode[back] == cp) t.FromUnicode[cp] = static_cast<uint16_t>(back);
  }
  for (unsigned code = 0xED40; code <= 0xEEFC; ++code)
    if (t.ToUnicode[code] != kNoCharacter) t.NecSelected.emplace(t.ToUnicode[code], static_cast<uint16_t>(code));
  return t;
}

}  // namespace charsets
