/*
 * Tests how a script's dialog block is read and how each of its entries is parsed.
 * DialogBlockLines takes the comment lines between the first "#[DIALOG]" and "#[/DIALOG]" markers.
 * It splits them on a literal backslash-n, which the trail byte of a double-byte character never
 * starts. ReadDialogBlock does the same for a file on disk. ParseItemDescription splits an entry
 * into kind, key, choice value and text, and IsItemKey recognises the "L" item keys.
 */
#include "dialogs/DialogDescription.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

using Lines = std::vector<std::string>;

TEST(ReadDialogBlock, BlockLinesOfAScript) {
  struct Case {
    const char* what;
    std::string script;
    // Expected pieces in order; an empty list means the script has no block that counts, as when a
    // marker is malformed or missing.
    Lines lines;
  } cases[] = {
      {"two entries on one line",
       "#!perl\n#[DIALOG]\n#L001=C,chk,Check\\nL002=TS,name,Name\n#[/DIALOG]\nprint 1;\n",
       {"L001=C,chk,Check", "L002=TS,name,Name"}},
      {"markers ignore letter case", "#[dialog]\n#URL=1\n#[/Dialog]\n", {"URL=1"}},
      {"a marker with a blank after it is no marker", "#[DIALOG] \n#URL=1\n#[/DIALOG]\n", {}},
      {"an indented marker is no marker", "  #[DIALOG]\n#URL=1\n#[/DIALOG]\n", {}},
      {"lines are trimmed, then lose their first character", "#[DIALOG]\n \t#_URL=アドレス  \n;HP=1\n#[/DIALOG]\n",
       {"_URL=アドレス", "HP=1"}},
      {"a blank after the comment sign stays", "#[DIALOG]\n# URL=1\n#[/DIALOG]\n", {" URL=1"}},
      {"empty pieces are kept", "#[DIALOG]\n#a\\n\\nb\\n\n#\n#[/DIALOG]\n", {"a", "", "b", "", ""}},
      {"CR LF and CR line ends", "#[DIALOG]\r\n#URL=1\r#USER=1\r\n#[/DIALOG]\r\n", {"URL=1", "USER=1"}},
      {"only the first block counts", "#[DIALOG]\n#A=1\n#[/DIALOG]\n#[DIALOG]\n#B=1\n#[/DIALOG]\n", {"A=1"}},
      {"closing marker before the opening one", "#[/DIALOG]\n#A=1\n#[DIALOG]\n#B=1\n#[/DIALOG]\n", {}},
      {"no closing marker", "#[DIALOG]\n#A=1\n", {}},
      {"no markers", "#A=1\n", {}},
      {"empty block", "#[DIALOG]\n#[/DIALOG]\n", {}},
      // "ソ" is 0x83 0x5C: its second byte is a backslash, and "ソn" is no separator.
      {"a double-byte character ending in a backslash", "#[DIALOG]\n#L001=,,ソnet\\nL002=,,表n\n#[/DIALOG]\n",
       {"L001=,,ソnet", "L002=,,表n"}},
  };
  for (const Case& c : cases) EXPECT_EQ(DialogBlockLines(c.script), c.lines) << c.what;
}

TEST(ReadDialogBlock, FromAFile) {
  const std::string dir = testsupport::MakeScratchDir("dialog-block");
  // CR LF line ends and a literal backslash-n joining two entries on one comment line; the
  // double-byte text must come back unchanged.
  testsupport::WriteFile(dir + "cm_x.pl", "#[DIALOG]\r\n#URL=1\\n_URL=掲示板のURL\r\n#[/DIALOG]\r\n");
  EXPECT_EQ(ReadDialogBlock(dir + "cm_x.pl"), (Lines{"URL=1", "_URL=掲示板のURL"}));
  // A file that cannot be read yields no lines, just as a script without a block does.
  EXPECT_EQ(ReadDialogBlock(dir + "missing.pl"), Lines{});
}

TEST(ItemDescription, Grammar) {
  struct Case {
    const char* line;
    TItemDescription d;  // kind, key, choice value, text
  } cases[] = {
      {"C,chk,Check it", {"C", "chk", "", "Check it"}},
      {"R,mode=2,Second", {"R", "mode", "2", "Second"}},
      {"R,mode=,None", {"R", "mode", "", "None"}},
      {"R,mode=a=b,Odd", {"R", "mode", "a=b", "Odd"}},
      {"TS,name,Hello, world, again", {"TS", "name", "", "Hello, world, again"}},
      {"TD,count,10", {"TD", "count", "", "10"}},
      {"a line without comma", {"", "", "", "a line without comma"}},
      {"C,only one comma", {"C", "", "", "only one comma"}},
      {",key,text", {"", "key", "", "text"}},
      {"C,,no key", {"C", "", "", "no key"}},
      {"", {"", "", "", ""}},
  };
  for (const Case& c : cases) {
    const TItemDescription d = ParseItemDescription(c.line);
    // Each field is compared on its own so that a failure names the field that differs.
    EXPECT_EQ(d.Kind, c.d.Kind) << c.line;
    EXPECT_EQ(d.Key, c.d.Key) << c.line;
    EXPECT_EQ(d.ChoiceValue, c.d.ChoiceValue) << c.line;
    EXPECT_EQ(d.Text, c.d.Text) << c.line;
  }
}

TEST(ItemDescription, ItemKeys) {
  // A key is an upper-case "L" followed by exactly three digits. So "L000" counts, while lower
  // case, two or four digits, letters and a leading blank are all rejected.
  for (const char* key : {"L001", "L000", "L999"}) EXPECT_TRUE(IsItemKey(key)) << key;
  for (const char* key : {"L01", "L01a", "l001", "L0001", "LA01", "URL", "", " L001"}) EXPECT_FALSE(IsItemKey(key)) << key;
}

}  // namespace
