/*
 * Computes SHA-1 digests of a whole buffer in one call. HashBuffer resets the five chaining words
 * and passes the bytes to Update. Update holds a partial 64-byte block in pending_ and compresses
 * each full block with Block. Finish then appends the padding and the bit length. A thread-local
 * depth counter lets the busy-cursor hooks fire only for a thread's outermost TBusyCursorScope.
 * UpperHex formats the finished digest.
 */
#include "pop/Sha1.h"

#include <algorithm>
#include <cstring>

TBusyCursorHooks SecHashBusyCursor;

namespace {

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

thread_local int g_busyDepth = 0;

}  // namespace

// The post-increment compares the old depth, so only the first scope on a thread, where the depth
// was 0, is outermost and calls begin.
TBusyCursorScope::TBusyCursorScope() : outermost_(g_busyDepth++ == 0) {
  if (outermost_ && SecHashBusyCursor.begin) previous_ = SecHashBusyCursor.begin();
}

// Restores the cursor however the work inside ends.
TBusyCursorScope::~TBusyCursorScope() {
  // The depth drops in every scope, but only the outermost one calls end, handing back what begin
  // returned.
  --g_busyDepth;
  if (outermost_ && SecHashBusyCursor.end) SecHashBusyCursor.end(previous_);
}

void TSecHash::Reset() {
  // These are the standard SHA-1 initial chaining values; the lengths are cleared so one object
  // can hash again.
  h_[0] = 0x67452301u;
  h_[1] = 0xEFCDAB89u;
  h_[2] = 0x98BADCFEu;
  h_[3] = 0x10325476u;
  h_[4] = 0xC3D2E1F0u;
  pendingLength_ = 0;
  totalLength_ = 0;
}

void TSecHash::Block(const uint8_t* p) {
  uint32_t w[80];
  for (int t = 0; t < 16; ++t)
    w[t] = (uint32_t(p[4 * t]) << 24) | (uint32_t(p[4 * t + 1]) << 16) | (uint32_t(p[4 * t + 2]) << 8) |
           uint32_t(p[4 * t + 3]);
  // Expands the 16 big-endian input words into the 80-word schedule, each later word being a
  // one-bit rotation of four earlier ones.
  for (int t = 16; t < 80; ++t) w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
  uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
  for (int t = 0; t < 80; ++t) {
    uint32_t f, k;
    if (t < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999u;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1u;
    } else if (t < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDCu;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6u;
    }
    const uint32_t temp = Rotl(a, 5) + f + e + w[t] + k;
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = temp;
  }
  h_[0] += a;
  h_[1] += b;
  h_[2] += c;
  h_[3] += d;
  h_[4] += e;
}

void TSecHash::Update(const uint8_t* data, size_t length) {
  totalLength_ += length;
  // A partial block left by an earlier call is filled first, so bytes reach Block in input order.
  if (pendingLength_) {
    const size_t take = std::min(length, sizeof pending_ - pendingLength_);
    std::memcpy(pending_ + pendingLength_, data, take);
    pendingLength_ += take;
    data += take;
    length -= take;
    // The block is still incomplete, so the bytes wait; totalLength_ already counts them for the
    // final length.
    if (pendingLength_ < sizeof pending_) return;
    Block(pending_);
    pendingLength_ = 0;
  }
  while (length >= 64) {
    Block(data);
    data += 64;
    length -= 64;
  }
  if (length) {
    std::memcpy(pending_, data, length);
    pendingLength_ = length;
  }
}

TSecDigest TSecHash::Finish() {
  const uint64_t bits = totalLength_ * 8;
  uint8_t pad[72] = {0x80};
  // The padding brings the pending bytes to 56 before the 8 length bytes. With 10 pending, 46
  // bytes are added and 56 + 8 = 64 is one block. With 60 pending, 60 bytes make 120, and the
  // length spills into a second block.
  const size_t padLength = (pendingLength_ < 56 ? 56 : 120) - pendingLength_;
  uint8_t lengthBytes[8];
  // Writes the bit count big-endian, most significant byte first.
  for (int i = 0; i < 8; ++i) lengthBytes[i] = uint8_t(bits >> (56 - 8 * i));
  Update(pad, padLength);
  Update(lengthBytes, 8);
  return {h_[0], h_[1], h_[2], h_[3], h_[4]};
}

TSecDigest TSecHash::HashBuffer(const void* data, size_t length) {
  TBusyCursorScope cursor;
  Reset();
  // A null or empty buffer skips Update, so the digest covers the padding alone.
  if (data && length) Update(static_cast<const uint8_t*>(data), length);
  return Finish();
}

std::string TSecHash::UpperHex(const TSecDigest& digest) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out(40, '0');
  for (int w = 0; w < 5; ++w)
    for (int i = 0; i < 8; ++i) out[w * 8 + i] = kDigits[(digest[w] >> (28 - 4 * i)) & 0xF];
  return out;
}
