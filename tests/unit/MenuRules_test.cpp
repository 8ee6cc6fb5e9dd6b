#include "host/MenuRules.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "config/BbsSettings.h"
#include "config/IniDocument.h"
#include "platform/Platform.h"
#include "pop/MessageSpool.h"

using testsupport::MakeDir;
using testsupport::MakeScratchDir;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

constexpr int32_t kPort = 9110;

std::string Account(const char* server, int port, const char* user) {
  return std::string("[Account]\r\nMailServer=") + server + "\r\nPOP3Port=" + std::to_string(port) +
         "\r\nUserID=" + user + "\r\n";
}

// A data folder with a BBS mailbox (bound and unbound folders, host folders), a BBS mailbox whose
// only BBS account is a profile, and a mail mailbox.
std::string MenuDataFolder() {
  const std::string data = MakeScratchDir("menu_rules");
  MakeDir(data + "Board.mb");
  WriteFile(data + "Board.mb\\Mailbox.ini", Account("localhost", kPort, "Board.mb\\"));
  for (const char* f : {"bound", "new", "#Inbox", "!Trash", ".hidden", "bound\\deeper"}) MakeDir(data + "Board.mb\\" + f);
  WriteFile(data + "Board.mb\\bound\\zodo_BBS.ini", "[BASIC]\r\nURL=http://bbs.example/\r\n");
  WriteFile(data + "Board.mb\\#Inbox\\zodo_BBS.ini", "[BASIC]\r\n");
  MakeDir(data + "Prof.mb");
  MakeDir(data + "Prof.mb\\talk");
  WriteFile(data + "Prof.mb\\Mailbox.ini", Account("pop.example", 110, "me"));
  WriteFile(data + "Prof.mb\\PRF00001.ini", Account("localhost", kPort, "Mail.mb\\"));
  MakeDir(data + "Mail.mb");
  MakeDir(data + "Mail.mb\\work");
  WriteFile(data + "Mail.mb\\Mailbox.ini", Account("pop.example", 110, "me"));
  WriteFile(data + "Mail.mb\\work\\zodo_BBS.ini", "[BASIC]\r\n");
  return data;
}

TEST(BbsMenuState, FolderAndMailboxRules) {
  const std::string data = MenuDataFolder();
  struct Case {
    const char* folder;
    unsigned properties, bound;  // bound: Open URL, Read this BBS, Unbind BBS
    unsigned useBbs;
  } cases[] = {
      {"Board.mb\\bound\\", 0, 0, 1},          // BBS folder with its settings file
      {"Board.mb\\new\\", 0, 1, 1},            // BBS folder not yet bound
      {"Board.mb\\bound\\deeper\\", 0, 1, 1},  // a sub-folder without its own file
      {"Board.mb\\#Inbox\\", 1, 1, 1},         // the host's own folders never are BBS folders
      {"Board.mb\\!Trash\\", 1, 1, 1},
      {"Board.mb\\.hidden\\", 1, 1, 1},
      {"Board.mb\\", 1, 1, 1},                 // the mailbox root
      {"Prof.mb\\talk\\", 0, 1, 1},            // a BBS profile makes the mailbox a BBS mailbox
      {"Mail.mb\\work\\", 1, 1, 0},            // a settings file in a mail mailbox counts for nothing
      {"Mail.mb\\", 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    TMenuContext context{data, MailboxOf(c.folder), c.folder, kPort};
    EXPECT_EQ(BbsMenuState(bcProperties, context), c.properties);
    for (TBbsCommand command : {bcOpenUrl, bcRead, bcUnbind}) EXPECT_EQ(BbsMenuState(command, context), c.bound);
    EXPECT_EQ(BbsMenuState(bcUseBbs, context), c.useBbs);
  }
  // Another port: the same mailboxes are no BBS mailboxes.
  TMenuContext other{data, "Board.mb\\", "Board.mb\\bound\\", 9111};
  EXPECT_EQ(BbsMenuState(bcProperties, other), 1u);
  EXPECT_EQ(BbsMenuState(bcUseBbs, other), 0u);
  // No data folder from the host: everything that needs a BBS is greyed.
  EXPECT_EQ(BbsMenuState(bcProperties, TMenuContext{"", "Board.mb\\", "Board.mb\\bound\\", kPort}), 1u);
}

TEST(BbsMenuItems, RegistrationAndPopupOrder) {
  std::vector<std::string> registered, shown;
  for (const TBbsMenuItem& item : kBbsItemsByRegistration) registered.push_back(item.Caption);
  for (TBbsCommand c : kBbsPopupOrder) shown.push_back(BbsMenuItem(c).Caption);
  EXPECT_EQ(registered, (std::vector<std::string>{"プロパティ", "URLを開く", "このメールボックスで掲示板を使用",
                                                  "記事読み込み", "この掲示板を解除"}));
  EXPECT_EQ(shown, (std::vector<std::string>{"プロパティ", "URLを開く", "記事読み込み", "この掲示板を解除",
                                             "このメールボックスで掲示板を使用"}));
  EXPECT_STREQ(BbsMenuItem(bcRead).Hint, "このWeb掲示板だけを読み込みます");
}

TEST(FolderNames, NameAndSortRuleAddress) {
  struct Case {
    const char* id;
    const char* name;
  } cases[] = {
      {"Board.mb\\news\\", "news"},
      {"Board.mb\\news\\sub\\", "sub"},
      {"Board.mb\\ソフト\\", "ソフト"},  // "ソ" ends in a backslash byte
      {"Board.mb\\news", "news"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FolderNameOf(c.id), c.name) << c.id;
    EXPECT_EQ(SortRuleAddressOf(c.id), std::string("<") + c.name + ">") << c.id;
  }
  EXPECT_EQ(MailboxOf("Board.mb\\news\\sub\\"), "Board.mb\\");
  EXPECT_EQ(MailboxOf("Board.mb"), "");
}

TEST(UniqueUserId, KeepsTheMailboxIdentifierUnlessAnotherBbsAccountHasIt) {
  struct Case {
    const char* wanted;
    std::vector<std::string> taken;
    const char* chosen;
  } cases[] = {
      {"Mail.mb\\", {}, "Mail.mb\\"},
      {"Mail.mb\\", {"Board.mb\\"}, "Mail.mb\\"},
      {"Mail.mb\\", {"Mail.mb\\"}, "Mail.mb\\#2"},
      {"Mail.mb\\", {"MAIL.MB\\", "Mail.mb\\#2"}, "Mail.mb\\#3"},  // case does not make it another ID
      {"", {}, "Qarn"},                                              // no mailbox current at all
      {"", {"Qarn", "Qarn#2"}, "Qarn#3"},
  };
  for (const Case& c : cases) EXPECT_EQ(UniqueUserId(c.wanted, c.taken), c.chosen) << c.wanted;
}

TEST(UniqueUserId, TakenIdsAreThoseOfBbsAccountsOnly) {
  const std::string data = MenuDataFolder();
  std::vector<std::string> ids = BbsAccountUserIds(data, kPort);
  std::sort(ids.begin(), ids.end());
  // "me" belongs to accounts that fetch from elsewhere; the profile of Prof.mb took "Mail.mb\".
  EXPECT_EQ(ids, (std::vector<std::string>{"Board.mb\\", "Mail.mb\\"}));
  EXPECT_EQ(UniqueUserId("Mail.mb\\", ids), "Mail.mb\\#2");
  EXPECT_EQ(UniqueUserId("Prof.mb\\", ids), "Prof.mb\\");
  EXPECT_TRUE(BbsAccountUserIds(data, 9111).empty());
}

TEST(DialogWait, GivesUpAfterTheLimitAlsoAcrossTheTickWrap) {
  TDialogWait wait;
  for (uint32_t start : {1000u, 0xFFFFF000u}) {
    wait.Start(start);
    EXPECT_TRUE(wait.MayRetry(start));
    EXPECT_TRUE(wait.MayRetry(start + TDialogWait::kLimitMs - 1));
    EXPECT_FALSE(wait.MayRetry(start + TDialogWait::kLimitMs));
  }
}

TEST(BbsProperties, NewFolderConfirmedIsSetUpCancelledLeavesNoFile) {
  const std::string data = MakeScratchDir("bbs_properties");
  const std::string folder = data + "news\\";
  MakeDir(folder);
  const std::string file = folder + "zodo_BBS.ini";

  int setUps = 0;
  auto confirm = [](TBBS& bbs) {
    EXPECT_TRUE(bbs.IsNew);
    bbs.SetString(TBBS::sLIB, "sample");
    bbs.Flush();
    return 1;
  };
  EXPECT_EQ(RunBbsProperties(folder, confirm, [&] { ++setUps; }), 1);
  EXPECT_EQ(setUps, 1);
  EXPECT_NE(ReadFile(file).find("LIB=sample"), std::string::npos);

  // Already bound: neither set up again nor removed, whatever the answer.
  auto cancelOld = [](TBBS& bbs) {
    EXPECT_FALSE(bbs.IsNew);
    return 2;
  };
  EXPECT_EQ(RunBbsProperties(folder, cancelOld, [&] { ++setUps; }), 2);
  EXPECT_EQ(RunBbsProperties(folder, [](TBBS&) { return 1; }, [&] { ++setUps; }), 1);
  EXPECT_EQ(setUps, 1);
  EXPECT_NE(ReadFile(file).find("LIB=sample"), std::string::npos);

  // A new folder cancelled: the file the settings object wrote while open is gone too.
  const std::string other = data + "talk\\";
  MakeDir(other);
  auto cancelAfterReading = [](TBBS& bbs) {
    bbs.GetString(TBBS::sLIB);  // reading a missing item with a default writes it
    return 2;
  };
  EXPECT_EQ(RunBbsProperties(other, cancelAfterReading, [&] { ++setUps; }), 2);
  EXPECT_EQ(setUps, 1);
  EXPECT_FALSE(platform::FileExists(other + "zodo_BBS.ini"));
}

// A folder whose first binding was cut short (the host ended while its settings dialog was open,
// after a script had been chosen) keeps the mark in its file; its next OK sets it up, and the mark
// stays until the set-up has cleared it. Folders bound before carry no mark and are left alone.
TEST(BbsProperties, AHalfBoundFolderIsSetUpAtItsNextOk) {
  const std::string data = MakeScratchDir("half_bound");
  const std::string folder = data + "news\\";
  MakeDir(folder);
  const std::string file = folder + "zodo_BBS.ini";
  auto marked = [&] { return BindingUnfinished(TIniDocument(file)); };
  WriteFile(file, "[BASIC]\r\nLIB=\r\n[Qarn]\r\nBindingUnfinished=1\r\n[DIALOG]\r\nURL=1\r\n");

  int setUps = 0;
  auto confirm = [](TBBS& bbs) {
    EXPECT_FALSE(bbs.IsNew);
    bbs.SetString(TBBS::sLIB, "sample");
    return 1;
  };
  auto cancel = [](TBBS&) { return 2; };
  EXPECT_EQ(RunBbsProperties(folder, cancel, [&] { ++setUps; }), 2);
  EXPECT_EQ(setUps, 0);
  EXPECT_TRUE(marked());

  EXPECT_EQ(RunBbsProperties(folder, confirm, [&] {
              ++setUps;
              EXPECT_TRUE(marked());
            }),
            1);
  EXPECT_EQ(setUps, 1);
  EXPECT_NE(ReadFile(file).find("LIB=sample"), std::string::npos);
  EXPECT_TRUE(marked());  // the host's dialogs have not been filled in yet

  ClearBindingUnfinished(folder);  // what the set-up does once the sorting rule is made
  EXPECT_EQ(RunBbsProperties(folder, confirm, [&] { ++setUps; }), 1);
  EXPECT_EQ(setUps, 1);
  EXPECT_EQ(ReadFile(file).find("[Qarn]"), std::string::npos);
}

TEST(OpenBbsUrl, HandsTheUrlToTheShellOrSaysThereIsNone) {
  const std::string dir = MakeScratchDir("open_url");
  struct Case {
    const char* file;  // null: no settings file
    const char* opened;
    bool status;
  } cases[] = {
      {"[BASIC]\r\nURL=http://bbs.example/board/\r\n", "http://bbs.example/board/", false},
      {"[BASIC]\r\nURL=\r\n", nullptr, true},
      {"[BASIC]\r\nLIB=sample\r\n", nullptr, true},
      {nullptr, nullptr, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = dir + std::to_string(n++) + ".ini";
    if (c.file) WriteFile(path, c.file);
    std::vector<std::string> opened, statuses;
    const bool result = OpenBbsUrl(
        path, [&](const std::string& url) { opened.push_back(url); },
        [&](const std::string& text) { statuses.push_back(text); });
    EXPECT_EQ(result, c.opened != nullptr);
    EXPECT_EQ(opened, c.opened ? std::vector<std::string>{c.opened} : std::vector<std::string>{});
    EXPECT_EQ(statuses, c.status ? std::vector<std::string>{kNoUrlStatus} : std::vector<std::string>{});
  }
}

}  // namespace
