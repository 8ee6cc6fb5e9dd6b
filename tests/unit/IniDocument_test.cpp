#include "config/IniDocument.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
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
  // Kept lines go back out as they were; comments and dropped lines do not.
  EXPECT_EQ(doc.Text(),
            "[Main]\r\nKey=value with  inner  blanks\r\nempty=\r\neq=a=b\r\nkept line without equals\r\n\r\n"
            "[Other]\r\nkey=other\r\n\r\n");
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
