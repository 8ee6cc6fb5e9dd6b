// A full disk under the files the plug-in writes: the settings files (rewritten whole) and the
// spool (appended to). The kernel's file-size limit makes every write past a given size fail, as a
// full disk does, without needing a disk to fill. Each case ends with nothing lost: the old file is
// whole, the error is reported, and the next write once there is room again succeeds.
#if !defined(_WIN32)

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "PostingHost.h"
#include "TestSupport.h"
#include "config/BbsSettings.h"
#include "config/IniDocument.h"
#include "platform/Platform.h"
#include "pop/MessageSpool.h"
#include "pop/Pop3Dialogue.h"
#include "retrieval/ArticleConversion.h"
#include "retrieval/FetchThread.h"

namespace {

// While it lives, no file of this process can grow past `bytes`.
class DiskFull {
 public:
  explicit DiskFull(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    previous_ = signal(SIGXFSZ, SIG_IGN);  // the write fails with an error instead
    rlimit limited = old_;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~DiskFull() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, previous_);
  }

 private:
  rlimit old_{};
  void (*previous_)(int) = nullptr;
};

class DiskFullTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testsupport::MakeScratchDir(std::string("diskfull-") +
                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  std::vector<std::string> TemporaryFiles() {
    std::vector<std::string> names;
    for (const auto& e : platform::ListDirectory(dir + "*.tmp~")) names.push_back(e.name);
    return names;
  }
  std::string dir;
};

const std::string kSettings = "[BASIC]\r\nURL=http://bbs.example/read.cgi\r\nLIB=sample\r\n";

TEST_F(DiskFullTest, SettingsFileKeepsItsOldContentAndTheValueIsSavedOnceThereIsRoom) {
  testsupport::WriteFile(dir + "zodo_BBS.ini", kSettings);
  TIniDocument ini(dir + "zodo_BBS.ini");
  ini.WriteString("BASIC", "URL", "http://bbs.example/a-much-longer-address/read.cgi?board=news");
  {
    DiskFull full(16);
    EXPECT_THROW(ini.UpdateFile(), platform::FileError);
  }
  EXPECT_EQ(testsupport::ReadFile(dir + "zodo_BBS.ini"), kSettings);
  EXPECT_TRUE(TemporaryFiles().empty());
  ini.UpdateFile();
  EXPECT_EQ(TIniDocument(dir + "zodo_BBS.ini").ReadString("BASIC", "URL", ""),
            "http://bbs.example/a-much-longer-address/read.cgi?board=news");
}

TEST_F(DiskFullTest, BbsSettingsThatCannotBeSavedSayWhyAndLeaveTheFileWhole) {
  postinghost::Binding host(dir);
  testsupport::WriteFile(dir + "zodo_BBS.ini", kSettings);
  {
    DiskFull full(16);
    TBBS bbs(dir, false);
    bbs.SetString(TBBS::sURL, "http://bbs.example/a-much-longer-address/read.cgi?board=news");
  }  // saved as it closes
  EXPECT_EQ(testsupport::ReadFile(dir + "zodo_BBS.ini"), kSettings);
  ASSERT_FALSE(host.Statuses().empty());
  EXPECT_EQ(host.Statuses().back().rfind("設定ファイルを保存できません: ", 0), 0u) << host.Statuses().back();
}

TEST_F(DiskFullTest, ArticleValuesThatCannotBeStoredLeaveTheSettingsWholeAndTheMessagesDelivered) {
  testsupport::WriteFile(dir + "zodo_BBS.ini", kSettings);
  testsupport::WriteFile(dir + "a.cm$", "#Pxnew-definition,$C,\"MESSAGE=$M\"\r\nT t\r\nS 1,*,02/03/04,12:34\r\nM\r\nbody\r\n.\r\n");
  TArticleConversionResult r;
  {
    DiskFull full(16);
    r = ConvertArticleFile(dir + "a.cm$", {});
  }
  EXPECT_EQ(r.Outcome, TArticleConversionResult::acConverted);
  EXPECT_FALSE(r.SettingsSaved);
  EXPECT_FALSE(r.Error.empty());
  EXPECT_EQ(r.Messages.size(), 1u);
  EXPECT_EQ(testsupport::ReadFile(dir + "zodo_BBS.ini"), kSettings);
  EXPECT_TRUE(TemporaryFiles().empty());
}

// A record cut short by the full disk would hide every record appended after it once there is
// room again: the failed append leaves the file as it was.
TEST_F(DiskFullTest, SpoolAppendThatFailsLeavesNoPartOfItsRecord) {
  const std::string spool = dir + kSpoolFileName;
  AppendToSpool(spool, TMessageList{"Subject: first\r\n\r\none\r\n"});
  const std::string before = testsupport::ReadFile(spool);
  {
    DiskFull full(before.size() + 20);
    EXPECT_THROW(AppendToSpool(spool, TMessageList{"Subject: second\r\n\r\n" + std::string(200, 'x') + "\r\n"}),
                 platform::FileError);
  }
  EXPECT_EQ(testsupport::ReadFile(spool), before);
  AppendToSpool(spool, TMessageList{"Subject: third\r\n\r\nthree\r\n"});
  const TSpoolContents contents = ReadSpool(spool);
  EXPECT_FALSE(contents.Damaged);
  EXPECT_EQ(contents.Messages,
            (std::vector<std::string>{"Subject: first\r\n\r\none\r\n", "Subject: third\r\n\r\nthree\r\n"}));
}

// A QUIT record the full disk cuts short removes nothing, leaves the QUIT file as it was (so the
// next record is not written after a torn one), and the QUIT succeeds once there is room.
TEST_F(DiskFullTest, QuitRecordThatCannotBeWrittenRemovesNothingAndSpoilsNothing) {
  const std::string spool = dir + kSpoolFileName;
  const std::vector<std::string> messages = {"Subject: 1\r\n\r\none\r\n", "Subject: 2\r\n\r\ntwo\r\n",
                                             "Subject: 3\r\n\r\nthree\r\n"};
  AppendToSpool(spool, TMessageList{messages[0], messages[1], messages[2]});
  RecordQuit(spool, {MessageIdOf(messages[0])});
  const std::string quitFile = testsupport::ReadFile(SpoolQuitPath(spool));
  {
    DiskFull full(quitFile.size() + 10);
    EXPECT_THROW(RecordQuit(spool, {MessageIdOf(messages[1]), MessageIdOf(messages[2])}), platform::FileError);
  }
  EXPECT_EQ(testsupport::ReadFile(SpoolQuitPath(spool)), quitFile);
  EXPECT_EQ(ReadSpool(spool).Messages, (std::vector<std::string>{messages[1], messages[2]}));
  RecordQuit(spool, {MessageIdOf(messages[2])});
  EXPECT_EQ(ReadSpool(spool).Messages, std::vector<std::string>{messages[1]});
}

// A fetch whose spool cannot grow must not cost the articles it converted: the session is
// offered none of them, the article file stays, and the next fetch once there is room delivers
// them, spooled, exactly once.
TEST_F(DiskFullTest, ArticlesTheSpoolCannotTakeStayInTheirFileForTheNextFetch) {
  const std::string folder = "Board.mb\\news\\";
  testsupport::MakeDir(dir + "Board.mb");
  testsupport::MakeDir(dir + "Board.mb\\news");
  testsupport::WriteFile(dir + folder + "zodo_BBS.ini", kSettings);
  const std::string article = dir + folder + "a.cm$";
  testsupport::WriteFile(article, "T first\r\nS 1,*,02/03/04,12:34\r\nM\r\n" + std::string(300, 'x') + "\r\n.\r\n");
  const std::string spool = dir + "Board.mb\\" + kSpoolFileName;
  std::vector<std::string> statuses;
  TRetrievalEnv env;
  env.DataFolder = dir;
  env.ConvertArticleFile = ArticleFileConverter({});
  env.ShowStatus = [&statuses](const std::string& t) { statuses.push_back(t); };
  const std::atomic<bool> terminated{false};
  const auto fetch = [&] {
    TRetrieval retrieval("Board.mb\\", spool, env.ShowStatus);
    TPluginThread::Execute(retrieval, {folder}, env, terminated);
    EXPECT_TRUE(retrieval.Done());
    return retrieval.Messages();
  };
  {
    DiskFull full(64);
    EXPECT_TRUE(fetch().empty());
  }
  EXPECT_TRUE(platform::FileExists(article));
  EXPECT_TRUE(ReadSpool(spool).Messages.empty());
  ASSERT_EQ(statuses.size(), 3u);
  EXPECT_EQ(statuses[0].rfind("POP3: 未取得メッセージを保存できません: ", 0), 0u) << statuses[0];
  EXPECT_EQ(statuses[1], "[news] a.cm$: 記事を保存できないため、記事ファイルを次の受信まで残しました");
  EXPECT_EQ(statuses[2], "受信を終えました: 掲示板フォルダ 1 個、新しいメッセージ 0 通、失敗 1 件。");

  const std::vector<std::string> delivered = fetch();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_NE(delivered[0].find(std::string(300, 'x')), std::string::npos);
  EXPECT_FALSE(platform::FileExists(article));
  EXPECT_EQ(ReadSpool(spool).Messages, delivered);
}

}  // namespace

#endif
