/*
 * Base64 and RFC 2047 encoding for messages: the body splitter and the word splitter both cut
 * their input into pieces and pass each one through Base64Encode, and the word splitter relies on
 * NextUtf8 to cut only between characters.
 */
#include "common/MimeEncoding.h"

#include "common/JapaneseCharsets.h"

std::string Base64Encode(const std::string& data) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  // Whole groups of three bytes first; the condition leaves one or two bytes for the padded tail
  // below.
  for (; i + 2 < data.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(data[i]) << 16) |
                       (static_cast<unsigned char>(data[i + 1]) << 8) | static_cast<unsigned char>(data[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const size_t left = data.size() - i;
  if (left == 1) {
    const unsigned v = static_cast<unsigned char>(data[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (left == 2) {
    const unsigned v = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string Base64BodyLines(std::string_view data) {
  // 57 bytes make 76 characters.
  std::string out;
  // Each 57-byte chunk makes 76 characters plus CR LF, 78 bytes a line, chunks rounded up.
  out.reserve((data.size() + 56) / 57 * 78);
  for (size_t at = 0; at < data.size(); at += 57) {
    out += Base64Encode(std::string(data.substr(at, 57)));
    out += "\r\n";
  }
  return out;
}

bool NeedsEncodedWords(std::string_view text, bool phrase) {
  if (text.find("=?") != std::string_view::npos) return true;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c > 0x7E) return true;
    if (phrase && !(c == ' ' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                    std::string_view("!#$%&'*+-/=?^_`{|}~").find(ch) != std::string_view::npos))
      return true;
  }
  return false;
}

std::string EncodeUtf8Words(std::string_view utf8, size_t used) {
  constexpr size_t kWordOverhead = 12;  // "=?UTF-8?B?" and "?="
  constexpr size_t kLine = 76;
  // The first word gets what the line leaves, but never less than room for a 4-byte character:
  // a long number in front of a title may push that line a little past the mark.
  size_t room = used + 20 < kLine ? kLine - used : 20;
  std::string out;
  size_t at = 0;
  while (at < utf8.size()) {
    // Base64 writes 4 characters for 3 bytes, so the characters left after the overhead are taken
    // in whole groups of four: room 76 gives (76 - 12) / 4 * 3 = 48 bytes.
    const size_t maxBytes = (room - kWordOverhead) / 4 * 3;
    const size_t start = at;
    size_t end = at;
    while (end < utf8.size()) {
      size_t next = end;
      charsets::NextUtf8(utf8, next);
      // The end > start test lets the first character in even when it alone exceeds maxBytes, so
      // every pass moves `at` forward and the loop ends.
      if (next - start > maxBytes && end > start) break;
      end = next;
    }
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?";
    out += Base64Encode(std::string(utf8.substr(start, end - start)));
    out += "?=";
    at = end;
    room = kLine - 1;  // the folded line starts with a blank
  }
  return out;
}
