// The spool's files: the index beside QarnSpool.dat, the QUIT records, reclaiming space, what a
// crash in the middle of each write leaves, and the layout that releases without the index read.
#include "pop/MessageSpool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/Platform.h"
#include "pop/Retrieval.h"
#include "pop/Sha1.h"

namespace {

// The spool reader of the releases before the index, as they read QarnSpool.dat: records one
// after the other, up to the first that is not whole.
struct TReleaseReading {
  std::vector<std::string> Messages;
  bool Damaged = false;
};
TReleaseReading ReleaseReader(const std::string& data) {
  TReleaseReading result;
  const char tag[] = "Message ";
  const size_t tagLength = sizeof tag - 1;
  size_t pos = 0;
  while (pos < data.size()) {
    const size_t eol = data.find("\r\n", pos);
    if (data.compare(pos, tagLength, tag) != 0 || eol == std::string::npos) {
      result.Damaged = true;
      break;
    }
    const size_t digitsStart = pos + tagLength, digitsLength = eol - digitsStart;
    if (digitsLength == 0 || digitsLength > 12 || data.find_first_not_of("0123456789", digitsStart) < eol) {
      result.Damaged = true;
      break;
    }
    const size_t length = static_cast<size_t>(std::strtoull(data.c_str() + digitsStart, nullptr, 10));
    const size_t start = eol + 2;
    if (length > data.size() - start || data.size() - start - length < 2 || data.compare(start + length, 2, "\r\n") != 0) {
      result.Damaged = true;
      break;
    }
    result.Messages.push_back(data.substr(start, length));
    pos = start + length + 2;
  }
  return result;
}

// Messages of one length that begin and end alike (a bulk import, a feed): they differ only in
// the middle.
std::vector<std::string> Alike(size_t count, size_t from = 0) {
  const std::string head = "From: feed\r\nSubject: import\r\n\r\n" + std::string(120, 'h');
  const std::string tail = std::string(120, 't') + "\r\n-- \r\nsame signature\r\n";
  std::vector<std::string> messages;
  for (size_t i = from; i < from + count; ++i) {
    const std::string number = std::to_string(i);
    messages.push_back(head + std::string(8 - number.size(), '0') + number + tail);
  }
  return messages;
}

TMessageList ListOf(const std::vector<std::string>& messages) {
  TMessageList list;
  for (const std::string& m : messages) list.Add(m);
  return list;
}

std::vector<TMessageId> IdsOf(const std::vector<std::string>& messages) {
  std::vector<TMessageId> ids;
  for (const std::string& m : messages) ids.push_back(MessageIdOf(m));
  return ids;
}

std::string UpperHexSha1(const std::string& text) { return TSecHash::UpperHex(TSecHash().HashBuffer(text.data(), text.size())); }

class SpoolFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testsupport::MakeScratchDir(std::string("spoolfiles-") +
                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    path = dir + kSpoolFileName;
  }
  void TearDown() override {
    spool_testing::SetWriteHook(nullptr);
    spool_testing::SetPieceBytes(0);
    spool_testing::ForgetState();
  }
  // What a new process finds in the spool (after putting its files in order, as a fetch does).
  std::vector<std::string> FoundByANewProcess() {
    spool_testing::ForgetState();
    return RecoverSpool(path).Messages;
  }
  std::string dir, path;
};

TEST(MessageIds, AreTheSha1AsUidlShowsIt) {
  for (const std::string& text : {std::string(), std::string("abc"), std::string("a\0b\r\n", 5), std::string(1000, 'x')}) {
    const TMessageId id = MessageIdOf(text);
    EXPECT_EQ(UidlText(id), UpperHexSha1(text));
    EXPECT_EQ(MessageIdFromUidl(UidlText(id)), id);
  }
  EXPECT_FALSE(MessageIdFromUidl("12"));
  EXPECT_FALSE(MessageIdFromUidl(std::string(39, 'A') + "G"));
}

// Every operation on a spool of messages alike at both ends costs about one id comparison per
// message (never one per pair), and each message is hashed once: when it is appended, not when
// the spool is read back, a QUIT is recorded or the space reclaimed.
TEST_F(SpoolFiles, MessagesAlikeAtBothEndsCostAboutOneComparisonEachAndAreHashedOnce) {
  struct Case {
    const char* what;
    size_t batches;     // appends of equal parts
    size_t quitEvery;   // each n-th message is handed over
    bool repeatedText;  // one text twice in the spool, handed over twice
  };
  const size_t count = 3000;
  for (const Case& c : {Case{"one batch, every second one handed over", 1, 2, false},
                        Case{"thirty batches, everything handed over", 30, 1, false},
                        Case{"ten batches, every third one, a text twice", 10, 3, true}}) {
    SCOPED_TRACE(c.what);
    platform::RemoveFile(path);
    std::vector<std::string> messages = Alike(count);
    if (c.repeatedText) messages.push_back(messages[6]);
    const size_t digestsBefore = spool_testing::Digests(), comparisonsBefore = spool_testing::TextComparisons();
    const size_t part = messages.size() / c.batches;
    for (size_t b = 0; b < c.batches; ++b) {
      const auto first = messages.begin() + static_cast<long>(b * part);
      const auto last = b + 1 == c.batches ? messages.end() : first + static_cast<long>(part);
      AppendToSpool(path, ListOf(std::vector<std::string>(first, last)));
    }
    EXPECT_EQ(spool_testing::Digests() - digestsBefore, messages.size()) << "each message hashed once, as it came";

    spool_testing::ForgetState();  // a new process: it reads the index, and hashes nothing
    const size_t digestsAtLoad = spool_testing::Digests();
    TSpoolContents read = RecoverSpool(path);
    EXPECT_EQ(spool_testing::Digests(), digestsAtLoad);
    ASSERT_EQ(read.Ids.size(), messages.size());
    EXPECT_TRUE(read.Ids == IdsOf(messages));

    std::vector<TMessageId> handedOver;
    std::vector<std::string> left;
    for (size_t i = 0; i < count; ++i) {
      if (i % c.quitEvery == 0)
        handedOver.push_back(read.Ids[i]);
      else
        left.push_back(messages[i]);
    }
    if (c.repeatedText) handedOver.push_back(read.Ids[6]);  // the later copy goes too, if 6 went
    if (c.repeatedText && 6 % c.quitEvery != 0) left.push_back(messages[6]);
    if (c.repeatedText && 6 % c.quitEvery != 0) left.erase(std::find(left.begin(), left.end(), messages[6]));
    const size_t digestsAtQuit = spool_testing::Digests();
    RecordQuit(path, handedOver);
    ReclaimSpool(path, false);
    EXPECT_EQ(spool_testing::Digests(), digestsAtQuit) << "ids are taken from the index";
    const size_t comparisons = spool_testing::TextComparisons() - comparisonsBefore;
    EXPECT_LE(comparisons, 3 * (messages.size() + handedOver.size()));
    EXPECT_TRUE(ReadSpool(path).Messages == left);  // (too long to print)
    EXPECT_TRUE(ReleaseReader(testsupport::ReadFile(path)).Messages == left) << "reclaimed";
  }
}

// The UIDL id of a message is the SHA-1 of what RETR sends, whatever state the index is in: kept
// from the append, or worked out again from QarnSpool.dat when the index is missing, cut short,
// of another spool, or behind a file that a release without the index appended to.
TEST_F(SpoolFiles, IdsAreTheSha1OfTheTextsWhateverBecameOfTheIndex) {
  const std::vector<std::string> first = Alike(40), more = Alike(5, 100);
  struct Case {
    const char* what;
    void (*spoil)(const std::string& path, const std::vector<std::string>& more);
    bool rehashed;
    bool withMore;
  };
  const Case cases[] = {
      {"as written", [](const std::string&, const std::vector<std::string>&) {}, false, false},
      {"index missing", [](const std::string& p, const std::vector<std::string>&) { platform::RemoveFile(SpoolIndexPath(p)); }, true, false},
      {"index cut short",
       [](const std::string& p, const std::vector<std::string>&) {
         const std::string index = testsupport::ReadFile(SpoolIndexPath(p));
         testsupport::WriteFile(SpoolIndexPath(p), index.substr(0, index.size() - 7));
       },
       true, false},
      {"index garbled",
       [](const std::string& p, const std::vector<std::string>&) {
         std::string index = testsupport::ReadFile(SpoolIndexPath(p));
         index[index.size() - 3] ^= 0x55;  // a byte of the last id
         testsupport::WriteFile(SpoolIndexPath(p), index);
       },
       true, false},
      {"a release without the index appended",
       [](const std::string& p, const std::vector<std::string>& m) {
         std::string records;
         for (const std::string& t : m) records += "Message " + std::to_string(t.size()) + "\r\n" + t + "\r\n";
         platform::AppendToFile(p, records);
       },
       true, true},
  };
  // Read in windows smaller than a record too: the records are found across the windows' edges.
  for (const size_t window : {size_t(0), size_t(150)})
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (window ? ", read in small windows" : ""));
    spool_testing::SetPieceBytes(window);
    RewriteSpool(path, {});
    AppendToSpool(path, ListOf(first));
    c.spoil(path, more);
    std::vector<std::string> expected = first;
    if (c.withMore) expected.insert(expected.end(), more.begin(), more.end());
    spool_testing::ForgetState();
    const size_t before = spool_testing::Digests();
    TRetrieval retrieval("Board.mb\\", path, nullptr);
    retrieval.Complete();
    EXPECT_EQ(spool_testing::Digests() - before, c.rehashed ? expected.size() : 0u);
    ASSERT_EQ(retrieval.Messages(), expected);
    for (size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(retrieval.UniqueIds()[k], UpperHexSha1(expected[k])) << k;
    // Built again once: the next reader hashes nothing.
    spool_testing::ForgetState();
    const size_t again = spool_testing::Digests();
    EXPECT_EQ(ReadSpool(path).Messages, expected);
    EXPECT_EQ(spool_testing::Digests(), again);
  }
}

std::string FixtureFolder() {
  return testsupport::FixturePath("spool/before-index/");
}

// A spool as the code before the index left it (no index, no QUIT file) is read with the very
// UIDL ids that code showed, and the spool the new code writes is read by that code's reader.
TEST_F(SpoolFiles, ASpoolWrittenBeforeTheIndexKeepsItsIds) {
  const std::string data = testsupport::ReadFile(FixtureFolder() + "QarnSpool.dat");
  ASSERT_FALSE(data.empty());
  testsupport::WriteFile(path, data);
  TRetrieval retrieval("Board.mb\\", path, nullptr);
  retrieval.Complete();
  std::string uidl;
  for (size_t k = 0; k < retrieval.UniqueIds().size(); ++k)
    uidl += std::to_string(k + 1) + " " + retrieval.UniqueIds()[k] + "\r\n";
  EXPECT_EQ(uidl, testsupport::ReadFile(FixtureFolder() + "uidl.txt"));
  EXPECT_EQ(retrieval.Messages(), ReleaseReader(data).Messages);
  EXPECT_EQ(testsupport::ReadFile(path), data) << "reading changes no record";
  EXPECT_TRUE(platform::FileExists(SpoolIndexPath(path)));
}

TEST_F(SpoolFiles, TheReleaseBeforeTheIndexReadsWhatTheNewCodeWrites) {
  const std::vector<std::string> messages = {"Subject: a\r\n\r\none\r\n", std::string("b\0\r\nMessage 3\r\n", 15), "",
                                             "Subject: a\r\n\r\none\r\n", "no line end"};
  AppendToSpool(path, ListOf({messages[0], messages[1]}));
  AppendToSpool(path, ListOf({messages[2], messages[3], messages[4]}));
  TReleaseReading read = ReleaseReader(testsupport::ReadFile(path));
  EXPECT_FALSE(read.Damaged);
  EXPECT_EQ(read.Messages, messages);
  // A QUIT alone leaves the records in place: that release offers them again (nothing is lost).
  RecordQuit(path, IdsOf({messages[0]}));
  EXPECT_EQ(ReleaseReader(testsupport::ReadFile(path)).Messages, messages);
  EXPECT_EQ(ReadSpool(path).Messages, std::vector<std::string>(messages.begin() + 1, messages.end()));
  // Once reclaimed, it reads exactly what is left.
  EXPECT_TRUE(ReclaimSpool(path, false));
  read = ReleaseReader(testsupport::ReadFile(path));
  EXPECT_FALSE(read.Damaged);
  EXPECT_EQ(read.Messages, std::vector<std::string>(messages.begin() + 1, messages.end()));
}

// Identical texts share an id: each id of a QUIT removes the earliest such record not removed yet
// that was in the spool before the QUIT; the same text fetched again afterwards is a new message.
TEST_F(SpoolFiles, IdenticalTextsHandedOverAndFetchedAgain) {
  const std::string a = "Subject: same\r\n\r\nsame text\r\n", b = "Subject: b\r\n\r\nb\r\n";
  struct Step {
    std::vector<std::string> append;
    std::vector<std::string> quit;
    std::vector<std::string> left;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"one of two goes", {{{a, b, a}, {a}, {b, a}}}},
      {"both go", {{{a, b, a}, {a, a}, {b}}}},
      {"more ids than records: a later fetch stays",
       {{{a, b, a}, {a, a, a}, {b}}, {{a}, {}, {b, a}}, {{}, {a}, {b}}}},
      {"fetched again after its QUIT", {{{a}, {a}, {}}, {{a}, {}, {a}}, {{b}, {b}, {a}}, {{}, {a}, {}}}},
      {"QUIT of a text not in the spool", {{{b}, {a}, {b}}, {{a}, {}, {b, a}}}},
  };
  for (const bool reclaimEachTime : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (reclaimEachTime ? ", reclaimed each time" : ""));
      RewriteSpool(path, {});
      for (const Step& s : c.steps) {
        if (!s.append.empty()) AppendToSpool(path, ListOf(s.append));
        if (!s.quit.empty()) RecordQuit(path, IdsOf(s.quit));
        if (reclaimEachTime) ReclaimSpool(path, false);
        EXPECT_EQ(ReadSpool(path).Messages, s.left);
        EXPECT_EQ(FoundByANewProcess(), s.left);
      }
    }
  }
}

// Space is reclaimed once removed records pass half the file, and never while a retrieval holds
// the spool's records.
TEST_F(SpoolFiles, SpaceIsReclaimedPastHalfTheFileAndNeverUnderARetrieval) {
  const std::vector<std::string> messages = Alike(10);
  AppendToSpool(path, ListOf(messages));
  const auto quit = [&](size_t from, size_t to) {
    auto job = PrepareQuitRecord(path, IdsOf(std::vector<std::string>(messages.begin() + static_cast<long>(from),
                                                                       messages.begin() + static_cast<long>(to))),
                                 nullptr, nullptr);
    job();
  };
  const auto recordsInFile = [&] { return ReleaseReader(testsupport::ReadFile(path)).Messages.size(); };
  quit(0, 5);
  EXPECT_EQ(recordsInFile(), 10u) << "half is not past half";
  {
    TRetrieval session("Board.mb\\", path, nullptr);
    session.Complete();  // it has read the spool and holds its records
    quit(5, 6);
    EXPECT_EQ(recordsInFile(), 10u) << "moved records a retrieval holds";
    EXPECT_FALSE(ReclaimSpool(path, false));
    session.ReleaseSpool();
    quit(6, 7);
    EXPECT_EQ(recordsInFile(), 3u);
  }
  EXPECT_EQ(ReadSpool(path).Messages, std::vector<std::string>(messages.begin() + 7, messages.end()));
  quit(7, 10);
  EXPECT_FALSE(platform::FileExists(path));
  EXPECT_FALSE(platform::FileExists(SpoolIndexPath(path)));
  EXPECT_FALSE(platform::FileExists(SpoolQuitPath(path)));
}

// The host's thread prepares QUIT records (a QUIT, a connection's end after it): that must never
// wait for the spool work of an earlier QUIT that is still being written.
TEST_F(SpoolFiles, PreparingAQuitRecordNeverWaitsForTheWorkUnderWay) {
  AppendToSpool(path, ListOf({"a1", "a2"}));
  std::mutex m;
  std::condition_variable changed;
  bool entered = false, release = false, first = true;
  spool_testing::SetDropHook([&](const std::string&) {
    std::unique_lock<std::mutex> g(m);
    if (!first) return;
    first = false;
    entered = true;
    changed.notify_all();
    changed.wait(g, [&] { return release; });
  });
  std::thread writing(PrepareQuitRecord(path, IdsOf({"a1"}), nullptr, nullptr));
  {
    std::unique_lock<std::mutex> g(m);
    changed.wait(g, [&] { return entered; });
  }
  auto prepared = std::async(std::launch::async, [&] { return PrepareQuitRecord(path, IdsOf({"a2"}), nullptr, nullptr); });
  // A generous bound only so that a fault ends the test instead of hanging it.
  const bool preparedAtOnce = prepared.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  {
    std::lock_guard<std::mutex> g(m);
    release = true;
    changed.notify_all();
  }
  writing.join();
  prepared.get()();
  spool_testing::SetDropHook(nullptr);
  EXPECT_TRUE(preparedAtOnce) << "the host's thread waited for a QUIT being written";
  EXPECT_EQ(ReadSpool(path).Messages, std::vector<std::string>{});
}

// The process ends before, halfway through or after each file write of an operation. What a new
// process then finds is the state before or the state after (after, once the operation's point of
// no return has passed: a durable QUIT record, a reclaim's new data file); and the spool goes on
// working: the next append, QUIT and reclaim give what they should.
TEST_F(SpoolFiles, AFileGivenUpHalfwayLeavesTheSpoolAsItWas) {
  spool_testing::SetPieceBytes(400);
  AppendToSpool(path, ListOf(Alike(3)));
  const std::string bytes = testsupport::ReadFile(path), index = testsupport::ReadFile(SpoolIndexPath(path));
  {
    TSpoolAppend append(path);
    for (const std::string& m : Alike(5, 10)) append.Add(m);
    EXPECT_GT(testsupport::ReadFile(path).size(), bytes.size()) << "not written in pieces";
    EXPECT_TRUE(platform::FileExists(dir + kSpoolOpenFileName));
  }
  EXPECT_EQ(testsupport::ReadFile(path), bytes);
  EXPECT_EQ(testsupport::ReadFile(SpoolIndexPath(path)), index);
  EXPECT_FALSE(platform::FileExists(dir + kSpoolOpenFileName));
  EXPECT_EQ(FoundByANewProcess(), Alike(3));
}

TEST_F(SpoolFiles, AnExitCutInAtEveryStepLosesNothingAndOffersNothingAgain) {
  using spool_testing::TCut;
  // The last of the old messages has the text of the second: a QUIT of it removes one of the two.
  std::vector<std::string> old = Alike(6);
  old.push_back(old[1]);
  const std::vector<std::string> fresh = Alike(3, 50), later = Alike(2, 90);
  struct Operation {
    const char* what;
    bool earlierQuit;             // the spool has a QUIT record already
    std::vector<size_t> quit;     // indexes into `old` handed over by the operation's QUIT
    bool append;                  // the operation appends `fresh`
    bool reclaim;                 // the operation reclaims the space (after its QUIT)
    std::vector<std::string> after;
    size_t pieceBytes = 0;        // the append goes in pieces of this size (0: at once)
  };
  const auto without = [&](std::vector<size_t> gone) {
    std::vector<std::string> left;
    for (size_t i = 0; i < old.size(); ++i)
      if (std::find(gone.begin(), gone.end(), i) == gone.end()) left.push_back(old[i]);
    return left;
  };
  std::vector<std::string> oldAndFresh = without({0});
  oldAndFresh.insert(oldAndFresh.end(), fresh.begin(), fresh.end());
  const std::vector<Operation> operations = {
      {"a QUIT, the first", false, {1, 3}, false, false, without({1, 3})},
      {"a QUIT after another", true, {1, 3}, false, false, without({0, 1, 3})},
      {"a commit of fetched messages", true, {}, true, false, oldAndFresh},
      // A file's messages too many for one write: each goes as it comes, and one index block
      // commits them all.
      {"a commit of fetched messages written in pieces", true, {}, true, false, oldAndFresh, 400},
      {"a QUIT and a reclaim", true, {1, 2, 3}, false, true, without({0, 1, 2, 3})},
      {"a QUIT of everything and a reclaim", true, {1, 2, 3, 4, 5, 6}, false, true, {}},
  };
  for (const Operation& op : operations) {
    const auto prepare = [&] {
      spool_testing::SetWriteHook(nullptr);
      spool_testing::SetPieceBytes(op.pieceBytes);
      RewriteSpool(path, {});
      platform::RemoveFile(path + ".damaged");
      AppendToSpool(path, ListOf(old));
      if (op.earlierQuit) RecordQuit(path, IdsOf({old[0]}));
      spool_testing::ForgetState();
    };
    const std::vector<std::string> before = op.earlierQuit ? without({0}) : old;
    const auto run = [&] {
      if (op.append) AppendToSpool(path, ListOf(fresh));
      if (!op.quit.empty()) {
        std::vector<std::string> handed;
        for (size_t i : op.quit) handed.push_back(old[i]);
        RecordQuit(path, IdsOf(handed));
      }
      if (op.reclaim) ReclaimSpool(path, false);
    };
    // The writes the operation makes, when nothing cuts in.
    prepare();
    std::vector<spool_testing::TSpoolWrite> writes;
    spool_testing::SetWriteHook([&](const spool_testing::TSpoolWrite& w) {
      writes.push_back(w);
      return TCut::kNone;
    });
    run();
    spool_testing::SetWriteHook(nullptr);
    ASSERT_EQ(FoundByANewProcess(), op.after) << op.what;
    ASSERT_FALSE(writes.empty()) << op.what;

    for (size_t step = 0; step < writes.size(); ++step) {
      for (const TCut cut : {TCut::kBefore, TCut::kHalfway, TCut::kAfter}) {
        const std::string where = std::string(op.what) + ": " + writes[step].Kind + " of " +
                                  writes[step].Path.substr(dir.size()) + ", step " + std::to_string(step + 1) +
                                  (cut == TCut::kBefore ? ", before" : cut == TCut::kHalfway ? ", halfway" : ", after");
        SCOPED_TRACE(where);
        prepare();
        size_t seen = 0;
        spool_testing::SetWriteHook([&](const spool_testing::TSpoolWrite&) { return seen++ == step ? cut : TCut::kNone; });
        EXPECT_THROW(run(), spool_testing::TExit);
        spool_testing::SetWriteHook(nullptr);
        const std::vector<std::string> found = FoundByANewProcess();
        // The QUIT's point of no return: its record is whole on the disk ("+OK" goes after it).
        const size_t recordStep = static_cast<size_t>(
            std::find_if(writes.begin(), writes.end(),
                         [&](const spool_testing::TSpoolWrite& w) { return w.Path == SpoolQuitPath(path); }) -
            writes.begin());
        const bool quitRecorded = !op.quit.empty() && (step > recordStep || (step == recordStep && cut == TCut::kAfter));
        if (op.append) {
          // A commit cut short keeps the old messages and a first part of the new ones; the
          // article file stays, and the next fetch delivers what the spool does not hold yet.
          ASSERT_GE(found.size(), before.size());
          EXPECT_TRUE(std::equal(before.begin(), before.end(), found.begin()));
          EXPECT_TRUE(std::equal(found.begin() + static_cast<long>(before.size()), found.end(), fresh.begin()));
          if (op.pieceBytes) EXPECT_TRUE(found == before || found == op.after) << "a file's messages joined in part";
          TRetrieval next("Board.mb\\", path, nullptr);
          std::vector<std::string> missing;
          for (const std::string& m : fresh)
            if (!next.Holds(m)) missing.push_back(m);
          if (!missing.empty()) {
            EXPECT_TRUE(next.Append(ListOf(missing)));
          }
          next.Complete();
          EXPECT_EQ(next.Messages(), op.after);
        } else if (quitRecorded) {
          EXPECT_EQ(found, op.after) << "a QUIT answered is undone";
        } else {
          EXPECT_EQ(found, before) << "a QUIT not answered removed messages";
        }
        // The spool goes on working from here.
        const std::vector<std::string> now = FoundByANewProcess();
        AppendToSpool(path, ListOf(later));
        std::vector<std::string> expected = now;
        expected.insert(expected.end(), later.begin(), later.end());
        EXPECT_EQ(ReadSpool(path).Messages, expected);
        if (!now.empty()) {
          RecordQuit(path, IdsOf({now.front()}));
          expected.erase(expected.begin());
        }
        ReclaimSpool(path, false);
        EXPECT_EQ(FoundByANewProcess(), expected);
        EXPECT_FALSE(ReleaseReader(testsupport::ReadFile(path)).Damaged);
      }
    }
  }
}

}  // namespace
