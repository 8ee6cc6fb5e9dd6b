#include "config/DataFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "common/ShiftJis.h"
#include "config/IniDocument.h"
#include "host/Globals.h"
#include "platform/Platform.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

// The fixture data folder in Windows form, ending in a backslash.
std::string FixtureDataFolder() {
  return testsupport::FixturePath("datafolder/");
}

size_t IndexOf(const std::vector<std::string>& list, const std::string& item) {
  return static_cast<size_t>(std::find(list.begin(), list.end(), item) - list.begin());
}

TEST(BbsAccount, MailboxesOfTheFixture) {
  const std::string data = FixtureDataFolder();
  struct Case {
    const char* id;
    int32_t port;
    bool bbs;
  } cases[] = {
      {"Board.mb\\", 9110, true},          // main account: localhost and the port
      {"Board.mb\\news\\sub\\", 9110, true},  // any identifier that begins with the mailbox
      {"Board.mb\\", 9111, false},         // another port
      {"Profiled.mb\\", 9110, true},       // only a profile points here
      {"Upper.mb\\", 9110, false},         // "LOCALHOST": letter case counts
      {"Default.mb\\", 9110, false},       // no POP3Port: 110
      {"Default.mb\\", 110, true},
      {"Case.MB\\", 9110, true},           // "prf00009.INI" matches "PRF*.ini"
      {"Mail.mb\\", 9110, false},
      {"Missing.mb\\", 9110, false},
      {"", 9110, false},                   // the data folder itself has no account
  };
  for (const Case& c : cases) EXPECT_EQ(IsBbsMailbox(data, c.id, c.port), c.bbs) << c.id << " port " << c.port;
  EXPECT_TRUE(IsBbsAccountFile(data + "Board.mb\\Mailbox.ini", 9110));
  EXPECT_FALSE(IsBbsAccountFile(data + "Board.mb\\PRF00001.ini", 9110));
  EXPECT_FALSE(IsBbsAccountFile(data + "Board.mb\\NoSuch.ini", 9110));
  // A directory where the file should be reads as nothing.
  EXPECT_FALSE(IsBbsAccountFile(data + "Board.mb\\news", 9110));
}

TEST(BbsFolder, OnlyFoldersOfBbsMailboxesThatAreNotTheHostsOwn) {
  const std::string data = FixtureDataFolder();
  struct Case {
    const char* id;
    int32_t port;
    bool bbs;
  } cases[] = {
      {"Board.mb\\news\\", 9110, true},
      {"Board.mb\\news\\sub\\paused\\", 9110, true},  // taking part in cruising does not matter
      {"Board.mb\\plain\\", 9110, true},              // nor does a settings file
      {"Board.mb\\news", 9110, true},                 // trailing backslash optional
      {"Board.mb\\", 9110, false},                    // the mailbox itself
      {"Board.mb", 9110, false},
      {"Board.mb\\!Trash\\", 9110, false},
      {"Board.mb\\#Inbox\\", 9110, false},
      {"Board.mb\\.hidden\\", 9110, false},
      {"Profiled.mb\\board\\", 9110, true},
      {"Upper.mb\\board\\", 9110, false},
      {"Default.mb\\board\\", 9110, false},
      {"Default.mb\\board\\", 110, true},
      {"Mail.mb\\inbox2\\", 9110, false},
      {"", 9110, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsBbsFolder(data, c.id, c.port), c.bbs) << c.id << " port " << c.port;
}

TEST(ListBbsFolders, SubFoldersBeforeParentsCruiseFalseLeftOutHostFoldersNotSearched) {
  const std::string data = FixtureDataFolder();
  const std::vector<std::string> list = ListBbsFolders(data, "Board.mb\\");
  // "unticked" has the settings dialog's cruising box off ("BBSFOLDER" 0): left out like "paused".
  // "#Inbox" and "!Trash" are the host's own and not listed; a folder below one of them is.
  const std::set<std::string> expected = {"Board.mb\\news\\", "Board.mb\\news\\sub\\",
                                          "Board.mb\\news\\sub\\paused\\leaf\\", "Board.mb\\plain\\child\\",
                                          "Board.mb\\unticked\\kid\\", "Board.mb\\#Inbox\\under\\"};
  EXPECT_EQ(std::set<std::string>(list.begin(), list.end()), expected);
  EXPECT_EQ(list.size(), expected.size());
  EXPECT_LT(IndexOf(list, "Board.mb\\news\\sub\\paused\\leaf\\"), IndexOf(list, "Board.mb\\news\\sub\\"));
  EXPECT_LT(IndexOf(list, "Board.mb\\news\\sub\\"), IndexOf(list, "Board.mb\\news\\"));

  EXPECT_EQ(ListBbsFolders(data, "Board.mb\\news\\sub\\"),
            (std::vector<std::string>{"Board.mb\\news\\sub\\paused\\leaf\\", "Board.mb\\news\\sub\\"}));
  // A mailbox with settings of its own comes after its folders.
  EXPECT_EQ(ListBbsFolders(data, "Default.mb\\"), (std::vector<std::string>{"Default.mb\\board\\", "Default.mb\\"}));
  EXPECT_TRUE(ListBbsFolders(data, "Mail.mb\\").empty());
  EXPECT_TRUE(ListBbsFolders(data, "Missing.mb\\").empty());
  EXPECT_TRUE(ListBbsFolders(data + "NoSuchDir\\", "Board.mb\\").empty());
}

// Every folder whose menu offers BBS settings (IsBbsFolder) and whose settings say it cruises is
// fetched (ListBbsFolders), and nothing else is: wherever in the mailbox it lies.
TEST(ListBbsFolders, AgreesWithIsBbsFolderForEveryFolderOfTheFixture) {
  const std::string data = FixtureDataFolder();
  const std::vector<std::string> list = ListBbsFolders(data, "Board.mb\\");
  std::vector<std::string> pending = {"Board.mb\\"};
  size_t checked = 0;
  while (!pending.empty()) {
    const std::string id = pending.back();
    pending.pop_back();
    for (const platform::DirEntry& e : platform::ListDirectory(data + id + "*.*")) {
      if (!e.isDirectory || e.name == "." || e.name == "..") continue;
      const std::string folder = id + e.name + "\\";
      pending.push_back(folder);
      bool cruise = false;
      if (platform::FileExists(data + folder + "zodo_BBS.ini")) {
        const TIniDocument ini(data + folder + "zodo_BBS.ini");
        cruise = ini.ReadBool("BASIC", "Cruise", true) && ini.ReadBool("BASIC", "BBSFOLDER", true);
      }
      const bool listed = IndexOf(list, folder) < list.size();
      EXPECT_EQ(listed, IsBbsFolder(data, folder, 9110) && cruise) << folder;
      ++checked;
    }
  }
  EXPECT_GE(checked, 10u);
}

// A folder moved into the trash keeps its settings; the live folder of the same name comes first,
// so it is the one that receives the posts addressed to that name.
TEST(ListBbsFolders, FoldersBelowTheHostsOwnComeAfterTheOthers) {
  const std::string data = testsupport::MakeScratchDir("datafolder-trash");
  for (const char* dir : {"Box.mb", "Box.mb\\!Trash", "Box.mb\\!Trash\\news", "Box.mb\\#Inbox", "Box.mb\\#Inbox\\a",
                          "Box.mb\\news", "Box.mb\\zz"})
    testsupport::MakeDir(data + dir);
  for (const char* dir : {"Box.mb\\!Trash\\", "Box.mb\\!Trash\\news\\", "Box.mb\\#Inbox\\a\\", "Box.mb\\news\\",
                          "Box.mb\\zz\\"})
    testsupport::WriteFile(data + dir + "zodo_BBS.ini", "[BASIC]\r\nLIB=test\r\n");
  const std::vector<std::string> list = ListBbsFolders(data, "Box.mb\\");
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(std::set<std::string>(list.begin(), list.begin() + 2),
            (std::set<std::string>{"Box.mb\\news\\", "Box.mb\\zz\\"}));
  EXPECT_EQ(std::set<std::string>(list.begin() + 2, list.end()),
            (std::set<std::string>{"Box.mb\\!Trash\\news\\", "Box.mb\\#Inbox\\a\\"}));
}

TEST(ListBbsFolders, UnreadableSettingsFileKeepsTheFolderIn) {
  const std::string data = testsupport::MakeScratchDir("datafolder-unreadable");
  testsupport::MakeDir(data + "Box.mb");
  testsupport::MakeDir(data + "Box.mb\\held");
  // A directory named like the settings file cannot be read as one.
  testsupport::MakeDir(data + "Box.mb\\held\\zodo_BBS.ini");
  EXPECT_EQ(ListBbsFolders(data, "Box.mb\\"), (std::vector<std::string>{"Box.mb\\held\\"}));
}

TEST(CollectIdentities, SortedWithoutCaseDuplicatesFromEveryAccountFile) {
  const TIdentities ids = CollectIdentities(FixtureDataFolder());
  // "Taro Yamada" and "taro yamada" are one entry; which spelling stays depends on the order
  // in which the file system lists the mailboxes.
  ASSERT_EQ(ids.Names.size(), 4u);
  EXPECT_TRUE(sjis::SameIgnoringCase(ids.Names[0], "Taro Yamada")) << ids.Names[0];
  EXPECT_EQ(ids.Names[1], "アカ");  // differs from the next only in a second byte's "case"
  EXPECT_EQ(ids.Names[2], "ヂニ");
  EXPECT_EQ(ids.Names[3], "山田太郎");
  ASSERT_EQ(ids.Addresses.size(), 5u);
  EXPECT_EQ(ids.Addresses[0], "aka@example.jp");
  EXPECT_EQ(ids.Addresses[1], "case@example.jp");
  EXPECT_EQ(ids.Addresses[2], "dini@example.jp");
  EXPECT_TRUE(sjis::SameIgnoringCase(ids.Addresses[3], "taro@example.jp"));
  EXPECT_EQ(ids.Addresses[4], "yamada@example.com");
  ASSERT_EQ(ids.Servers.size(), 3u);
  EXPECT_EQ(ids.Servers[0], "mail.example.com");
  EXPECT_EQ(ids.Servers[1], "smtp.case.example.jp");
  EXPECT_TRUE(sjis::SameIgnoringCase(ids.Servers[2], "smtp.example.jp"));

  const TIdentities none = CollectIdentities(FixtureDataFolder() + "NoSuchDir\\");
  EXPECT_TRUE(none.Names.empty() && none.Addresses.empty() && none.Servers.empty());
}

TEST(FindUserMailbox, MainAccountOrProfileWithTheUserIdAtThePort) {
  const std::string data = testsupport::MakeScratchDir("FindUserMailbox");
  for (const char* box : {"A.mb", "B.mb", "C.mb", "D.mb"}) testsupport::MakeDir(data + box);
  testsupport::MakeDir(data + "NotA.box");
  testsupport::WriteFile(data + "A.mb\\Mailbox.ini", "[Account]\r\nMailServer=localhost\r\nPOP3Port=9110\r\nUserID=alice\r\n");
  testsupport::WriteFile(data + "B.mb\\Mailbox.ini", "[Account]\r\nMailServer=mail.example\r\nPOP3Port=9110\r\nUserID=bob\r\n");
  testsupport::WriteFile(data + "B.mb\\PRF0001.ini", "[Account]\r\nMailServer=localhost\r\nPOP3Port=9110\r\nUserID=bob\r\n");
  testsupport::WriteFile(data + "C.mb\\Mailbox.ini", "[Account]\r\nMailServer=elsewhere\r\nPOP3Port=9110\r\nUserID=carol\r\n");
  testsupport::WriteFile(data + "D.mb\\Mailbox.ini", "[Account]\r\nMailServer=localhost\r\nPOP3Port=9111\r\nUserID=erin\r\n");
  testsupport::WriteFile(data + "NotA.box\\Mailbox.ini", "[Account]\r\nMailServer=localhost\r\nPOP3Port=9110\r\nUserID=dave\r\n");
  const struct {
    const char* user;
    int32_t port;
    std::optional<std::string> mailbox;
  } cases[] = {
      {"alice", 9110, "A.mb\\"},
      {"bob", 9110, "B.mb\\"},        // its profile, not its main account
      {"Alice", 9110, std::nullopt},  // letter case counts
      {"carol", 9110, std::nullopt},  // not this plug-in's server
      {"dave", 9110, std::nullopt},   // not a mailbox directory
      {"erin", 9110, std::nullopt},   // another port
      {"erin", 9111, "D.mb\\"},
      {"", 9110, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(FindUserMailbox(data, c.user, c.port), c.mailbox) << c.user << " " << c.port;
}

std::string g_hostDataFolder;
const char* QARN_STDCALL FakeGetDataFolder() { return g_hostDataFolder.c_str(); }

TEST(TBeckyLibDataFolder, TheHostsDataFolderAndNothingWithoutOne) {
  TBeckyLib lib;
  TBeckyLib* const saved = BeckyLib;
  BeckyLib = &lib;
  // No data folder from the host: nothing is looked up relative to the working directory.
  EXPECT_TRUE(lib.ListBbsFolders("Board.mb\\").empty());
  EXPECT_FALSE(IsBbsFolder("Board.mb\\news\\"));
  lib.BKA_GetDataFolder = &FakeGetDataFolder;
  g_hostDataFolder.clear();
  EXPECT_TRUE(lib.CollectIdentities().Names.empty());
  EXPECT_FALSE(IsBbsMailbox("Board.mb\\"));

  g_hostDataFolder = FixtureDataFolder();
  EXPECT_EQ(lib.ListBbsFolders("Board.mb\\news\\sub\\"),
            (std::vector<std::string>{"Board.mb\\news\\sub\\paused\\leaf\\", "Board.mb\\news\\sub\\"}));
  EXPECT_EQ(lib.CollectIdentities().Servers.size(), 3u);
  // Without global settings the port is the default 9110.
  EXPECT_EQ(ConfiguredPop3Port(), 9110);
  EXPECT_TRUE(IsBbsMailbox("Board.mb\\"));
  EXPECT_TRUE(IsBbsFolder("Board.mb\\news\\"));
  EXPECT_FALSE(IsBbsFolder("Board.mb\\#Inbox\\"));
  BeckyLib = saved;
}

// Mailbox and folder names whose second byte is a backslash ("表" 0x95 0x5C, "ソ" 0x83 0x5C).
TEST(BbsFolder, DoubleByteNamesWithBackslashBytes) {
  if (!testsupport::FileNamesAreShiftJis()) GTEST_SKIP() << "file names are not Shift_JIS in this code page";
  const std::string data = testsupport::MakeScratchDir("datafolder-sjis");
  testsupport::MakeDir(data + "表示.mb");
  testsupport::WriteFile(data + "表示.mb\\Mailbox.ini", "[Account]\r\nMailServer=localhost\r\nPOP3Port=9110\r\n");
  testsupport::MakeDir(data + "表示.mb\\表.old");
  testsupport::WriteFile(data + "表示.mb\\表.old\\zodo_BBS.ini", "[BASIC]\r\nLIB=x\r\n");
  testsupport::MakeDir(data + "表示.mb\\ソ");
  testsupport::MakeDir(data + "表示.mb\\ソ\\能");
  testsupport::WriteFile(data + "表示.mb\\ソ\\能\\zodo_BBS.ini", "[BASIC]\r\nLIB=x\r\n");

  EXPECT_TRUE(IsBbsMailbox(data, "表示.mb\\", 9110));
  EXPECT_FALSE(IsBbsFolder(data, "表示.mb\\", 9110));
  EXPECT_TRUE(IsBbsFolder(data, "表示.mb\\表.old\\", 9110));  // its name is "表.old", not ".old"
  EXPECT_TRUE(IsBbsFolder(data, "表示.mb\\ソ\\能\\", 9110));
  const std::vector<std::string> list = ListBbsFolders(data, "表示.mb\\");
  EXPECT_EQ(std::set<std::string>(list.begin(), list.end()),
            (std::set<std::string>{"表示.mb\\表.old\\", "表示.mb\\ソ\\能\\"}));
}

}  // namespace
