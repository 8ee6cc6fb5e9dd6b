/*
 * Tests TBBS, which keeps a folder's settings in zodo_BBS.ini inside that folder. Values set
 * through its item indices are written by the destructor or by Flush, and a second TBBS on the
 * same folder reads them back. String and boolean items go to BASIC, with booleans stored as 0 or
 * 1, and EdMaxMode goes to Qarn. The tests also show that reading alone writes nothing, that keys
 * and sections TBBS does not set survive a rewrite, and that a failed write is swallowed in the
 * destructor but thrown by Flush. The last test shows ClearBindingUnfinished removing only its
 * mark.
 */
#include "config/BbsSettings.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "config/IniDocument.h"
#include "platform/Platform.h"

namespace {

TEST(TBBS, ItemTableKeysAndDefaults) {
  const std::string dir = testsupport::MakeScratchDir("tbbs-items");
  {
    TBBS bbs(dir);
    EXPECT_TRUE(bbs.IsNew);
    EXPECT_EQ(bbs.Folder, dir);
    // The loop below pairs keys[i] with item index i, so these eleven names must follow the string
    // items from 0 through sPROXY in order.
    const char* keys[] = {"URL", "UPURL", "HP", "KEY", "PARAM1", "PARAM2", "USER", "PASS", "LIB", "CHARSET", "PROXY"};
    for (int i = 0; i <= TBBS::sPROXY; ++i) bbs.SetString(i, std::string("v-") + keys[i]);
    bbs.SetInteger(TBBS::iEdMaxMode, 2);
    bbs.SetBool(TBBS::bBBSFOLDER, false);
  }
  TIniDocument ini(dir + "zodo_BBS.ini");
  const char* keys[] = {"URL", "UPURL", "HP", "KEY", "PARAM1", "PARAM2", "USER", "PASS", "LIB", "CHARSET", "PROXY"};
  for (const char* key : keys) EXPECT_EQ(ini.ReadString("BASIC", key, "?"), std::string("v-") + key) << key;
  EXPECT_EQ(ini.ReadString("Qarn", "EdMaxMode", "?"), "2");
  // EdMaxMode is written only under Qarn, not under BASIC.
  EXPECT_FALSE(ini.ValueExists("BASIC", "EdMaxMode"));
  EXPECT_EQ(ini.ReadString("BASIC", "BBSFOLDER", "?"), "0");

  // A second object on the same folder finds the file, so IsNew is false and each value comes back
  // as the type it was set with.
  TBBS again(dir);
  EXPECT_FALSE(again.IsNew);
  EXPECT_EQ(again.GetString(TBBS::sLIB), "v-LIB");
  EXPECT_EQ(again.GetInteger(TBBS::iEdMaxMode), 2);
  EXPECT_FALSE(again.GetBool(TBBS::bBBSFOLDER));
}

// What a new folder's file holds after the dialog stored no script and only one basic value.
TEST(TBBS, NewFileHoldsMaterialisedDefaultsButNoQarnSection) {
  const std::string dir = testsupport::MakeScratchDir("tbbs-new");
  {
    TBBS bbs(dir, true);
    EXPECT_TRUE(bbs.IsNew);
    bbs.SetString(TBBS::sURL, "http://bbs.example.jp/");
    bbs.SetString(TBBS::sHP, "");
    bbs.SetString(TBBS::sLIB, "");
    EXPECT_EQ(bbs.GetString(TBBS::sCHARSET), "S-JIS");
    EXPECT_TRUE(bbs.GetBool(TBBS::bBBSFOLDER));
    EXPECT_EQ(bbs.GetInteger(TBBS::iEdMaxMode), 0);
  }
  TIniDocument ini(dir + "zodo_BBS.ini");
  // Of the items set to empty, HP is not written and LIB is. CHARSET and BBSFOLDER were never set,
  // yet they appear with their defaults, in this order.
  EXPECT_EQ(ini.ReadSection("BASIC"), (std::vector<std::string>{"URL", "LIB", "CHARSET", "BBSFOLDER"}));
  EXPECT_EQ(ini.ReadString("BASIC", "LIB", "?"), "");
  EXPECT_EQ(ini.ReadString("BASIC", "CHARSET", "?"), "S-JIS");
  EXPECT_EQ(ini.ReadString("BASIC", "BBSFOLDER", "?"), "1");
  // No Qarn item was set, so the section must not exist at all.
  EXPECT_FALSE(ini.SectionExists("Qarn"));
}

TEST(TBBS, ReadingOnlyEmptyDefaultsLeavesNoFile) {
  const std::string dir = testsupport::MakeScratchDir("tbbs-noread");
  {
    TBBS bbs(dir);
    EXPECT_EQ(bbs.GetString(TBBS::sURL), "");
    EXPECT_EQ(bbs.GetInteger(TBBS::iEdMaxMode), 0);
    EXPECT_EQ(bbs.ReadRaw("CMT_headders", "P"), "");
  }
  // Reads alone, including a ReadRaw of a missing key, must not create the file.
  EXPECT_FALSE(platform::FileExists(dir + "zodo_BBS.ini"));
}

TEST(TBBS, KeepsSectionsItDoesNotKnowAndRewritesWhole) {
  const std::string dir = testsupport::MakeScratchDir("tbbs-sections");
  // Cruise, MyKey, DIALOG and CMT_headders are not items TBBS sets, and all of them must survive
  // the rewrite.
  testsupport::WriteFile(dir + "zodo_BBS.ini",
                         "[BASIC]\r\nLIB=test\r\nCruise=0\r\nMyKey=1\r\n[DIALOG]\r\nL001=x\r\n[CMT_headders]\r\nP=old\r\n");
  {
    TBBS bbs(dir);
    EXPECT_FALSE(bbs.IsNew);
    bbs.SetString(TBBS::sPROXY, "proxy:8080");
    bbs.WriteRaw(TBBS::kHeadersSection, "P", "new");
  }
  TIniDocument ini(dir + "zodo_BBS.ini");
  EXPECT_EQ(ini.ReadString("BASIC", "Cruise", "?"), "0");
  EXPECT_EQ(ini.ReadString("BASIC", "MyKey", "?"), "1");
  EXPECT_EQ(ini.ReadString("BASIC", "PROXY", "?"), "proxy:8080");
  EXPECT_EQ(ini.ReadString("DIALOG", "L001", "?"), "x");
  EXPECT_EQ(ini.ReadString("CMT_headders", "P", "?"), "new");
  // No zodo_BBS.ini.tmp~ may be left beside the settings file after the destructor has written.
  EXPECT_FALSE(platform::FileExists(dir + "zodo_BBS.ini.tmp~"));
}

TEST(TBBS, UnreadableFileThrowsAndUnwritableFileNeverLeavesTheDestructor) {
  const std::string dir = testsupport::MakeScratchDir("tbbs-errors");
  testsupport::MakeDir(dir + "held");
  testsupport::MakeDir(dir + "held\\zodo_BBS.ini");  // a directory in the file's place
  // The constructor throws FileError when the path cannot be read as a file.
  EXPECT_THROW(TBBS(dir + "held\\"), platform::FileError);

  // The folder vanished: the write at destruction fails and is only reported.
  EXPECT_NO_THROW({
    TBBS bbs(dir + "gone\\");
    bbs.SetString(TBBS::sURL, "http://x/");
  });
  // The same failed write, done through Flush, throws instead, and Modified still reports the
  // unsaved change.
  TBBS bbs(dir + "gone\\");
  bbs.SetString(TBBS::sURL, "http://x/");
  EXPECT_THROW(bbs.Flush(), platform::FileError);
  EXPECT_TRUE(bbs.Modified());
}

// The mark of an unfinished binding goes with its section when nothing else is in it, and leaves
// the rest of the file as it was; a file without it, or no file, is left alone.
TEST(TBBS, ClearingTheBindingMarkKeepsEverythingElse) {
  const std::string dir = testsupport::MakeScratchDir("binding_mark");
  const std::string file = dir + "zodo_BBS.ini";
  struct Case {
    const char* before;
    const char* after;
  } cases[] = {
      {"[BASIC]\r\nLIB=sample\r\n\r\n[Qarn]\r\nBindingUnfinished=1\r\n\r\n[DIALOG]\r\nURL=1\r\n\r\n",
       "[BASIC]\r\nLIB=sample\r\n\r\n[DIALOG]\r\nURL=1\r\n\r\n"},
      {"[BASIC]\r\nLIB=sample\r\n\r\n[Qarn]\r\nEdMaxMode=1\r\nBindingUnfinished=1\r\n\r\n",
       "[BASIC]\r\nLIB=sample\r\n\r\n[Qarn]\r\nEdMaxMode=1\r\n\r\n"},
      {"; a note\r\n[BASIC]\r\nLIB=sample\r\n", "; a note\r\n[BASIC]\r\nLIB=sample\r\n"},
  };
  for (const Case& c : cases) {
    testsupport::WriteFile(file, c.before);
    // The check before clearing expects the mark exactly when the case's text contains Binding, so
    // the third case covers a file without it.
    EXPECT_TRUE(BindingUnfinished(TIniDocument(file)) == (std::string(c.before).find("Binding") != std::string::npos));
    ClearBindingUnfinished(dir);
    EXPECT_EQ(testsupport::ReadFile(file), c.after);
    EXPECT_FALSE(BindingUnfinished(TIniDocument(file)));
  }
  // With no file at all, clearing must not create one.
  platform::RemoveFile(file);
  ClearBindingUnfinished(dir);
  EXPECT_FALSE(platform::FileExists(file));
}

}  // namespace
