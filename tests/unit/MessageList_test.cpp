/*
 * Tests TMessageList, which keeps messages in one growing text buffer: a message is either added
 * whole with Add or appended to Text() and then closed with CloseMessage at the offset where it
 * began. The tests check that message bounds survive the buffer moving, and cover Reverse,
 * iteration as string_view, and an empty or listed list.
 */
#include "common/MessageList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

TEST(MessageList, MessagesWrittenInPlaceKeepTheirBoundsWhileTheBufferGrows) {
  TMessageList list;
  Strings expected;
  // Far more than the buffer first holds, so it moves several times while messages are added;
  // empty messages and messages with NUL bytes among them.
  for (int i = 0; i < 2000; ++i) {
    // Every seventh message is empty and every eleventh ends with NUL, CR and LF, so bounds cannot
    // depend on terminators.
    std::string m = i % 7 == 0 ? std::string() : "message " + std::to_string(i) + std::string(i % 50, 'x');
    if (i % 11 == 0) m += std::string("\0\r\n", 3);
    if (i % 2 == 0) {
      list.Add(m);
    } else {
      // The start offset is taken before the append; CloseMessage then ends the message at the
      // current end of the text.
      const size_t start = list.Text().size();
      list.Text() += m;
      list.CloseMessage(start);
    }
    expected.push_back(m);
  }
  ASSERT_EQ(list.size(), expected.size());
  EXPECT_EQ(list.ToStrings(), expected);
  EXPECT_EQ(list.back(), expected.back());

  list.Reverse();
  Strings reversed(expected.rbegin(), expected.rend());
  EXPECT_EQ(list.ToStrings(), reversed);
  size_t i = 0;
  for (std::string_view m : list) EXPECT_EQ(m, reversed[i++]);
  EXPECT_EQ(i, reversed.size());
}

TEST(MessageList, EmptyAndListed) {
  const TMessageList none;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.begin(), none.end());
  EXPECT_TRUE(none.ToStrings().empty());

  const TMessageList two{"one", ""};
  EXPECT_FALSE(two.empty());
  EXPECT_EQ(two.ToStrings(), (Strings{"one", ""}));
}

}  // namespace
