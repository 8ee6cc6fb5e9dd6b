#include "HostCharset.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr char kEsc = '\x1b';
constexpr uint16_t kGeta = 0x222E;  // "〓", for characters that ISO-2022-JP cannot carry

// Full-width JIS X 0208 codes of the half-width katakana 0xA1..0xDF.
const uint16_t kHalfWidthKana[63] = {
    0x2123, 0x2156, 0x2157, 0x2122, 0x2126, 0x2572, 0x2521, 0x2523, 0x2525, 0x2527, 0x2529, 0x2563, 0x2565,
    0x2567, 0x2543, 0x213C, 0x2522, 0x2524, 0x2526, 0x2528, 0x252A, 0x252B, 0x252D, 0x252F, 0x2531, 0x2533,
    0x2535, 0x2537, 0x2539, 0x253B, 0x253D, 0x253F, 0x2541, 0x2544, 0x2546, 0x2548, 0x254A, 0x254B, 0x254C,
    0x254D, 0x254E, 0x254F, 0x2552, 0x2555, 0x2558, 0x255B, 0x255E, 0x255F, 0x2560, 0x2561, 0x2562, 0x2564,
    0x2566, 0x2568, 0x2569, 0x256A, 0x256B, 0x256C, 0x256D, 0x256F, 0x2573, 0x212B, 0x212C,
};

// The full-width code of half-width kana `kana` followed by the mark `mark` (0xDE voiced, 0xDF
// semi-voiced), or 0 when they do not join.
uint16_t JoinedKana(unsigned char kana, unsigned char mark) {
  const uint16_t base = kHalfWidthKana[kana - 0xA1];
  if (mark == 0xDE) {
    if (kana == 0xB3) return 0x2574;  // "ｳﾞ" -> "ヴ"
    if ((kana >= 0xB6 && kana <= 0xC4) || (kana >= 0xCA && kana <= 0xCE)) return base + 1;
  } else if (mark == 0xDF) {
    if (kana >= 0xCA && kana <= 0xCE) return base + 2;
  }
  return 0;
}

bool IsLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
bool IsTrailByte(unsigned char c) { return c >= 0x40 && c <= 0xFC && c != 0x7F; }

// One character on its way to ISO-2022-JP: an ASCII byte or a JIS X 0208 code.
struct JisChar {
  bool twoByte;
  uint16_t code;
};

uint16_t SjisToJis(unsigned char s1, unsigned char s2) {
  int j1 = (s1 - (s1 <= 0x9F ? 0x70 : 0xB0)) * 2;
  int j2;
  if (s2 >= 0x9F) {
    j2 = s2 - 0x7E;
  } else {
    --j1;
    j2 = s2 - (s2 >= 0x80 ? 0x20 : 0x1F);
  }
  const int row = j1 - 0x20;
  if (row < 1 || row > 84) return kGeta;  // IBM extensions and user-defined characters
  return static_cast<uint16_t>(j1 << 8 | j2);
}

void JisToSjis(uint16_t code, std::string& out) {
  const int j1 = code >> 8, j2 = code & 0xFF;
  const int s1 = ((j1 + 1) >> 1) + (j1 <= 0x5E ? 0x70 : 0xB0);
  const int s2 = (j1 & 1) ? j2 + (j2 <= 0x5F ? 0x1F : 0x20) : j2 + 0x7E;
  out += static_cast<char>(s1);
  out += static_cast<char>(s2);
}

// The character at `p`, which moves past it.
inline JisChar NextJisChar(const unsigned char*& p, const unsigned char* end) {
  const unsigned char c = *p++;
  if (c < 0x80) return {false, c};
  if (c >= 0xA1 && c <= 0xDF) {
    if (c <= 0xDD && p < end)
      if (const uint16_t joined = JoinedKana(c, *p)) {
        ++p;
        return {true, joined};
      }
    return {true, kHalfWidthKana[c - 0xA1]};
  }
  if (IsLeadByte(c) && p < end && IsTrailByte(*p)) return {true, SjisToJis(c, *p++)};
  return {false, '?'};
}

void ToKanji(std::string& out) { out += "\x1b$B"; }
void ToAscii(std::string& out) { out += "\x1b(B"; }

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Writes the Base64 text of `data` at `out`; returns the end of what was written.
char* WriteBase64(char* out, const unsigned char* data, size_t size) {
  size_t i = 0;
  for (; i + 2 < size; i += 3) {
    const uint32_t v = data[i] << 16 | data[i + 1] << 8 | data[i + 2];
    *out++ = kBase64[v >> 18];
    *out++ = kBase64[(v >> 12) & 63];
    *out++ = kBase64[(v >> 6) & 63];
    *out++ = kBase64[v & 63];
  }
  if (i < size) {
    uint32_t v = data[i] << 16;
    if (i + 1 < size) v |= data[i + 1] << 8;
    *out++ = kBase64[v >> 18];
    *out++ = kBase64[(v >> 12) & 63];
    *out++ = i + 1 < size ? kBase64[(v >> 6) & 63] : '=';
    *out++ = '=';
  }
  return out;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool DecodeBase64(const std::string& text, std::string& out) {
  uint32_t acc = 0;
  int bits = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] != '='; ++i) {
    const int v = Base64Value(text[i]);
    if (v < 0) return false;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  for (; i < text.size(); ++i)
    if (text[i] != '=') return false;
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool DecodeQ(const std::string& text, std::string& out) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_') {
      out += ' ';
    } else if (text[i] == '=') {
      const int hi = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
      const int lo = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return true;
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

enum class Charset { kUnknown, kIso2022jp, kAscii, kShiftJis };

Charset CharsetOf(std::string name) {
  const size_t star = name.find('*');  // RFC 2231 language suffix
  if (star != std::string::npos) name.erase(star);
  name = Upper(name);
  if (name == "ISO-2022-JP") return Charset::kIso2022jp;
  if (name == "US-ASCII") return Charset::kAscii;
  if (name == "SHIFT_JIS" || name == "X-SJIS" || name == "CP932" || name == "WINDOWS-31J" || name == "SHIFT-JIS")
    return Charset::kShiftJis;
  return Charset::kUnknown;
}

// One encoded word at `at` ("=?charset?enc?text?="): its length and decoded Shift_JIS text, or
// false when it is not a well-formed word of a known charset.
bool DecodeWord(const std::string& text, size_t at, size_t& length, std::string& decoded) {
  if (text.compare(at, 2, "=?") != 0) return false;
  const size_t q1 = text.find('?', at + 2);
  if (q1 == std::string::npos || q1 + 2 >= text.size() || text[q1 + 2] != '?') return false;
  const char encoding = static_cast<char>(text[q1 + 1] & ~0x20);
  const size_t end = text.find("?=", q1 + 3);
  if (end == std::string::npos) return false;
  const std::string payload = text.substr(q1 + 3, end - q1 - 3);
  for (char c : payload)
    if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7F) return false;
  const Charset charset = CharsetOf(text.substr(at + 2, q1 - at - 2));
  if (charset == Charset::kUnknown) return false;
  std::string bytes;
  if (encoding == 'B') {
    if (!DecodeBase64(payload, bytes)) return false;
  } else if (encoding == 'Q') {
    if (!DecodeQ(payload, bytes)) return false;
  } else {
    return false;
  }
  decoded = charset == Charset::kIso2022jp ? HostIso2022jpToSjis(bytes) : bytes;
  length = end + 2 - at;
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string HostSjisToIso2022jp(const std::string& sjis) {
  std::string out;
  out.reserve(sjis.size() + sjis.size() / 4 + 8);
  bool kanji = false;
  const auto* p = reinterpret_cast<const unsigned char*>(sjis.data());
  const auto* const end = p + sjis.size();
  while (p < end) {
    const JisChar c = NextJisChar(p, end);
    if (c.twoByte) {
      if (!kanji) ToKanji(out);
      kanji = true;
      out += static_cast<char>(c.code >> 8);
      out += static_cast<char>(c.code & 0xFF);
    } else {
      if (kanji) ToAscii(out);
      kanji = false;
      out += static_cast<char>(c.code);
    }
  }
  if (kanji) ToAscii(out);
  return out;
}

std::string HostIso2022jpToSjis(const std::string& jis) {
  enum class Mode { kAscii, kKanji, kKana } mode = Mode::kAscii;
  std::string out;
  out.reserve(jis.size());
  for (size_t i = 0; i < jis.size(); ++i) {
    const char c = jis[i];
    if (c == kEsc && i + 2 < jis.size()) {
      const std::string seq = jis.substr(i + 1, 2);
      if (seq == "$B" || seq == "$@") {
        mode = Mode::kKanji;
        i += 2;
        continue;
      }
      if (seq == "(B" || seq == "(J") {
        mode = Mode::kAscii;
        i += 2;
        continue;
      }
      if (seq == "(I") {
        mode = Mode::kKana;
        i += 2;
        continue;
      }
      if (seq == "$(" && i + 3 < jis.size() && jis[i + 3] == 'B') {
        mode = Mode::kKanji;
        i += 3;
        continue;
      }
    }
    if (c == '\r' || c == '\n') {
      mode = Mode::kAscii;  // every line starts in ASCII
      out += c;
      continue;
    }
    const auto u = static_cast<unsigned char>(c);
    if (mode == Mode::kKanji && u >= 0x21 && u <= 0x7E) {
      const auto u2 = i + 1 < jis.size() ? static_cast<unsigned char>(jis[i + 1]) : 0;
      if (u2 >= 0x21 && u2 <= 0x7E) {
        JisToSjis(static_cast<uint16_t>(u << 8 | u2), out);
        ++i;
      } else {
        out += '?';
      }
    } else if (mode == Mode::kKana && u >= 0x21 && u <= 0x5F) {
      out += static_cast<char>(u + 0x80);
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

// Base64 of twelve bits at a time: two output characters per entry.
struct TBase64Pairs {
  char pair[4096][2];
  TBase64Pairs() {
    for (int v = 0; v < 4096; ++v) {
      pair[v][0] = kBase64[v >> 6];
      pair[v][1] = kBase64[v & 63];
    }
  }
};
const TBase64Pairs kBase64Pairs;

// Writes the Base64 text of `data` at `out`, three bytes to four characters by table; returns
// the end of what was written.
char* WriteBase64Fast(char* out, const unsigned char* data, size_t size) {
  size_t i = 0;
  for (; i + 2 < size; i += 3) {
    const uint32_t v = data[i] << 16 | data[i + 1] << 8 | data[i + 2];
    std::memcpy(out, kBase64Pairs.pair[v >> 12], 2);
    std::memcpy(out + 2, kBase64Pairs.pair[v & 0xFFF], 2);
    out += 4;
  }
  return i < size ? WriteBase64(out, data + i, size - i) : out;
}

// Kinds of the first byte of a Shift_JIS character.
enum : unsigned char { kAsciiByte, kKanaByte, kLeadByte, kBadByte };
struct TByteKinds {
  unsigned char kind[256];
  TByteKinds() {
    for (int c = 0; c < 256; ++c) {
      const auto u = static_cast<unsigned char>(c);
      kind[c] = u < 0x80 ? kAsciiByte : (u >= 0xA1 && u <= 0xDF) ? kKanaByte : IsLeadByte(u) ? kLeadByte : kBadByte;
    }
  }
};
const TByteKinds kByteKinds;

// JIS X 0208 codes of the two-byte Shift_JIS characters, by lead byte (0x81..0x9F, 0xE0..0xFC
// in that order) and trail byte; 0 where the trail byte is none.
struct TSjisCodes {
  uint16_t code[60][256];
  TSjisCodes() {
    for (int row = 0; row < 60; ++row) {
      const auto lead = static_cast<unsigned char>(row < 31 ? 0x81 + row : 0xE0 + row - 31);
      for (int t = 0; t < 256; ++t) {
        const auto trail = static_cast<unsigned char>(t);
        code[row][t] = IsTrailByte(trail) ? SjisToJis(lead, trail) : 0;
      }
    }
  }
  uint16_t Of(unsigned char lead, unsigned char trail) const {
    return code[lead <= 0x9F ? lead - 0x81 : lead - 0xE0 + 31][trail];
  }
};
const TSjisCodes kSjisCodes;

// At most 42 bytes of ISO-2022-JP per word: "=?ISO-2022-JP?B?" + 56 Base64 characters + "?="
// is 74 characters.
constexpr size_t kMaxChunk = 42;

// Room for the encoded words of a text of `size` bytes.
size_t EncodedWordsBound(size_t size) {
  const size_t payloadBound = 5 * size + 3;
  const size_t wordBound = payloadBound / 30 + 2;
  return payloadBound * 4 / 3 + 32 * wordBound + 8;
}

// Writes the encoded words of the text p[0, end) at `out`, which holds EncodedWordsBound of its
// size; returns the end of what was written.
char* WriteEncodedWords(const unsigned char* p, const unsigned char* const end, char* out) {
  unsigned char chunk[kMaxChunk + 8];
  size_t length = 0;
  bool kanji = false;
  bool first = true;
  const auto flush = [&]() {
    if (kanji) {
      chunk[length++] = 0x1B;
      chunk[length++] = '(';
      chunk[length++] = 'B';
    }
    kanji = false;
    if (!first) {
      std::memcpy(out, "\r\n ", 3);
      out += 3;
    }
    first = false;
    std::memcpy(out, "=?ISO-2022-JP?B?", 16);
    out += 16;
    out = WriteBase64Fast(out, chunk, length);
    std::memcpy(out, "?=", 2);
    out += 2;
    length = 0;
  };
  while (p < end) {
    const unsigned char c = *p++;
    uint16_t code;
    switch (kByteKinds.kind[c]) {
      case kLeadByte:
        if (p < end && (code = kSjisCodes.Of(c, *p)) != 0) {
          ++p;
          break;
        }
        [[fallthrough]];
      case kBadByte:
      case kAsciiByte: {
        const unsigned char a = kByteKinds.kind[c] == kAsciiByte ? c : '?';
        if (kanji) {
          // The escape back to ASCII and the byte.
          if (length + 4 > kMaxChunk) flush();
          if (kanji) {
            chunk[length] = 0x1B;
            chunk[length + 1] = '(';
            chunk[length + 2] = 'B';
            length += 3;
            kanji = false;
          }
        } else if (length + 1 > kMaxChunk) {
          flush();
        }
        chunk[length++] = a;
        continue;
      }
      default:  // kKanaByte
        code = 0;
        if (c <= 0xDD && p < end) code = JoinedKana(c, *p);
        if (code)
          ++p;
        else
          code = kHalfWidthKana[c - 0xA1];
        break;
    }
    // A two-byte character, and room for the escape that closes the word after it.
    if (kanji) {
      if (length + 5 > kMaxChunk) flush();
    } else if (length != 0 && length + 8 > kMaxChunk) {
      flush();
    }
    if (!kanji) {
      chunk[length] = 0x1B;
      chunk[length + 1] = '$';
      chunk[length + 2] = 'B';
      length += 3;
      kanji = true;
    }
    chunk[length] = static_cast<unsigned char>(code >> 8);
    chunk[length + 1] = static_cast<unsigned char>(code & 0xFF);
    length += 2;
  }
  if (length != 0) flush();
  return out;
}

// Printable ASCII (blanks included) without "=?": such a header text needs no encoding.
bool IsPlainHeaderText(const std::string& sjis) {
  for (const char ch : sjis) {
    const auto c = static_cast<unsigned char>(ch);
    if (!((c >= 0x20 && c < 0x7F) || c == '\t')) return false;
  }
  return sjis.find("=?") == std::string::npos;
}

}  // namespace

std::string HostMimeEncodeHeader(const std::string& sjis) {
  if (IsPlainHeaderText(sjis)) return sjis;
  const auto* p = reinterpret_cast<const unsigned char*>(sjis.data());
  // Short texts (the usual titles and names) are written on the stack and copied out at their
  // length; longer ones into a buffer sized for the worst case (every character a switch
  // between ASCII and kanji) and cut to length.
  const size_t bound = EncodedWordsBound(sjis.size());
  char small[1024];
  if (bound <= sizeof small)
    return std::string(small, static_cast<size_t>(WriteEncodedWords(p, p + sjis.size(), small) - small));
  std::string result(bound, '\0');
  result.resize(static_cast<size_t>(WriteEncodedWords(p, p + sjis.size(), &result[0]) - result.data()));
  return result;
}

std::string HostMimeDecodeHeader(const std::string& text) {
  // Unfold: a line break followed by a blank is no line break.
  std::string unfolded;
  unfolded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 2 < text.size() && text[i + 1] == '\n' && IsBlank(text[i + 2])) {
      ++i;
      continue;
    }
    if (text[i] == '\n' && i + 1 < text.size() && IsBlank(text[i + 1])) continue;
    unfolded += text[i];
  }

  std::string out;
  std::string plain;    // text outside encoded words, not yet written
  bool afterWord = false;
  const auto flushPlain = [&]() {
    out += plain.find(kEsc) != std::string::npos ? HostIso2022jpToSjis(plain) : plain;
    plain.clear();
  };
  size_t i = 0;
  while (i < unfolded.size()) {
    size_t length = 0;
    std::string decoded;
    if (unfolded[i] == '=' && DecodeWord(unfolded, i, length, decoded)) {
      // Blanks between two encoded words are not part of the text.
      bool onlyBlanks = true;
      for (char c : plain) onlyBlanks = onlyBlanks && IsBlank(c);
      if (afterWord && onlyBlanks) plain.clear();
      flushPlain();
      out += decoded;
      afterWord = true;
      i += length;
      continue;
    }
    plain += unfolded[i++];
  }
  flushPlain();
  return out;
}
