#include "retrieval/FetchThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "platform/Platform.h"
#include "retrieval/ArticleConversion.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

TEST(ScriptStatusLine, ChunkRules) {
  TScriptStatusLine s("[board] ");
  // A word, then its CR LF in the next read: the word is shown after both reads.
  EXPECT_EQ(s.Feed("word", 4), "[board] word");
  EXPECT_EQ(s.Feed("\r\n", 2), "[board] word");
  // A whole line with its CR LF starts afresh.
  EXPECT_EQ(s.Feed("next line\r\n", 11), "[board] next line");
  // A chunk continuing an unfinished line.
  EXPECT_EQ(s.Feed("part", 4), "[board] part");
  EXPECT_EQ(s.Feed(" two", 4), "[board] part two");
  // An LF before the chunk's end: what follows the first LF is shown.
  EXPECT_EQ(s.Feed("end\r\nfresh", 10), "[board] fresh");
  // An LF that is the chunk's only byte removes nothing more.
  EXPECT_EQ(s.Feed("\n", 1), "[board] fresh");
}

// Lines end in CR LF, LF or CR, whatever the reads cut; bytes that are no whole character are
// shown as "?", and a character cut between two reads is shown whole.
TEST(ScriptStatusLine, LineEndsAndCharacters) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> shown;  // after each read ("" when nothing new)
  };
  const std::string ken = "\x8C\x8F";  // 件
  const std::vector<Case> cases = {
      {"LF only, a line per read", {"3 new\n", "4 new\n"}, {"[b] 3 new", "[b] 4 new"}},
      {"LF only, the last byte alone", {"3" + ken, "\n"}, {"[b] 3" + ken, "[b] 3" + ken}},
      {"CR only", {"one\rtwo\r"}, {"[b] two"}},
      {"CR LF cut after the CR", {"one\r", "\ntwo"}, {"[b] one", "[b] two"}},
      {"a character cut between reads", {"3\x8C", "\x8F\n"}, {"[b] 3", "[b] 3" + ken}},
      {"a lead byte at the line's end", {"end\x81\n"}, {"[b] end?"}},
      {"a NUL", {std::string("a\0b\n", 4)}, {"[b] a?b"}},
      {"several lines in one read", {"a\nb\nc\n"}, {"[b] c"}},
      {"an empty read", {""}, {""}},
      {"CR CR LF, as a C program's text mode writes CR LF", {"done\r\r\n"}, {"[b] done"}},
      {"empty lines after a line", {"done\n", "\n\r\n"}, {"[b] done", ""}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TScriptStatusLine s("[b] ");
    std::vector<std::string> shown;
    for (const std::string& r : k.reads) shown.push_back(s.Feed(r.data(), r.size()));
    EXPECT_EQ(shown, k.shown);
  }
}

TEST(PluginThreadNames, StatusPrefixAndScriptChoice) {
  EXPECT_EQ(TPluginThread::StatusPrefix("Board.mb\\news\\"), "[news] ");
  EXPECT_EQ(TPluginThread::StatusPrefix("Board.mb\\"), "[Board.mb] ");
  // Both end in a double-byte character whose second byte is a backslash.
  EXPECT_EQ(TPluginThread::StatusPrefix("Board.mb\\ソフト\\"), "[ソフト] ");
  EXPECT_EQ(TPluginThread::StatusPrefix("Board.mb\\表\\"), "[表] ");
  EXPECT_EQ(TPluginThread::StatusPrefix("Board.mb\\ソフト\\表\\"), "[表] ");

  const std::string dir = testsupport::MakeScratchDir("ScriptChoice");
  TQarnSnapshot s;
  s.Perl = "C:\\Perl\\bin\\perl.exe";
  s.Ruby = "Ruby.exe";
  s.PluginFolder = dir.substr(0, dir.size() - 1);
  const std::string base = s.PluginFolder + "\\cm_";
  EXPECT_EQ(TPluginThread::ScriptCommandLine(s, "none"), "");
  testsupport::WriteFile(base + "both.exe", "");
  testsupport::WriteFile(base + "both.pl", "");
  EXPECT_EQ(TPluginThread::ScriptCommandLine(s, "both"), "\"C:\\Perl\\bin\\perl.exe\" \"" + base + "both.pl\"");
  testsupport::WriteFile(base + "rb.rb", "");
  testsupport::WriteFile(base + "rb.exe", "");
  EXPECT_EQ(TPluginThread::ScriptCommandLine(s, "rb"), "\"Ruby.exe\" \"" + base + "rb.rb\"");
  testsupport::WriteFile(base + "prog.exe", "");
  EXPECT_EQ(TPluginThread::ScriptCommandLine(s, "prog"), "\"" + base + "prog.exe\"");
}

class RecordingSink : public TRetrievalSink {
 public:
  bool Append(const TMessageList& messages) override {
    std::lock_guard<std::mutex> g(lock);
    if (refuse) return false;
    for (std::string_view m : messages) received.emplace_back(m);
    return true;
  }
  void Complete() override { ++completions; }
  bool Holds(std::string_view message) override {
    std::lock_guard<std::mutex> g(lock);
    return std::find(spooled.begin(), spooled.end(), message) != spooled.end();
  }
  std::mutex lock;
  bool refuse = false;  // as a sink whose spool is on a full disk
  std::vector<std::string> spooled;  // kept by an earlier fetch
  std::vector<std::string> received;
  std::atomic<int> completions{0};
};

// A data folder with one mailbox and BBS folders whose "scripts" are fakes: each run writes
// article files (here: files whose text is the message) and prints its output.
class PluginThreadRun : public ::testing::Test {
 protected:
  void SetUp() override {
    data = testsupport::MakeScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    scripts = data + "scripts";
    testsupport::MakeDir(scripts);
    testsupport::MakeDir(data + "Board.mb");
    env.DataFolder = data;
    env.Settings.Perl = "Perl.exe";
    env.Settings.Ruby = "Ruby.exe";
    env.Settings.PluginFolder = scripts;
    env.Settings.Proxy = "proxy.example:8080";
    // The folders' texts, apart from the fetch's own: the line that says a folder's script
    // starts, and the closing line.
    env.ShowStatus = [this](const std::string& t) {
      std::lock_guard<std::mutex> g(lock);
      if (t.rfind("受信を終えました: ", 0) == 0)
        summaries.push_back(t);
      else if (t.find(") 読み込み中…") != std::string::npos)
        progress.push_back(t);
      else
        statuses.push_back(t);
    };
    env.ConvertArticleFile = [](const std::string& path, std::vector<std::string>& notices) {
      const std::string text = testsupport::ReadFile(path);
      TConvertedArticles converted;
      converted.Converted = true;
      if (text == "bad")
        notices.push_back("unreadable");
      else
        converted.Messages = TMessageList{text};
      return converted;
    };
    env.RunScript = [this](const std::string& directory, const std::string& commandLine,
                           const std::function<void(const char*, size_t)>& onOutput, const std::function<bool()>&,
                           unsigned timeLimitMs) {
      Behaviour b;
      {
        std::lock_guard<std::mutex> g(lock);
        runs.push_back({directory, commandLine});
        timeLimits.push_back(timeLimitMs);
        const auto it = behaviour.find(directory);
        if (it == behaviour.end()) return TScriptOutcome{};
        b = it->second;
      }
      // -1: could not be started; -2: ended at its time limit.
      const int result = b(directory, onOutput);
      TScriptOutcome outcome;
      if (result == -1) outcome = {TScriptOutcome::notStarted, "ファイルが見つかりません"};
      if (result == -2) outcome.How = TScriptOutcome::timedOut;
      return outcome;
    };
  }

  std::string Folder(const std::string& name, const std::string& lib, const std::string& extraIni = "") {
    const std::string id = "Board.mb\\" + name + "\\";
    testsupport::MakeDir(data + id);
    testsupport::WriteFile(data + id + "zodo_BBS.ini", "[BASIC]\r\nLIB=" + lib + "\r\n" + extraIni);
    return id;
  }

  using Behaviour = std::function<int(const std::string&, const std::function<void(const char*, size_t)>&)>;
  std::string data, scripts;
  TRetrievalEnv env;
  std::mutex lock;
  std::vector<std::string> statuses, progress, summaries;
  std::vector<std::pair<std::string, std::string>> runs;
  std::map<std::string, Behaviour> behaviour;
  std::vector<unsigned> timeLimits;
  RecordingSink sink;
  std::atomic<bool> terminated{false};
};

TEST_F(PluginThreadRun, FoldersInListOrderScriptOutputShownArticlesConverted) {
  testsupport::WriteFile(scripts + "\\cm_a.exe", "");
  testsupport::WriteFile(scripts + "\\cm_b.pl", "");
  const std::string a = Folder("first", "a"), b = Folder("second", "b"), c = Folder("third", "a");
  for (const auto& [id, tag] : {std::pair{a, "A"}, std::pair{b, "B"}, std::pair{c, "C"}}) {
    const std::string t = tag;
    behaviour[data + id] = [t](const std::string& dir, const std::function<void(const char*, size_t)>& out) {
      testsupport::WriteFile(dir + "1.cm$", t + "1");
      out("fetching\r\n", 10);
      return 0;
    };
  }
  TPluginThread::Execute(sink, {a, b, c}, env, terminated);
  EXPECT_EQ(sink.received, (std::vector<std::string>{"A1", "B1", "C1"}));
  EXPECT_EQ(sink.completions, 1);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0], std::make_pair(data + a, "\"" + scripts + "\\cm_a.exe\""));
  EXPECT_EQ(runs[1], std::make_pair(data + b, "\"Perl.exe\" \"" + scripts + "\\cm_b.pl\""));
  EXPECT_EQ(statuses, (std::vector<std::string>{"[first] fetching", "[second] fetching", "[third] fetching"}));
  EXPECT_EQ(progress, (std::vector<std::string>{"[first] (1/3) 読み込み中…", "[second] (2/3) 読み込み中…",
                                                "[third] (3/3) 読み込み中…"}));
  EXPECT_TRUE(summaries.empty()) << "no failure, and the scripts spoke: no closing line";
  EXPECT_TRUE(platform::ListDirectory(data + a + "*.cm$").empty());
}

TEST_F(PluginThreadRun, FolderWithoutScriptStillHandsOverLeftoverArticles) {
  const std::string a = Folder("orphan", "(AUTO)");
  testsupport::WriteFile(data + a + "old.cm$", "left over");
  testsupport::WriteFile(data + a + "note.txt", "not an article");
  TPluginThread::Execute(sink, {a}, env, terminated);
  EXPECT_TRUE(runs.empty());
  EXPECT_EQ(sink.received, std::vector<std::string>{"left over"});
  EXPECT_TRUE(platform::FileExists(data + a + "note.txt"));
}

// A sink that cannot keep the messages (its spool on a full disk) must not cost the articles:
// their file stays, is said to stay, and the next fetch delivers them once.
TEST_F(PluginThreadRun, ArticleFileStaysUntilASinkHasKeptItsMessages) {
  env.ConvertArticleFile = ArticleFileConverter({});
  const std::string a = Folder("news", "(AUTO)");
  testsupport::WriteFile(data + a + "a.cm$", "T kept\nS 1,*,24/01/01,00:00\nM\nbody\n.\n");
  sink.refuse = true;
  TPluginThread::Execute(sink, {a}, env, terminated);
  EXPECT_TRUE(sink.received.empty());
  EXPECT_TRUE(platform::FileExists(data + a + "a.cm$"));
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0], "[news] a.cm$: 記事を保存できないため、記事ファイルを次の受信まで残しました");

  sink.refuse = false;
  TPluginThread::Execute(sink, {a}, env, terminated);
  ASSERT_EQ(sink.received.size(), 1u);
  EXPECT_NE(sink.received[0].find("kept"), std::string::npos);
  EXPECT_FALSE(platform::FileExists(data + a + "a.cm$"));
}

// A sink that takes a file's messages one by one as they are made, as the spool does.
class StreamingSink : public RecordingSink {
 public:
  std::unique_ptr<TFileDelivery> BeginFile(size_t) override {
    class Delivery : public TFileDelivery {
     public:
      explicit Delivery(StreamingSink& sink) : sink_(sink) {}
      void Add(std::string_view m) override {
        if (++sink_.seen == sink_.failAt) throw platform::FileError("disk full");
        if (sink_.onAdd) sink_.onAdd();
        added_.emplace_back(m);
      }
      bool Commit() override {
        std::lock_guard<std::mutex> g(sink_.lock);
        sink_.received.insert(sink_.received.end(), added_.begin(), added_.end());
        return true;
      }

     private:
      StreamingSink& sink_;
      std::vector<std::string> added_;
    };
    return std::make_unique<Delivery>(*this);
  }
  size_t failAt = 0, seen = 0;  // the Add that fails (1, 2, ...; 0: none)
  std::function<void()> onAdd;
};

TEST_F(PluginThreadRun, AFileDeliveredAsItIsConvertedIsKeptWholeOrNotAtAll) {
  env.StreamArticleFile = ArticleFileStreamer({});
  const std::string a = Folder("news", "(AUTO)");
  const std::string file = "T one\nS 1,*,24/01/01,00:00\nM\nx\n.\nT two\nS 2,*,24/01/01,00:00\nM\ny\n.\n"
                           "T three\nS 3,*,24/01/01,00:00\nM\nz\n.\n";
  StreamingSink streaming;
  struct Case {
    const char* what;
    size_t failAt;
    bool stop;  // the fetch is stopped while the first message goes
    const char* said;
  };
  const Case cases[] = {
      {"the sink refuses the second", 2, false, "記事を保存できないため、記事ファイルを次の受信まで残しました"},
      {"a stop in the middle of the file", 0, true, "受信を中止したため、記事ファイルを次の受信まで残しました"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::WriteFile(data + a + "a.cm$", file);
    statuses.clear();
    streaming.seen = 0;
    streaming.failAt = c.failAt;
    terminated = false;
    streaming.onAdd = c.stop ? std::function<void()>([this] { terminated = true; }) : nullptr;
    TPluginThread::Execute(streaming, {a}, env, terminated);
    EXPECT_TRUE(streaming.received.empty());
    EXPECT_TRUE(platform::FileExists(data + a + "a.cm$")) << "the file keeps its name for the next fetch";
    EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(),
                            [&](const std::string& t) { return t.find(c.said) != std::string::npos; }));
  }
  streaming.failAt = 0;
  streaming.onAdd = nullptr;
  terminated = false;
  TPluginThread::Execute(streaming, {a}, env, terminated);
  ASSERT_EQ(streaming.received.size(), 3u);
  EXPECT_NE(streaming.received[0].find("three"), std::string::npos) << "the last article first";
  EXPECT_FALSE(platform::FileExists(data + a + "a.cm$"));
}

TEST_F(PluginThreadRun, SkippedArticlesAreToldOncePerFileWithFolderTitleAndWhy) {
  env.ConvertArticleFile = ArticleFileConverter({});
  const std::string a = Folder("news", "(AUTO)");
  testsupport::WriteFile(data + a + "a.cm$",
                         "T 最初の題\nS 1,*,24/01/01\nM\nbody\n.\n"       // three status items
                         "T good\nS 2,*,24/01/01,00:00\nM\nbody\n.\n"
                         "T second\nS 3\nM\nbody\n.\n"
                         "T third\nM\nbody\n.\n");
  testsupport::WriteFile(data + a + "b.cm$", "T fine\nS 4,*,24/01/01,00:00\nM\nbody\n.\n\r\n\r\n");
  TPluginThread::Execute(sink, {a}, env, terminated);
  EXPECT_EQ(sink.received.size(), 2u);
  ASSERT_EQ(statuses.size(), 1u) << "one text for the file, none for the file without a skipped article";
  EXPECT_EQ(statuses[0], "[news] a.cm$: " + SkippedArticlesNotice(3, "最初の題", 3));
  EXPECT_NE(statuses[0].find("最初の題"), std::string::npos);
  EXPECT_NE(statuses[0].find("項目が 3 個"), std::string::npos);
  EXPECT_NE(statuses[0].find("ほかに 2 件"), std::string::npos);
}

// A file marked as UTF-8 that is not: nothing of it is delivered, the script's author is told
// where, and the file keeps its name for a fixed script to replace or a fixed file to be read.
TEST_F(PluginThreadRun, ArticleFileMarkedUtf8ThatIsNotIsToldAndLeft) {
  env.ConvertArticleFile = ArticleFileConverter({});
  const std::string a = Folder("news", "(AUTO)");
  const std::string bad = "\xEF\xBB\xBFT ok\nS 1,*,24/01/01,00:00\nM\n\x82\xA0\n.\n";
  testsupport::WriteFile(data + a + "a.cm$", bad);
  testsupport::WriteFile(data + a + "b.cm$", "\xEF\xBB\xBFT fine\nS 2,*,24/01/01,00:00\nM\nbody\n.\n");
  TPluginThread::Execute(sink, {a}, env, terminated);
  ASSERT_EQ(sink.received.size(), 1u);
  EXPECT_NE(sink.received[0].find("charset=UTF-8"), std::string::npos);
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].rfind("[news] a.cm$: UTF-8 の印 (BOM) で始まる記事ファイルですが、4 行目に", 0), 0u) << statuses[0];
  EXPECT_EQ(testsupport::ReadFile(data + a + "a.cm$"), bad);
  EXPECT_FALSE(platform::FileExists(data + a + "b.cm$"));
}

TEST_F(PluginThreadRun, FailuresInOneFolderLeaveTheOthersAndCompletionAlwaysComes) {
  testsupport::WriteFile(scripts + "\\cm_x.exe", "");
  const std::string broken = Folder("broken", "x"), failing = Folder("failing", "x"), fine = Folder("fine", "x");
  behaviour[data + broken] = [](const std::string&, const std::function<void(const char*, size_t)>&) -> int {
    throw std::runtime_error("runner exploded");
  };
  behaviour[data + failing] = [](const std::string& dir, const std::function<void(const char*, size_t)>&) {
    testsupport::WriteFile(dir + "a.cm$", "bad");
    testsupport::WriteFile(dir + "b.cm$", "good");
    return -1;  // could not be started: the files there still count
  };
  behaviour[data + fine] = [](const std::string& dir, const std::function<void(const char*, size_t)>&) {
    testsupport::WriteFile(dir + "c.cm$", "fine");
    return 0;
  };
  TPluginThread::Execute(sink, {broken, failing, fine}, env, terminated);
  EXPECT_EQ(sink.completions, 1);
  std::vector<std::string> got = sink.received;
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"fine", "good"}));
  const auto has = [&](const std::string& s) {
    return std::find(statuses.begin(), statuses.end(), s) != statuses.end();
  };
  EXPECT_TRUE(has("[broken] runner exploded"));
  EXPECT_TRUE(has("[failing] a.cm$: unreadable"));
  EXPECT_TRUE(has("[failing] スクリプトを起動できません: \"" + scripts + "\\cm_x.exe\" (ファイルが見つかりません)"));
}

// A slow board does not hold up the others: folders run side by side, and a POP3 fetch passes
// over a folder whose script another fetch still runs, where the direct fetch waits for it.
TEST_F(PluginThreadRun, FoldersRunSideBySideAndABusyFolderIsPassedOverOnlyByASessionFetch) {
  testsupport::WriteFile(scripts + "\\cm_x.exe", "");
  const std::string slow = Folder("slow", "x"), fast = Folder("fast", "x");
  std::atomic<bool> fastRan{false}, release{false};
  std::atomic<int> slowRuns{0};
  behaviour[data + slow] = [&](const std::string& dir, const std::function<void(const char*, size_t)>&) {
    ++slowRuns;
    for (int i = 0; i < 500 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    testsupport::WriteFile(dir + "s.cm$", "slow");
    return 0;
  };
  behaviour[data + fast] = [&](const std::string& dir, const std::function<void(const char*, size_t)>&) {
    fastRan = true;
    testsupport::WriteFile(dir + "f.cm$", "fast");
    return 0;
  };
  env.FolderConcurrency = 4;
  std::thread first([&] { TPluginThread::Execute(sink, {slow, fast}, env, terminated); });
  for (int i = 0; i < 300 && !fastRan; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fastRan) << "the fast folder waited for the slow one";

  RecordingSink second;
  TRetrievalEnv session = env;
  session.PassOverBusyFolders = true;
  TPluginThread::Execute(second, {slow}, session, terminated);
  EXPECT_EQ(slowRuns, 1) << "a running script was started again";
  EXPECT_EQ(second.completions, 1);
  {
    std::lock_guard<std::mutex> g(lock);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), "[slow] このフォルダのスクリプトは、前の受信か投稿のためにまだ動いています。このフォルダの記事は、それが終わった後の受信で届きます。");
  }
  release = true;
  first.join();
  std::vector<std::string> got = sink.received;
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"fast", "slow"}));
}

// Every way a script fails is said once behind its folder: a script that is not there, one past
// its time limit (the limit handed to the runner is the setting's); an empty LIB and one not chosen
// yet are no failure.
TEST_F(PluginThreadRun, AScriptThatIsMissingOrRunsTooLongIsSaid) {
  testsupport::WriteFile(scripts + "\\cm_slow.exe", "");
  env.Settings.ScriptTimeLimitSeconds = 7;
  const std::string missing = Folder("missing", "gone"), slow = Folder("slow", "slow"), none = Folder("none", ""),
                    unchosen = Folder("unchosen", "(AUTO)");
  behaviour[data + slow] = [](const std::string& dir, const std::function<void(const char*, size_t)>&) {
    testsupport::WriteFile(dir + "c.cm$", "left before the end");
    return -2;
  };
  TPluginThread::Execute(sink, {missing, slow, none, unchosen}, env, terminated);
  EXPECT_EQ(sink.received, std::vector<std::string>{"left before the end"});
  EXPECT_EQ(timeLimits, std::vector<unsigned>{7000});
  EXPECT_EQ(statuses, (std::vector<std::string>{
                          "[missing] スクリプトを起動できません: " + scripts + "\\cm_gone.pl (.rb, .exe) (スクリプトがありません)",
                          "[slow] スクリプトが制限時間 (7 秒) を過ぎたので、スクリプトとそれが起動したプログラムを終了しました。",
                      }));
  EXPECT_EQ(summaries, std::vector<std::string>{"受信を終えました: 掲示板フォルダ 4 個、新しいメッセージ 1 通、失敗 2 件。"});
}

// Article files are the script's, and another program may take one away or hold one open while the
// fetch converts them: the others are delivered, and a held one is left for the next fetch, which
// delivers it. (Only Windows holds a file against reading; natively the held file converts at once.)
TEST_F(PluginThreadRun, ArticleFileThatVanishesOrIsHeldDuringTheConversionLosesNothing) {
  testsupport::WriteFile(scripts + "\\cm_x.exe", "");
  const std::string a = Folder("board", "x");
  bool written = false;
  behaviour[data + a] = [&written](const std::string& dir, const std::function<void(const char*, size_t)>&) {
    if (!written)
      for (const std::string n : {"a", "b", "c"})
        testsupport::WriteFile(dir + n + ".cm$", "T " + n + "\r\nS 1,*,02/03/04,12:34\r\nM\r\nbody " + n + "\r\n.\r\n");
    written = true;
    return 0;
  };
  bool held = false;
  const TArticleConverter convert = ArticleFileConverter({});
  env.ConvertArticleFile = [&held, convert](const std::string& path, std::vector<std::string>& notices) {
    const std::string name = path.substr(path.rfind('\\') + 1, 5);  // the converter sees the taken name
    if (name == "a.cm$") platform::RemoveFile(path);  // taken away just before it is read
#if defined(_WIN32)
    HANDLE h = INVALID_HANDLE_VALUE;
    if (name == "b.cm$" && !held) {
      h = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      held = true;
    }
#endif
    TConvertedArticles converted = convert(path, notices);
#if defined(_WIN32)
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
#endif
    return converted;
  };
  const auto subjects = [this] {
    std::vector<std::string> s;
    for (const std::string& m : sink.received) s.push_back(m.substr(m.find("Subject: "), 10));
    std::sort(s.begin(), s.end());
    return s;
  };

  TPluginThread::Execute(sink, {a}, env, terminated);
  EXPECT_EQ(sink.completions, 1);
  EXPECT_TRUE(std::find_if(statuses.begin(), statuses.end(), [](const std::string& t) {
                return t.rfind("[board] a.cm$: ", 0) == 0;
              }) != statuses.end());
#if defined(_WIN32)
  EXPECT_EQ(subjects(), (std::vector<std::string>{"Subject: c"}));
  EXPECT_TRUE(platform::FileExists(data + a + "b.cm$"));
#endif

  TPluginThread::Execute(sink, {a}, env, terminated);
  EXPECT_EQ(sink.completions, 2);
  EXPECT_EQ(subjects(), (std::vector<std::string>{"Subject: b", "Subject: c"}));
  EXPECT_TRUE(platform::ListDirectory(data + a + "*.cm$").empty());
}

// The file is renamed before it is read, to a name "*.cm$" does not find: a script (or a process
// it left behind) that writes the same name again meanwhile starts a new file, delivered by the
// next fetch, and nothing is delivered twice.
TEST_F(PluginThreadRun, ArticleFileIsTakenUnderANameOfItsOwnBeforeItIsRead) {
  const std::string a = Folder("news", "(AUTO)");
  testsupport::WriteFile(data + a + "a.cm$", "first");
  std::vector<std::string> seen;
  env.ConvertArticleFile = [&](const std::string& path, std::vector<std::string>&) {
    seen.push_back(path);
    EXPECT_TRUE(platform::ListDirectory(data + a + "*.cm$").empty());
    const std::string text = testsupport::ReadFile(path);
    if (text == "first") testsupport::WriteFile(data + a + "a.cm$", "second");  // written again meanwhile
    TConvertedArticles converted;
    converted.Converted = true;
    converted.Messages = TMessageList{text};
    return converted;
  };
  TPluginThread::Execute(sink, {a}, env, terminated);
  EXPECT_EQ(seen, std::vector<std::string>{data + a + "a.cm$.taken"});
  EXPECT_EQ(sink.received, std::vector<std::string>{"first"});
  EXPECT_EQ(testsupport::ReadFile(data + a + "a.cm$"), "second");
  EXPECT_FALSE(platform::FileExists(data + a + "a.cm$.taken"));
  EXPECT_TRUE(statuses.empty());

  TPluginThread::Execute(sink, {a}, env, terminated);
  EXPECT_EQ(sink.received, (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(platform::ListDirectory(data + a + "*").size() <= 3u);  // ".", ".." and the settings
  EXPECT_FALSE(platform::FileExists(data + a + "a.cm$"));
}

// Windows matches a pattern against the short (8.3) name too: "*.cm$" finds "b.cm$x" through
// "B~1.CM$". The names Qarn gives taken files, their marks and files set aside are found neither
// way.
TEST_F(PluginThreadRun, TakenNamesAreNotArticleFilesEvenByTheirShortNames) {
  const std::string a = Folder("news", "(AUTO)");
  for (const char* name : {"a.cm$.taken", "a.cm$.2.taken", "a.cm$.taken.done", "A.CM$.TAKEN", "a.cm$.failed",
                           "a.cm$.2.failed", "A.CM$.FAILED", "~1.cm$.failed", "b.cm$x"})
    testsupport::WriteFile(data + a + name, "x");
  std::vector<std::string> found;
  for (const platform::DirEntry& e : platform::ListDirectory(data + a + "*.cm$")) found.push_back(e.name);
#if defined(_WIN32)
  char shortName[MAX_PATH] = {};
  GetShortPathNameA((data + a + "b.cm$x").c_str(), shortName, MAX_PATH);
  if (std::string(shortName) != data + a + "b.cm$x")  // the system gives short names: the check has teeth
    EXPECT_EQ(found, std::vector<std::string>{"b.cm$x"}) << shortName;
  else
#endif
    EXPECT_TRUE(found.empty());
}

// A file that is not converted, or whose messages the sink cannot keep, gets its name back: the
// next fetch finds it as the script left it.
TEST_F(PluginThreadRun, ArticleFileNotDeliveredGetsItsNameBack) {
  const std::string a = Folder("news", "(AUTO)");
  testsupport::WriteFile(data + a + "a.cm$", "unreadable now");
  testsupport::WriteFile(data + a + "b.cm$", "refused");
  env.ConvertArticleFile = [](const std::string& path, std::vector<std::string>& notices) {
    TConvertedArticles converted;
    const std::string text = testsupport::ReadFile(path);
    if (text == "unreadable now") {
      notices.push_back("cannot read");
      return converted;
    }
    converted.Converted = true;
    converted.Messages = TMessageList{text};
    return converted;
  };
  sink.refuse = true;
  TPluginThread::Execute(sink, {a}, env, terminated);
  EXPECT_TRUE(sink.received.empty());
  EXPECT_EQ(testsupport::ReadFile(data + a + "a.cm$"), "unreadable now");
  EXPECT_EQ(testsupport::ReadFile(data + a + "b.cm$"), "refused");
  EXPECT_FALSE(platform::FileExists(data + a + "a.cm$.taken"));
  EXPECT_FALSE(platform::FileExists(data + a + "b.cm$.taken"));
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<std::string>{"[news] a.cm$: cannot read",
                                                "[news] b.cm$: 記事を保存できないため、記事ファイルを次の受信まで残しました"}));
}

// A taken file found at the start of a fetch was left by one that ended before removing it (the
// plug-in or the host stopped, the machine crashed). What the sink already keeps of it is not
// delivered again; the rest is; the file goes either way.
TEST_F(PluginThreadRun, TakenFileLeftByAnEarlierFetchDeliversOnlyWhatIsNotKept) {
  env.ConvertArticleFile = ArticleFileConverter({});
  const std::string a = Folder("news", "(AUTO)");
  const auto article = [](int n) {
    return "T t" + std::to_string(n) + "\nS " + std::to_string(n) + ",*,24/01/01,00:00\nM\nbody " + std::to_string(n) + "\n.\n";
  };
  const std::string both = article(1) + article(2);
  std::vector<std::string> all;
  for (std::string_view m : ConvertArticleText(both, "news", 0, {}).Messages) all.emplace_back(m);
  ASSERT_EQ(all.size(), 2u);

  struct Case {
    const char* what;
    std::vector<std::string> spooled;
    std::vector<std::string> delivered;
  } cases[] = {
      {"all kept: only removed", {all[0], all[1]}, {}},
      {"none kept: all delivered", {}, {all[0], all[1]}},
      {"one kept: the other delivered", {all[1]}, {all[0]}},
  };
  for (const Case& c : cases) {
    sink.received.clear();
    sink.spooled = c.spooled;
    statuses.clear();
    testsupport::WriteFile(data + a + "a.cm$.taken", both);
    testsupport::WriteFile(data + a + "other.taken", "not an article file of ours");
    TPluginThread::Execute(sink, {a}, env, terminated);
    EXPECT_EQ(sink.received, c.delivered) << c.what;
    EXPECT_FALSE(platform::FileExists(data + a + "a.cm$.taken")) << c.what;
    EXPECT_TRUE(platform::FileExists(data + a + "other.taken")) << c.what;
    EXPECT_TRUE(statuses.empty()) << c.what;
  }
}

// A taken file that cannot be removed (held open by another program with deleting denied) gets a
// mark beside it: no later fetch delivers its messages again, though the sink no longer holds
// them (a POP3 client took them). Once it can go, it goes with its mark. A free name is taken
// meanwhile for the script's next file of the same name.
TEST_F(PluginThreadRun, TakenFileThatCannotBeRemovedIsNeverDeliveredTwice) {
#if !defined(_WIN32)
  GTEST_SKIP() << "only Windows holds a file against deleting";
#else
  const std::string a = Folder("news", "(AUTO)");
  testsupport::WriteFile(data + a + "a.cm$", "T t\nS 1,*,24/01/01,00:00\nM\nbody\n.\n");
  const TArticleConverter convert = ArticleFileConverter({});
  HANDLE holder = INVALID_HANDLE_VALUE;
  env.ConvertArticleFile = [&](const std::string& path, std::vector<std::string>& notices) {
    if (holder == INVALID_HANDLE_VALUE)
      holder = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    return convert(path, notices);
  };
  TPluginThread::Execute(sink, {a}, env, terminated);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_EQ(sink.received.size(), 1u);
  EXPECT_TRUE(platform::FileExists(data + a + "a.cm$.taken"));
  EXPECT_TRUE(platform::FileExists(data + a + "a.cm$.taken.done"));
  EXPECT_EQ(statuses, std::vector<std::string>{"[news] a.cm$: 記事は取り込みましたが、記事ファイル a.cm$.taken "
                                               "を削除できません。同じ記事を次の受信で取り込むことはありません"});

  // The client took the message (the sink holds nothing); the script writes the file again.
  statuses.clear();
  testsupport::WriteFile(data + a + "a.cm$", "T t2\nS 2,*,24/01/01,00:00\nM\nbody\n.\n");
  TPluginThread::Execute(sink, {a}, env, terminated);
  ASSERT_EQ(sink.received.size(), 2u);
  EXPECT_NE(sink.received[1].find("Subject: t2\r\n"), std::string::npos);
  EXPECT_EQ(statuses, std::vector<std::string>{"[news] a.cm$.taken: 取り込み済みの記事ファイル a.cm$.taken "
                                               "をまだ削除できません (その記事は二度と取り込みません)"});
  EXPECT_FALSE(platform::FileExists(data + a + "a.cm$.2.taken"));

  CloseHandle(holder);
  statuses.clear();
  TPluginThread::Execute(sink, {a}, env, terminated);
  EXPECT_EQ(sink.received.size(), 2u);
  EXPECT_TRUE(statuses.empty());
  EXPECT_FALSE(platform::FileExists(data + a + "a.cm$.taken"));
  EXPECT_FALSE(platform::FileExists(data + a + "a.cm$.taken.done"));
#endif
}

// Something that holds the taken name and is no file of ours (here a directory) is left alone,
// and so is a name whose mark stayed behind (a file taken under it and left by a stopped fetch
// would count as delivered): the next free name is taken. A name too long to grow by the suffix
// (the system's paths end at 259 bytes) is taken under a short one.
TEST_F(PluginThreadRun, ATakenNameInUseOrMarkedOrTooLongIsPassedOver) {
  const std::string a = Folder("news", "(AUTO)");
  testsupport::MakeDir(data + a + "a.cm$.taken");
  testsupport::WriteFile(data + a + "a.cm$", "x");
  testsupport::WriteFile(data + a + "b.cm$.taken.done", "");
  testsupport::WriteFile(data + a + "b.cm$", "y");
  ASSERT_LT((data + a).size(), 200u);
  const std::string longName = std::string(256 - (data + a).size() - 4, 'L') + ".cm$";  // fits, "<name>.taken" not
  testsupport::WriteFile(data + a + longName, "z");
  std::vector<std::string> seen;
  const TArticleConverter convert = env.ConvertArticleFile;
  env.ConvertArticleFile = [&](const std::string& path, std::vector<std::string>& notices) {
    seen.push_back(path);
    return convert(path, notices);
  };
  TPluginThread::Execute(sink, {a}, env, terminated);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{data + a + "a.cm$.2.taken", data + a + "b.cm$.2.taken",
                                            data + a + "~1.cm$.taken"}));
  std::sort(sink.received.begin(), sink.received.end());
  EXPECT_EQ(sink.received, (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_TRUE(statuses.empty());
  EXPECT_TRUE(platform::DirectoryExists(data + a + "a.cm$.taken"));
  std::vector<std::string> left;
  for (const platform::DirEntry& e : platform::ListDirectory(data + a + "*"))
    if (e.name != "." && e.name != "..") left.push_back(e.name);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"a.cm$.taken", "b.cm$.taken.done", "zodo_BBS.ini"}));
}

// The conversion of ArticleConversion.h, but for the failures that only the system causes, as they
// come from reading the file: a file whose text is "denied" or "read error" cannot be read for a
// lasting reason, one whose text is "held" for a passing one.
TArticleConverter ConverterWithSystemFailures() {
  const TArticleConverter convert = ArticleFileConverter({});
  return [convert](const std::string& path, std::vector<std::string>& notices) {
    const std::string text = testsupport::ReadFile(path);
    if (text != "denied" && text != "read error" && text != "held") return convert(path, notices);
    notices.push_back("ファイルを読み込めません: " + path + (text == "held" ? " (in use)" : " (" + text + ")"));
    TConvertedArticles failed;
    failed.Lasting = text != "held";
    return failed;
  };
}

// Each way a file can fail, in one folder beside two good files. What fails whenever it is tried
// (access denied, a read error) is named once and renamed "<name>.failed", kept whole for the
// script's author; what may pass (a file taken away, one held by another program), a file marked
// as UTF-8 that is not (it stays to be mended) and a folder whose settings cannot be read are left
// as before. The good files are delivered, once.
TEST_F(PluginThreadRun, ArticleFilesThatFailForGoodAreSetAsideAndTheOthersConverted) {
  const std::string a = Folder("news", "(AUTO)");
  const std::string nosettings = "Board.mb\\nosettings\\";
  testsupport::MakeDir(data + nosettings);
  testsupport::MakeDir(data + nosettings + "zodo_BBS.ini");  // there, and no file to read
  const auto article = [](const std::string& title) {
    return "T " + title + "\r\nS 1,*,24/01/01,00:00\r\nM\r\nbody\r\n.\r\n";
  };
  const std::string invalid = "\xEF\xBB\xBFT t\r\nS 1,*,24/01/01,00:00\r\nM\r\nbad \xFF\r\n.\r\n";
  struct Case {
    std::string folder, name, text;
    std::string left;    // the name it has afterwards ("" when gone)
    std::string status;  // how the one thing the first fetch says of it begins, after
                         // "[folder] name: "; "-" when it says nothing
    bool again;          // the next fetch tries it again (and says so)
  };
  const std::string setAside = "この記事ファイルは何度読んでも変換できないため、名前を ";
  const std::vector<Case> cases = {
      {a, "good1.cm$", article("good1"), "", "-", false},
      {a, "good2.cm$", article("good2"), "", "-", false},
      {a, "denied.cm$", "denied", "denied.cm$.failed",
       setAside + "denied.cm$.failed に変えました。次の受信からは読みません: ファイルを読み込めません: " + data + a +
           "denied.cm$.taken (denied)",
       false},
      {a, "readerror.cm$", "read error", "readerror.cm$.failed",
       setAside + "readerror.cm$.failed に変えました。次の受信からは読みません: ファイルを読み込めません: ", false},
      {a, "held.cm$", "held", "held.cm$", "ファイルを読み込めません: ", true},
      {a, "gone.cm$", "gone", "", "cannot read ", false},
      {a, "utf8.cm$", invalid, "utf8.cm$", "UTF-8 の印 (BOM) で始まる記事ファイルですが、", true},
      {nosettings, "kept.cm$", article("kept"), "kept.cm$", "", true},  // the settings' own error
  };
  for (const Case& c : cases) testsupport::WriteFile(data + c.folder + c.name, c.text);
  const TArticleConverter convert = ConverterWithSystemFailures();
  env.ConvertArticleFile = [convert](const std::string& path, std::vector<std::string>& notices) {
    if (testsupport::ReadFile(path) == "gone") platform::RemoveFile(path);  // taken away just before it is read
    return convert(path, notices);
  };
  TPluginThread::Execute(sink, {a, nosettings}, env, terminated);

  std::vector<std::string> subjects;
  for (const std::string& m : sink.received) subjects.push_back(m.substr(m.find("Subject: "), 14));
  std::sort(subjects.begin(), subjects.end());
  EXPECT_EQ(subjects, (std::vector<std::string>{"Subject: good1", "Subject: good2"}));
  const auto saidOf = [this](const Case& c) {
    const std::string prefix = TPluginThread::StatusPrefix(c.folder) + c.name + ": ";
    std::vector<std::string> said;
    for (const std::string& t : statuses)
      if (t.rfind(prefix, 0) == 0) said.push_back(t.substr(prefix.size()));
    return said;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(platform::FileExists(data + c.folder + c.name + ".taken"));
    if (!c.left.empty()) {
      EXPECT_EQ(testsupport::ReadFile(data + c.folder + c.left), c.text);
    }
    if (c.left != c.name) {
      EXPECT_FALSE(platform::FileExists(data + c.folder + c.name));
    }
    const std::vector<std::string> said = saidOf(c);
    if (c.status == "-") {
      EXPECT_TRUE(said.empty()) << testing::PrintToString(said);
    } else {
      ASSERT_EQ(said.size(), 1u) << testing::PrintToString(statuses);
      EXPECT_EQ(said[0].rfind(c.status, 0), 0u) << said[0];
    }
  }

  // The next fetch: nothing delivered again, nothing set aside named again; what may pass is
  // tried again.
  sink.received.clear();
  statuses.clear();
  TPluginThread::Execute(sink, {a, nosettings}, env, terminated);
  EXPECT_TRUE(sink.received.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(saidOf(c).size(), c.again ? 1u : 0u);
    if (!c.left.empty()) {
      EXPECT_EQ(testsupport::ReadFile(data + c.folder + c.left), c.text);
    }
  }
}

// A taken file left by an earlier fetch that fails for good is set aside under its article file's
// name (the next free one).
TEST_F(PluginThreadRun, TakenFileLeftBehindThatFailsForGoodIsSetAside) {
  env.ConvertArticleFile = ConverterWithSystemFailures();
  const std::string a = Folder("news", "(AUTO)");
  testsupport::WriteFile(data + a + "a.cm$.2.taken", "denied");
  testsupport::WriteFile(data + a + "a.cm$.2.failed", "an older one");
  TPluginThread::Execute(sink, {a}, env, terminated);
  EXPECT_EQ(testsupport::ReadFile(data + a + "a.cm$.2.2.failed"), "denied");
  EXPECT_EQ(testsupport::ReadFile(data + a + "a.cm$.2.failed"), "an older one");
  EXPECT_FALSE(platform::FileExists(data + a + "a.cm$.2.taken"));
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0], "[news] a.cm$.2.taken: この記事ファイルは何度読んでも変換できないため、名前を a.cm$.2.2.failed "
                         "に変えました。次の受信からは読みません: ファイルを読み込めません: " +
                             data + a + "a.cm$.2.taken (denied)");
  statuses.clear();
  TPluginThread::Execute(sink, {a}, env, terminated);
  EXPECT_TRUE(statuses.empty());
  EXPECT_TRUE(sink.received.empty());
}

// A file that fails for good and cannot be renamed (every ".failed" name taken; on Windows also
// one held open against renaming) is named once, then passed over with a word while it stays as
// it is; the other files are converted each time. Once it changes (its script wrote it anew) it
// is read again.
TEST_F(PluginThreadRun, ArticleFileThatFailsForGoodAndCannotBeRenamedIsPassedOver) {
  const std::string good = "T good\r\nS 1,*,24/01/01,00:00\r\nM\r\nbody\r\n.\r\n";
  struct Case {
    const char* how;
    bool hold;
    const char* nameLeft;  // the name the file keeps
  };
  std::vector<Case> cases = {{"every name taken", false, "bad.cm$"}};
#if defined(_WIN32)
  cases.push_back({"held open against renaming", true, "bad.cm$.taken"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    const std::string a = Folder(c.hold ? "held" : "named", "(AUTO)");
    const std::string prefix = TPluginThread::StatusPrefix(a);
    testsupport::WriteFile(data + a + "bad.cm$", "denied");
    if (!c.hold) {
      testsupport::WriteFile(data + a + "bad.cm$.failed", "");
      for (int n = 2; n <= 100; ++n) testsupport::WriteFile(data + a + "bad.cm$." + std::to_string(n) + ".failed", "");
    }
    const TArticleConverter convert = ConverterWithSystemFailures();
#if defined(_WIN32)
    HANDLE holder = INVALID_HANDLE_VALUE;
#endif
    env.ConvertArticleFile = [&](const std::string& path, std::vector<std::string>& notices) {
#if defined(_WIN32)
      if (c.hold && holder == INVALID_HANDLE_VALUE && path.find("bad.cm$") != std::string::npos)
        holder = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
#endif
      return convert(path, notices);
    };
    for (int fetch = 1; fetch <= 3; ++fetch) {
      SCOPED_TRACE(fetch);
      sink.received.clear();
      statuses.clear();
      testsupport::WriteFile(data + a + "good.cm$", good);
      TPluginThread::Execute(sink, {a}, env, terminated);
      EXPECT_EQ(sink.received.size(), 1u);
      EXPECT_EQ(testsupport::ReadFile(data + a + c.nameLeft), "denied");
      ASSERT_EQ(statuses.size(), 1u);
      if (fetch == 1) {
        EXPECT_EQ(statuses[0].rfind(prefix + "bad.cm$: この記事ファイルは何度読んでも変換できませんが、名前を変えられません。"
                                    "この後の受信では読まずに飛ばします: ファイルを読み込めません: ",
                                    0),
                  0u)
            << statuses[0];
      } else {
        EXPECT_EQ(statuses[0], prefix + c.nameLeft + ": 変換できない記事ファイルなので、読まずに飛ばしました");
      }
    }
#if defined(_WIN32)
    if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);
#endif
    // Written anew, and readable this time: read and delivered.
    platform::RemoveFile(data + a + c.nameLeft);
    testsupport::WriteFile(data + a + "bad.cm$", good + good);
    sink.received.clear();
    statuses.clear();
    TPluginThread::Execute(sink, {a}, env, terminated);
    EXPECT_EQ(sink.received.size(), 2u);
    EXPECT_TRUE(statuses.empty()) << testing::PrintToString(statuses);
  }
}

// A file another program still writes (a script that left a detached process writing it) is left
// as it is, named in the status line, and delivered whole by the fetch after the writer closed it.
// One held open against renaming is left the same way.
TEST_F(PluginThreadRun, ArticleFileStillOpenElsewhereIsLeftAndNamed) {
#if !defined(_WIN32)
  GTEST_SKIP() << "only Windows shows that another process has a file open";
#else
  const std::string a = Folder("news", "(AUTO)");
  struct Case {
    DWORD access, share;
    const char* status;
  } cases[] = {
      // As the C runtime's fopen(name, "wb") opens it.
      {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
       "[news] a.cm$: ほかのプログラムが書き込み中のため、記事ファイルを次の受信まで残しました"},
      {GENERIC_READ, FILE_SHARE_READ,
       "[news] a.cm$: ほかのプログラムが使用中のため、記事ファイルを次の受信まで残しました"},
      {GENERIC_READ, 0, "[news] a.cm$: ほかのプログラムが使用中のため、記事ファイルを次の受信まで残しました"},
  };
  for (const Case& c : cases) {
    sink.received.clear();
    statuses.clear();
    testsupport::WriteFile(data + a + "a.cm$", "whole");
    HANDLE h = CreateFileA((data + a + "a.cm$").c_str(), c.access, c.share, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    TPluginThread::Execute(sink, {a}, env, terminated);
    EXPECT_TRUE(sink.received.empty()) << c.status;
    EXPECT_EQ(statuses, std::vector<std::string>{c.status});
    EXPECT_TRUE(platform::FileExists(data + a + "a.cm$")) << c.status;
    EXPECT_FALSE(platform::FileExists(data + a + "a.cm$.taken")) << c.status;
    CloseHandle(h);
    TPluginThread::Execute(sink, {a}, env, terminated);
    EXPECT_EQ(sink.received, std::vector<std::string>{"whole"}) << c.status;
    EXPECT_FALSE(platform::FileExists(data + a + "a.cm$")) << c.status;
  }
#endif
}

// The direct fetch's sink answers Holds through the function it was given (the mailbox's spool).
TEST_F(PluginThreadRun, FlagModeAsksWhatIsKeptAlready) {
  env.ConvertArticleFile = ArticleFileConverter({});
  const std::string a = Folder("news", "(AUTO)");
  const std::string text = "T one\nS 1,*,24/01/01,00:00\nM\nbody\n.\nT two\nS 2,*,24/01/01,00:00\nM\nbody\n.\n";
  testsupport::WriteFile(data + a + "a.cm$.taken", text);
  std::atomic<bool> flag{true};
  std::vector<std::string> list;
  TPluginThread::CreateWithFlag(&list, {a}, env, &flag, [](std::string_view m) {
    return m.find("Subject: one\r\n") != std::string_view::npos;
  });
  for (int waited = 0; flag && waited < 10000; waited += 5) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_FALSE(flag);
  EXPECT_TRUE(TPluginThread::TerminateAll(10000));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_NE(list[0].find("Subject: two\r\n"), std::string::npos);
  EXPECT_FALSE(platform::FileExists(data + a + "a.cm$.taken"));
}

TEST_F(PluginThreadRun, ProxyStoredAfterTheRunKeepingWhatTheScriptWrote) {
  testsupport::WriteFile(scripts + "\\cm_w.exe", "");
  const std::string a = Folder("writer", "w");
  behaviour[data + a] = [](const std::string& dir, const std::function<void(const char*, size_t)>&) {
    testsupport::WriteFile(dir + "zodo_BBS.ini", "[BASIC]\r\nLIB=w\r\nLAST=42\r\n");
    return 0;
  };
  TPluginThread::Execute(sink, {a}, env, terminated);
  const std::string ini = testsupport::ReadFile(data + a + "zodo_BBS.ini");
  EXPECT_NE(ini.find("LAST=42"), std::string::npos) << ini;
  EXPECT_NE(ini.find("PROXY=proxy.example:8080"), std::string::npos) << ini;
}

TEST_F(PluginThreadRun, EmptyListCompletesAtOnceAndTerminationStopsBeforeTheNextFolder) {
  TPluginThread::Execute(sink, {}, env, terminated);
  EXPECT_EQ(sink.completions, 1);
  const std::string a = Folder("one", "(AUTO)");
  testsupport::WriteFile(data + a + "x.cm$", "x");
  terminated = true;
  TPluginThread::Execute(sink, {a}, env, terminated);
  EXPECT_EQ(sink.completions, 2);
  EXPECT_TRUE(sink.received.empty());
  EXPECT_TRUE(platform::FileExists(data + a + "x.cm$"));  // left for the next fetch
}

TEST_F(PluginThreadRun, OneFoldersScriptNeverRunsTwiceAtOnce) {
  testsupport::WriteFile(scripts + "\\cm_s.exe", "");
  const std::string a = Folder("shared", "s");
  std::atomic<int> running{0}, most{0};
  behaviour[data + a] = [&](const std::string&, const std::function<void(const char*, size_t)>&) {
    const int now = ++running;
    most = std::max(most.load(), now);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    --running;
    return 0;
  };
  RecordingSink other;
  std::thread second([&] { TPluginThread::Execute(other, {a}, env, terminated); });
  TPluginThread::Execute(sink, {a}, env, terminated);
  second.join();
  EXPECT_EQ(runs.size(), 2u);
  EXPECT_EQ(most, 1);
  EXPECT_EQ(sink.completions + other.completions, 2);
}

TEST_F(PluginThreadRun, ThreadsRunAndAreWaitedFor) {
  const std::string a = Folder("threaded", "(AUTO)");
  testsupport::WriteFile(data + a + "x.cm$", "x");
  auto shared = std::make_shared<RecordingSink>();
  TPluginThread::CreateForSession(shared, {a}, env);
  std::atomic<bool> flag{true};
  std::vector<std::string> list;
  TPluginThread::CreateWithFlag(&list, {}, env, &flag);
  EXPECT_TRUE(TPluginThread::TerminateAll(10000));
  EXPECT_EQ(TPluginThread::Running(), 0u);
  EXPECT_EQ(shared->completions, 1);
  EXPECT_FALSE(flag);
}

}  // namespace
