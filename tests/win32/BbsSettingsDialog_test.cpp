// The BBS settings dialog under Wine, driven as a user would drive it.
#include "dialogs/BbsSettingsDialog_win32.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include "DialogUser.h"
#include "TestSupport.h"
#include "config/BbsSettings.h"
#include "config/GlobalSettings.h"
#include "config/IniDocument.h"
#include "host/Globals.h"
#include "platform/Platform.h"

namespace {

const char kCaption[] = "掲示板の設定";

const char kFullScript[] =
    "#!/usr/bin/perl\r\n"
    "#[DIALOG]\r\n"
    "#URL=1\\n_URL=掲示板のアドレス\\nUSER=1\\n_USER=ユーザー名\\nPASS=0\\n_PASS=パスワード\r\n"
    "#L001=掲示板の設定\r\n"
    "#L002=C,sage,sageで書き込む\r\n"
    "#L003=R,order=new,新しい順\\nL004=R,order=old,古い順\r\n"
    "#L005=TS,name,名無し\r\n"
    "#L006=TD,max,50\r\n"
    "#[/DIALOG]\r\n";

class BbsDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    root = testsupport::MakeScratchDir(std::string("bbsdlg-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    plugins = root + "scripts";
    testsupport::MakeDir(plugins);
    folder = root + "board\\";
    testsupport::MakeDir(folder);
    testsupport::WriteFile(plugins + "\\cm_full.pl", kFullScript);
    testsupport::WriteFile(plugins + "\\cm_plain.rb", "puts 1\n");
    const std::string sample = std::string(QARN_TEST_SCRIPTS_WIN) + "\\cm_sample.exe";
    CopyFileA(sample.c_str(), (plugins + "\\cm_tool.exe").c_str(), FALSE);
    host = CreateWindowA("STATIC", "host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr, nullptr,
                         nullptr);
    savedLib = BeckyLib;
    lib.MainWnd = host;
    BeckyLib = &lib;
    testsupport::WriteFile(root + "Qarn.ini", "[Qarn]\r\nPluginFolder=" + plugins + "\r\n");
    savedQarn = Qarn;
    global = std::make_unique<TQarn>(root + "Qarn.ini");
    Qarn = global.get();
  }
  void TearDown() override {
    Qarn = savedQarn;
    BeckyLib = savedLib;
    DestroyWindow(host);
    TFormBBSWindow::ScriptTimeoutMs = 60000;
  }
  std::string SettingsFile() const { return folder + "zodo_BBS.ini"; }
  int Run(std::function<void(DialogUser&)> script, bool isNew = false) {
    TBBS bbs(folder, isNew);
    DialogUser user(kCaption, std::move(script));
    return bbs.Execute();
  }

  std::string root, plugins, folder;
  HWND host = nullptr;
  TBeckyLib lib;
  TBeckyLib* savedLib = nullptr;
  TQarn* savedQarn = nullptr;
  std::unique_ptr<TQarn> global;
};

int ScriptIndex(DialogUser& u, const char* name) {
  return static_cast<int>(SendMessageA(u.Control(idBbsLib), CB_FINDSTRINGEXACT, -1, reinterpret_cast<LPARAM>(name)));
}

// The extended page's controls, in the order they were made.
std::vector<HWND> ItemControls(DialogUser& u) {
  std::vector<HWND> out;
  for (HWND c = GetWindow(u.Control(idBbsExtCfgs), GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) out.push_back(c);
  return out;
}

TEST_F(BbsDialog, OpensWithTheStoredSettingsAndTheScriptsSheet) {
  testsupport::WriteFile(SettingsFile(), "[BASIC]\r\nURL=http://bbs.example.jp/\r\nLIB=full\r\nCHARSET=EUC\r\nsage=1\r\n"
                                         "[Qarn]\r\nEdMaxMode=1\r\n");
  {
    // The description reaches the file when the script is chosen; this folder chose it before.
    TIniDocument ini(SettingsFile());
    for (const char* line : {"URL=1", "_URL=掲示板のアドレス", "USER=1", "_USER=ユーザー名", "L001=掲示板の設定",
                             "L002=C,sage,sageで書き込む", "L003=R,order=new,新しい順", "L004=R,order=old,古い順",
                             "L005=TS,name,名無し", "L006=TD,max,50"}) {
      const std::string l = line;
      ini.WriteString("DIALOG", l.substr(0, l.find('=')), l.substr(l.find('=') + 1));
    }
    ini.UpdateFile();
  }
  const int result = Run([&](DialogUser& u) {
    EXPECT_FALSE(IsWindowEnabled(host));
    RECT client;
    GetClientRect(u.dlg, &client);
    EXPECT_EQ(client.right, 433);
    EXPECT_EQ(client.bottom, 382);
    EXPECT_EQ(u.Text(idBbsLabel1), "掲示板処理スクリプト(&S)");
    ExpectPlace(u.Place(idBbsLabel1), 8, 12, -1, -1, "Label1");
    ExpectPlace(u.Place(idBbsLib), 136, 8, 209, -1, "LIB");
    ExpectPlace(u.Place(idBbsTabs), 0, 32, 433, 313, "CfgTabSht");
    ExpectPlace(u.Place(IDOK), 80, 352, 89, 25, "OK");
    ExpectPlace(u.Place(IDCANCEL), 264, 352, 89, 25, "CANCEL");
    EXPECT_EQ(u.Text(IDCANCEL), "キャンセル");
    EXPECT_EQ(u.Text(idBbsLib), "full");
    EXPECT_EQ(SendMessageA(u.Control(idBbsLib), CB_GETCOUNT, 0, 0), 3);  // full, plain, tool

    // The page with the script's own settings comes first when there is one.
    HWND tabs = u.Control(idBbsTabs);
    EXPECT_EQ(SendMessageA(tabs, TCM_GETITEMCOUNT, 0, 0), 2);
    EXPECT_EQ(SendMessageA(tabs, TCM_GETCURSEL, 0, 0), 1);
    EXPECT_TRUE(u.Visible(idBbsExtPage));
    EXPECT_FALSE(u.Visible(idBbsBasicPage));
    ExpectPlace(u.Place(idBbsExtCfgs), 0, 5, 425, 276, "ExtCfgs");
    const std::vector<HWND> items = ItemControls(u);
    ASSERT_EQ(items.size(), 7u);  // caption, box, group frame and two choices, text, number
    EXPECT_EQ(dialogs::WindowText(items[0]), "掲示板の設定");
    ExpectPlace(DialogUser::Place(items[0]), 8, 8, 350, 13, "caption");
    ExpectPlace(DialogUser::Place(items[1]), 8, 25, 350, 17, "check box");
    EXPECT_EQ(SendMessageA(items[1], BM_GETCHECK, 0, 0), BST_CHECKED);
    ExpectPlace(DialogUser::Place(items[2]), 8, 46, 350, 47, "radio group");
    EXPECT_EQ(dialogs::WindowText(items[3]), "新しい順");
    ExpectPlace(DialogUser::Place(items[5]), 8, 97, 350, 21, "text edit");
    EXPECT_EQ(dialogs::WindowText(items[5]), "名無し");
    ExpectPlace(DialogUser::Place(items[6]), 8, 122, 350, 21, "number edit");

    // The basic page: the eight fields at their places, enabled and labelled by the description.
    SendMessageA(tabs, TCM_SETCURFOCUS, 0, 0);
    EXPECT_TRUE(u.Visible(idBbsBasicPage));
    struct Field {
      int x, y, w;
      bool enabled;
      const char* label;
    } fields[] = {{8, 16, 401, true, "掲示板のアドレス"}, {8, 52, 401, false, ""}, {8, 88, 401, false, ""},
                  {8, 124, 401, false, ""},               {8, 160, 233, false, ""}, {8, 196, 233, false, ""},
                  {280, 173, 121, true, "ユーザー名"},     {280, 208, 121, false, ""}};
    for (int i = 0; i < 8; ++i) {
      const std::string what = TFormBBS::kEditNames[i];
      ExpectPlace(u.Place(idBbsEditFirst + i), fields[i].x, fields[i].y, fields[i].w, 21, what.c_str());
      EXPECT_EQ(u.Enabled(idBbsEditFirst + i), fields[i].enabled) << what;
      EXPECT_EQ(u.Text(idBbsLabelFirst + i), fields[i].label) << what;
      if (*fields[i].label) {
        const RECT label = u.Place(idBbsLabelFirst + i);
        EXPECT_EQ(label.left, fields[i].x) << what;
        EXPECT_EQ(label.top + label.bottom + 3, fields[i].y) << what;  // 3 pixels above its edit
      }
    }
    EXPECT_EQ(u.Text(idBbsEditFirst), "http://bbs.example.jp/");
    ExpectPlace(u.Place(idBbsGroupBox1), 272, 144, 137, 97, "GroupBox1");
    EXPECT_EQ(u.Text(idBbsGroupBox1), "認証");
    EXPECT_EQ(u.Selection(idBbsCharset), 1);
    EXPECT_EQ(u.Selection(idBbsCEdMax), 1);
    EXPECT_TRUE(u.Checked(idBbsDoCruise));
    EXPECT_EQ(u.Text(idBbsDoCruise), "巡回対象(&B)");
    ExpectPlace(u.Place(idBbsCharset), 128, 228, 105, -1, "Charset");
    ExpectPlace(u.Place(idBbsDoCruise), 8, 256, 89, 17, "DoCruise");
    ExpectPlace(u.Place(idBbsCEdMax), 208, 254, 81, -1, "CEdMax");
    u.Click(IDCANCEL);
  });
  EXPECT_EQ(result, 2);
  EXPECT_TRUE(IsWindowEnabled(host));
}

// With the font the system gives, every caption shows whole on both pages: the labels before the
// lists end before them ("EdMaxモード(&E)" ran under its list), the check box and the labels the
// script gives fit.
TEST_F(BbsDialog, EveryCaptionShowsWholeOnBothPages) {
  // Every basic field labelled, so that the labels of each column stand one above the other.
  testsupport::WriteFile(SettingsFile(),
                         "[BASIC]\r\nLIB=full\r\n[DIALOG]\r\nURL=1\r\n_URL=掲示板のアドレス(&U)\r\nUPURL=1\r\n"
                         "_UPURL=書き込み先\r\nHP=1\r\n_HP=ホームページ\r\nKEY=1\r\n_KEY=スレッドのキー\r\n"
                         "PARAM1=1\r\n_PARAM1=板の名前\r\nPARAM2=1\r\n_PARAM2=予備\r\nUSER=1\r\n_USER=ユーザー名\r\n"
                         "PASS=1\r\n_PASS=パスワード\r\nL001=掲示板の設定\r\nL002=C,sage,sageで書き込む\r\n"
                         "L003=R,order=new,新しい順\r\nL004=R,order=old,古い順\r\nL005=TS,name,名無し\r\n");
  const int result = Run([&](DialogUser& u) {
    HWND tabs = u.Control(idBbsTabs);
    SendMessageA(tabs, TCM_SETCURFOCUS, 1, 0);
    ExpectEveryCaptionShown(u.dlg, "拡張設定");
    SendMessageA(tabs, TCM_SETCURFOCUS, 0, 0);
    ExpectEveryCaptionShown(u.dlg, "基本設定");
    // The lists stay where they are.
    ExpectPlace(u.Place(idBbsLib), 136, 8, 209, -1, "LIB");
    ExpectPlace(u.Place(idBbsCharset), 128, 228, 105, -1, "Charset");
    ExpectPlace(u.Place(idBbsCEdMax), 208, 254, 81, -1, "CEdMax");
    u.Click(IDCANCEL);
  });
  EXPECT_EQ(result, 2);
}

TEST_F(BbsDialog, ChoosingScriptsAppliesTheirDescriptions) {
  Run([&](DialogUser& u) {
    EXPECT_EQ(u.Selection(idBbsLib), -1);
    EXPECT_EQ(SendMessageA(u.Control(idBbsTabs), TCM_GETITEMCOUNT, 0, 0), 1);
    for (int i = 0; i < 8; ++i) EXPECT_FALSE(u.Enabled(idBbsEditFirst + i));

    // A Perl script with a description: fields enabled and labelled, the extended page built.
    u.Choose(idBbsLib, ScriptIndex(u, "full"));
    EXPECT_TRUE(u.Enabled(idBbsEditFirst));
    EXPECT_EQ(u.Text(idBbsLabelFirst + 6), "ユーザー名");
    EXPECT_EQ(SendMessageA(u.Control(idBbsTabs), TCM_GETITEMCOUNT, 0, 0), 2);
    EXPECT_EQ(ItemControls(u).size(), 7u);
    EXPECT_TRUE(TIniDocument(SettingsFile()).SectionExists("DIALOG"));

    // A script without one: everything disabled and unlabelled, the page gone.
    u.Choose(idBbsLib, ScriptIndex(u, "plain"));
    for (int i = 0; i < 8; ++i) {
      EXPECT_FALSE(u.Enabled(idBbsEditFirst + i));
      EXPECT_EQ(u.Text(idBbsLabelFirst + i), "");
    }
    EXPECT_EQ(SendMessageA(u.Control(idBbsTabs), TCM_GETITEMCOUNT, 0, 0), 1);
    EXPECT_TRUE(ItemControls(u).empty());
    EXPECT_FALSE(TIniDocument(SettingsFile()).SectionExists("DIALOG"));

    // A program: its "i" run writes the section itself.
    u.Choose(idBbsLib, ScriptIndex(u, "tool"));
    EXPECT_TRUE(u.Enabled(idBbsEditFirst));
    EXPECT_EQ(u.Text(idBbsLabelFirst), "BBS address");
    EXPECT_FALSE(u.Enabled(idBbsEditFirst + 1));
    u.Click(IDCANCEL);
  });
  EXPECT_EQ(TIniDocument(SettingsFile()).ReadString("DIALOG", "_URL", ""), "BBS address");
}

TEST_F(BbsDialog, OkStoresWhatTheUserEnteredAndCancelStoresNothing) {
  const std::string before = "[BASIC]\r\nURL=old\r\nLIB=full\r\nCHARSET=S-JIS\r\nBBSFOLDER=1\r\nname=keep\r\n\r\n";
  testsupport::WriteFile(SettingsFile(), before);
  EXPECT_EQ(Run([&](DialogUser& u) {
              u.Type(idBbsEditFirst, "changed");
              u.Click(idBbsDoCruise);
              u.Click(IDCANCEL);
            }),
            2);
  EXPECT_EQ(testsupport::ReadFile(SettingsFile()), before);

  EXPECT_EQ(Run([&](DialogUser& u) {
              u.Choose(idBbsLib, ScriptIndex(u, "full"));
              u.Type(idBbsEditFirst, "http://new.example.jp/");
              u.Type(idBbsEditFirst + 6, "me");
              u.Choose(idBbsCharset, 1);
              u.Choose(idBbsCEdMax, 2);
              u.Click(idBbsDoCruise);
              const std::vector<HWND> items = ItemControls(u);
              ASSERT_EQ(items.size(), 7u);
              DialogUser::Click(items[1]);  // sage
              DialogUser::Click(items[4]);  // "古い順"
              u.Focus(items[6]);
              SendMessageA(items[6], WM_SETTEXT, 0, reinterpret_cast<LPARAM>("0042"));
              EXPECT_EQ(dialogs::WindowText(items[6]), "42");  // a number edit keeps its normal form
              SendMessageA(items[6], WM_SETTEXT, 0, reinterpret_cast<LPARAM>("4x"));
              EXPECT_EQ(dialogs::WindowText(items[6]), "");
              SendMessageA(items[6], WM_SETTEXT, 0, reinterpret_cast<LPARAM>("7"));
              u.Click(IDOK);
            }),
            1);
  const TIniDocument ini(SettingsFile());
  EXPECT_EQ(ini.ReadString("BASIC", "URL", ""), "http://new.example.jp/");
  EXPECT_EQ(ini.ReadString("BASIC", "USER", ""), "me");
  EXPECT_EQ(ini.ReadString("BASIC", "LIB", ""), "full");
  EXPECT_EQ(ini.ReadString("BASIC", "CHARSET", ""), "EUC");
  EXPECT_EQ(ini.ReadString("Qarn", "EdMaxMode", ""), "2");
  EXPECT_EQ(ini.ReadString("BASIC", "BBSFOLDER", ""), "0");
  EXPECT_EQ(ini.ReadString("BASIC", "sage", ""), "1");
  EXPECT_EQ(ini.ReadString("BASIC", "order", ""), "old");
  EXPECT_EQ(ini.ReadString("BASIC", "max", ""), "7");
  EXPECT_EQ(ini.ReadString("BASIC", "name", ""), "keep");  // loaded, so recorded, and written as it was
  EXPECT_EQ(ini.ReadString("DIALOG", "_URL", ""), "掲示板のアドレス");
}

// A script whose "i" run does not end: the host keeps answering while the dialog waits, the wait
// ends with a message box, and the dialog goes on with what the file holds.
TEST_F(BbsDialog, AScriptThatDoesNotFinishIsReportedAndTheHostKeepsRunning) {
  TFormBBSWindow::ScriptTimeoutMs = 1500;
  testsupport::WriteFile(SettingsFile(), "[BASIC]\r\nISLEEP=20000\r\n");
  Run([&](DialogUser& u) {
    u.Choose(idBbsLib, ScriptIndex(u, "full"));
    PostMessageA(u.Control(idBbsLib), CB_SETCURSEL, ScriptIndex(u, "tool"), 0);
    PostMessageA(u.dlg, WM_COMMAND, MAKEWPARAM(idBbsLib, CBN_SELCHANGE), reinterpret_cast<LPARAM>(u.Control(idBbsLib)));
    Sleep(500);
    EXPECT_FALSE(IsWindowEnabled(u.dlg));  // no clicks while the script runs
    DWORD_PTR answer = 0;
    EXPECT_TRUE(SendMessageTimeoutA(host, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &answer));
    EXPECT_TRUE(SendMessageTimeoutA(u.dlg, WM_PAINT, 0, 0, SMTO_ABORTIFHUNG, 1000, &answer));
    const std::string message = u.AnswerMessageBox();
    EXPECT_NE(message.find("スクリプトが終了しませんでした"), std::string::npos) << message;
    EXPECT_NE(message.find("cm_tool.exe"), std::string::npos) << message;
    Sleep(100);
    EXPECT_TRUE(IsWindowEnabled(u.dlg));
    EXPECT_FALSE(u.Enabled(idBbsEditFirst));  // the file has no description now
    EXPECT_EQ(SendMessageA(u.Control(idBbsTabs), TCM_GETITEMCOUNT, 0, 0), 1);
    u.Click(IDCANCEL);
  });
}

// A settings file that another program holds open cannot be rewritten: choosing a script and OK
// say so in a message box; nothing in the file is lost, and the dialog stays usable.
TEST_F(BbsDialog, ALockedSettingsFileIsReportedAndKeepsItsContents) {
  const std::string before = "[BASIC]\r\nURL=keep\r\nLIB=plain\r\n\r\n";
  testsupport::WriteFile(SettingsFile(), before);
  const int result = Run([&](DialogUser& u) {
    HANDLE lock = CreateFileA(SettingsFile().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    PostMessageA(u.Control(idBbsLib), CB_SETCURSEL, ScriptIndex(u, "full"), 0);
    PostMessageA(u.dlg, WM_COMMAND, MAKEWPARAM(idBbsLib, CBN_SELCHANGE), reinterpret_cast<LPARAM>(u.Control(idBbsLib)));
    std::string message = u.AnswerMessageBox();
    EXPECT_NE(message.find("スクリプトの設定を取り込めません"), std::string::npos) << message;
    Sleep(100);
    EXPECT_FALSE(u.Enabled(idBbsEditFirst));
    u.Type(idBbsEditFirst, "new");
    PostMessageA(u.Control(IDOK), BM_CLICK, 0, 0);
    message = u.AnswerMessageBox();
    EXPECT_NE(message.find("設定を保存できません"), std::string::npos) << message;
    Sleep(100);
    EXPECT_TRUE(IsWindow(u.dlg));
    CloseHandle(lock);
    EXPECT_EQ(testsupport::ReadFile(SettingsFile()), before);
    u.Click(IDOK);  // the file can be written again
  });
  EXPECT_EQ(result, 1);
  const TIniDocument ini(SettingsFile());
  EXPECT_EQ(ini.ReadString("BASIC", "URL", ""), "new");
  EXPECT_EQ(ini.ReadString("BASIC", "LIB", ""), "full");
}

}  // namespace
