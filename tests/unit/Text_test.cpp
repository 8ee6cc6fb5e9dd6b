#include "common/Text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

Lines Split(const std::string& text, TLineEnds ends) {
  Lines out;
  for (std::string_view line : SplitLines(text, ends)) out.emplace_back(line);
  return out;
}

// The two rules side by side: what a mail text and what a text file of any origin make of the
// same bytes.
TEST(SplitLines, MailRuleAndAnyEndRule) {
  const struct {
    const char* text;
    Lines lf;
    Lines any;
  } cases[] = {
      {"", {}, {}},
      {"a", {"a"}, {"a"}},
      {"a\r\nb\r\n", {"a", "b"}, {"a", "b"}},
      {"a\nb", {"a", "b"}, {"a", "b"}},
      {"a\rb\r\n", {"a\rb"}, {"a", "b"}},       // a lone CR ends a line only in a text file
      {"a\r", {"a"}, {"a"}},                     // a CR at the very end belongs to the end
      {"a\r\r\nb", {"a\r", "b"}, {"a", "", "b"}},
      {"\n\n", {"", ""}, {"", ""}},
      {"a\n\rb", {"a", "\rb"}, {"a", "", "b"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Split(c.text, TLineEnds::Lf), c.lf) << c.text;
    EXPECT_EQ(Split(c.text, TLineEnds::Any), c.any) << c.text;
  }
}

TEST(NextLine, MovesPastTheEndSoTheRestCanBeTakenWhole) {
  const std::string message = "Subject: s\r\n\r\nbody\r\n";
  size_t pos = 0;
  EXPECT_EQ(NextLine(message, pos, TLineEnds::Lf), "Subject: s");
  EXPECT_EQ(NextLine(message, pos, TLineEnds::Lf), "");
  EXPECT_EQ(message.substr(pos), "body\r\n");
}

TEST(Trims, EachTrimsWhatItsNameSays) {
  EXPECT_EQ(TrimSpacesAndTabs(" \t a b \t "), "a b");
  EXPECT_EQ(TrimSpacesAndTabs("\x01[S]\x02"), "\x01[S]\x02");  // other control bytes are text
  EXPECT_EQ(TrimBlanksAndControls("\x01 \r\n 12 \x1f"), "12");
  EXPECT_EQ(TrimBlanksAndControls("  "), "");
  EXPECT_EQ(TrimSpacesAndTabs(" 表 "), "表");  // a trail byte is never taken for a blank
}

TEST(SplitNameValue, SplitsAtTheFirstEqualsSignWithoutTrimming) {
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(SplitNameValue("a=b=c"), (P{"a", "b=c"}));
  EXPECT_EQ(SplitNameValue("name"), (P{"name", ""}));
  EXPECT_EQ(SplitNameValue(" a = b "), (P{" a ", " b "}));
  EXPECT_EQ(SplitNameValue("=v"), (P{"", "v"}));
  EXPECT_EQ(SplitNameValue("キー=値"), (P{"キー", "値"}));
  EXPECT_EQ(JoinLines({"a", "b"}), "a\r\nb\r\n");
}

}  // namespace
