#include "pop/Pop3Dialogue.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <functional>
#include <thread>
#include <utility>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/Platform.h"
#include "pop/MessageSpool.h"
#include "pop/Sha1.h"
#include "retrieval/ArticleConversion.h"
#include "retrieval/FetchThread.h"

namespace {

// A connection that records what is sent. Connections are freed as the real ones are, so a reply
// on a freed one is a use after free (caught by the sanitizer build).
class FakeConnection : public TPopConnection {
 public:
  explicit FakeConnection(std::string peer = "127.0.0.1") : peer_(std::move(peer)) {}
  void SendText(const std::string& text) override {
    sent += text;
    given += text.size();
    if (!stuck) accepted = given;
  }
  uint64_t BytesGiven() override { return given; }
  uint64_t BytesAccepted() override { return accepted; }
  size_t SendRoom() override { return room; }
  size_t room = SIZE_MAX;  // what the service may queue at a time
  // A stuck connection's network takes nothing until the test says so.
  bool stuck = false;
  uint64_t given = 0, accepted = 0;
  void CloseAfterSend() override { closedAfterSend = true; }
  void Close() override { closed = true; }
  std::string PeerAddress() override { return peer_; }
  bool Gone() override { return gone; }
  bool gone = false;
  std::string Take() {
    std::string s;
    s.swap(sent);
    return s;
  }
  std::string sent;
  bool closed = false, closedAfterSend = false;

 private:
  std::string peer_;
};

// A retrieval the test completes by hand, so it can act while a fetch "runs".
struct PendingFetch {
  std::shared_ptr<TRetrieval> retrieval;
  std::vector<std::string> folders;
};

class PopService : public ::testing::Test {
 protected:
  void SetUp() override {
    data = testsupport::MakeScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    testsupport::MakeDir(data + "Board.mb");
    Start();
  }
  void Start() {
    TPopEnvironment env;
    env.DataFolder = [this] { return data; };
    env.FindUserMailbox = [](const std::string& user) -> std::optional<std::string> {
      if (user == "Board.mb\\") return user;
      return std::nullopt;
    };
    env.ListBbsFolders = [](const std::string& mailbox) { return std::vector<std::string>{mailbox + "news\\"}; };
    env.StartRetrieval = [this](std::shared_ptr<TRetrieval> r, std::vector<std::string> folders) {
      pending.push_back({r, folders});
    };
    env.ShowStatus = [this](const std::string& t) { statuses.push_back(t); };
    env.NowMs = [this] { return now; };
    env.LoginWaitMs = [this] { return loginWaitMs; };
    env.RunInBackground = [this](std::function<void()> job) {
      if (backgroundFails) throw std::runtime_error("no threads left");
      if (deferBackground)
        background.push_back(std::move(job));
      else
        job();
    };
    service = std::make_unique<TPopService>(env);
  }
  // Connects and logs in; the fetch stays pending.
  std::unique_ptr<FakeConnection> Login(const std::string& user = "Board.mb\\") {
    auto c = std::make_unique<FakeConnection>();
    service->Connected(c.get());
    EXPECT_EQ(c->Take(), "+OK B2 WebBBS server ready.\r\n");
    service->LineReceived(c.get(), "USER " + user + "\r\n");
    EXPECT_EQ(c->Take(), "+OK\r\n");
    service->LineReceived(c.get(), "PASS secret\r\n");
    return c;
  }
  // Finishes the latest fetch with `messages`.
  void Finish(const std::vector<std::string>& messages) {
    ASSERT_FALSE(pending.empty());
    auto r = pending.back().retrieval;
    TMessageList list;
    for (const std::string& m : messages) list.Add(m);
    if (!list.empty()) r->Append(list);
    r->Complete();
  }
  std::string Say(FakeConnection& c, const std::string& line) {
    service->LineReceived(&c, line);
    return c.Take();
  }

  // The messages the next session of the mailbox is offered, in order (unstuffed); that session
  // then drops without QUIT, so looking removes nothing.
  std::vector<std::string> OfferedNext(const std::vector<std::string>& fresh = {}) {
    auto c = Login();
    Finish(fresh);
    c->Take();
    const std::string stat = Say(*c, "STAT\r\n");
    const size_t count = std::stoul(stat.substr(4));
    std::vector<std::string> offered;
    for (size_t n = 1; n <= count; ++n) {
      const std::string reply = Say(*c, "RETR " + std::to_string(n) + "\r\n");
      std::string text;
      size_t at = 5;  // after "+OK"
      while (at < reply.size() - 3) {  // up to the final "."
        const size_t end = reply.find('\n', at) + 1;
        text.append(reply, reply[at] == '.' ? at + 1 : at, end - (reply[at] == '.' ? at + 1 : at));
        at = end;
      }
      offered.push_back(text);
    }
    service->Destroyed(c.get());  // dropped, so this look removes nothing
    return offered;
  }

  std::string data;
  int64_t now = 1000000;  // the service's clock, in milliseconds
  unsigned loginWaitMs = 0;  // the PASS waits for its fetch without bound unless set
  std::unique_ptr<TPopService> service;
  std::vector<PendingFetch> pending;
  std::vector<std::string> statuses;
  // Jobs for another thread: run at once, kept for the test to run, or refused.
  bool deferBackground = false;
  bool backgroundFails = false;
  std::vector<std::function<void()>> background;
};

const std::string kMsg1 = "Subject: one\r\n\r\nbody\r\n";
const std::string kMsg2 = "Subject: two\r\n\r\n..\r\n.x\r\nend\r\n";

TEST_F(PopService, FullSessionReplies) {
  auto c = Login();
  EXPECT_EQ(c->Take(), "") << "no PASS reply before the fetch ends";
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].folders, std::vector<std::string>{"Board.mb\\news\\"});
  Finish({kMsg1, kMsg2});
  EXPECT_EQ(c->Take(), "+OK\r\n");
  EXPECT_EQ(Say(*c, "STAT\r\n"), "+OK 2 " + std::to_string(kMsg1.size() + kMsg2.size()) + "\r\n");
  const std::string list = "+OK\r\n1 " + std::to_string(kMsg1.size()) + "\r\n2 " + std::to_string(kMsg2.size()) +
                           "\r\n.\r\n";
  EXPECT_EQ(Say(*c, "LIST\r\n"), list);
  EXPECT_EQ(Say(*c, "LIST 1\r\n"), list) << "an argument still lists everything";
  TSecHash h;
  EXPECT_EQ(Say(*c, "UIDL\r\n"), "+OK\r\n1 " + TSecHash::UpperHex(h.HashString(kMsg1)) + "\r\n2 " +
                                     TSecHash::UpperHex(h.HashString(kMsg2)) + "\r\n.\r\n");
  EXPECT_EQ(Say(*c, "RETR 2\r\n"), "+OK\r\nSubject: two\r\n\r\n...\r\n..x\r\nend\r\n.\r\n");
  EXPECT_EQ(Say(*c, "RETR 1\r\n"), "+OK\r\n" + kMsg1 + ".\r\n");
  for (const char* bad : {"RETR 0\r\n", "RETR 3\r\n", "RETR x\r\n", "RETR\r\n", "RETR -1\r\n"})
    EXPECT_EQ(Say(*c, bad), "-ERR\r\n") << bad;
  EXPECT_EQ(Say(*c, "DELE 1\r\n"), "+OK\r\n");
  EXPECT_EQ(Say(*c, "STAT\r\n"), "+OK 2 " + std::to_string(kMsg1.size() + kMsg2.size()) + "\r\n");
  EXPECT_EQ(Say(*c, "QUIT\r\n"), "+OK\r\n");
  EXPECT_TRUE(c->closedAfterSend);
  service->Destroyed(c.get());
  EXPECT_EQ(service->ActiveSession(), nullptr);
  EXPECT_FALSE(platform::FileExists(data + "Board.mb\\" + kSpoolFileName)) << "QUIT hands everything over";
}

TEST_F(PopService, PassLeavesReadingTheSpoolToTheFetch) {
  // A spool can be megabytes: reading and hashing it belongs on the fetch thread, not on the
  // thread that took the PASS (the host's user-interface thread).
  AppendToSpool(data + "Board.mb\\" + kSpoolFileName, {kMsg1});
  auto c = Login();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_TRUE(pending[0].retrieval->Messages().empty()) << "PASS read the spool itself";
  Finish({kMsg2});
  EXPECT_EQ(pending[0].retrieval->Messages(), (std::vector<std::string>{kMsg1, kMsg2})) << "spooled ones first";
  EXPECT_EQ(c->Take(), "+OK\r\n");
  EXPECT_EQ(Say(*c, "STAT\r\n"), "+OK 2 " + std::to_string(kMsg1.size() + kMsg2.size()) + "\r\n");
}

TEST_F(PopService, SpoolIsReadBackWhenAFetchEndsWithoutMessages) {
  AppendToSpool(data + "Board.mb\\" + kSpoolFileName, {kMsg1, kMsg2});
  auto c = Login();
  Finish({});
  c->Take();
  EXPECT_EQ(Say(*c, "RETR 2\r\n"), TPopService::StuffedForRetr(kMsg2));
}

// QUIT's record is written on another thread, and "+OK" goes only once it is on the disk: a QUIT
// the client saw answered is never undone. What follows waits for the record.
TEST_F(PopService, QuitIsAnsweredOnceItsRecordIsWrittenOnAnotherThreadAndWhatFollowsWaitsForIt) {
  const std::string spool = data + "Board.mb\\" + kSpoolFileName;
  deferBackground = true;
  Start();
  auto c = Login();
  Finish({kMsg1, kMsg2});
  c->Take();
  Say(*c, "RETR 1\r\n");
  Say(*c, "RETR 2\r\n");
  EXPECT_EQ(Say(*c, "QUIT\r\n"), "") << "answered before the record was written";
  EXPECT_FALSE(c->closedAfterSend);
  ASSERT_EQ(background.size(), 1u);
  EXPECT_TRUE(platform::FileExists(spool)) << "the record is written on the other thread";
  // A fetch that reads the spool back meanwhile waits for the record, and finds nothing left.
  std::atomic<bool> read{false};
  size_t found = 99;
  std::thread reader([&] {
    found = ReadSpool(spool).Messages.size();
    read = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(read) << "read the spool while a QUIT was being recorded";
  background[0]();
  reader.join();
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(c->Take(), "+OK\r\n");
  EXPECT_TRUE(c->closedAfterSend);
  service->Destroyed(c.get());
  EXPECT_FALSE(platform::FileExists(spool)) << "everything removed: the space is reclaimed";

  // A connection that ends before its QUIT is recorded is answered by no one (it is freed), and
  // the QUIT still counts.
  background.clear();
  auto d = Login();
  Finish({kMsg1});
  d->Take();
  Say(*d, "RETR 1\r\n");
  Say(*d, "QUIT\r\n");
  service->Destroyed(d.get());
  d.reset();
  ASSERT_EQ(background.size(), 1u);
  background[0]();
  deferBackground = false;
  EXPECT_EQ(OfferedNext(), std::vector<std::string>{});
}

// A QUIT whose record cannot be written removes nothing, and says so: "-ERR" instead of "+OK",
// a status text, and every message offered again.
TEST_F(PopService, QuitThatCannotBeRecordedAnswersErrAndKeepsEverything) {
  auto c = Login();
  Finish({kMsg1, kMsg2});
  c->Take();
  Say(*c, "RETR 1\r\n");
  testsupport::MakeDir(data + "Board.mb\\" + kSpoolQuitFileName);  // in the way of the QUIT file
  EXPECT_EQ(Say(*c, "QUIT\r\n"), "-ERR some messages were not removed\r\n");
  EXPECT_TRUE(c->closedAfterSend);
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back().rfind("POP3: 未取得メッセージの保存ファイルを更新できません: ", 0), 0u) << statuses.back();
  service->Destroyed(c.get());
  testsupport::RemoveDir(data + "Board.mb\\" + kSpoolQuitFileName);  // out of the way again
  EXPECT_EQ(OfferedNext(), (std::vector<std::string>{kMsg1, kMsg2}));
}

TEST_F(PopService, QuitDropsAtOnceWhenNoOtherThreadCanBeHad) {
  const std::string spool = data + "Board.mb\\" + kSpoolFileName;
  backgroundFails = true;
  Start();
  auto c = Login();
  Finish({kMsg1});
  c->Take();
  Say(*c, "RETR 1\r\n");
  EXPECT_EQ(Say(*c, "QUIT\r\n"), "+OK\r\n");
  EXPECT_FALSE(platform::FileExists(spool));
}

TEST_F(PopService, CommandsOutsideTheTableAndBeforePass) {
  auto c = std::make_unique<FakeConnection>();
  service->Connected(c.get());
  c->Take();
  for (const char* line : {"user x\r\n", "NOOP\r\n", "RSET\r\n", "TOP 1 0\r\n", "APOP a b\r\n", "CAPA\r\n", "US\r\n",
                           "STAT\r\n", "LIST\r\n", "UIDL\r\n", "RETR 1\r\n"})
    EXPECT_EQ(Say(*c, line), "-ERR\r\n") << line;
  EXPECT_EQ(Say(*c, "USERNAME\r\n"), "+OK\r\n") << "the first four characters decide";
  EXPECT_EQ(Say(*c, "DELE\r\n"), "+OK\r\n");
}

TEST_F(PopService, EmptyFetchListsNothing) {
  auto c = Login();
  Finish({});
  EXPECT_EQ(c->Take(), "+OK\r\n");
  EXPECT_EQ(Say(*c, "STAT\r\n"), "+OK 0 0\r\n");
  EXPECT_EQ(Say(*c, "LIST\r\n"), "+OK\r\n.\r\n");
  EXPECT_EQ(Say(*c, "UIDL\r\n"), "+OK\r\n.\r\n");
}

TEST_F(PopService, UnknownUserGetsAnErrorAndAStatusNamingIt) {
  auto c = Login("nobody");
  const std::string reply = c->Take();
  EXPECT_EQ(reply.rfind("-ERR", 0), 0u) << reply;
  EXPECT_TRUE(pending.empty());
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_NE(statuses[0].find("nobody"), std::string::npos);
  EXPECT_EQ(Say(*c, "STAT\r\n"), "-ERR\r\n");
}

TEST_F(PopService, OnlyOneSessionAndOnlyFromLoopback) {
  FakeConnection lan("192.168.1.5");
  service->Connected(&lan);
  EXPECT_TRUE(lan.closed);
  EXPECT_EQ(lan.Take(), "");
  EXPECT_EQ(service->ActiveSession(), nullptr);
  auto first = std::make_unique<FakeConnection>();
  service->Connected(first.get());
  FakeConnection second;
  service->Connected(&second);
  EXPECT_TRUE(second.closed);
  EXPECT_EQ(second.Take(), "");
  service->Destroyed(&second);
  EXPECT_EQ(service->ActiveSession(), first.get());
  EXPECT_EQ(Say(*first, "USER a\r\n"), "+OK B2 WebBBS server ready.\r\n+OK\r\n");
}

TEST_F(PopService, ReconnectBeforeTheOldConnectionsEndWasHandledIsServed) {
  auto c = Login();
  Finish({kMsg1});
  c->Take();
  Say(*c, "QUIT\r\n");
  c->gone = true;  // the client has closed; the server has not handled it yet
  auto d = std::make_unique<FakeConnection>();
  service->Connected(d.get());
  EXPECT_FALSE(d->closed);
  EXPECT_EQ(d->Take(), "+OK B2 WebBBS server ready.\r\n");
  EXPECT_TRUE(c->closed);
  EXPECT_EQ(service->ActiveSession(), d.get());
  service->Destroyed(c.get());  // its end arrives later and changes nothing
  EXPECT_EQ(service->ActiveSession(), d.get());
}

TEST_F(PopService, SessionWithoutQuitLeavesItsMessagesForTheNextFirst) {
  auto c = Login();
  Finish({kMsg1});
  c->Take();
  EXPECT_EQ(Say(*c, "RETR 1\r\n"), "+OK\r\n" + kMsg1 + ".\r\n");
  service->Destroyed(c.get());  // dropped without QUIT
  c.reset();

  // The plug-in is stopped and started again in between.
  service.reset();
  Start();
  auto d = Login();
  Finish({kMsg2});
  EXPECT_EQ(d->Take(), "+OK\r\n");
  EXPECT_EQ(Say(*d, "STAT\r\n"), "+OK 2 " + std::to_string(kMsg1.size() + kMsg2.size()) + "\r\n");
  EXPECT_EQ(Say(*d, "RETR 1\r\n"), "+OK\r\n" + kMsg1 + ".\r\n") << "the kept message comes first";
  EXPECT_EQ(Say(*d, "RETR 2\r\n"), "+OK\r\nSubject: two\r\n\r\n...\r\n..x\r\nend\r\n.\r\n");
  Say(*d, "QUIT\r\n");
  service->Destroyed(d.get());
  auto e = Login();
  Finish({});
  e->Take();
  EXPECT_EQ(Say(*e, "STAT\r\n"), "+OK 0 0\r\n");
}

const std::string kMsg3 = "Subject: three\r\n\r\nthird\r\n";

TEST_F(PopService, QuitAfterStatOrNothingKeepsEveryMessage) {
  for (const char* asked : {"STAT\r\n", "LIST\r\n", "NOOP\r\n"}) {
    auto c = Login();
    Finish(pending.size() == 1 ? std::vector<std::string>{kMsg1, kMsg3} : std::vector<std::string>{});
    c->Take();
    Say(*c, asked);
    EXPECT_EQ(Say(*c, "QUIT\r\n"), "+OK\r\n");
    service->Destroyed(c.get());
  }
  EXPECT_EQ(OfferedNext(), (std::vector<std::string>{kMsg1, kMsg3})) << "the client was given nothing";
}

TEST_F(PopService, QuitRemovesOnlyWhatWasRetrievedDeletedOrShownByUidl) {
  auto c = Login();
  Finish({kMsg1, kMsg2, kMsg3});
  c->Take();
  Say(*c, "RETR 2\r\n");
  Say(*c, "QUIT\r\n");
  service->Destroyed(c.get());
  // The others stay, and come first before what the next fetch brings.
  EXPECT_EQ(OfferedNext({kMsg2}), (std::vector<std::string>{kMsg1, kMsg3, kMsg2}));

  auto d = Login();
  Finish({});
  d->Take();
  EXPECT_EQ(Say(*d, "DELE 3\r\n"), "+OK\r\n");  // the new kMsg2
  EXPECT_EQ(Say(*d, "DELE 9\r\n"), "+OK\r\n") << "no such message: nothing to let go of";
  EXPECT_EQ(Say(*d, "DELE x\r\n"), "+OK\r\n");
  Say(*d, "QUIT\r\n");
  service->Destroyed(d.get());
  EXPECT_EQ(OfferedNext(), (std::vector<std::string>{kMsg1, kMsg3}));

  // UIDL shows every message: the client knows them all and has chosen.
  auto e = Login();
  Finish({});
  e->Take();
  Say(*e, "UIDL\r\n");
  Say(*e, "QUIT\r\n");
  service->Destroyed(e.get());
  EXPECT_EQ(OfferedNext(), std::vector<std::string>{});
}

// Identical texts share a unique-id: a QUIT takes as many of them as it handed over, and the same
// text fetched again afterwards is offered as a new message.
TEST_F(PopService, IdenticalTextsHandedOverAndFetchedAgain) {
  auto c = Login();
  Finish({kMsg1, kMsg2, kMsg1});
  c->Take();
  Say(*c, "RETR 3\r\n");
  Say(*c, "QUIT\r\n");
  service->Destroyed(c.get());
  EXPECT_EQ(OfferedNext(), (std::vector<std::string>{kMsg2, kMsg1})) << "one of the two copies goes";

  auto d = Login();
  Finish({kMsg1});  // fetched once more
  d->Take();
  const std::string uidl = Say(*d, "UIDL\r\n");
  const std::string id = TSecHash::UpperHex(TSecHash().HashString(kMsg1));
  EXPECT_EQ(uidl, "+OK\r\n1 " + TSecHash::UpperHex(TSecHash().HashString(kMsg2)) + "\r\n2 " + id + "\r\n3 " + id +
                      "\r\n.\r\n");
  Say(*d, "QUIT\r\n");
  service->Destroyed(d.get());
  EXPECT_EQ(OfferedNext({kMsg1}), std::vector<std::string>{kMsg1}) << "fetched after the QUIT: a new message";
}

// A RETR reply still queued when QUIT is read hands its message over only if it leaves before the
// connection ends; DELE and UIDL hand over as they always did.
TEST_F(PopService, QuitCountsARetrOnlyOnceItsReplyHasGone) {
  struct Case {
    const char* name;
    std::vector<std::string> commands;  // after PASS, while the network takes nothing
    bool replyGoesBeforeTheEnd;         // the queue drains after QUIT
    std::vector<std::string> offeredNext;
    size_t keptNotices;
  };
  const std::vector<Case> cases = {
      {"unread RETR then QUIT", {"RETR 2\r\n"}, false, {kMsg1, kMsg2, kMsg3}, 1},
      {"unread RETRs pipelined with QUIT", {"RETR 1\r\n", "RETR 3\r\n", "RETR 1\r\n"}, false, {kMsg1, kMsg2, kMsg3}, 1},
      {"reply drains after QUIT", {"RETR 2\r\n"}, true, {kMsg1, kMsg3}, 0},
      {"DELE of an unread RETR", {"RETR 2\r\n", "DELE 2\r\n"}, false, {kMsg1, kMsg3}, 0},
      {"UIDL shows all", {"RETR 2\r\n", "UIDL\r\n"}, false, {}, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SetUp();
    auto c = Login();
    Finish({kMsg1, kMsg2, kMsg3});
    c->Take();
    c->stuck = true;
    for (const std::string& command : k.commands) Say(*c, command);
    Say(*c, "QUIT\r\n");
    EXPECT_TRUE(c->closedAfterSend);
    if (k.replyGoesBeforeTheEnd) c->accepted = c->given;
    statuses.clear();
    service->Destroyed(c.get());
    const auto notices = std::count_if(statuses.begin(), statuses.end(), [](const std::string& t) {
      return t.find("次の受信で改めて渡します") != std::string::npos;
    });
    EXPECT_EQ(static_cast<size_t>(notices), k.keptNotices);
    if (k.keptNotices) {
      EXPECT_NE(statuses.back().find("メッセージ "), std::string::npos);
    }
    EXPECT_EQ(OfferedNext(), k.offeredNext);
    pending.clear();
  }
}

// The connection ends while the fetch after it already waits: the late drop is under way before
// the next session reads the spool.
TEST_F(PopService, AReplyThatGoesAfterQuitIsDroppedBeforeTheNextSessionLooks) {
  auto c = Login();
  Finish({kMsg1, kMsg2});
  c->Take();
  c->stuck = true;
  Say(*c, "RETR 1\r\n");
  Say(*c, "QUIT\r\n");
  c->accepted = c->given;
  c->gone = true;  // its end not handled yet when the client comes back
  EXPECT_EQ(OfferedNext(), std::vector<std::string>{kMsg2});
}

// A slow board: PASS is answered when the wait is up, with what the fetch gathered so far; what it
// brings later is offered, once, at the next session; a session meanwhile starts a fetch of its own.
TEST_F(PopService, APassWhoseWaitIsUpIsAnsweredWithWhatIsThereAndTheRestComesNextTime) {
  loginWaitMs = 40000;
  Start();
  auto c = Login();
  TMessageList early;
  early.Add(kMsg1);
  pending.back().retrieval->Append(early);
  now += 39000;
  service->CheckIdle();
  EXPECT_EQ(c->Take(), "") << "answered before the wait was up";
  now += 1000;
  service->CheckIdle();
  EXPECT_EQ(c->Take(), "+OK\r\n");
  ASSERT_FALSE(statuses.empty());
  EXPECT_NE(statuses.back().find("ここまでの 1 通"), std::string::npos) << statuses.back();
  EXPECT_EQ(Say(*c, "STAT\r\n"), "+OK 1 " + std::to_string(kMsg1.size()) + "\r\n");
  // The script goes on and leaves more: not this session's.
  auto slow = pending.back().retrieval;
  TMessageList late;
  late.Add(kMsg2);
  EXPECT_TRUE(slow->Append(late));
  EXPECT_EQ(Say(*c, "STAT\r\n"), "+OK 1 " + std::to_string(kMsg1.size()) + "\r\n");
  Say(*c, "RETR 1\r\n");
  Say(*c, "QUIT\r\n");
  service->Destroyed(c.get());
  // A check while the slow fetch still runs gets a fetch of its own, which finds the late message.
  const size_t fetches = pending.size();
  EXPECT_EQ(OfferedNext({kMsg3}), (std::vector<std::string>{kMsg2, kMsg3}));
  EXPECT_EQ(pending.size(), fetches + 1);
  slow->Complete();
  EXPECT_EQ(OfferedNext(), (std::vector<std::string>{kMsg2, kMsg3})) << "nothing twice, nothing lost";
}

// Folders' scripts run side by side and finish in any order: a session is offered the spooled
// messages first, then each folder's in the fetch's folder order, so two fetches of the same
// articles offer them the same way.
TEST_F(PopService, MessagesAreOfferedInFolderOrderWhateverOrderTheFoldersFinishIn) {
  const std::string spool = data + "Board.mb\\" + kSpoolFileName;
  AppendToSpool(spool, TMessageList{kMsg3});
  auto c = Login();
  auto r = pending.back().retrieval;
  r->AppendInOrder(TMessageList{kMsg2}, 2);
  r->AppendInOrder(TMessageList{kMsg1}, 1);
  r->AppendInOrder(TMessageList{"Subject: late\r\n\r\nx\r\n"}, 1);
  r->Complete();
  EXPECT_EQ(r->Messages(), (std::vector<std::string>{kMsg3, kMsg1, "Subject: late\r\n\r\nx\r\n", kMsg2}));
  ASSERT_EQ(r->UniqueIds().size(), 4u);
  EXPECT_EQ(r->UniqueIds()[3], TSecHash::UpperHex(TSecHash().HashBuffer(kMsg2.data(), kMsg2.size())));
  service->Destroyed(c.get());
}

TEST_F(PopService, ASessionSilentForTenMinutesWhileNoFetchRunsIsEnded) {
  const int64_t minute = 60 * 1000;
  auto c = Login();
  now += 30 * minute;  // the scripts take half an hour: waiting for them is not silence
  service->CheckIdle();
  EXPECT_FALSE(c->closed);
  Finish({kMsg1});
  service->CheckIdle();  // the silence starts now
  now += 9 * minute;
  service->CheckIdle();
  EXPECT_FALSE(c->closed);
  EXPECT_EQ(Say(*c, "STAT\r\n").substr(0, 3), "+OK");  // a command starts it again
  now += 9 * minute;
  service->CheckIdle();
  EXPECT_FALSE(c->closed);
  EXPECT_TRUE(statuses.empty());
  now += minute;
  service->CheckIdle();
  EXPECT_TRUE(c->closed);
  EXPECT_EQ(service->ActiveSession(), nullptr) << "the next client is served at once";
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0], "POP3: 10分間何も送ってこない接続を閉じました (メッセージは次の受信で改めて渡します)");
  service->Destroyed(c.get());  // its end, handled later, changes nothing
  // Nothing was handed over: the message waits for the next session.
  EXPECT_EQ(OfferedNext(), std::vector<std::string>{kMsg1});

  // A client that connects and sends nothing at all holds the session no longer.
  auto d = std::make_unique<FakeConnection>();
  service->Connected(d.get());
  now += 10 * minute;
  service->CheckIdle();
  EXPECT_TRUE(d->closed);
  auto e = std::make_unique<FakeConnection>();
  service->Connected(e.get());
  EXPECT_EQ(service->ActiveSession(), e.get());
}

// RETR reads the message from the spool file. A file cut short under the session (a disk fault)
// cannot give it: nothing of it goes when that shows at once, and the session goes on; a reply
// cut in its middle ends the connection, so the client never takes half a message for a whole one.
TEST_F(PopService, AMessageTheSpoolFileCannotGiveIsNeverSentInPart) {
  const std::string longMessage = "Subject: long\r\n\r\n" + std::string(600 * 1024, 'x') + "\r\n";
  struct Case {
    const char* what;
    std::string second;
    uint64_t cutFromEnd;  // bytes cut off the spool file
    bool sessionGoesOn;
  };
  const Case cases[] = {
      {"the whole message is gone", kMsg2, kMsg2.size() + 2, true},
      {"a long message is cut in its middle", longMessage, 300 * 1024, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pending.clear();  // the last case's retrieval, and its hold on the spool file, goes
    RewriteSpool(data + "Board.mb\\" + kSpoolFileName, {});
    statuses.clear();
    auto conn = Login();
    Finish({kMsg1, c.second});
    conn->Take();
    const std::string spool = data + "Board.mb\\" + kSpoolFileName;
    const uint64_t size = testsupport::ReadFile(spool).size();
    platform::TruncateFile(spool, size - c.cutFromEnd);
    conn->room = 64 * 1024;
    std::string reply = Say(*conn, "RETR 2\r\n");
    for (int more = 0; more < 20 && !conn->closed && service->Replying(); ++more) {
      service->Writable(conn.get());
      reply += conn->Take();
    }
    EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(),
                            [](const std::string& t) { return t.find("読めません") != std::string::npos; }));
    if (c.sessionGoesOn) {
      EXPECT_EQ(reply, "-ERR cannot read the message\r\n");
      EXPECT_EQ(Say(*conn, "RETR 1\r\n"), TPopService::StuffedForRetr(kMsg1));
    } else {
      EXPECT_TRUE(conn->closed);
      EXPECT_EQ(reply.substr(0, 5), "+OK\r\n");
      EXPECT_EQ(reply.find("\r\n.\r\n"), std::string::npos) << "the reply ended as if whole";
      EXPECT_EQ(service->ActiveSession(), nullptr);
    }
    service->Destroyed(conn.get());
  }
}

TEST_F(PopService, RetrievedMessagesAreRemovedByTheirTextEvenWhenTheSpoolLacksOne) {
  auto c = Login();
  Finish({kMsg1, kMsg2, kMsg3});
  c->Take();
  // The spool file lost a record (say an append had failed): the session's numbers no longer match
  // the file's places. The session reads the file it was given all the same (Windows refuses to
  // replace a file that is open; elsewhere the session still has the old one open).
  try {
    RewriteSpool(data + "Board.mb\\" + kSpoolFileName, {kMsg1, kMsg3});
  } catch (const platform::FileError&) {
  }
  Say(*c, "RETR 2\r\n");
  Say(*c, "RETR 3\r\n");
  Say(*c, "QUIT\r\n");
  service->Destroyed(c.get());
  EXPECT_EQ(OfferedNext(), std::vector<std::string>{kMsg1});
}

TEST_F(PopService, ConnectionGoneWhileFetchRunsGetsNoReplyAndLosesNothing) {
  auto c = Login();
  auto r = pending.back().retrieval;
  service->Destroyed(c.get());
  c.reset();
  r->Append({kMsg1});
  r->Complete();  // would reply on the freed connection if it were still registered
  auto d = Login();
  ASSERT_EQ(pending.size(), 2u) << "the earlier fetch had ended, so a new one starts";
  Finish({});
  EXPECT_EQ(d->Take(), "+OK\r\n");
  EXPECT_EQ(Say(*d, "RETR 1\r\n"), "+OK\r\n" + kMsg1 + ".\r\n");
}

TEST_F(PopService, NewSessionWaitsForTheRunningFetchOfItsMailboxInsteadOfStartingAnother) {
  auto c = Login();
  service->Destroyed(c.get());  // the client gave up waiting
  c.reset();
  auto d = Login();
  EXPECT_EQ(pending.size(), 1u) << "the scripts must not run twice at once";
  // A second PASS in the same session waits for the same fetch and gets its own reply.
  service->LineReceived(d.get(), "PASS again\r\n");
  EXPECT_EQ(pending.size(), 1u);
  EXPECT_EQ(d->Take(), "");
  EXPECT_EQ(Say(*d, "STAT\r\n"), "-ERR\r\n") << "nothing is read while the list is being filled";
  Finish({kMsg1});
  EXPECT_EQ(d->Take(), "+OK\r\n+OK\r\n");
  EXPECT_EQ(Say(*d, "STAT\r\n"), "+OK 1 " + std::to_string(kMsg1.size()) + "\r\n");
}

TEST_F(PopService, QuitBeforeTheFetchEndsRemovesNothing) {
  auto c = Login();
  EXPECT_EQ(Say(*c, "QUIT\r\n"), "+OK\r\n");
  service->Destroyed(c.get());
  c.reset();
  Finish({kMsg1});
  auto d = Login();
  Finish({});
  d->Take();
  EXPECT_EQ(Say(*d, "STAT\r\n"), "+OK 1 " + std::to_string(kMsg1.size()) + "\r\n");
}

TEST_F(PopService, FetchThatCannotStartStillAnswers) {
  TPopEnvironment env;
  env.DataFolder = [this] { return data; };
  env.FindUserMailbox = [](const std::string& u) -> std::optional<std::string> { return u; };
  env.StartRetrieval = [](std::shared_ptr<TRetrieval>, std::vector<std::string>) {
    throw std::runtime_error("no threads left");
  };
  env.ShowStatus = [this](const std::string& t) { statuses.push_back(t); };
  service = std::make_unique<TPopService>(env);
  auto c = Login();
  EXPECT_EQ(c->Take(), "+OK\r\n");
  EXPECT_EQ(Say(*c, "STAT\r\n"), "+OK 0 0\r\n");
  ASSERT_FALSE(statuses.empty());
}

TEST_F(PopService, ArbitraryLinesAlwaysGetOneReplyLineAndNeverBreakTheSession) {
  auto c = Login();
  Finish({kMsg1, kMsg2});
  c->Take();
  const char* const commands[] = {"USER", "PASS", "STAT", "DELE", "LIST", "UIDL", "RETR", "QUIT", "NOOP", ""};
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int i = 0; i < 3000; ++i) {
    std::string line = commands[next() % 10];
    if (line == "PASS" || line == "QUIT" || line == "USER") line = "DELE";  // keep the session and its list
    const int extra = static_cast<int>(next() % 12);
    for (int k = 0; k < extra; ++k) line += static_cast<char>(next() % 256);
    line += "\r\n";
    const std::string reply = Say(*c, line);
    ASSERT_FALSE(reply.empty()) << i;
    ASSERT_TRUE(reply.rfind("+OK", 0) == 0 || reply == "-ERR\r\n") << i << ": " << reply;
  }
  EXPECT_EQ(Say(*c, "STAT\r\n"), "+OK 2 " + std::to_string(kMsg1.size() + kMsg2.size()) + "\r\n");
}

// ---- Long replies in pieces ----
// LIST, UIDL and RETR grow with the mailbox or the message; on the host's thread each handler call
// may only make as much of them as the connection has room for, the rest when it has room again.

// A connection whose network takes at most kRoom bytes until the client reads: it records what
// each handler call queued, and the client reads when the test says so.
class NarrowConnection : public FakeConnection {
 public:
  explicit NarrowConnection(size_t room) : room_(room) { stuck = true; }
  void SendText(const std::string& text) override {
    FakeConnection::SendText(text);
    queued_ += text.size();
    call_ += text.size();
  }
  size_t SendRoom() override { return queued_ >= room_ ? 0 : room_ - queued_; }
  void AskForRoom() override { asked = true; }
  // The client reads up to `n` of the bytes queued.
  void Read(size_t n) {
    n = std::min(n, queued_);
    queued_ -= n;
    accepted += n;
  }
  size_t Queued() const { return queued_; }
  // What was queued since the last call of this.
  size_t TakeCallBytes() { return std::exchange(call_, 0); }
  bool asked = false;

 private:
  size_t room_;
  size_t queued_ = 0;
  size_t call_ = 0;
};

class PopServicePieces : public PopService {
 protected:
  // The service ends first, while jobs for other threads can still be run.
  void TearDown() override {
    deferBackground = false;
    service.reset();
  }
  // The client reads `readSize` at a time and the service is told of the room each time it
  // asked for it, until nothing is left to send. Every handler call queued at most `bound`.
  void DrainAll(NarrowConnection& c, size_t readSize, size_t bound) {
    EXPECT_LE(c.TakeCallBytes(), bound) << "the command's own call";
    for (int guard = 0; guard < 10000000 && c.asked; ++guard) {
      c.asked = false;
      c.Read(readSize);
      service->Writable(&c);
      EXPECT_LE(c.TakeCallBytes(), bound);
      ++calls;
    }
    EXPECT_FALSE(service->Replying());
    c.Read(SIZE_MAX);
  }
  // The replies to `lines` in one piece each, from a session that then ends without QUIT.
  std::vector<std::string> OnePieceReplies(const std::vector<std::string>& fresh, const std::vector<std::string>& lines) {
    auto c = Login();
    Finish(fresh);
    c->Take();
    std::vector<std::string> replies;
    for (const std::string& line : lines) replies.push_back(Say(*c, line));
    service->Destroyed(c.get());
    return replies;
  }
  std::unique_ptr<NarrowConnection> NarrowLogin(size_t room) {
    auto c = std::make_unique<NarrowConnection>(room);
    service->Connected(c.get());
    service->LineReceived(c.get(), "USER Board.mb\\\r\n");
    service->LineReceived(c.get(), "PASS secret\r\n");
    Finish({});  // the spool's messages, as the session before saw them
    c->Read(SIZE_MAX);
    c->Take();
    c->TakeCallBytes();
    return c;
  }
  size_t calls = 0;
};

TEST_F(PopServicePieces, ListAndUidlOfAHugeMailboxGoOutInBoundedPiecesWithTheSameBytes) {
  constexpr size_t kMessages = 200000;
  constexpr size_t kRoom = 64 * 1024;
  std::vector<std::string> messages;
  messages.reserve(kMessages);
  for (size_t k = 0; k < kMessages; ++k) messages.push_back("Subject: " + std::to_string(k) + "\r\n\r\nx\r\n");
  const std::vector<std::string> whole = OnePieceReplies(messages, {"LIST\r\n", "UIDL\r\n"});
  ASSERT_GT(whole[1].size(), 40 * kMessages);

  auto c = NarrowLogin(kRoom);
  for (size_t n = 0; n < 2; ++n) {
    calls = 0;
    service->LineReceived(c.get(), n == 0 ? "LIST\r\n" : "UIDL\r\n");
    // At most the room, and one line past it when not even one line fitted.
    DrainAll(*c, kRoom, kRoom + 64);
    EXPECT_GE(calls, whole[n].size() / kRoom) << "pieces";
    EXPECT_TRUE(c->Take() == whole[n]) << "not the bytes of the reply made at once (" << n << ")";
  }
}

TEST_F(PopServicePieces, RetrInPiecesOfEverySizeIsTheStuffedMessage) {
  const std::vector<std::string> messages = {
      kMsg1, kMsg2, "", ".", "..\r\n.\r\n", "no line end", "a\r\n.b", ".\n.\n\n.", std::string(5000, '.') + "\r\n." + std::string(300, 'y'),
  };
  OnePieceReplies(messages, {});  // into the spool
  for (const size_t room : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{7}, size_t{64}, size_t{4096}}) {
    auto c = NarrowLogin(room);
    for (size_t k = 0; k < messages.size(); ++k) {
      service->LineReceived(c.get(), "RETR " + std::to_string(k + 1) + "\r\n");
      DrainAll(*c, room, room + 8);  // the terminator may pass the room by a few bytes
      EXPECT_EQ(c->Take(), TPopService::StuffedForRetr(messages[k])) << "message " << k + 1 << ", room " << room;
    }
    service->Destroyed(c.get());
  }
}

TEST_F(PopServicePieces, AClientThatReadsSlowlyGetsEverythingAndLinesSentMeanwhileAreAnsweredInOrder) {
  std::vector<std::string> messages;
  for (size_t k = 0; k < 3000; ++k) messages.push_back("Subject: " + std::to_string(k) + "\r\n\r\n.dot\r\n");
  messages[1] = std::string(100000, 'z') + "\r\n.\r\n";
  const std::vector<std::string> lines = {"UIDL\r\n", "STAT\r\n", "RETR 2\r\n", "NOOP\r\n", "LIST\r\n", "RETR 3\r\n"};
  const std::vector<std::string> whole = OnePieceReplies(messages, lines);
  std::string expected;
  for (const std::string& r : whole) expected += r;

  auto c = NarrowLogin(1000);
  for (const std::string& line : lines) service->LineReceived(c.get(), line);  // pipelined
  EXPECT_TRUE(service->Replying());
  DrainAll(*c, 333, 1000 + 64);  // reads a third of the room at a time
  EXPECT_TRUE(c->Take() == expected) << "not the replies in order";
  // And QUIT after all that counts what went: everything was shown by UIDL.
  service->LineReceived(c.get(), "QUIT\r\n");
  EXPECT_EQ(c->Take(), "+OK\r\n");
  service->Destroyed(c.get());
  EXPECT_EQ(OfferedNext(), std::vector<std::string>{});
}

TEST_F(PopServicePieces, ARetrWhoseLastPieceHasNotLeftWhenQuitComesIsOfferedAgain) {
  const std::string big = std::string(10000, 'b') + "\r\n";
  OnePieceReplies({kMsg1, big}, {});
  auto c = NarrowLogin(1000);
  service->LineReceived(c.get(), "RETR 2\r\n");
  service->LineReceived(c.get(), "RETR 1\r\n");
  // Pieces are made as the client reads.
  while (c->asked) {
    c->asked = false;
    c->Read(1000);
    service->Writable(c.get());
  }
  EXPECT_FALSE(service->Replying());
  // The client has read all but the second reply when its QUIT comes.
  const size_t second = TPopService::StuffedForRetr(kMsg1).size();
  ASSERT_GE(c->Queued(), second);
  c->Read(c->Queued() - second);
  service->LineReceived(c.get(), "QUIT\r\n");
  service->Destroyed(c.get());  // the connection broke before the rest went
  EXPECT_EQ(OfferedNext(), std::vector<std::string>{kMsg1}) << "a reply cut short counts as not retrieved";
}

TEST_F(PopServicePieces, AConnectionEndedInTheMiddleOfAReplyHandsNothingOver) {
  std::vector<std::string> messages;
  for (size_t k = 0; k < 500; ++k) messages.push_back("Subject: " + std::to_string(k) + "\r\n\r\n");
  OnePieceReplies(messages, {});
  auto c = NarrowLogin(256);
  service->LineReceived(c.get(), "UIDL\r\n");
  service->LineReceived(c.get(), "QUIT\r\n");  // held behind the UIDL
  EXPECT_TRUE(c->asked);
  service->Destroyed(c.get());
  EXPECT_FALSE(service->Replying());
  service->Writable(c.get());  // a late notice for the ended connection does nothing
  EXPECT_EQ(OfferedNext().size(), messages.size());

  // A message whose reply is cut off so is offered again, and the status line says so.
  auto d = NarrowLogin(256);
  service->LineReceived(d.get(), "RETR 1\r\n");
  service->LineReceived(d.get(), "QUIT\r\n");
  statuses.clear();
  service->Destroyed(d.get());
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_NE(statuses[0].find("次の受信で改めて渡します"), std::string::npos) << statuses[0];
  EXPECT_EQ(OfferedNext().size(), messages.size());
}

// Freeing a mailbox's messages takes tens of milliseconds at a few hundred thousand: it is no
// work for the host's thread, whichever way the session ends.
TEST_F(PopServicePieces, ASessionsMessagesAreFreedOnAnotherThread) {
  const std::vector<std::string> messages = {kMsg1, kMsg2};
  for (const std::string how : {"dropped", "PASS again", "QUIT"}) {
    SCOPED_TRACE(how);
    deferBackground = true;
    background.clear();
    auto c = Login();
    Finish(messages);
    std::weak_ptr<TRetrieval> first = pending.back().retrieval;
    pending.clear();
    c->Take();
    Say(*c, "LIST\r\n");
    if (how == std::string("dropped")) {
      service->Destroyed(c.get());
    } else if (how == std::string("PASS again")) {
      Say(*c, "PASS secret\r\n");
      Finish({});
      pending.clear();
    } else {
      Say(*c, "QUIT\r\n");
      service->Destroyed(c.get());
    }
    EXPECT_FALSE(first.expired()) << "freed on the calling thread";
    ASSERT_FALSE(background.empty());
    std::thread worker([&] {
      for (auto& job : background) job();
    });
    worker.join();
    EXPECT_TRUE(first.expired()) << "not freed by the job";
    service->Destroyed(c.get());
    background.clear();
  }
}

// A PASS whose wait is up before the fetch has its first messages is answered with the spool's
// messages; reading the spool back is left to another thread, and the answer waits for it.
TEST_F(PopServicePieces, APassWhoseWaitIsUpHasTheSpoolReadOnAnotherThread) {
  AppendToSpool(data + "Board.mb\\" + kSpoolFileName, {kMsg1, kMsg2});
  loginWaitMs = 5000;
  deferBackground = true;
  Start();
  auto c = Login();
  now += 5000;
  service->CheckIdle();
  EXPECT_EQ(c->Take(), "") << "answered before the spool was read";
  EXPECT_FALSE(pending.back().retrieval->SpoolLoaded()) << "the spool was read on the calling thread";
  ASSERT_EQ(background.size(), 1u);
  service->CheckIdle();
  EXPECT_EQ(background.size(), 1u) << "asked twice";
  std::thread worker(background[0]);
  worker.join();
  service->CheckIdle();
  EXPECT_EQ(c->Take(), "+OK\r\n");
  EXPECT_EQ(Say(*c, "STAT\r\n"), "+OK 2 " + std::to_string(kMsg1.size() + kMsg2.size()) + "\r\n");
}

TEST(PopArgument, TrimsBlanksAndControls) {
  EXPECT_EQ(TPopService::Argument("USER  name \t\r\n"), "name");
  EXPECT_EQ(TPopService::Argument("USER\r\n"), "");
  EXPECT_EQ(TPopService::Argument("USERxname\r\n"), "name");
}

TEST(PopRetr, ByteStuffingAndTerminator) {
  EXPECT_EQ(TPopService::StuffedForRetr(".\r\n..\r\na.b\r\n"), "+OK\r\n..\r\n...\r\na.b\r\n.\r\n");
  EXPECT_EQ(TPopService::StuffedForRetr("no line end"), "+OK\r\nno line end\r\n.\r\n");
  EXPECT_EQ(TPopService::StuffedForRetr(""), "+OK\r\n.\r\n");
}

TEST(MessageSpool, AppendReadDropAndDamagedTail) {
  const std::string dir = testsupport::MakeScratchDir("MessageSpool");
  const std::string path = dir + kSpoolFileName;
  EXPECT_TRUE(ReadSpool(path).Messages.empty());
  const std::string binary("a\0b\r\nMessage 3\r\n", 16);
  AppendToSpool(path, {"one", binary});
  AppendToSpool(path, {""});
  EXPECT_EQ(ReadSpool(path).Messages, (std::vector<std::string>{"one", binary, ""}));
  DropFromSpool(path, {"one"});
  EXPECT_EQ(ReadSpool(path).Messages, (std::vector<std::string>{binary, ""}));
  // A record cut short (a crash while appending): the good ones are kept, the bytes saved aside.
  platform::AppendToFile(path, "Message 100\r\nshort");
  TSpoolContents got = RecoverSpool(path);
  EXPECT_TRUE(got.Damaged);
  EXPECT_EQ(got.Messages, (std::vector<std::string>{binary, ""}));
  EXPECT_FALSE(ReadSpool(path).Damaged);
  EXPECT_NE(testsupport::ReadFile(path + ".damaged").find("short"), std::string::npos);
  DropFromSpool(path, {"not there"});
  EXPECT_EQ(ReadSpool(path).Messages, (std::vector<std::string>{binary, ""}));
  DropFromSpool(path, {"", binary, "", "more"});
  EXPECT_FALSE(platform::FileExists(path));
}

TEST(MessageSpool, DropKeepsTheRestAsItWasAndLeavesADamagedTailBehind) {
  const std::string dir = testsupport::MakeScratchDir("MessageSpoolDrop");
  const std::string path = dir + kSpoolFileName;
  const std::vector<std::string> all = {"one\r\n", "", std::string("t\0wo\r\nMessage 9\r\n", 15), "four"};
  struct Case {
    size_t drop;
    bool damagedTail;
  };
  for (const Case c : {Case{1, false}, Case{3, false}, Case{4, false}, Case{9, false}, Case{1, true}, Case{2, true},
                       Case{4, true}}) {
    platform::RemoveFile(path);
    AppendToSpool(path, {all[0], all[1], all[2], all[3]});
    if (c.damagedTail) platform::AppendToFile(path, "Message 50\r\ncut short");
    const std::vector<std::string_view> handedOver(all.begin(), all.begin() + static_cast<long>(std::min(c.drop, all.size())));
    DropFromSpool(path, handedOver);
    const std::vector<std::string> rest(all.begin() + static_cast<long>(std::min(c.drop, all.size())), all.end());
    if (rest.empty()) {
      EXPECT_FALSE(platform::FileExists(path)) << c.drop;
      continue;
    }
    std::string expected;
    for (const std::string& m : rest) expected += "Message " + std::to_string(m.size()) + "\r\n" + m + "\r\n";
    EXPECT_EQ(testsupport::ReadFile(path), expected) << c.drop << (c.damagedTail ? " with a damaged tail" : "");
  }
}

// Messages of one length with the same beginning and end (a bulk import) differ only in the
// middle. Dropping them must cost about one comparison per record, not one per pair.
TEST(MessageSpool, DropOfMessagesAlikeAtBothEndsComparesEachTextAboutOnce) {
  const std::string dir = testsupport::MakeScratchDir("MessageSpoolAlike");
  const std::string path = dir + kSpoolFileName;
  const std::string head = "From: feed\r\nSubject: import\r\n" + std::string(200, 'h');
  const std::string tail = std::string(200, 't') + "\r\n-- \r\nsame signature\r\n";
  const size_t count = 2000;
  std::vector<std::string> messages;
  for (size_t i = 0; i < count; ++i) {
    const std::string number = std::to_string(i);
    messages.push_back(head + std::string(8 - number.size(), '0') + number + tail);
  }
  messages.push_back(messages[7]);  // the same text twice: each hand-over removes one

  struct Case {
    const char* what;
    std::vector<size_t> handedOver;  // indexes into `messages`
    std::vector<size_t> left;
  };
  std::vector<size_t> all(count), allButFirstTen(count - 10), evens, odds;
  for (size_t i = 0; i < count; ++i) {
    all[i] = i;
    (i % 2 ? odds : evens).push_back(i);
  }
  for (size_t i = 10; i < count; ++i) allButFirstTen[i - 10] = i;
  std::vector<size_t> oddsAndRepeat = odds;
  oddsAndRepeat.push_back(count);
  std::vector<size_t> everything = all;
  everything.push_back(7);
  std::vector<size_t> firstTenAndRepeat(all.begin(), all.begin() + 10);
  firstTenAndRepeat.push_back(count);
  std::vector<size_t> firstTenButSeven = firstTenAndRepeat;
  firstTenButSeven.erase(firstTenButSeven.begin() + 7);  // the first of the two records goes
  std::vector<size_t> allButFirstTenAndSeven = allButFirstTen;
  allButFirstTenAndSeven.push_back(7);
  for (const Case& c : {Case{"every second one", evens, oddsAndRepeat},
                        Case{"all but the first ten", allButFirstTen, firstTenAndRepeat},
                        Case{"all but the first ten, and the repeated text once", allButFirstTenAndSeven, firstTenButSeven},
                        Case{"everything, the repeated text twice", everything, {}}}) {
    RewriteSpool(path, messages);
    std::vector<std::string_view> handedOver;
    for (size_t i : c.handedOver) handedOver.push_back(messages[i]);
    const size_t before = spool_testing::TextComparisons();
    DropFromSpool(path, handedOver);
    const size_t comparisons = spool_testing::TextComparisons() - before;
    EXPECT_LE(comparisons, 3 * (messages.size() + handedOver.size())) << c.what;
    std::vector<std::string> expected;
    for (size_t i : c.left) expected.push_back(messages[i]);
    EXPECT_TRUE(ReadSpool(path).Messages == expected) << c.what;  // (too long to print)
  }
}

// While a drop of one mailbox's spool is under way (here held inside it), another mailbox's spool
// is read and appended to without waiting; the mailbox being dropped waits as it must.
TEST(MessageSpool, OneMailboxsDropHoldsUpNoOtherMailbox) {
  const std::string dir = testsupport::MakeScratchDir("MessageSpoolTwoMailboxes");
  testsupport::MakeDir(dir + "A.mb");
  testsupport::MakeDir(dir + "B.mb");
  const std::string a = dir + "A.mb\\" + kSpoolFileName, b = dir + "B.mb\\" + kSpoolFileName;
  AppendToSpool(a, {"a1", "a2"});
  AppendToSpool(b, {"b1"});

  std::mutex m;
  std::condition_variable changed;
  bool entered = false, release = false;
  spool_testing::SetDropHook([&](const std::string&) {
    std::unique_lock<std::mutex> g(m);
    entered = true;
    changed.notify_all();
    changed.wait(g, [&] { return release; });
  });
  const auto letGo = [&] {
    std::lock_guard<std::mutex> g(m);
    release = true;
    changed.notify_all();
  };
  auto drop = PrepareDropFromSpool(a, {"a1"}, nullptr, nullptr);
  std::thread dropper(drop);
  {
    std::unique_lock<std::mutex> g(m);
    changed.wait(g, [&] { return entered; });
  }
  auto otherMailbox = std::async(std::launch::async, [&] {
    AppendToSpool(b, {"b2"});
    return ReadSpool(b).Messages;
  });
  auto sameMailbox = std::async(std::launch::async, [&] { return ReadSpool(a).Messages; });
  // A generous bound only so that a fault ends the test instead of hanging it.
  const bool otherAnswered = otherMailbox.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  const bool sameWaited = sameMailbox.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready;
  letGo();
  dropper.join();
  spool_testing::SetDropHook(nullptr);
  EXPECT_TRUE(otherAnswered) << "mailbox B waited for mailbox A's drop";
  EXPECT_TRUE(sameWaited) << "mailbox A was read in the middle of its drop";
  EXPECT_EQ(otherMailbox.get(), (std::vector<std::string>{"b1", "b2"}));
  EXPECT_EQ(sameMailbox.get(), (std::vector<std::string>{"a2"}));
}


// A fetch that stopped after its messages reached the spool but before their article file went
// leaves the taken file behind. The next fetch finds the messages in the spool and only removes
// the file; a taken file whose messages the spool lacks is delivered.
TEST(RetrievalSpool, TakenFileLeftBehindIsOnlyRemovedWhenTheSpoolHasItsMessages) {
  const std::string dir = testsupport::MakeScratchDir("RetrievalSpool");
  const std::string folder = "Board.mb\\news\\";
  testsupport::MakeDir(dir + "Board.mb");
  testsupport::MakeDir(dir + folder);
  testsupport::WriteFile(dir + folder + "zodo_BBS.ini", "[BASIC]\r\nLIB=(AUTO)\r\n");
  const std::string spool = dir + "Board.mb\\" + kSpoolFileName;
  TRetrievalEnv env;
  env.DataFolder = dir;
  env.ConvertArticleFile = ArticleFileConverter({});
  const std::atomic<bool> terminated{false};
  const auto fetch = [&] {
    TRetrieval retrieval("Board.mb\\", spool, nullptr);
    TPluginThread::Execute(retrieval, {folder}, env, terminated);
    return retrieval.Messages();
  };
  const std::string first = "T first\r\nS 1,*,02/03/04,12:34\r\nM\r\nbody\r\n.\r\n";
  testsupport::WriteFile(dir + folder + "a.cm$", first);
  const std::vector<std::string> once = fetch();  // a session that ends without QUIT keeps them spooled
  ASSERT_EQ(once.size(), 1u);
  testsupport::WriteFile(dir + folder + "a.cm$.taken", first);  // as the stopped fetch left it

  EXPECT_EQ(fetch(), once);
  EXPECT_FALSE(platform::FileExists(dir + folder + "a.cm$.taken"));
  EXPECT_EQ(ReadSpool(spool).Messages, once);

  DropFromSpool(spool, {once[0]});  // a QUIT took it
  testsupport::WriteFile(dir + folder + "b.cm$.taken", "T second\r\nS 2,*,02/03/04,12:34\r\nM\r\nbody\r\n.\r\n");
  const std::vector<std::string> next = fetch();
  ASSERT_EQ(next.size(), 1u);
  EXPECT_NE(next[0].find("Subject: second\r\n"), std::string::npos);
  EXPECT_FALSE(platform::FileExists(dir + folder + "b.cm$.taken"));
}

}  // namespace
