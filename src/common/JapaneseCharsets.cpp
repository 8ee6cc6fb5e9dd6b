/*
 * Converts mail text in Japanese charsets between bytes and UTF-8. Strict decoders for US-ASCII,
 * UTF-8, Shift_JIS (code page 932), EUC-JP and ISO-2022-JP either produce UTF-8 or fail with a
 * reason naming the first bad byte and its 1-based offset. A lenient Shift_JIS decoder replaces
 * what it cannot map and counts it. Every Japanese path goes through one TCp932Table: EUC-JP and
 * ISO-2022-JP bytes become JIS row and cell, JisToShiftJis turns those into code page 932 codes,
 * and ToUnicode looks those up. CharsetByName picks a TCharset and Decode dispatches on it;
 * EncodeUtf8As goes back the other way, writing unmappable characters as numeric references.
 */
#include "common/JapaneseCharsets.h"

#include <cstdio>

#include "common/Text.h"

namespace charsets {

namespace {

// Written where the lenient decoder meets an unmappable byte, and where the encoder meets a
// sequence NextUtf8 rejects.
constexpr char32_t kReplacementCharacter = 0xFFFD;


// Uppercase hex after "0x", e.g. byte 0x8f gives "0x8F"; the four characters and the terminator
// fit in the 8-byte buffer.
std::string ByteText(unsigned char c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", c);
  return buf;
}

// Callers pass index + 1, so the reported offset counts from 1.
std::string At(size_t offset) { return " (" + std::to_string(offset) + " バイト目)"; }

// A Shift_JIS code to its character, appended; false when the code has none.
bool AppendCp932(const TCp932Table& table, uint16_t code, std::string& out) {
  // One table serves both widths: a single-byte code is its byte value, and a two-byte code is
  // lead << 8 | trail.
  const char32_t cp = table.ToUnicode[code];
  if (cp == kNoCharacter) return false;
  AppendUtf8(out, cp);
  return true;
}

// Decimal reference, e.g. U+2603 gives "&#9731;". The counter is only ever increased, so the
// caller must start it at zero.
void AppendReference(std::string& out, char32_t cp, size_t& references) {
  out += "&#" + std::to_string(static_cast<uint32_t>(cp)) + ";";
  ++references;
}

// The high byte is written only when nonzero, so a single-byte code such as half-width kana stays
// one byte; 0x82A0 gives bytes 0x82, 0xA0.
void AppendCode(std::string& out, uint16_t code) {
  if (code >= 0x100) out += static_cast<char>(code >> 8);
  out += static_cast<char>(code & 0xFF);
}

// The code page 932 code of a character that EUC-JP can hold too: an IBM extension goes to its
// NEC-selected twin. 0 when EUC-JP has no place for it.
uint16_t EucPlace(const TCp932Table& table, char32_t cp, int& row, int& cell) {
  // A code in the IBM extension range is swapped for its NecSelected twin, or gives 0 when there
  // is none. A single-byte code comes back unchanged, and the caller adds the 0x8E prefix. A
  // two-byte code counts only if ShiftJisToJis accepts it, which also fills row and cell.
  const auto it = table.FromUnicode.find(cp);
  if (it == table.FromUnicode.end()) return 0;
  uint16_t code = it->second;
  if (code >= 0xFA40) {
    const auto nec = table.NecSelected.find(cp);
    if (nec == table.NecSelected.end()) return 0;
    code = nec->second;
  }
  if (code < 0x100) return code;
  return ShiftJisToJis(code, row, cell) ? code : 0;
}

}  // namespace

// Plain UTF-8 with no validity check on cp. For example, U+3042 takes the three-byte branch and
// gives E3 81 82.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Leads 0x80–0xC1 and those above 0xF4 are refused. `bits` starts with the lead's payload, and
// `least` is the smallest code point this length may carry, for the overlong check.
bool Utf8Lead(unsigned char c, size_t& following, char32_t& bits, char32_t& least) {
  if (c >= 0xC2 && c <= 0xDF) {
    following = 1, bits = c & 0x1F, least = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    following = 2, bits = c & 0x0F, least = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    following = 3, bits = c & 0x07, least = 0x10000;
  } else {
    return false;
  }
  return true;
}

// Requires at < text.size(). On any failure it advances exactly one byte and returns kNoCharacter,
// so a caller resumes at the next byte. E3 81 82 gives 0x3042 and advances 3.
char32_t NextUtf8(std::string_view text, size_t& at) {
  const unsigned char c = static_cast<unsigned char>(text[at]);
  if (c < 0x80) {
    ++at;
    return c;
  }
  size_t following;
  char32_t cp, min;
  if (!Utf8Lead(c, following, cp, min)) {
    ++at;
    return kNoCharacter;
  }
  const size_t length = following + 1;
  // Cannot underflow, because at is inside text.
  if (text.size() - at < length) {
    ++at;
    return kNoCharacter;
  }
  for (size_t i = 1; i < length; ++i) {
    const unsigned char t = static_cast<unsigned char>(text[at + i]);
    if ((t & 0xC0) != 0x80) {
      ++at;
      return kNoCharacter;
    }
    cp = cp << 6 | (t & 0x3F);
  }
  // The assembled value is checked against the least value for its length, rejecting overlong
  // forms.
  if (!Utf8CodePoint(cp, min)) {
    ++at;
    return kNoCharacter;
  }
  at += length;
  return cp;
}

// Row and cell run from 1 to 94, and rows 2k-1 and 2k share a lead. Row 4, cell 2 gives lead 0x82
// and trail 0x9E+2, so 0x82A0. Row 1, cell 1 gives 0x8140. Odd rows skip trail 0x7F from cell 64
// on, and rows above 62 move into leads from 0xE0.
uint16_t JisToShiftJis(int row, int cell) {
  const int lead = (row + 1) / 2 + (row <= 62 ? 0x80 : 0xC0);
  int trail;
  if (row % 2 == 1)
    trail = cell + 0x3F + (cell >= 64 ? 1 : 0);
  else
    trail = cell + 0x9E;
  return static_cast<uint16_t>(lead << 8 | trail);
}

// Inverse of JisToShiftJis: 0x82A0 gives pair 1 and trail 0xA0, so row 4, cell 2. Leads from 0xF0
// and trail 0x7F are refused, so such codes have no row and cell.
bool ShiftJisToJis(uint16_t code, int& row, int& cell) {
  const int lead = code >> 8, trail = code & 0xFF;
  int pair;  // rows 2k-1 and 2k share one lead byte
  if (lead >= 0x81 && lead <= 0x9F)
    pair = lead - 0x81;
  else if (lead >= 0xE0 && lead <= 0xEF)
    pair = lead - 0xC1;
  else
    return false;
  if (trail >= 0x40 && trail <= 0x9E && trail != 0x7F) {
    row = pair * 2 + 1;
    cell = trail - 0x3F - (trail >= 0x80 ? 1 : 0);
  } else if (trail >= 0x9F && trail <= 0xFC) {
    row = pair * 2 + 2;
    cell = trail - 0x9E;
  } else {
    return false;
  }
  return true;
}

// Validates the whole input before copying it unchanged, so utf8 is left untouched on failure.
bool DecodeUtf8(std::string_view bytes, std::string& utf8, std::string& reason) {
  for (size_t at = 0; at < bytes.size();) {
    const size_t start = at;
    if (NextUtf8(bytes, at) == kNoCharacter) {
      reason = "UTF-8 として正しくないバイト " + ByteText(static_cast<unsigned char>(bytes[start])) + " があります" +
               At(start + 1);
      return false;
    }
  }
  utf8.assign(bytes);
  return true;
}

bool DecodeAscii(std::string_view bytes, std::string& utf8, std::string& reason) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (static_cast<unsigned char>(bytes[i]) >= 0x80) {
      reason = "US-ASCII にないバイト " + ByteText(static_cast<unsigned char>(bytes[i])) + " があります" + At(i + 1);
      return false;
    }
  }
  utf8.assign(bytes);
  return true;
}

// Only the lead byte's range is checked; whether the pair is a character is left to the table. The
// result is assigned only on success. The reserve allows for two-byte codes growing to three UTF-8
// bytes.
bool DecodeCp932(const TCp932Table& table, std::string_view bytes, std::string& utf8, std::string& reason) {
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    uint16_t code = c;
    size_t length = 1;
    if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) {
      if (i + 1 >= bytes.size()) {
        reason = "Shift_JIS の文字が途中で切れています" + At(i + 1);
        return false;
      }
      code = static_cast<uint16_t>(c << 8 | static_cast<unsigned char>(bytes[i + 1]));
      length = 2;
    }
    if (!AppendCp932(table, code, out)) {
      reason = "Shift_JIS にない文字コード " + ByteText(c) +
               (length == 2 ? " " + ByteText(static_cast<unsigned char>(bytes[i + 1])) : std::string()) + " があります" +
               At(i + 1);
      return false;
    }
    i += length;
  }
  utf8 = std::move(out);
  return true;
}

// A lead whose pair does not map is retried alone; its trail byte is then decoded as a character
// of its own. `broken` is added to, never reset.
std::string Cp932ToUtf8Lenient(const TCp932Table& table, std::string_view bytes, size_t& broken) {
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {  // the common case, and one a template is mostly made of
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) && i + 1 < bytes.size() &&
        AppendCp932(table, static_cast<uint16_t>(c << 8 | static_cast<unsigned char>(bytes[i + 1])), out)) {
      i += 2;
      continue;
    }
    if (!AppendCp932(table, c, out)) {
      AppendUtf8(out, kReplacementCharacter);
      ++broken;
    }
    ++i;
  }
  return out;
}

// Subtracting 0xA0 from each byte gives row and cell, so A4 A2 becomes row 4, cell 2 and looks up
// 0x82A0. After 0x8E, the kana byte is looked up as the single-byte code of the same value. Any
// other lead from 0x80, or a second byte outside A1–FE, fails with both bytes named.
bool DecodeEucJp(const TCp932Table& table, std::string_view bytes, std::string& utf8, std::string& reason) {
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c == 0x8F) {
      reason = "EUC-JP の補助漢字 (3 バイトの文字) は扱えません" + At(i + 1);
      return false;
    }
    if (i + 1 >= bytes.size()) {
      reason = "EUC-JP の文字が途中で切れています" + At(i + 1);
      return false;
    }
    const unsigned char d = static_cast<unsigned char>(bytes[i + 1]);
    bool ok = false;
    if (c == 0x8E)
      ok = d >= 0xA1 && d <= 0xDF && AppendCp932(table, d, out);  // half-width kana
    else if (c >= 0xA1 && c <= 0xFE && d >= 0xA1 && d <= 0xFE)
      ok = AppendCp932(table, JisToShiftJis(c - 0xA0, d - 0xA0), out);
    if (!ok) {
      reason = "EUC-JP にない文字コード " + ByteText(c) + " " + ByteText(d) + " があります" + At(i + 1);
      return false;
    }
    i += 2;
  }
  utf8 = std::move(out);
  return true;
}

bool DecodeIso2022Jp(const TCp932Table& table, std::string_view bytes, std::string& utf8, std::string& reason) {
  enum { kAscii, kKana, kKanji } mode = kAscii;
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == 0x1B) {
      const std::string_view rest = bytes.substr(i + 1);
      const auto starts = [&rest](std::string_view s) { return rest.substr(0, s.size()) == s; };
      if (starts("(B") || starts("(J")) {
        mode = kAscii, i += 3;
      } else if (starts("(I")) {
        mode = kKana, i += 3;
      } else if (starts("$B") || starts("$@")) {
        mode = kKanji, i += 3;
      } else if (starts("$(D")) {
        reason = "ISO-2022-JP の補助漢字 (JIS X 0212) は扱えません" + At(i + 1);
        return false;
      } else {
        // Fewer than two bytes after the escape is reported as cut off; anything else unrecognised
        // is reported as unknown.
        reason = rest.size() < 2 ? "ISO-2022-JP のエスケープが途中で切れています" + At(i + 1)
                                 : "ISO-2022-JP にないエスケープがあります" + At(i + 1);
        return false;
      }
      continue;
    }
    if (c >= 0x80) {
      reason = "ISO-2022-JP にない 8 ビットのバイト " + ByteText(c) + " があります" + At(i + 1);
      return false;
    }
    // Line ends and other controls stand for themselves in every mode (many writers switch back
    // only at the end of a line, some not even then).
    if (c <= 0x20 || c == 0x7F || mode == kAscii) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (mode == kKana) {
      // Reaching here means c is above 0x20. Kana bytes 0x21–0x5F plus 0x80 give the single-byte
      // codes 0xA1–0xDF.
      if (c > 0x5F || !AppendCp932(table, static_cast<uint16_t>(c + 0x80), out)) {
        reason = "ISO-2022-JP の半角カナにない文字コード " + ByteText(c) + " があります" + At(i + 1);
        return false;
      }
      ++i;
      continue;
    }
    // At the end of input d is 0, so a lone first byte is reported as a cut-off kanji. Subtracting
    // 0x20 gives row and cell: 0x24 0x22 is row 4, cell 2.
    const unsigned char d = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    if (d < 0x21 || d > 0x7E) {
      reason = "ISO-2022-JP の漢字が途中で切れています" + At(i + 1);
      return false;
    }
    if (!AppendCp932(table, JisToShiftJis(c - 0x20, d - 0x20), out)) {
      reason = "ISO-2022-JP にない文字コード " + ByteText(c) + " " + ByteText(d) + " があります" + At(i + 1);
      return false;
    }
    i += 2;
  }
  utf8 = std::move(out);
  return true;
}

// Lowercases the name, then needs an exact match, so a name with spaces or quotes around it gives
// kUnknown.
TCharset CharsetByName(std::string_view name) {
  const std::string n = LowerAscii(name);
  static const std::pair<const char*, TCharset> kNames[] = {
      {"us-ascii", TCharset::kAscii},       {"ascii", TCharset::kAscii},
      {"ansi_x3.4-1968", TCharset::kAscii}, {"utf-8", TCharset::kUtf8},
      {"utf8", TCharset::kUtf8},            {"shift_jis", TCharset::kShiftJis},
      {"shift-jis", TCharset::kShiftJis},   {"sjis", TCharset::kShiftJis},
      {"x-sjis", TCharset::kShiftJis},      {"ms_kanji", TCharset::kShiftJis},
      {"csshiftjis", TCharset::kShiftJis},  {"windows-31j", TCharset::kShiftJis},
      {"cp932", TCharset::kShiftJis},       {"euc-jp", TCharset::kEucJp},
      {"x-euc-jp", TCharset::kEucJp},       {"eucjp", TCharset::kEucJp},
      {"cseucpkdfmtjapanese", TCharset::kEucJp}, {"iso-2022-jp", TCharset::kIso2022Jp},
      {"csiso2022jp", TCharset::kIso2022Jp},
  };
  for (const auto& [known, set] : kNames)
    if (n == known) return set;
  return TCharset::kUnknown;
}

bool Decode(const TCp932Table& table, TCharset set, std::string_view bytes, std::string& utf8, std::string& reason) {
  switch (set) {
    case TCharset::kAscii: return DecodeAscii(bytes, utf8, reason);
    case TCharset::kUtf8: return DecodeUtf8(bytes, utf8, reason);
    case TCharset::kShiftJis: return DecodeCp932(table, bytes, utf8, reason);
    case TCharset::kEucJp: return DecodeEucJp(table, bytes, utf8, reason);
    case TCharset::kIso2022Jp: return DecodeIso2022Jp(table, bytes, utf8, reason);
    case TCharset::kUnknown: break;
  }
  // Reached for kUnknown and for any value not listed in the switch.
  reason = "解読できない文字コードです";
  return false;
}

// ASCII is copied unchanged in every set. For Shift_JIS, any FromUnicode code is written as is,
// IBM extension codes included; for EUC-JP they need a NEC twin. `references` is added to, never
// reset.
std::string EncodeUtf8As(const TCp932Table& table, TBoardCharset set, std::string_view utf8, size_t& references) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t at = 0; at < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[at]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++at;
      continue;
    }
    char32_t cp = NextUtf8(utf8, at);
    if (cp == kNoCharacter) cp = kReplacementCharacter;  // never made inside; said all the same
    switch (set) {
      case TBoardCharset::kUtf8:
        AppendUtf8(out, cp);
        break;
      case TBoardCharset::kShiftJis: {
        const auto it = table.FromUnicode.find(cp);
        if (it == table.FromUnicode.end())
          AppendReference(out, cp, references);
        else
          AppendCode(out, it->second);
        break;
      }
      case TBoardCharset::kEucJp: {
        int row = 0, cell = 0;
        const uint16_t code = EucPlace(table, cp, row, cell);
        if (code == 0) {
          AppendReference(out, cp, references);
        } else if (code < 0x100) {
          out += '\x8E';  // half-width kana
          out += static_cast<char>(code);
        } else {
          // Row and cell plus 0xA0 give the two EUC-JP bytes, e.g. row 4, cell 2 gives A4 A2.
          out += static_cast<char>(row + 0xA0);
          out += static_cast<char>(cell + 0xA0);
        }
        break;
      }
    }
  }
  return out;
}

}  // namespace charsets
