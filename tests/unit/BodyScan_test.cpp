#include "retrieval/BodyScan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// What a body scan must find, by the plain rule: the first line "." alone from `start` on,
// and whether every line before it ends in CR LF (a last line without an end does not).
TBodyScan Expected(const std::string& text, size_t start) {
  TBodyScan scan;
  bool crLf = true;
  size_t i = start;
  while (i < text.size()) {
    size_t end = i;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    size_t next = end;
    bool lineCrLf = false;
    if (end < text.size()) {
      lineCrLf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
      next += lineCrLf ? 2 : 1;
    }
    if (text.compare(i, end - i, ".") == 0) {
      scan.End = i;
      scan.Next = next;
      scan.AllCrLf = crLf;
      return scan;
    }
    crLf = crLf && lineCrLf;
    i = next;
  }
  scan.End = scan.Next = text.size();
  scan.AllCrLf = crLf;
  return scan;
}

// Every way of scanning, on bodies of many lengths (across several 64-byte blocks) with line
// ends, dots and double-byte characters in every position, the closing dot near and far.
TEST(BodyScan, EveryWayFindsTheClosingLineAndTheLineEnds) {
  const TBodyScanKind kinds[] = {TBodyScanKind::Bytes, TBodyScanKind::Sse2};
  const char* const pieces[] = {"a", "b", ".", "..", "\r\n", "\r\n", "\r\n", "\r\n.", ".\r\n", "\x83\x5C", " ",
                                "http://bbs.example.jp/", "\x8A\x47\x8E\xA6\x94\xC2", "\r", "\n"};
  const size_t allPieces = sizeof pieces / sizeof pieces[0];
  uint32_t seed = 2024;
  const auto next = [&seed]() { return (seed = seed * 1103515245u + 12345u) >> 16; };
  int checked = 0;
  for (int round = 0; round < 6000; ++round) {
    // A lone CR or LF in one body out of four; the rest are CR LF text as scripts write it.
    const size_t choices = round % 4 == 0 ? allPieces : allPieces - 2;
    const std::string head = round % 5 == 0 ? "M\n" : "M\r\n";
    std::string text = head;
    const size_t length = next() % 400;
    while (text.size() < head.size() + length) text += pieces[next() % choices];
    if (round % 3 == 0) text += "\r\n.\r\n";
    if (round % 6 == 0) text += "T next article\r\n";
    const size_t start = head.size();
    const TBodyScan want = Expected(text, start);
    for (TBodyScanKind kind : kinds) {
      if (!BodyScanAvailable(kind)) continue;
      const TBodyScan got = ScanBody(text, start, kind);
      ASSERT_EQ(got.End, want.End) << "kind " << static_cast<int>(kind) << ", round " << round;
      ASSERT_EQ(got.Next, want.Next) << "kind " << static_cast<int>(kind) << ", round " << round;
      ASSERT_EQ(got.AllCrLf, want.AllCrLf) << "kind " << static_cast<int>(kind) << ", round " << round;
      ++checked;
    }
  }
  EXPECT_GT(checked, 6000);  // at least one way besides byte by byte
  const TBodyScan best = ScanBody("M\r\nline\r\n.\r\n", 3);
  EXPECT_EQ(best.End, 9u);
  EXPECT_TRUE(best.AllCrLf);
}

TEST(BodyScan, EdgesOfTheText) {
  struct Case {
    std::string text;
    size_t end, next;
    bool crLf;
  } cases[] = {
      {"", 0, 0, true},
      {".", 0, 1, true},
      {".\r\nrest", 0, 3, true},
      {".\n\nrest", 0, 2, true},
      {".\r\rrest", 0, 2, true},
      {"a\r\n.", 3, 4, true},
      {"a\r\n", 3, 3, true},
      {"a", 1, 1, false},        // a last line without an end
      {"a\r", 2, 2, false},      // CR at the very end
      {"a\n.\r\n", 2, 5, false},
      {".a\r\n..\r\n. \r\n", 12, 12, true},  // dots that are text
  };
  for (const Case& c : cases)
    for (TBodyScanKind kind : {TBodyScanKind::Bytes, TBodyScanKind::Sse2}) {
      if (!BodyScanAvailable(kind)) continue;
      const TBodyScan got = ScanBody(c.text, 0, kind);
      EXPECT_EQ(got.End, c.end) << c.text;
      EXPECT_EQ(got.Next, c.next) << c.text;
      EXPECT_EQ(got.AllCrLf, c.crLf) << c.text;
    }
}

}  // namespace
