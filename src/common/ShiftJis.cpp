#include "common/ShiftJis.h"

namespace sjis {

namespace {

unsigned char FoldUpper(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; }

}  // namespace

size_t FindFirstSeparator(const std::string& path) {
  for (size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    if (c == '\\') return i;
    if (IsLeadByte(c)) ++i;
  }
  return std::string::npos;
}

std::string WithSlashes(std::string path) {
  for (size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    if (c == '\\')
      path[i] = '/';
    else if (IsLeadByte(c))
      ++i;
  }
  return path;
}

size_t FindLastSeparator(const std::string& path) {
  size_t last = std::string::npos;
  for (size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    if (c == '\\')
      last = i;
    else if (IsLeadByte(c))
      ++i;
  }
  return last;
}

std::string LastComponent(const std::string& path) {
  std::string p = path;
  const size_t last = FindLastSeparator(p);
  if (last != std::string::npos && last + 1 == p.size()) p.erase(last);
  const size_t sep = FindLastSeparator(p);
  return sep == std::string::npos ? p : p.substr(sep + 1);
}

std::string DirectoryPart(const std::string& path) {
  const size_t sep = FindLastSeparator(path);
  return sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
}

std::string WholeCharacters(std::string_view piece, size_t& used) {
  std::string out;
  out.reserve(piece.size());
  size_t i = 0;
  while (i < piece.size()) {
    const auto c = static_cast<unsigned char>(piece[i]);
    if (IsLeadByte(c)) {
      if (i + 1 == piece.size()) break;  // its second byte may be in the next piece
      if (IsTrailByte(static_cast<unsigned char>(piece[i + 1]))) {
        out.append(piece.data() + i, 2);
        i += 2;
        continue;
      }
      // No second byte fits: the lead byte alone is replaced, and the next byte is read afresh
      // (an ASCII letter after it stays that letter).
      out += kReplacement;
      ++i;
      continue;
    }
    // Single-byte characters: ASCII and the half-width katakana 0xA1 to 0xDF. 0x80, 0xA0 and
    // 0xFD to 0xFF begin nothing.
    const bool single = (c >= 0x01 && c <= 0x7F) || (c >= 0xA1 && c <= 0xDF);
    out += single ? static_cast<char>(c) : kReplacement;
    ++i;
  }
  used = i;
  return out;
}

std::string WholeCharacters(std::string_view text) {
  size_t used = 0;
  std::string out = WholeCharacters(text, used);
  if (used < text.size()) out += kReplacement;  // a lead byte at the very end, with nothing to come
  return out;
}

int CompareIgnoringCase(const std::string& a, const std::string& b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  bool trail = false;  // the byte at i is the second byte of a double-byte character in both
  for (size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[i]);
    const unsigned char fa = trail ? ca : FoldUpper(ca);
    const unsigned char fb = trail ? cb : FoldUpper(cb);
    if (fa != fb) return fa < fb ? -1 : 1;
    // Equal bytes so far: both texts have the same character boundaries up to here.
    trail = !trail && IsLeadByte(ca);
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace sjis
