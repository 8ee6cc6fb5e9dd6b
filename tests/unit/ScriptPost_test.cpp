/*
 * Tests the script posting path. ScriptPostFileText turns a PostInfo into a post file: fixed
 * header lines, a blank line, then the body, all as UTF-8. RunScriptPost writes that file into a
 * board folder and runs the board's cm_ script through the runner injected in TScriptPostEnv. It
 * reports progress through the installed status sink, deletes the post file afterwards, and on any
 * end but exit code 0 keeps the post as an unsent_* file. The fixture builds a scratch board whose
 * ini names the script and installs a fake runner that captures its arguments.
 */
#include "posting/ScriptPost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "common/StatusLine.h"
#include "platform/Platform.h"

namespace {

using testsupport::MakeDir;
using testsupport::MakeScratchDir;
using testsupport::ReadFile;
using testsupport::WriteFile;

// ---- The post file ----

PostInfo Plain() {
  // Every header gets a non-empty value so the expected texts show each header's place. Per the
  // first case below, ScriptPostFileText reads these narrow fields as Shift_JIS.
  PostInfo info;
  info.Subject = "件名";
  info.FromName = "太郎";
  info.FromAddr = "taro@example.jp";
  info.RefNumber = "123";
  info.Key = "del";
  info.User = "u";
  info.Pass = "p";
  info.Param1 = "one";
  info.Param2 = "two";
  info.HP = "http://hp.example.jp/";
  info.Body = "一行目\r\n二行目\r\n";
  return info;
}

// The UTF-8 bytes of a text written in this (UTF-8) source, whatever the execution charset.
std::string U(const char* text) { return text; }

// Headers always come in the order Subject, Name, Mail, Ref, DeleteKey, User, Pass, Param1,
// Param2, HP, Charset, and the charset argument is echoed as given.
TEST(ScriptPostFile, HeadersThenBodyInUtf8WithCrLf) {
  struct Case {
    const char* what;
    PostInfo info;
    std::string charset;
    std::string expected;
  };
  std::vector<Case> cases;
  cases.push_back({"Shift_JIS texts are converted", Plain(), "S-JIS",
                   U(u8"Subject: 件名\r\nName: 太郎\r\nMail: taro@example.jp\r\nRef: 123\r\nDeleteKey: del\r\n"
                     u8"User: u\r\nPass: p\r\nParam1: one\r\nParam2: two\r\nHP: http://hp.example.jp/\r\n"
                     u8"Charset: S-JIS\r\n\r\n一行目\r\n二行目\r\n")});
  {
    // Decoded texts keep what Shift_JIS lacks; the Shift_JIS copies are not used.
    PostInfo info = Plain();
    // The narrow Subject holds only a numeric character reference; because SubjectUtf8 is set,
    // that reference must not reach the output.
    info.Subject = "&#128512;";
    info.SubjectUtf8 = U(u8"絵文字 😀 𠮷");
    info.FromNameUtf8 = U(u8"Zoë");
    info.BodyUtf8 = U(u8"😀 body\r\n");
    cases.push_back({"characters outside Shift_JIS", info, "UTF-8",
                     U(u8"Subject: 絵文字 😀 𠮷\r\nName: Zoë\r\nMail: taro@example.jp\r\nRef: 123\r\nDeleteKey: del\r\n"
                       u8"User: u\r\nPass: p\r\nParam1: one\r\nParam2: two\r\nHP: http://hp.example.jp/\r\n"
                       u8"Charset: UTF-8\r\n\r\n😀 body\r\n")});
  }
  {
    // A value never makes a line of its own; the body keeps its line breaks.
    PostInfo info = Plain();
    // Each CR and each LF becomes one space, so "a\r\nDeleteKey: x" gives "a  DeleteKey: x" with
    // two spaces and stays inside the Subject line.
    info.SubjectUtf8 = "a\r\nDeleteKey: x";
    info.FromName = "b\rc\nd";
    // A lone LF gives "Param1:" followed by two spaces: the separator plus the replaced LF.
    info.Param1 = "\n";
    // The body is copied without normalising, so the bare LF after y survives.
    info.Body = "x\r\ny\n";
    cases.push_back({"CR and LF in values", info, "EUC",
                     "Subject: a  DeleteKey: x\r\nName: b c d\r\nMail: taro@example.jp\r\nRef: 123\r\n"
                     "DeleteKey: del\r\nUser: u\r\nPass: p\r\nParam1:  \r\nParam2: two\r\nHP: http://hp.example.jp/\r\n"
                     "Charset: EUC\r\n\r\nx\r\ny\n"});
  }
  // A default PostInfo with an empty charset still writes all eleven headers, each with an empty
  // value, and an empty body.
  cases.push_back({"empty fields (a new thread, no settings)", PostInfo(), "",
                   "Subject: \r\nName: \r\nMail: \r\nRef: \r\nDeleteKey: \r\nUser: \r\nPass: \r\nParam1: \r\n"
                   "Param2: \r\nHP: \r\nCharset: \r\n\r\n"});
  {
    // A byte that is no Shift_JIS character becomes U+FFFD rather than invalid UTF-8.
    PostInfo info;
    // The explicit length keeps the final byte, which the decoder cannot complete into a
    // character.
    info.Body = std::string("ok \x81", 4);
    cases.push_back({"broken Shift_JIS", info, "",
                     "Subject: \r\nName: \r\nMail: \r\nRef: \r\nDeleteKey: \r\nUser: \r\nPass: \r\nParam1: \r\n"
                     "Param2: \r\nHP: \r\nCharset: \r\n\r\nok " + U(u8"\uFFFD")});
  }
  // The exact text is compared, and the case name is printed on a mismatch.
  for (const Case& c : cases) EXPECT_EQ(ScriptPostFileText(c.info, c.charset), c.expected) << c.what;
}

// The post file the script guides show.
TEST(ScriptPostFile, TheGuidesExample) {
  // User, Pass and the params stay empty here, so the fixture file also shows what empty headers
  // look like.
  PostInfo info;
  info.Subject = "Re: ようこそ &#128512;";
  info.SubjectUtf8 = U(u8"Re: ようこそ 😀");
  info.FromName = "山田太郎";
  info.FromAddr = "taro@example.jp";
  info.RefNumber = "2";
  info.Key = "del";
  info.HP = "http://hp.example.jp/";
  info.BodyUtf8 = U(u8"こんにちは。\r\n絵文字も届きます 😀\r\n");
  EXPECT_EQ(ScriptPostFileText(info, "S-JIS"), ReadFile(testsupport::FixturePath("post/qarn_post.txt")));
}

// ---- The run ----

std::mutex g_statusLock;
// Statuses can arrive from the second thread in the overlap test, hence the lock; the bool
// argument is not checked by any test.
std::vector<std::string> g_statuses;
void RecordStatus(bool, const std::string& text) {
  std::lock_guard<std::mutex> g(g_statusLock);
  g_statuses.push_back(text);
}

class ScriptPostRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // folder_ keeps its trailing backslash because file paths are formed by appending names to it.
    root_ = MakeScratchDir("script_post");
    scripts_ = root_ + "scripts";
    MakeDir(scripts_);
    folder_ = root_ + "board\\";
    MakeDir(root_ + "board");
    // LIB=poster makes the script name cm_poster, looked up in PluginFolder with .pl, .rb and
    // .exe, as the missing-script message shows.
    WriteFile(folder_ + "zodo_BBS.ini", "[BASIC]\r\nLIB=poster\r\n");
    // An empty file is enough because the runner is faked and never executes it.
    WriteFile(scripts_ + "\\cm_poster.exe", "");
    env_.Settings.PluginFolder = scripts_;
    // The limit is passed to the runner unchanged and shown in the timeout message as 5 seconds.
    env_.TimeLimitMs = 5000;
    g_statuses.clear();
    InstallStatusSink(&RecordStatus);
  }
  // Removing the sink keeps later tests from writing into g_statuses.
  void TearDown() override { InstallStatusSink(nullptr); }

  // A runner that records its call and what the post file held, says `output` and ends as `outcome`.
  void Script(std::string output, TScriptOutcome outcome) {
    // output and outcome are captured by value, so Script can be called again for each case with
    // new values.
    env_.RunScript = [this, output, outcome](const std::string& directory, const std::string& commandLine,
                                             const std::function<void(const char*, size_t)>& onOutput,
                                             const std::function<bool()>&, unsigned limit) {
      directory_ = directory;
      commandLine_ = commandLine;
      limit_ = limit;
      // The post file is read while the runner runs, because RunScriptPost deletes it before
      // returning.
      postFile_ = ReadFile(folder_ + kScriptPostFileName);
      onOutput(output.data(), output.size());
      return outcome;
    };
  }
  // Sets only Exited and ExitCode; a default outcome has Exited unset, which the tests use for a
  // script that has not ended.
  static TScriptOutcome Exit(unsigned long code) {
    TScriptOutcome o;
    o.Exited = true;
    o.ExitCode = code;
    return o;
  }
  // Only names are returned; callers prefix folder_ to read or remove the files.
  std::vector<std::string> Unsent() {
    std::vector<std::string> names;
    for (const auto& e : platform::ListDirectory(folder_ + "unsent_*")) names.push_back(e.name);
    return names;
  }

  std::string root_, scripts_, folder_;
  TScriptPostEnv env_;
  std::string directory_, commandLine_, postFile_;
  unsigned limit_ = 0;
};

// The command line quotes the script path and the post file path around the verb post.
TEST_F(ScriptPostRun, ExitCodeZeroIsPostedAndThePostFileGoes) {
  Script("posting...\r\nthanks\r\n", Exit(0));
  RunScriptPost(env_, folder_, Plain(), "UTF-8");
  EXPECT_EQ(directory_, folder_);
  EXPECT_EQ(commandLine_, "\"" + scripts_ + "\\cm_poster.exe\" post \"" + folder_ + kScriptPostFileName + "\"");
  EXPECT_EQ(limit_, 5000u);
  EXPECT_EQ(postFile_, ScriptPostFileText(Plain(), "UTF-8"));
  // On exit code 0 the post file is removed and no unsent copy is made.
  EXPECT_FALSE(platform::FileExists(folder_ + kScriptPostFileName));
  EXPECT_TRUE(Unsent().empty());
  ASSERT_FALSE(g_statuses.empty());
  EXPECT_EQ(g_statuses.back(), "送信終了 スクリプト cm_poster");
  // Each output line is reported with the board folder's name in brackets.
  EXPECT_NE(std::find(g_statuses.begin(), g_statuses.end(), "[board] thanks"), g_statuses.end());
}

// For every case the last status starts with the failure prefix and the subject/name, then the
// reason. The reason holds the last output line and the exit code, or the exit code alone when
// there is no output.
TEST_F(ScriptPostRun, EveryOtherEndFailsWithTheLastLineAndKeepsThePost) {
  TScriptOutcome notStarted;
  notStarted.How = TScriptOutcome::notStarted;
  notStarted.Why = "ファイルが見つかりません";
  TScriptOutcome timedOut;
  timedOut.How = TScriptOutcome::timedOut;
  // Default-constructed: Exited stays unset and How is never set.
  TScriptOutcome stillRunning;  // closed its output, but has not ended
  const struct {
    std::string output;
    TScriptOutcome outcome;
    std::string reason;
  } cases[] = {
      {"posting...\r\nERROR: the board said no\r\n", Exit(3), "[ERROR: the board said no (終了コード 3)]"},
      {"last line without its end", Exit(1), "[last line without its end (終了コード 1)]"},
      {"", Exit(2), "[スクリプトが終了コード 2で終わりました]"},
      {"", notStarted, "[スクリプトを起動できません: \"" + scripts_ + "\\cm_poster.exe\" (ファイルが見つかりません)]"},
      {"waiting\r\n", timedOut,
       "[スクリプトが制限時間 (5秒) を過ぎたので、スクリプトとそれが起動したプログラムを終了しました: waiting]"},
      {"", stillRunning, "[スクリプトが出力を閉じた後も終わりません]"},
  };
  for (const auto& c : cases) {
    // Leftover unsent files from earlier cases are removed so exactly one is counted per case.
    for (const std::string& name : Unsent()) platform::RemoveFile(folder_ + name);
    g_statuses.clear();
    Script(c.output, c.outcome);
    // The 5000 ms limit appears in the timeout reason as 5 seconds.
    RunScriptPost(env_, folder_, Plain(), "S-JIS");
    ASSERT_FALSE(g_statuses.empty());
    const std::string& text = g_statuses.back();
    EXPECT_EQ(text.rfind("送信失敗: 件名/太郎 ", 0), 0u) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    const auto kept = Unsent();
    ASSERT_EQ(kept.size(), 1u) << c.reason;
    const std::string unsent = ReadFile(folder_ + kept[0]);
    // The unsent copy is compared with narrow literals, like Plain's fields, not with the UTF-8
    // post file text.
    EXPECT_EQ(unsent.rfind("Subject: 件名\r\n", 0), 0u);
    EXPECT_NE(unsent.find("\r\n\r\n一行目\r\n二行目\r\n"), std::string::npos);
    EXPECT_FALSE(platform::FileExists(folder_ + kScriptPostFileName));
  }
}

// With no cm_poster.pl, .rb or .exe the runner is never called, the status names the .pl path and
// lists the other extensions, and the post is still kept as one unsent file.
TEST_F(ScriptPostRun, NoScriptRunsNothingAndKeepsThePost) {
  bool ran = false;
  env_.RunScript = [&](const std::string&, const std::string&, const std::function<void(const char*, size_t)>&,
                       const std::function<bool()>&, unsigned) {
    ran = true;
    return Exit(0);
  };
  platform::RemoveFile(scripts_ + "\\cm_poster.exe");
  RunScriptPost(env_, folder_, Plain(), "");
  EXPECT_FALSE(ran);
  ASSERT_FALSE(g_statuses.empty());
  EXPECT_NE(g_statuses.back().find("[スクリプトがありません: " + scripts_ + "\\cm_poster.pl (.rb, .exe)]"),
            std::string::npos)
      << g_statuses.back();
  EXPECT_EQ(Unsent().size(), 1u);
  EXPECT_FALSE(platform::FileExists(folder_ + kScriptPostFileName));
}

// A held TFolderClaim for the folder makes RunScriptPost wait; the flag passed to it stays false
// throughout.
TEST_F(ScriptPostRun, AFetchOfTheFolderAndAPostNeverOverlap) {
  Script("", Exit(0));
  std::atomic<bool> never{false};
  auto fetch = std::make_unique<TFolderClaim>(folder_, never);
  ASSERT_TRUE(fetch->Held());
  std::atomic<bool> done{false};
  std::thread post([&] {
    RunScriptPost(env_, folder_, Plain(), "");
    done = true;
  });
  // After 300 ms the post thread should still be blocked, and an empty commandLine_ shows the
  // runner has not been called.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done);  // waits for the fetch
  EXPECT_TRUE(commandLine_.empty());
  // Releasing the fetch's claim lets the post go ahead; join waits for it to finish.
  fetch.reset();
  post.join();
  EXPECT_FALSE(commandLine_.empty());
  // While a post holds the folder, a fetch that passes over busy folders does.
  TFolderClaim after(folder_, never, false);
  EXPECT_TRUE(after.Held());
}

}  // namespace
