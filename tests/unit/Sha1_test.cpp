/*
 * Checks the SHA-1 class TSecHash: its digests against published vectors and against lengths on
 * either side of the 64-byte block, its upper-case hex form, and its busy-cursor hooks. The hooks
 * are the global SecHashBusyCursor pair of begin and end callbacks. The tests set them before
 * hashing and clear them afterwards. A TBusyCursorScope around many digests makes the begin and
 * the end happen only once for all of them.
 */
#include "pop/Sha1.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Sha1, PublishedTestVectors) {
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {
      {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
      {std::string(1000000, 'a'), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
      {"", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
  };
  // One object serves every case, so these expectations also require each HashString to start from
  // a fresh state rather than continue the previous digest.
  TSecHash hash;
  for (const Case& c : cases)
    EXPECT_EQ(TSecHash::UpperHex(hash.HashString(c.input)), c.digest) << c.input.substr(0, 20);
}

TEST(Sha1, LengthsAroundThePaddingBoundary) {
  // 55, 56, 63, 64 and 65 bytes need one or two padding blocks; compare with digests of the
  // same texts computed by an independent implementation.
  struct Case {
    size_t length;
    const char* digest;
  } cases[] = {
      {55, "C1C8BBDC22796E28C0E15163D20899B65621D65A"},
      {56, "C2DB330F6083854C99D4B5BFB6E8F29F201BE699"},
      {63, "03F09F5B158A7A8CDAD920BDDC29B81C18A551F5"},
      {64, "0098BA824B5C16427BD7A1122A5A442A25EC644D"},
      {65, "11655326C708D70319BE2610E8A57D9A5B959D3B"},
  };
  TSecHash hash;
  for (const Case& c : cases)
    EXPECT_EQ(TSecHash::UpperHex(hash.HashString(std::string(c.length, 'a'))), c.digest) << c.length;
}

TEST(Sha1, HexKeepsLeadingZerosOfEveryWord) {
  // Each 32-bit word becomes exactly eight hex digits: 0xABC is printed "00000ABC" and 0 is
  // "00000000", so five words always give 40 characters.
  EXPECT_EQ(TSecHash::UpperHex({0x0, 0xABC, 0xFFFFFFFF, 0x1, 0x10000000}),
            "0000000000000ABCFFFFFFFF0000000110000000");
}

int g_begins = 0;
void* g_restored = nullptr;
// Returns a fixed non-null token in place of the previous cursor, so the test can check that
// exactly this value is handed back to EndBusy.
void* BeginBusy() {
  ++g_begins;
  return reinterpret_cast<void*>(0x1234);
}
void EndBusy(void* previous) { g_restored = previous; }

TEST(Sha1, BusyCursorShownAndPreviousRestored) {
  SecHashBusyCursor = {BeginBusy, EndBusy};
  g_begins = 0;
  g_restored = nullptr;
  TSecHash hash;
  hash.HashString("abc");
  // The hooks are global; clearing them lets later tests hash without the counting callbacks.
  SecHashBusyCursor = {};
  EXPECT_EQ(g_begins, 1);
  EXPECT_EQ(g_restored, reinterpret_cast<void*>(0x1234));
}

TEST(Sha1, ManyDigestsInOneScopeChangeTheCursorOnce) {
  SecHashBusyCursor = {BeginBusy, EndBusy};
  g_begins = 0;
  g_restored = nullptr;
  {
    // While the scope lives, no single digest restores the cursor; only the scope's end calls
    // EndBusy once.
    TBusyCursorScope busy;
    TSecHash hash;
    for (int i = 0; i < 10; ++i) hash.HashString(std::to_string(i));
    EXPECT_EQ(g_restored, nullptr);
  }
  SecHashBusyCursor = {};
  EXPECT_EQ(g_begins, 1);
  EXPECT_EQ(g_restored, reinterpret_cast<void*>(0x1234));
}

}  // namespace
