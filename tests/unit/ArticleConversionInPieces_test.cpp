// The conversion of a file read in pieces gives what the conversion of the whole file gives, byte
// for byte, wherever the pieces end: between the CR and the LF of a line end, inside a character,
// before or after a closing "." line, in the middle of an article larger than a piece.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/Platform.h"
#include "retrieval/ArticleConversion.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

const std::string kMark = "\xEF\xBB\xBF";

// Small pieces for the length of a test, so that they end at every place of a small file.
class TPieceSize {
 public:
  // While the object lives, conversions read the file in pieces of `bytes`. The destructor sets 0
  // back when the object leaves scope, so later tests do not run with one test's small pieces.
  explicit TPieceSize(size_t bytes) { conversion_testing::SetPieceSize(bytes); }
  ~TPieceSize() { conversion_testing::SetPieceSize(0); }
};

// One conversion of a file and what it left behind.
struct TRun {
  // The outcome as the conversion returned it. For a piece-wise run its Messages stay empty, and
  // the messages come from the receiver instead.
  TArticleConversionResult Result;
  // The messages in the order they were produced: from Result.Messages for the whole file, or as
  // the receiver got them for pieces.
  std::vector<std::string> Messages;
  std::string Settings;  // the folder's settings file afterwards
};

struct TArticleFile {
  std::string Name;
  std::string Text;
  std::string Settings;  // the folder's settings file before; "" for none
  // Given to both conversions. Whole changes only a copy, so InPieces gets the options exactly as
  // the test set them.
  TArticleConversionOptions Options;
};

// Each test gets its own scratch directory, named after the test. Every conversion in it gets a
// new numbered folder below that, so no run sees the files an earlier run left or rewrote.
class ArticleFileInPiecesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testsupport::MakeScratchDir(std::string("pieces-") +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }

  // A fresh folder holding the file and its settings; its name, which the messages carry, is the
  // same each time.
  std::string Place(const TArticleFile& f) {
    // The counter makes the folders root_ + "1\board\", root_ + "2\board\", and so on. Only the
    // numbered level differs, so the last folder name is always "board".
    const std::string run = root_ + std::to_string(++folders_) + "\\";
    testsupport::MakeDir(run);
    const std::string folder = run + "board\\";
    testsupport::MakeDir(folder);
    // An empty Settings writes no file at all, so the conversion meets a folder without a settings
    // file.
    if (!f.Settings.empty()) testsupport::WriteFile(folder + "zodo_BBS.ini", f.Settings);
    testsupport::WriteFile(folder + "a.cm$", f.Text);
    return folder;
  }

  TRun Whole(const TArticleFile& f) {
    const std::string folder = Place(f);
    TArticleConversionOptions options = f.Options;
    // Set on a copy only; the pieces run takes f.Options unchanged.
    options.KeepFile = true;
    TRun run;
    run.Result = ConvertArticleFile(folder + "a.cm$", options);
    run.Messages = run.Result.Messages.ToStrings();
    run.Settings = testsupport::ReadFile(folder + "zodo_BBS.ini");
    return run;
  }

  TRun InPieces(const TArticleFile& f, size_t pieceSize) {
    const std::string folder = Place(f);
    // Lives until InPieces returns, so the small piece size holds for the conversion and the
    // settings read after it, and is then reset.
    const TPieceSize size(pieceSize);
    TRun run;
    run.Result = ConvertArticleFileInPieces(folder + "a.cm$", f.Options,
                                            [&run](std::string_view m) { run.Messages.emplace_back(m); });
    run.Settings = testsupport::ReadFile(folder + "zodo_BBS.ini");
    // The piece-wise conversion hands its messages only to the receiver and must not delete the
    // file, whatever the options say.
    EXPECT_TRUE(run.Result.Messages.empty());
    EXPECT_FALSE(run.Result.FileDeleted);
    EXPECT_TRUE(platform::FileExists(folder + "a.cm$")) << "the file is always kept";
    return run;
  }

  // Converts the file whole and in pieces of each size; the two agree in every respect.
  void ExpectSameInPieces(const TArticleFile& f, const std::vector<size_t>& pieceSizes) {
    // The whole file is converted once. Each piece size is then compared with that result, each in
    // a fresh folder from Place.
    const TRun whole = Whole(f);
    for (size_t size : pieceSizes) {
      const TRun pieces = InPieces(f, size);
      const std::string where = f.Name + ", pieces of " + std::to_string(size);
      EXPECT_EQ(pieces.Result.Outcome, whole.Result.Outcome) << where;
      EXPECT_EQ(pieces.Result.Error, whole.Result.Error) << where;
      EXPECT_EQ(pieces.Result.Lasting, whole.Result.Lasting) << where;
      EXPECT_EQ(pieces.Result.SkippedArticles, whole.Result.SkippedArticles) << where;
      EXPECT_EQ(pieces.Result.FirstSkippedTitle, whole.Result.FirstSkippedTitle) << where;
      EXPECT_EQ(pieces.Result.FirstSkippedItems, whole.Result.FirstSkippedItems) << where;
      EXPECT_EQ(pieces.Result.SettingsSaved, whole.Result.SettingsSaved) << where;
      // The settings files must match byte for byte after both runs, which covers the "#" values
      // the conversion stores.
      EXPECT_EQ(pieces.Settings, whole.Settings) << where;
      // ASSERT rather than EXPECT: when the counts differ the test stops here, before the loop
      // below indexes past the shorter list.
      ASSERT_EQ(pieces.Messages.size(), whole.Messages.size()) << where;
      for (size_t i = 0; i < whole.Messages.size(); ++i)
        ASSERT_EQ(pieces.Messages[i], whole.Messages[i]) << where << ", message " << i;
    }
  }

  std::string root_;
  // Starts at 0, so the first folder Place makes is numbered 1.
  int folders_ = 0;
};

// Every piece size up to 8 puts a piece end at every place of a file many times over; the larger
// ones add pieces that hold several lines, and one piece for the whole file.
const std::vector<size_t> kSmallPieces = {1, 2, 3, 4, 5, 7, 8, 13, 64, 1 << 20};

// The fake encoder wraps each header it is given, so "abc" becomes "=?X?abc?=". The messages then
// show which headers went through encoding, and the two conversions must agree on that too.
TArticleConversionOptions MarkingEncoder(bool edMax) {
  TArticleConversionOptions o;
  o.EncodeHeader = [](const std::string& s) { return "=?X?" + s + "?="; };
  o.EdMax = edMax;
  return o;
}

// The same articles with each kind of line end.
std::string WithLineEnds(std::string text, const std::string& end) {
  // Replaces each LF with `end` and keeps every other byte, a CR included. With "\r", "a\nb\n"
  // becomes "a\rb\r".
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += end;
    else
      out += c;
  }
  return out;
}

// Every .cm$ file in each folder under the "checks" fixtures is converted, together with that
// folder's zodo_BBS.ini.
TEST_F(ArticleFileInPiecesTest, EveryFixtureGivesTheSameMessagesAsTheWholeFile) {
  int files = 0;
  for (const platform::DirEntry& dir : platform::ListDirectory(testsupport::FixturePath("checks") + "\\*")) {
    // The listing also returns plain files and the "." and ".." entries; only real subfolders hold
    // fixtures.
    if (!dir.isDirectory || dir.name == "." || dir.name == "..") continue;
    const std::string folder = testsupport::FixturePath("checks") + "\\" + dir.name + "\\";
    for (const platform::DirEntry& file : platform::ListDirectory(folder + "*.cm$")) {
      TArticleFile f;
      f.Name = dir.name + "/" + file.name;
      f.Text = testsupport::ReadFile(folder + file.name);
      f.Settings = testsupport::ReadFile(folder + "zodo_BBS.ini");
      f.Options = MarkingEncoder(true);
      ExpectSameInPieces(f, kSmallPieces);
      ++files;
    }
  }
  // Without this check, a missing fixture folder would let the test pass having compared nothing.
  EXPECT_GT(files, 0) << "no fixtures found";
}

TEST_F(ArticleFileInPiecesTest, GeneratedFilesGiveTheSameMessagesAsTheWholeFile) {
  const std::string articles =
      "#Pxpost-def\n#Fxreply-def\n#Q\n"
      "T Hello\nN 名無し\nE a@example.jp\nS 12,*,02/03/04,12:34\nM\nline1\n.x\n\n..\n.\n"
      "T skipped\nS 1,2\nM\nnot a message\n.\n"
      "T .\n.\nS *,12,02/03/05,01:02\nM\n.\n"
      "T last\nS 13,12,02/03/06,01:02\nM\nA\n\n. \n";
  // The four-byte characters and the mark at the front mean that small pieces end inside a
  // character and inside the mark.
  const std::string utf8 = kMark + u8"#Pxポスト😀\nT 絵文字😀と𠮷\nN 𠮷田🍣\nS 5,*,24/05/06,07:08\nM\n一行目😀\n"
                                   u8"\n.\nT 二つ目\nS 6,5,24/05/06,07:09\nM\né\n.\n";
  // EdMaxMode is set and P already has a value, so "#P" lines change an existing setting.
  const std::string settings = "[Qarn]\r\nEdMaxMode=1\r\n[CMT_headders]\r\nP=old\r\n";
  struct Case {
    const char* name;
    std::string text;
    std::string settings;
  } cases[] = {
      {"LF", articles, settings},
      {"CR LF", WithLineEnds(articles, "\r\n"), settings},
      {"CR", WithLineEnds(articles, "\r"), settings},
      {"CR LF, CR and LF mixed", "#Px1\r#Fx2\r\nT a\rS 1,*,02/03/04,12:34\r\nM\n\r\r\n.\r\n\rT b\nS 2,*,02/03/04,12:34\r"
                                 "M\r\nx\ry\nz\r\n.\r\r\n\n",
       settings},
      {"no line end at the end", "T a\r\nS 1,*,02/03/04,12:34\r\nM\r\nlast line", ""},
      {"a closing line without its end", "T a\r\nS 1,*,02/03/04,12:34\r\nM\r\nbody\r\n.", ""},
      {"a CR at the very end", "T a\nS 1,*,02/03/04,12:34\nM\nbody\r", ""},
      {"empty lines at the end: no article", "T a\nS 1,*,02/03/04,12:34\nM\nb\n.\n\r\n\n\r\r\n", ""},
      {"a stray line after the last article", "T a\nS 1,*,02/03/04,12:34\nM\nb\n.\n\nstray\n", ""},
      {"fields without M to the end", "T a\nS 1,*,02/03/04,12:34\nM\nb\n.\nT b\nS 2,*,02/03/04,12:34\nE x", ""},
      {"only empty lines", "\r\n\n\r", ""},
      {"only # lines", "#Pxa\r\n#Fxb", settings},
      {"# lines, then an empty line", "#Pxa\r\n\r\n#Fxb\r\nS 1,*,02/03/04,12:34\r\nM\r\n", settings},
      {"empty", "", ""},
      {"skipped articles: the first one's title", "T one\nS 1\nM\n.\nT two\nS 2,3\nM\n.\nS 3,*,02/03/04,12:34\nM\n.\n", ""},
      {"a body of CR LF lines copied whole", "S 1,*,02/03/04,12:34\r\nM\r\n" + std::string(40, 'x') + "\r\n" +
                                                std::string(100, 'y') + "\r\n.\r\nS 2,*,02/03/04,12:34\r\nM\r\n.\r\n",
       ""},
      {"Shift_JIS with dots and line ends as trail bytes", "T \x83\x5C\x81\x42\nS 1,*,02/03/04,12:34\nM\n\x83\x5C.\n.\n", ""},
      {"UTF-8 with emoji, LF", utf8, settings},
      {"UTF-8 with emoji, CR LF", WithLineEnds(utf8, "\r\n"), settings},
      {"UTF-8 with emoji, CR", WithLineEnds(utf8, "\r"), ""},
      {"the UTF-8 mark alone", kMark, ""},
      {"the UTF-8 mark and # lines", kMark + u8"#Pxé\r\n", settings},
      {"a mark cut short is no mark", "\xEF\xBB" "S 1,*,02/03/04,12:34\nM\n.\n", ""},
      {"not UTF-8 after the mark", kMark + "T a\r\nS 1,*,02/03/04,12:34\r\nM\r\n\xE3\x81\r\n.\r\n", settings},
      {"not UTF-8 after a lone CR", kMark + "#Pxa\rT a\r\r\n\n\r\xC0\x80", settings},
      {"a character cut by the end of the file", kMark + "S 1,*,02/03/04,12:34\nM\n\xF0\x9F\x98", ""},
      {"a surrogate", kMark + "S 1,*,02/03/04,12:34\nM\n\xED\xA0\x80\n", ""},
      {"past U+10FFFF", kMark + "S 1,*,02/03/04,12:34\nM\n\xF4\x90\x80\x80\n", ""},
  };
  for (const Case& c : cases) {
    // Each case runs twice, once for each EdMax, and the name says which run failed.
    for (bool edMax : {false, true}) {
      TArticleFile f;
      f.Name = std::string(c.name) + (edMax ? ", EdMax" : "");
      f.Text = c.text;
      f.Settings = c.settings;
      f.Options = MarkingEncoder(edMax);
      ExpectSameInPieces(f, kSmallPieces);
    }
  }
}

// Articles larger than a piece, and a file of many pieces whose last article is not UTF-8: no
// message is handed out at all.
TEST_F(ArticleFileInPiecesTest, LargerFilesGiveTheSameMessagesAsTheWholeFile) {
  // 300 articles whose bodies hold i % 7 lines of varying length. Article ends therefore fall at
  // many different offsets within pieces of every size.
  std::string many = kMark + "#Pxa\r\n";
  for (int i = 0; i < 300; ++i) {
    many += u8"T 記事😀 " + std::to_string(i) + "\r\nS " + std::to_string(i) + ",*,24/05/06,07:08\r\nM\r\n";
    for (int line = 0; line < i % 7; ++line) many += u8"本文の行 🍣 " + std::string(static_cast<size_t>(i % 50), 'x') + "\r\n";
    many += ".\r\n";
  }
  // Lines of about 30 bytes, 2000 of them, in an article framed by LF lines. The one body far
  // exceeds the largest piece used below (4096), and it carries CR LF ends inside.
  std::string big = "S 1,*,02/03/04,12:34\nM\n";
  for (int i = 0; i < 2000; ++i) big += "a line of a long body, " + std::to_string(i) + "\r\n";
  big += ".\nS 2,*,02/03/04,12:34\nM\nshort\n.\n";
  struct Case {
    const char* name;
    std::string text;
    bool delivers;
  } cases[] = {
      {"many UTF-8 articles", many, true},
      {"one article many pieces long", big, true},
      {"not UTF-8 late in the file", many + "T bad\r\nS 1,*,24/05/06,07:08\r\nM\r\nok \xFF\r\n.\r\n", false},
      {"cut inside a character at the end", many + "S 1,*,24/05/06,07:08\r\nM\r\n\xE3\x81", false},
  };
  for (const Case& c : cases) {
    TArticleFile f;
    f.Name = c.name;
    f.Text = c.text;
    f.Settings = "[CMT_headders]\r\nP=old\r\n";
    ExpectSameInPieces(f, {1, 7, 64, 1000, 4096});
    // For the invalid cases the receiver is also counted, on a run of its own, because
    // ExpectSameInPieces would only compare empty lists.
    if (!c.delivers) {
      // At 64 bytes "many" spans many pieces, and every earlier article is valid, before the bad
      // bytes come.
      const TPieceSize size(64);
      int handedOut = 0;
      const TArticleConversionResult r =
          ConvertArticleFileInPieces(Place(f) + "a.cm$", {}, [&handedOut](std::string_view) { ++handedOut; });
      EXPECT_EQ(r.Outcome, TArticleConversionResult::acInvalidText) << c.name;
      EXPECT_EQ(handedOut, 0) << c.name;
    }
  }
}

// The receiver throws on the second message. The exception must reach the caller, and nothing the
// conversion had read may be stored.
TEST_F(ArticleFileInPiecesTest, AnExceptionFromTheReceiverEndsItAndTheSettingsStayAsTheyWere) {
  TArticleFile f;
  f.Name = "three articles";
  // The "#Pxnew" line would change P from "old", so an unchanged settings file shows that nothing
  // was saved.
  f.Text = "#Pxnew\r\nS 1,*,02/03/04,12:34\r\nM\r\n.\r\nS 2,*,02/03/04,12:34\r\nM\r\n.\r\nS 3,*,02/03/04,12:34\r\nM\r\n.\r\n";
  f.Settings = "[CMT_headders]\r\nP=old\r\n";
  const std::string folder = Place(f);
  // Pieces of 16 bytes, so the file is read in several pieces and the throw comes while later ones
  // are still unread.
  const TPieceSize size(16);
  std::vector<std::string> seen;
  EXPECT_THROW(ConvertArticleFileInPieces(folder + "a.cm$", {},
                                          [&seen](std::string_view m) {
                                            seen.emplace_back(m);
                                            if (seen.size() == 2) throw std::runtime_error("spool full");
                                          }),
               std::runtime_error);
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(testsupport::ReadFile(folder + "zodo_BBS.ini"), f.Settings);
  EXPECT_TRUE(platform::FileExists(folder + "a.cm$"));
}

TEST_F(ArticleFileInPiecesTest, FilesAndSettingsThatCannotBeReadGiveTheSameOutcomesAsTheWholeFile) {
  const std::string text = "#Pxv\nS 1,*,02/03/04,12:34\nM\n.\n";
  // Every case below fails before converting, so any message is an error.
  const auto handOut = [](std::string_view) { ADD_FAILURE() << "a message from a file that is not converted"; };

  const std::string missing = root_ + "missing\\";
  testsupport::MakeDir(missing);
  // Both conversions are run on the missing file, so their error texts can be compared.
  const TArticleConversionResult gone = ConvertArticleFileInPieces(missing + "gone.cm$", {}, handOut);
  const TArticleConversionResult goneWhole = ConvertArticleFile(missing + "gone.cm$", {});
  EXPECT_EQ(gone.Outcome, TArticleConversionResult::acFileUnreadable);
  EXPECT_EQ(gone.Error, goneWhole.Error);
  EXPECT_FALSE(gone.Lasting) << "a file that vanished is no file to set aside";

  // The name exists on disk, so this is a different case from the missing file above.
  testsupport::MakeDir(missing + "dir.cm$");  // exists but cannot be read as a file
  const TArticleConversionResult dir = ConvertArticleFileInPieces(missing + "dir.cm$", {}, handOut);
  EXPECT_EQ(dir.Outcome, TArticleConversionResult::acFileUnreadable);
  EXPECT_FALSE(dir.Error.empty());

  const std::string noSettings = root_ + "nosettings\\";
  testsupport::MakeDir(noSettings);
  // A directory in place of the settings file makes the settings unreadable while the article file
  // itself can be read.
  testsupport::MakeDir(noSettings + "zodo_BBS.ini");
  testsupport::WriteFile(noSettings + "a.cm$", text);
  const TArticleConversionResult settings = ConvertArticleFileInPieces(noSettings + "a.cm$", {}, handOut);
  EXPECT_EQ(settings.Outcome, TArticleConversionResult::acSettingsUnreadable);
  EXPECT_FALSE(settings.Lasting);
  EXPECT_EQ(settings.Error, ConvertArticleFile(noSettings + "a.cm$", {}).Error);
  // A failure to read the settings must leave the article file in place.
  EXPECT_TRUE(platform::FileExists(noSettings + "a.cm$"));

#if defined(_WIN32)
  const std::string held = root_ + "held\\";
  testsupport::MakeDir(held);
  testsupport::WriteFile(held + "a.cm$", text);
  // Share mode 0 opens the file exclusively, so the conversion cannot open it while h stays open.
  HANDLE h = CreateFileA((held + "a.cm$").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const TArticleConversionResult busy = ConvertArticleFileInPieces(held + "a.cm$", {}, handOut);
  CloseHandle(h);
  EXPECT_EQ(busy.Outcome, TArticleConversionResult::acFileUnreadable);
  EXPECT_FALSE(busy.Lasting) << "held by another process: that passes";
  // A file that cannot be read leaves no settings file behind.
  EXPECT_FALSE(platform::FileExists(held + "zodo_BBS.ini"));
  int handedOut = 0;
  // Once the handle is closed the same file converts normally and hands out its one article, so
  // the earlier failure came only from the held handle.
  EXPECT_EQ(ConvertArticleFileInPieces(held + "a.cm$", {}, [&handedOut](std::string_view) { ++handedOut; }).Outcome,
            TArticleConversionResult::acConverted);
  EXPECT_EQ(handedOut, 1);
#endif
}

}  // namespace
