#include "retrieval/BodyScan.h"

#include <cstdint>

// Every build has SSE2 (the DLL is built for it; every 64-bit x86 processor has it); the byte
// scan alone is left for other processors.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

#if defined(__SSE2__)
// The register scan looks at blocks of 64 bytes from the second byte of the body on, so that
// every byte can be compared with the bytes on either side: a dot between two line ends is the
// closing line, and a byte is an LF exactly when the one before it is a CR. It returns where the
// byte-by-byte scan takes over: the closing dot, or the first block start with fewer than 65
// bytes left. It clears `crLfOnly` when a line end before that position does not pair up (an LF
// without a CR before it, or a CR without an LF after it).

// Whether the bytes of the block at i before `closing` pair their line ends (bit k of a mask:
// byte i + k).
bool PairedBefore(const char* p, size_t i, size_t closing, uint64_t cr, uint64_t lf) {
  const uint64_t crBefore = p[i - 1] == '\r' ? 1 : 0;
  const uint64_t below = (1ULL << (closing - i)) - 1;
  return ((((cr << 1) | crBefore) ^ lf) & below) == 0;
}

// The closing dot of a block that has one (bit k of a mask: byte i + k).
size_t ClosingDot(const char* p, size_t i, uint64_t dot, uint64_t cr, uint64_t lf) {
  const uint64_t ends = cr | lf;
  const uint64_t endBefore = (ends << 1) | (IsLineEnd(p[i - 1]) ? 1 : 0);
  const uint64_t endAfter = (ends >> 1) | (IsLineEnd(p[i + 64]) ? 1ULL << 63 : 0);
  return i + static_cast<size_t>(__builtin_ctzll(dot & endBefore & endAfter));
}

// The first byte is looked at here, so that the blocks can look one byte back.
bool StartBlocks(const char* p, size_t n, size_t start, bool& crLfOnly) {
  if (n - start <= 65 || p[start] == '.') return false;
  if (p[start] == '\n') crLfOnly = false;
  return true;
}

size_t ScanSse2(const char* p, size_t n, size_t start, bool& crLfOnly) {
  if (!StartBlocks(p, n, start, crLfOnly)) return start;
  const __m128i cr16 = _mm_set1_epi8('\r'), lf16 = _mm_set1_epi8('\n'), dot16 = _mm_set1_epi8('.');
  const auto load = [](const char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
  const auto mask64 = [](const __m128i (&v)[4], __m128i pattern) {
    uint64_t m = 0;
    for (int k = 0; k < 4; ++k)
      m |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v[k], pattern)))) << (16 * k);
    return m;
  };
  __m128i mismatch = _mm_setzero_si128();  // non-zero: a line end that does not pair up
  size_t i = start + 1;
  for (; i + 65 <= n; i += 64) {
    __m128i v[4], closing = _mm_setzero_si128(), unpaired = _mm_setzero_si128();
    for (int k = 0; k < 4; ++k) {
      v[k] = load(p + i + 16 * k);
      const __m128i before = load(p + i + 16 * k - 1), after = load(p + i + 16 * k + 1);
      const __m128i crBefore = _mm_cmpeq_epi8(before, cr16);
      const __m128i endBefore = _mm_or_si128(crBefore, _mm_cmpeq_epi8(before, lf16));
      const __m128i endAfter = _mm_or_si128(_mm_cmpeq_epi8(after, cr16), _mm_cmpeq_epi8(after, lf16));
      closing = _mm_or_si128(closing, _mm_and_si128(_mm_cmpeq_epi8(v[k], dot16), _mm_and_si128(endBefore, endAfter)));
      unpaired = _mm_or_si128(unpaired, _mm_xor_si128(_mm_cmpeq_epi8(v[k], lf16), crBefore));
    }
    if (_mm_movemask_epi8(closing)) {
      const uint64_t cr = mask64(v, cr16), lf = mask64(v, lf16);
      const size_t at = ClosingDot(p, i, mask64(v, dot16), cr, lf);
      if (!PairedBefore(p, i, at, cr, lf)) crLfOnly = false;
      i = at;
      break;
    }
    mismatch = _mm_or_si128(mismatch, unpaired);
  }
  if (_mm_movemask_epi8(mismatch)) crLfOnly = false;
  return i;
}
#endif

}  // namespace

bool BodyScanAvailable(TBodyScanKind kind) {
#if defined(__SSE2__)
  if (kind == TBodyScanKind::Sse2) return true;
#endif
  return kind == TBodyScanKind::Bytes;
}

TBodyScan ScanBody(std::string_view text, size_t start) {
#if defined(__SSE2__)
  return ScanBody(text, start, TBodyScanKind::Sse2);
#else
  return ScanBody(text, start, TBodyScanKind::Bytes);
#endif
}

TBodyScan ScanBody(std::string_view text, size_t start, TBodyScanKind kind) {
  const char* p = text.data();
  const size_t n = text.size();
  bool crLfOnly = true;  // no LF without CR before it, no CR without LF after it, so far
  size_t i = start;
#if defined(__SSE2__)
  if (kind == TBodyScanKind::Sse2) i = ScanSse2(p, n, start, crLfOnly);
#endif
  bool afterCr = i > start && p[i - 1] == '\r';  // the byte before i is a CR
  TBodyScan scan;
  for (; i < n; ++i) {
    const char c = p[i];
    if (c == '.' && (i == start || IsLineEnd(p[i - 1])) && (i + 1 == n || IsLineEnd(p[i + 1]))) {
      scan.End = i;
      scan.Next = i + 1;
      if (scan.Next < n && p[scan.Next] == '\r') ++scan.Next;
      if (scan.Next < n && p[scan.Next] == '\n' && (scan.Next == i + 1 || p[scan.Next - 1] == '\r')) ++scan.Next;
      scan.AllCrLf = crLfOnly && !afterCr;
      return scan;
    }
    if ((c == '\n') != afterCr) crLfOnly = false;
    afterCr = c == '\r';
  }
  scan.End = scan.Next = n;
  // The last line of the file needs no line end, but a message line does.
  scan.AllCrLf = crLfOnly && !afterCr && (n == start || p[n - 1] == '\n');
  return scan;
}
