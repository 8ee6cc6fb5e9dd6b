#include "retrieval/BodyScan.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__)
#define QARN_SCAN_AVX2 1
#include <immintrin.h>
#endif
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define QARN_SCAN_WORDS 1
#endif

namespace {

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// Each way of scanning below looks at blocks of bytes from `start` and returns where the
// byte-by-byte scan takes over: the closing dot, or a position near the end of the text. It
// clears `crLfOnly` when a line end before that position does not pair up (an LF without a CR
// before it, or a CR without an LF after it).

#if defined(QARN_SCAN_WORDS)
// Eight bytes at a time; the high bit of byte k of a mask stands for byte k of the word.
size_t ScanWords(const char* p, size_t n, size_t start, bool& crLfOnly) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL, kHighs = 0x8080808080808080ULL;
  constexpr uint64_t kCr = 0x0D0D0D0D0D0D0D0DULL, kLf = 0x0A0A0A0A0A0A0A0AULL, kDot = 0x2E2E2E2E2E2E2E2EULL;
  const auto equalBytes = [](uint64_t w, uint64_t pattern) {
    const uint64_t t = w ^ pattern;
    return ~(((t & kLow7) + kLow7) | t) & kHighs;
  };
  uint64_t crBefore = 0;
  uint64_t lineEndBefore = 0x80;  // the body starts at a line start
  size_t i = start;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    const uint64_t cr = equalBytes(w, kCr), lf = equalBytes(w, kLf), dot = equalBytes(w, kDot);
    const uint64_t ends = cr | lf;
    const uint64_t endAfter = (i + 8 == n || IsLineEnd(p[i + 8])) ? 0x80ULL << 56 : 0;
    if (dot & ((ends << 8) | lineEndBefore) & ((ends >> 8) | endAfter)) break;
    if (((cr << 8) | crBefore) != lf) crLfOnly = false;
    crBefore = cr >> 56;
    lineEndBefore = ends >> 56;
  }
  return i;
}
#endif

#if defined(__SSE2__)
// The register scans look at 64 bytes at a time from the second byte of the body on, so that
// every byte can be compared with the bytes on either side: a dot between two line ends is the
// closing line, and a byte is an LF exactly when the one before it is a CR. The first block
// start with fewer than 65 bytes left goes to the byte-by-byte scan.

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

#if defined(QARN_SCAN_AVX2)
__attribute__((target("avx2"))) __m256i Load32(const char* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

__attribute__((target("avx2"))) uint64_t Mask64(__m256i v0, __m256i v1, __m256i pattern) {
  return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v0, pattern)))) |
         static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v1, pattern)))) << 32;
}

// The same as ScanSse2 with 32-byte registers.
__attribute__((target("avx2"))) size_t ScanAvx2(const char* p, size_t n, size_t start, bool& crLfOnly) {
  if (!StartBlocks(p, n, start, crLfOnly)) return start;
  const __m256i cr32 = _mm256_set1_epi8('\r'), lf32 = _mm256_set1_epi8('\n'), dot32 = _mm256_set1_epi8('.');
  __m256i mismatch = _mm256_setzero_si256();
  size_t i = start + 1;
  for (; i + 65 <= n; i += 64) {
    __m256i v[2], closing = _mm256_setzero_si256(), unpaired = _mm256_setzero_si256();
    for (int k = 0; k < 2; ++k) {
      v[k] = Load32(p + i + 32 * k);
      const __m256i before = Load32(p + i + 32 * k - 1), after = Load32(p + i + 32 * k + 1);
      const __m256i crBefore = _mm256_cmpeq_epi8(before, cr32);
      const __m256i endBefore = _mm256_or_si256(crBefore, _mm256_cmpeq_epi8(before, lf32));
      const __m256i endAfter = _mm256_or_si256(_mm256_cmpeq_epi8(after, cr32), _mm256_cmpeq_epi8(after, lf32));
      closing = _mm256_or_si256(
          closing, _mm256_and_si256(_mm256_cmpeq_epi8(v[k], dot32), _mm256_and_si256(endBefore, endAfter)));
      unpaired = _mm256_or_si256(unpaired, _mm256_xor_si256(_mm256_cmpeq_epi8(v[k], lf32), crBefore));
    }
    if (!_mm256_testz_si256(closing, closing)) {
      const uint64_t cr = Mask64(v[0], v[1], cr32), lf = Mask64(v[0], v[1], lf32);
      const size_t at = ClosingDot(p, i, Mask64(v[0], v[1], dot32), cr, lf);
      if (!PairedBefore(p, i, at, cr, lf)) crLfOnly = false;
      i = at;
      break;
    }
    mismatch = _mm256_or_si256(mismatch, unpaired);
  }
  if (!_mm256_testz_si256(mismatch, mismatch)) crLfOnly = false;
  return i;
}

// The same with 64-byte registers and mask registers.
__attribute__((target("avx512f,avx512bw"))) size_t ScanAvx512(const char* p, size_t n, size_t start, bool& crLfOnly) {
  if (!StartBlocks(p, n, start, crLfOnly)) return start;
  const __m512i cr64 = _mm512_set1_epi8('\r'), lf64 = _mm512_set1_epi8('\n'), dot64 = _mm512_set1_epi8('.');
  uint64_t mismatch = 0;
  size_t i = start + 1;
  for (; i + 65 <= n; i += 64) {
    const __m512i v = _mm512_loadu_si512(p + i);
    const __m512i before = _mm512_loadu_si512(p + i - 1), after = _mm512_loadu_si512(p + i + 1);
    const uint64_t crBefore = _mm512_cmpeq_epi8_mask(before, cr64);
    const uint64_t lf = _mm512_cmpeq_epi8_mask(v, lf64);
    const uint64_t closing = _mm512_cmpeq_epi8_mask(v, dot64) & (crBefore | _mm512_cmpeq_epi8_mask(before, lf64)) &
                             (_mm512_cmpeq_epi8_mask(after, cr64) | _mm512_cmpeq_epi8_mask(after, lf64));
    if (closing) {
      const size_t at = i + static_cast<size_t>(__builtin_ctzll(closing));
      if (!PairedBefore(p, i, at, _mm512_cmpeq_epi8_mask(v, cr64), lf)) crLfOnly = false;
      i = at;
      break;
    }
    mismatch |= lf ^ crBefore;
  }
  if (mismatch) crLfOnly = false;
  return i;
}

bool HasAvx512() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0;
  }();
  return has;
}

bool HasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}
#endif

TBodyScanKind BestKind() {
#if defined(QARN_SCAN_AVX2)
  if (HasAvx512()) return TBodyScanKind::Avx512;
  if (HasAvx2()) return TBodyScanKind::Avx2;
#endif
#if defined(__SSE2__)
  return TBodyScanKind::Sse2;
#elif defined(QARN_SCAN_WORDS)
  return TBodyScanKind::Words;
#else
  return TBodyScanKind::Bytes;
#endif
}

}  // namespace

bool BodyScanAvailable(TBodyScanKind kind) {
  switch (kind) {
    case TBodyScanKind::Bytes: return true;
#if defined(QARN_SCAN_WORDS)
    case TBodyScanKind::Words: return true;
#endif
#if defined(__SSE2__)
    case TBodyScanKind::Sse2: return true;
#endif
#if defined(QARN_SCAN_AVX2)
    case TBodyScanKind::Avx2: return HasAvx2();
    case TBodyScanKind::Avx512: return HasAvx512();
#endif
    default: return false;
  }
}

TBodyScan ScanBody(std::string_view text, size_t start) {
  static const TBodyScanKind best = BestKind();
  return ScanBody(text, start, best);
}

TBodyScan ScanBody(std::string_view text, size_t start, TBodyScanKind kind) {
  const char* p = text.data();
  const size_t n = text.size();
  bool crLfOnly = true;  // no LF without CR before it, no CR without LF after it, so far
  size_t i = start;
  switch (kind) {
#if defined(QARN_SCAN_WORDS)
    case TBodyScanKind::Words: i = ScanWords(p, n, start, crLfOnly); break;
#endif
#if defined(__SSE2__)
    case TBodyScanKind::Sse2: i = ScanSse2(p, n, start, crLfOnly); break;
#endif
#if defined(QARN_SCAN_AVX2)
    case TBodyScanKind::Avx2: i = HasAvx2() ? ScanAvx2(p, n, start, crLfOnly) : start; break;
    case TBodyScanKind::Avx512: i = HasAvx512() ? ScanAvx512(p, n, start, crLfOnly) : start; break;
#endif
    default: break;
  }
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
