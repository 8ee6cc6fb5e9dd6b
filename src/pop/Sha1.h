// TSecHash: SHA-1 (FIPS 180-1). The POP3 service names each message by the digest of its text, so
// an article converted again to the same text keeps its unique-id across sessions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

using TSecDigest = std::array<uint32_t, 5>;  // H0..H4

// Shows a busy cursor while a digest is computed. The Windows build installs the hourglass; the
// hooks stay empty elsewhere. `begin` returns what `end` restores.
struct TBusyCursorHooks {
  void* (*begin)() = nullptr;
  void (*end)(void* previous) = nullptr;
};
extern TBusyCursorHooks SecHashBusyCursor;

// Shows the busy cursor for its lifetime; nested scopes (and the digests inside them) leave it
// alone, so a command that computes many digests changes the cursor once, not per digest.
class TBusyCursorScope {
 public:
  TBusyCursorScope();
  ~TBusyCursorScope();
  TBusyCursorScope(const TBusyCursorScope&) = delete;
  TBusyCursorScope& operator=(const TBusyCursorScope&) = delete;

 private:
  bool outermost_;
  void* previous_ = nullptr;
};

class TSecHash {
 public:
  TSecDigest HashBuffer(const void* data, size_t length);
  TSecDigest HashString(const std::string& s) { return HashBuffer(s.data(), s.size()); }

  // The digest as 40 upper-case hexadecimal digits, eight per word.
  static std::string UpperHex(const TSecDigest& digest);

 private:
  void Reset();
  void Block(const uint8_t* block);
  void Update(const uint8_t* data, size_t length);
  TSecDigest Finish();

  uint32_t h_[5] = {};
  uint8_t pending_[64] = {};
  size_t pendingLength_ = 0;
  uint64_t totalLength_ = 0;
};
