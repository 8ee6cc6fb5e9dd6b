#include "config/IniDocument.h"

#include <gtest/gtest.h>

#include "PostingHost.h"
#include "TestSupport.h"
#include "config/BbsSettings.h"
#include "config/GlobalSettings.h"
#include "platform/Platform.h"

namespace {

TIniDocument Parsed(const std::string& text) {
  TIniDocument doc("unused-never-written.ini");
  doc.Parse(text);
  return doc;
}

TEST(IniDocument, ReadingRules) {
  const TIniDocument doc = Parsed(
      "orphan=dropped before any section\r\n"
      "  [ Main ]  \r\n"
      "  Key = value with  inner  blanks  \r\n"
      "; comment=not an entry\r\n"
      "\r\n"
      "empty=\r\n"
      "eq=a=b\n"
      "kept line without equals\r"
      "[Other]\n"
      "key=other\n");
  EXPECT_EQ(doc.ReadString("main", "KEY", "d"), "value with  inner  blanks");
  EXPECT_EQ(doc.ReadString("MAIN", "empty", "d"), "");  // present but empty: not the default
  EXPECT_EQ(doc.ReadString("Main", "eq", "d"), "a=b");
  EXPECT_EQ(doc.ReadString("Main", "missing", "d"), "d");
  EXPECT_EQ(doc.ReadString("Main", "; comment", "d"), "d");
  EXPECT_EQ(doc.ReadString("Main", "orphan", "d"), "d");
  EXPECT_EQ(doc.ReadString("other", "key", "d"), "other");
  EXPECT_EQ(doc.ReadSection("Main"), (std::vector<std::string>{"Key", "empty", "eq"}));
  EXPECT_FALSE(doc.ValueExists("Main", "kept line without equals"));
  // Comments and lines the reader does not understand go back out as they were, where they
  // stood; only empty lines are not kept.
  EXPECT_EQ(doc.Text(),
            "orphan=dropped before any section\r\n"
            "[Main]\r\nKey=value with  inner  blanks\r\n; comment=not an entry\r\nempty=\r\neq=a=b\r\n"
            "kept line without equals\r\n\r\n"
            "[Other]\r\nkey=other\r\n\r\n");
  EXPECT_TRUE(doc.HasUnreadableLines());
}

TEST(IniDocument, CommentsAndUnreadableLinesStayWhereTheyStandThroughWrites) {
  TIniDocument doc = Parsed(
      "; Qarn settings, kept by hand\r\n"
      "[Qarn]\r\n"
      "  ; the port the mail client's accounts use\r\n"
      "Port=9110\r\n"
      "; proxy below\r\n"
      "ProxySrv=old\r\n"
      "a note without an equals sign\r\n"
      "bin\x01ary=\x02\r\n");
  EXPECT_EQ(doc.ReadString("Qarn", "bin\x01ary", "none"), "none") << "a line with control characters is no entry";
  doc.WriteString("Qarn", "ProxySrv", "new");
  doc.WriteString("Qarn", "Perl", "perl.exe");
  EXPECT_EQ(doc.Text(),
            "; Qarn settings, kept by hand\r\n"
            "[Qarn]\r\n"
            "  ; the port the mail client's accounts use\r\n"
            "Port=9110\r\n"
            "; proxy below\r\n"
            "ProxySrv=new\r\n"
            "a note without an equals sign\r\n"
            "bin\x01ary=\x02\r\n"
            "Perl=perl.exe\r\n\r\n");
  // A rewritten text reads back the same.
  TIniDocument again = Parsed(doc.Text());
  EXPECT_EQ(again.Text(), doc.Text());
  EXPECT_FALSE(Parsed("; only comments\r\n[s]\r\n; and\r\nk=v\r\n").HasUnreadableLines());
}

// What the plug-in writes reads back, also a value with control characters (a header a BBS sent,
// a field a script filled): only names with them make a line unreadable.
TEST(IniDocument, AWrittenValueWithControlCharactersReadsBack) {
  TIniDocument doc = Parsed("[CMT_headders]\r\nX-Old=1\r\n");
  const std::string value = std::string("a\x01" "b\x02" "[c]\x7f", 8) + std::string(1, '\0') + "d";
  doc.WriteString("CMT_headders", "X-Odd", value);
  TIniDocument again = Parsed(doc.Text());
  EXPECT_EQ(again.ReadString("CMT_headders", "X-Odd", "lost"), value);
  EXPECT_FALSE(again.HasUnreadableLines());
  EXPECT_EQ(again.Text(), doc.Text());
}

TEST(IniDocument, IntegersAndBooleans) {
  struct Case {
    const char* stored;
    int32_t expected;
  } cases[] = {
      {"42", 42},   {"-7", -7},         {"0x1F", 31},  {"0X1f", 31},       {"$ff", 255},
      {"0x", 99},   {"12a", 99},        {"", 99},      {"abc", 99},        {"0xFFFFFFFF", -1},
      {"$", 99},    {"99999999999", 99}, {"2147483647", 2147483647},       {"-2147483648", INT32_MIN},
  };
  for (const Case& c : cases) {
    TIniDocument doc = Parsed(std::string("[s]\nk=") + c.stored + "\n");
    EXPECT_EQ(doc.ReadInteger("s", "k", 99), c.expected) << c.stored;
  }
  TIniDocument doc = Parsed("[s]\ntwo=2\nzero=0\nword=yes\n");
  EXPECT_TRUE(doc.ReadBool("s", "two", false));
  EXPECT_FALSE(doc.ReadBool("s", "zero", true));
  EXPECT_TRUE(doc.ReadBool("s", "word", true));  // not a number: the default
  EXPECT_FALSE(doc.ReadBool("s", "word", false));
  doc.WriteBool("s", "two", false);
  EXPECT_EQ(doc.ReadString("s", "two", ""), "0");
}

TEST(IniDocument, WritesReplaceInPlaceAndAppend) {
  TIniDocument doc = Parsed("[A]\nfirst=1\nSecond=2\n[B]\nx=1\n");
  doc.WriteString("a", "SECOND", "two");  // replaced in place, spelled as written now
  doc.WriteString("A", "third", "3");     // appended to its section
  doc.WriteString("C", "new", "n");       // new section at the end
  EXPECT_EQ(doc.Text(), "[A]\r\nfirst=1\r\nSECOND=two\r\nthird=3\r\n\r\n[B]\r\nx=1\r\n\r\n[C]\r\nnew=n\r\n\r\n");
  doc.EraseSection("b");
  EXPECT_FALSE(doc.SectionExists("B"));
}

// Control characters at the edge of a value are part of it: a saved document reads back as it was
// read, and an entry never turns into a section on the way (found by fuzzing).
TEST(IniDocument, ControlCharactersAroundAValueAreKept) {
  TIniDocument ini("");
  ini.Parse("[s]\r\n[k=\x04v]\r\nj=\x1b$B\x1b(B\x01 \r\n");
  EXPECT_EQ(ini.ReadString("s", "[k", "?"), "\x04v]");
  EXPECT_EQ(ini.ReadString("s", "j", "?"), "\x1b$B\x1b(B\x01");
  const std::string saved = ini.Text();
  TIniDocument again("");
  again.Parse(saved);
  EXPECT_EQ(again.Text(), saved);
  EXPECT_EQ(again.ReadSections(), std::vector<std::string>{"s"});
  EXPECT_EQ(again.ReadString("s", "[k", "?"), "\x04v]");
}

TEST(IniDocument, NamesFoldOnlySingleByteLetters) {
  // "ア" is 83 41 and "ヂ" 83 61: their second bytes differ only as ASCII letter case would.
  TIniDocument doc = Parsed("[s]\n\x83\x41=first\n");
  EXPECT_EQ(doc.ReadString("s", "\x83\x61", "none"), "none");
  EXPECT_EQ(doc.ReadString("S", "\x83\x41", "none"), "first");
}

TEST(IniDocument, FileRoundTripAndMissingFile) {
  const std::string dir = testsupport::MakeScratchDir("ini-roundtrip");
  const std::string path = dir + "settings.ini";
  TIniDocument missing(path);
  EXPECT_TRUE(missing.ReadSections().empty());
  missing.WriteString("Qarn", "Perl", "perl.exe");
  missing.UpdateFile();
  EXPECT_EQ(testsupport::ReadFile(path), "[Qarn]\r\nPerl=perl.exe\r\n\r\n");
  // No temporary file is left behind by the replacing write.
  for (const auto& e : platform::ListDirectory(dir + "*"))
    if (!e.isDirectory) {
      EXPECT_EQ(e.name, "settings.ini");
    }

  testsupport::WriteFile(path, "[Qarn]\r\nPerl=other\r\n");
  missing.Reload();
  EXPECT_EQ(missing.ReadString("qarn", "perl", ""), "other");
  platform::RemoveFile(path);
  missing.Reload();
  EXPECT_TRUE(missing.ReadSections().empty());
}

class IniBackup : public ::testing::Test {
 protected:
  IniBackup() : dir(testsupport::MakeScratchDir("ini-backup")), host(dir) {}
  std::string dir;
  postinghost::Binding host;
};

// What an editor writes when it saves the settings as UTF-16.
std::string Utf16(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

TEST_F(IniBackup, AFileWithUnreadableLinesIsKeptAsBakBeforeItsFirstRewrite) {
  const std::string path = dir + "Qarn.ini";
  const std::string original = Utf16("[Qarn]\r\nPort=9999\r\nPluginFolder=C:\\scripts\r\n");
  testsupport::WriteFile(path, original);
  {
    TQarn qarn(path);
    EXPECT_EQ(qarn.GetInteger(TQarn::iPort), 9110) << "nothing of it can be read";
    qarn.Flush();  // the default read is written
  }
  EXPECT_EQ(testsupport::ReadFile(path + ".bak"), original);
  const std::vector<std::string> statuses = host.Statuses();
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0], "設定ファイル " + path + " に読めない行があります。書き換える前の内容を Qarn.ini.bak に残しました "
                         "(読めない行は書き換え後もそのまま残します)");
  // Its lines are still in the file, the default is added.
  const std::string rewritten = testsupport::ReadFile(path);
  EXPECT_NE(rewritten.find(Utf16("Port=9999").substr(2)), std::string::npos);
  EXPECT_NE(rewritten.find("[Qarn]\r\nPort=9110\r\n"), std::string::npos);

  // Later rewrites never overwrite that backup.
  {
    TQarn qarn(path);
    qarn.SetString(TQarn::sPerl, "other.exe");
    qarn.Flush();
  }
  EXPECT_EQ(testsupport::ReadFile(path + ".bak"), original);
  EXPECT_EQ(host.Statuses().size(), 1u);
}

TEST_F(IniBackup, AnOlderBackupIsNeverOverwrittenAndAReadableFileNeedsNone) {
  const std::string folder = dir + "news\\";
  testsupport::MakeDir(folder);
  testsupport::WriteFile(folder + "zodo_BBS.ini", "[BASIC]\r\nLIB=sample\r\ngarbage line\r\n");
  testsupport::WriteFile(folder + "zodo_BBS.ini.bak", "older backup");
  {
    TBBS bbs(folder, false);
    bbs.SetString(TBBS::sURL, "http://bbs.example/");
  }
  EXPECT_EQ(testsupport::ReadFile(folder + "zodo_BBS.ini.bak"), "older backup");
  EXPECT_EQ(testsupport::ReadFile(folder + "zodo_BBS.ini"),
            "[BASIC]\r\nLIB=sample\r\ngarbage line\r\nURL=http://bbs.example/\r\n\r\n");

  // A file with comments and entries only is understood: no backup.
  const std::string other = dir + "other\\";
  testsupport::MakeDir(other);
  testsupport::WriteFile(other + "zodo_BBS.ini", "; notes\r\n[BASIC]\r\n; more notes\r\nLIB=sample\r\n");
  {
    TBBS bbs(other, false);
    bbs.SetString(TBBS::sURL, "http://bbs.example/");
  }
  EXPECT_FALSE(platform::FileExists(other + "zodo_BBS.ini.bak"));
  EXPECT_EQ(testsupport::ReadFile(other + "zodo_BBS.ini"),
            "; notes\r\n[BASIC]\r\n; more notes\r\nLIB=sample\r\nURL=http://bbs.example/\r\n\r\n");
  EXPECT_TRUE(host.Statuses().empty());
}

TEST(IniDocument, UnreadableAndUnwritableFilesRaise) {
  const std::string dir = testsupport::MakeScratchDir("ini-errors");
  // A directory in the file's place can be neither read nor replaced.
  testsupport::MakeDir(dir + "taken.ini");
  EXPECT_THROW(TIniDocument doc(dir + "taken.ini"), platform::FileError);
  TIniDocument doc(dir + "no-such-dir\\x.ini");
  doc.WriteString("s", "k", "v");
  EXPECT_THROW(doc.UpdateFile(), platform::FileError);
  EXPECT_EQ(doc.ReadString("s", "k", ""), "v");  // the memory copy stays
}

}  // namespace
