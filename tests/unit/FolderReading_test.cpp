// Reading one folder straight into the mail client's folder: the messages wait in the folder's
// holding spool and go to the host one at a time; what the host refuses goes to the mailbox's
// spool; a reading cut short stores the rest the next time.
#include "pop/FolderReading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "pop/MessageSpool.h"
#include "TestSupport.h"

namespace {

TMessageList ListOf(const std::vector<std::string>& messages) {
  TMessageList list;
  for (const std::string& m : messages) list.Add(m);
  return list;
}

class FolderReading : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testsupport::MakeScratchDir(std::string("reading-") +
                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    holding = dir + kFolderReadingFileName;
    spool = dir + kSpoolFileName;
  }
  void TearDown() override {
    reading_testing::SetBatch(0);
    spool_testing::ForgetState();
  }
  size_t Store(const std::function<bool(const std::string&)>& append) {
    return StoreHeldMessages(holding, spool, append, [this](const std::string& s) { statuses.push_back(s); });
  }
  bool HoldingFilesGone() const {
    return !platform::FileExists(holding) && !platform::FileExists(SpoolIndexPath(holding)) &&
           !platform::FileExists(SpoolQuitPath(holding));
  }
  std::string dir, holding, spool;
  std::vector<std::string> statuses;
};

TEST_F(FolderReading, InOrderAndWhatTheHostRefusesGoesToTheSpool) {
  const std::vector<std::string> messages = {"m1\r\n", "m2\r\n", "m3\r\n", "m4\r\n"};
  struct Case {
    const char* what;
    std::function<bool(const std::string&)> host;
    bool spoolWritable;
    size_t stored;
    std::vector<std::string> spooled;  // what the mailbox's spool holds after
    std::vector<std::string> leftHeld;  // what the holding spool still holds after
    const char* status;                 // a part of the one status text, or none
  };
  const auto refusesTwo = [](const std::string& m) { return m != "m2\r\n" && m != "m4\r\n"; };
  const Case cases[] = {
      {"the host refuses two", refusesTwo, true, 2, {"m2\r\n", "m4\r\n"}, {}, "2 通"},
      {"everything stored", [](const std::string&) { return true; }, true, 4, {}, {}, nullptr},
      // A spool that cannot be written is said, not thrown; the refused wait for the next reading.
      {"the spool cannot take them", refusesTwo, false, 2, {}, {"m2\r\n", "m4\r\n"}, "保存もできませんでした"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RewriteSpool(spool, {});
    platform::RemoveFile(spool);
    statuses.clear();
    if (!c.spoolWritable) testsupport::MakeDir(spool);  // a directory in the way
    AppendToSpool(holding, ListOf(messages));
    std::vector<std::string> given;
    EXPECT_EQ(Store([&](const std::string& m) {
                given.push_back(m);
                return c.host(m);
              }),
              c.stored);
    EXPECT_EQ(given, messages);
    if (c.spoolWritable) {
      EXPECT_EQ(ReadSpool(spool).Messages, c.spooled);
    }
    if (c.leftHeld.empty()) {
      EXPECT_TRUE(HoldingFilesGone());
    } else {
      EXPECT_EQ(ReadSpool(holding).Messages, c.leftHeld);
    }
    ASSERT_EQ(statuses.size(), c.status ? 1u : 0u);
    if (c.status) {
      EXPECT_NE(statuses[0].find(c.status), std::string::npos) << statuses[0];
    }
    if (!c.spoolWritable) {
      testsupport::RemoveDir(spool);
      RewriteSpool(holding, {});
    }
  }
}

// The host takes a message as a C string: a NUL would cut it there. The host gets blanks; a
// refused message is spooled with its bytes, for the POP3 path that carries them.
TEST_F(FolderReading, NulBytesReachTheHostAsBlanksAndTheSpoolAsTheyCame) {
  const std::string withNul("Subject: a\0b\r\n\r\nx\0y\r\n", 21);
  std::vector<std::string> appended;
  const auto store = [&](bool accept) {
    AppendToSpool(holding, ListOf({withNul, "plain\r\n"}));
    return Store([&](const std::string& m) {
      appended.push_back(m.c_str());  // as far as the host reads it
      return accept;
    });
  };
  EXPECT_EQ(store(true), 2u);
  EXPECT_EQ(appended, (std::vector<std::string>{"Subject: a b\r\n\r\nx y\r\n", "plain\r\n"}));
  appended.clear();
  EXPECT_EQ(store(false), 0u);
  EXPECT_EQ(ReadSpool(spool).Messages, (std::vector<std::string>{withNul, "plain\r\n"}));
}

// The mail client ends in the middle of the storing: the next reading stores what is left, and
// stores again no more than what the last unrecorded batch held. Identical texts count one by one.
TEST_F(FolderReading, AReadingCutShortStoresTheRestNextTime) {
  struct TEnd {};  // the process ends: nothing after it runs
  std::vector<std::string> messages;
  for (int i = 1; i <= 9; ++i) messages.push_back("m" + std::to_string(i) + "\r\n");
  messages.push_back("m3\r\n");  // the same text again: a message of its own
  reading_testing::SetBatch(2);
  AppendToSpool(holding, ListOf(messages));
  std::vector<std::string> stored;
  EXPECT_THROW(Store([&](const std::string& m) {
                 if (stored.size() == 5) throw TEnd();
                 stored.push_back(m);
                 return true;
               }),
               TEnd);
  spool_testing::ForgetState();
  Store([&](const std::string& m) {
    stored.push_back(m);
    return true;
  });
  EXPECT_TRUE(HoldingFilesGone());
  std::map<std::string, int> times, expected;
  for (const std::string& m : stored) ++times[m];
  for (const std::string& m : messages) ++expected[m];
  int again = 0;
  for (const auto& [m, n] : expected) {
    EXPECT_GE(times[m], n) << m << " lost";
    again += times[m] - n;
  }
  EXPECT_EQ(again, 1) << "stored again beyond the last unrecorded batch";
}

}  // namespace
