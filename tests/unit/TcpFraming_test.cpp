/*
 * Tests the socket's text-mode line framing, its WinSock error texts and its send queue. Deliver
 * plays the socket: each segment is appended to one buffer, then lines are taken while
 * KTcpHasCompleteLine holds and KTcpTakeLine reports more line ends, so the expected lines are
 * grouped per segment. KTcpLineLength gives the length of the first complete line or 0, and the
 * complete-line test must agree with it. The queue drains through a send callback whose return
 * value means bytes taken, blocked (0) or failed (negative).
 */
#include "pop/TcpFraming.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds segments into a text-mode buffer the way the socket does: after each segment, lines are
// taken while the complete-line test holds, as one OnRcvReady per line.
std::vector<std::vector<std::string>> Deliver(const std::vector<std::string>& segments) {
  std::string buffer;
  std::vector<std::vector<std::string>> perSegment;
  for (const std::string& s : segments) {
    buffer += s;
    std::vector<std::string> lines;
    // A line end that is the buffer's last byte does not count yet, so "STAT\n" waits for the next
    // segment before it is taken.
    while (KTcpHasCompleteLine(buffer)) {
      bool more = false;
      lines.push_back(KTcpTakeLine(buffer, ktrmText, &more));
      // The take reports through more whether another line end remains; stopping when it is false
      // keeps to one line per OnRcvReady.
      if (!more) break;
    }
    perSegment.push_back(lines);
  }
  return perSegment;
}

using Lines = std::vector<std::string>;

TEST(KTcpLineFraming, SegmentsToLines) {
  struct Case {
    const char* what;
    std::vector<std::string> segments;
    std::vector<Lines> expected;
  } cases[] = {
      {"two CR LF lines in one segment", {"USER a\r\nPASS b\r\n"}, {{"USER a\r\n", "PASS b\r\n"}}},
      {"lone LF as last byte waits", {"STAT\n", "x"}, {{}, {"STAT\n"}}},
      {"CR as last byte waits for its LF", {"abc\r", "\n"}, {{}, {"abc\r\n"}}},
      {"lone CR inside ends a line", {"a\rb\r\n"}, {{"a\r", "b\r\n"}}},
      {"LF before the first CR", {"a\nb\r\n"}, {{"a\n", "b\r\n"}}},
      {"no line end at all", {"abcdef"}, {{}}},
      {"lone CR then LF-only rest", {"a\rb\nc"}, {{"a\r", "b\n"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Deliver(c.segments), c.expected) << c.what;
}

// Worked rules: "\n\r" gives 1, because an LF ends a line when another byte follows; "a\r\r\n"
// gives 2, because a CR followed by anything but LF ends its line alone; "abc\n" and "abc\r" give
// 0, because their line end is the last byte.
TEST(KTcpLineFraming, ReadLineRules) {
  struct Case {
    const char* buffer;
    size_t length;
  } cases[] = {
      {"", 0},        {"\r", 0},         {"\n", 0},           {"\r\n", 2},     {"x\r\n", 3},
      {"\n\r", 1},    {"ab\rcd", 3},     {"ab\ncd", 3},       {"a\r\r\n", 2},  {"ab\r\nc\rd", 4},
      {"a\nb\r", 2},  {"a\rb\n", 2},     {"abc\n", 0},        {"abc\r", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KTcpLineLength(c.buffer), c.length) << "buffer of " << std::string(c.buffer).size() << " bytes";
    EXPECT_EQ(KTcpHasCompleteLine(c.buffer), c.length > 0) << "complete-line test agrees";
  }
}

// After "B\r\n" the rest "C" holds no line end, so more is false; a text-mode take then returns
// nothing and leaves "C", while a binary take returns whatever is buffered.
TEST(KTcpLineFraming, TakeReportsRemainingLineEnds) {
  std::string buffer = "A\r\nB\r\nC";
  bool more = false;
  EXPECT_EQ(KTcpTakeLine(buffer, ktrmText, &more), "A\r\n");
  EXPECT_TRUE(more);
  EXPECT_EQ(KTcpTakeLine(buffer, ktrmText, &more), "B\r\n");
  EXPECT_FALSE(more);
  EXPECT_EQ(KTcpTakeLine(buffer, ktrmText, &more), "");
  EXPECT_EQ(buffer, "C");
  EXPECT_EQ(KTcpTakeLine(buffer, ktrmBinary, &more), "C");
  EXPECT_EQ(buffer, "");
}

// Known codes give their WSA name and a Japanese text; an unknown code and 0 fall back to the
// plain code number.
TEST(KTcpErrors, TableTexts) {
  EXPECT_EQ(WinSockErrorMessage(10048), "WSAEADDRINUSE アドレスがすでに使用中です");
  EXPECT_EQ(WinSockErrorMessage(10035), "WSAEWOULDBLOCK 操作がブロックされます");
  EXPECT_EQ(WinSockErrorMessage(11004), "WSANO_DATA 見つかりません");
  EXPECT_EQ(WinSockErrorMessage(12345), "エラーコード: 12345");
  EXPECT_EQ(WinSockErrorMessage(0), "エラーコード: 0");
  const TKWinSockError e = TKWinSockError::CreateFromCode(10061);
  EXPECT_EQ(e.ErrorCode, 10061);
  EXPECT_EQ(e.ErrorMessage, "WSAECONNREFUSED 接続が拒否されました");
}

TEST(KTcpSendQueue, DrainsInOrderAcrossPartialSendsAndBlocking) {
  TKSendQueue q;
  q.Push("hello ", 6);
  q.Push("world", 5);
  std::string wire;
  int calls = 0;
  // Three bytes per send, and the socket blocks on the third call.
  auto send = [&](const char* p, size_t n) -> long {
    if (++calls == 3) return 0;
    const size_t take = n < 3 ? n : 3;
    wire.append(p, take);
    return static_cast<long>(take);
  };
  EXPECT_EQ(q.Drain(send), 0);
  EXPECT_EQ(wire, "hello ");
  EXPECT_EQ(q.Pending(), 5u);
  EXPECT_EQ(q.Drain(send), 1);
  EXPECT_EQ(wire, "hello world");
  EXPECT_TRUE(q.Empty());
  q.Push("x", 1);
  // A failing send makes Drain return -1 and keeps the unsent byte queued until Clear.
  EXPECT_EQ(q.Drain([](const char*, size_t) -> long { return -1; }), -1);
  EXPECT_FALSE(q.Empty());
  q.Clear();
  EXPECT_TRUE(q.Empty());
}

}  // namespace
