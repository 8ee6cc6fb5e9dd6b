// The global setup dialog under Wine, driven as a user would drive it.
#include "dialogs/SetupDialog_win32.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include "DialogUser.h"
#include "TestSupport.h"
#include "config/GlobalSettings.h"
#include "config/IniDocument.h"
#include "host/Globals.h"

namespace {

// The caption handed to every DialogUser below, whose callback then drives the setup dialog.
const char kCaption[] = "Qarn設定";

// Each test gets its own scratch folder, named after the test. It also gets a visible host window,
// installed as the main window of BeckyLib, so the dialog has an owner to be modal on. TearDown
// restores the previous BeckyLib and destroys the window.
class SetupDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testsupport::MakeScratchDir(std::string("setup-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    path = dir + "Qarn.ini";
    host = CreateWindowA("STATIC", "host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr, nullptr,
                         nullptr);
    // The global is saved before it is pointed at the local lib. TearDown can then restore it, so
    // later tests see what they saw before.
    saved = BeckyLib;
    lib.MainWnd = host;
    BeckyLib = &lib;
  }
  void TearDown() override {
    BeckyLib = saved;
    DestroyWindow(host);
  }
  std::string File() const { return testsupport::ReadFile(path); }

  // dir ends with a separator, since file and folder names are appended to it directly.
  std::string dir, path;
  HWND host = nullptr;
  // lib must live as long as the fixture, because BeckyLib points at it until TearDown.
  TBeckyLib lib;
  TBeckyLib* saved = nullptr;
};

TEST_F(SetupDialog, ShowsTheSettingsInItsControlsAtTheirPlaces) {
  // Ruby, the proxy port, the wait and the limit are absent from the file, so their fields must
  // show the defaults checked below.
  testsupport::WriteFile(path, "[Qarn]\r\nPerl=C:\\Perl\\bin\\perl.exe\r\nPluginFolder=C:\\scripts\r\nPort=9200\r\nEdMax=1\r\n");
  TQarn q(path);
  int result = 0;
  {
    // The DialogUser sits in a block that closes only after Execute returns, so it outlives the
    // modal loop its callback drives.
    DialogUser user(kCaption, [&](DialogUser& u) {
      // The host is disabled while the dialog is open. It is enabled again once the dialog closes,
      // as checked at the end of the test.
      EXPECT_FALSE(IsWindowEnabled(host));  // modal on the host's main window
      EXPECT_EQ(GetWindow(u.dlg, GW_OWNER), host);
      RECT client;
      GetClientRect(u.dlg, &client);
      // The exact client size pins the space in which the control positions below are measured.
      EXPECT_EQ(client.right, 362);
      EXPECT_EQ(client.bottom, 403);
      RECT frame;
      GetWindowRect(u.dlg, &frame);
      // The frame must be centred on the screen within one pixel, which allows for an odd spare
      // width. For example, on a 1024-pixel screen a 367-wide frame gives (1024-367)/2 = 328.
      EXPECT_NEAR(frame.left, (GetSystemMetrics(SM_CXSCREEN) - (frame.right - frame.left)) / 2, 1);
      EXPECT_NEAR(frame.top, (GetSystemMetrics(SM_CYSCREEN) - (frame.bottom - frame.top)) / 2, 1);

      EXPECT_EQ(u.Text(idSetupPerl), "C:\\Perl\\bin\\perl.exe");
      EXPECT_EQ(u.Text(idSetupRuby), "Ruby.exe");
      EXPECT_EQ(u.Text(idSetupPluginFolder), "C:\\scripts");
      EXPECT_EQ(u.Text(idSetupPort), "9200");
      EXPECT_EQ(u.Text(idSetupRel), "Release 0.14");
      EXPECT_EQ(u.Text(idSetupProxyPort), "8080");
      EXPECT_EQ(u.Text(idSetupLoginWait), "40");
      EXPECT_EQ(u.Text(idSetupTimeLimit), "600");
      EXPECT_TRUE(u.Checked(idSetupEdMax));
      EXPECT_FALSE(u.Checked(idSetupUseProxy));
      EXPECT_TRUE(u.Checked(idSetupUseIEProxy));
      // Each row holds an id, a caption, and a place as x, y, w and h. A null caption skips the
      // text check, and an x of -1 skips the place check. Rows in the proxy panel are placed
      // relative to the panel.
      struct Expected {
        int id;
        const char* text;
        int x, y, w, h;
      } controls[] = {
          {idSetupLabel7, "Perl(&X)", 75, 60, -1, -1},
          {idSetupPerl, nullptr, 112, 56, 201, 21},
          {idSetupRefPerl, ". . .", 319, 56, 33, 21},
          {idSetupLabel8, "Ruby(&U)", 68, 88, -1, -1},
          {idSetupRuby, nullptr, 112, 84, 201, 21},
          {idSetupRefRuby, ". . .", 319, 84, 33, 21},
          {idSetupLabel6, "スクリプトフォルダ(&F)", 3, 116, -1, -1},
          {idSetupPluginFolder, nullptr, 112, 112, 201, 21},
          {idSetupRefer, ". . .", 319, 112, 33, 21},
          {idSetupLabel1, "ポート番号(&N)", 39, 148, -1, -1},
          {idSetupPort, nullptr, 112, 144, 121, 21},
          {idSetupEdMax, "EdMaxモード（記事タイトルの先頭に記事番号を付加）(&E)", 16, 176, 329, -1},
          {idSetupUseProxy, "プロクシサーバを使用(&R)", 16, 200, 153, -1},
          {idSetupPanelProxy, nullptr, 8, 208, 345, 73},
          {idSetupUseIEProxy, "IEのプロクシ設定を利用する(&E)", 16, 16, 321, -1},  // in the panel
          {idSetupProxySrvLabel, "アドレス(&A)", -1, -1, -1, -1},
          {idSetupProxySrv, nullptr, 72, 40, 153, 21},
          {idSetupProxyPortLabel, "ポート(&P)", -1, -1, -1, -1},
          {idSetupProxyPort, nullptr, 280, 40, 57, 21},
          {idSetupRel, nullptr, 140, 24, 85, -1},
          {idSetupLinkPerl, "Perlを入手する", 16, 288, -1, -1},
          {idSetupLinkRuby, "Rubyを入手する", 104, 288, -1, -1},
          {idSetupLinkZODO, "ZODO／スクリプトを入手する", 200, 288, -1, -1},
          {idSetupLoginWaitLabel, "受信時にスクリプトを待つ時間(&W)", -1, -1, -1, -1},
          {idSetupLoginWait, nullptr, 216, 312, 49, 21},
          {idSetupTimeLimitLabel, "スクリプトの実行時間の上限(&L)", -1, -1, -1, -1},
          {idSetupTimeLimit, nullptr, 216, 340, 49, 21},
          {IDOK, "OK", 64, 372, 89, 25},
          {IDCANCEL, "キャンセル", 208, 372, 89, 25},
      };
      for (const Expected& e : controls) {
        // The id, turned into text, labels any check that fails, since no control name is at hand.
        const std::string what = std::to_string(e.id);
        if (e.text) {
          EXPECT_EQ(u.Text(e.id), e.text) << what;
        }
        if (e.x >= 0) ExpectPlace(u.Place(e.id), e.x, e.y, e.w, e.h, what.c_str());
      }
      // The proxy fields' labels stand 3 pixels left of their edits.
      const RECT label = u.Place(idSetupProxySrvLabel);
      // The sum treats right as a width. left + right is then the label's right edge, and 3 pixels
      // further on is the edit's x of 72.
      EXPECT_EQ(label.left + label.right + 3, 72);
      // The proxy fields are children of the panel, which is why their places above are measured
      // within it.
      EXPECT_EQ(GetParent(u.Control(idSetupProxySrv)), u.Control(idSetupPanelProxy));
      // ". . ." of Perl is not a tab stop; the others are.
      EXPECT_FALSE(GetWindowLongA(u.Control(idSetupRefPerl), GWL_STYLE) & WS_TABSTOP);
      EXPECT_TRUE(GetWindowLongA(u.Control(idSetupRefRuby), GWL_STYLE) & WS_TABSTOP);
      u.Click(IDCANCEL);
    });
    // Execute blocks in the dialog's modal loop. It returns 2 when the dialog is closed with
    // Cancel and 1 with OK, as the tests below show.
    result = q.Execute();
  }
  EXPECT_EQ(result, 2);
  EXPECT_TRUE(IsWindowEnabled(host));
}

// With the font the system gives, every caption shows whole: no label runs under its field, the
// check boxes and links fit, with the proxy controls enabled and disabled.
TEST_F(SetupDialog, EveryCaptionShowsWhole) {
  // One file turns the proxy on with its own fields enabled. The other turns the proxy off, so the
  // panel's controls are disabled. Every caption must fit both ways.
  for (const char* proxy : {"UseProxy=1\r\nUseIEProxy=0\r\n", "UseProxy=0\r\n"}) {
    testsupport::WriteFile(path, std::string("[Qarn]\r\n") + proxy);
    TQarn q(path);
    DialogUser user(kCaption, [&](DialogUser& u) {
      ExpectEveryCaptionShown(u.dlg, proxy);
      u.Click(IDCANCEL);
    });
    EXPECT_EQ(q.Execute(), 2);
  }
}

TEST_F(SetupDialog, OkStoresAndCancelStoresNothing) {
  // The trailing blank line makes the byte-for-byte comparison catch any rewrite of the file, even
  // one that keeps the same values.
  const std::string before = "[Qarn]\r\nPort=9200\r\n\r\n";
  testsupport::WriteFile(path, before);
  TQarn q(path);
  {
    DialogUser user(kCaption, [&](DialogUser& u) {
      u.Type(idSetupPort, "9300");
      u.Click(idSetupEdMax);
      // Cancel after edits: the file must stay exactly as written.
      u.Click(IDCANCEL);
    });
    EXPECT_EQ(q.Execute(), 2);
  }
  EXPECT_EQ(File(), before);
  {
    DialogUser user(kCaption, [&](DialogUser& u) {
      u.Type(idSetupPort, "9300");
      u.Type(idSetupRuby, "C:\\Ruby\\bin\\ruby.exe");
      u.Click(idSetupEdMax);
      u.Click(idSetupUseProxy);
      // UseIEProxy starts checked by default, so this click turns it off and makes the server and
      // port fields count.
      u.Click(idSetupUseIEProxy);
      u.Type(idSetupProxySrv, "proxy.example.jp");
      u.Type(idSetupProxyPort, "3128");
      u.Type(idSetupLoginWait, "25");
      // "ten" is no number of seconds, so the stored limit stays at the default of 600.
      u.Type(idSetupTimeLimit, "ten");
      u.Click(IDOK);
    });
    EXPECT_EQ(q.Execute(), 1);
  }
  const TIniDocument ini(path);
  EXPECT_EQ(ini.ReadString("Qarn", "LoginWait", ""), "25");
  EXPECT_EQ(ini.ReadString("Qarn", "ScriptTimeLimit", ""), "600") << "what is no number of seconds keeps the default";
  EXPECT_EQ(ini.ReadString("Qarn", "Port", ""), "9300");
  EXPECT_EQ(ini.ReadString("Qarn", "Ruby", ""), "C:\\Ruby\\bin\\ruby.exe");
  EXPECT_EQ(ini.ReadString("Qarn", "EdMax", ""), "1");
  // With the IE settings off, GetProxy joins the typed server and port as host:port.
  EXPECT_EQ(q.GetProxy(), "proxy.example.jp:3128");
}

// Keys reach the control that has the focus, as typed keys do.
HWND Focused(HWND dlg) {
  // cbSize must be set for the call to fill the structure. The focus read is that of the thread
  // owning the dialog, not the caller's.
  GUITHREADINFO info = {};
  info.cbSize = sizeof info;
  GetGUIThreadInfo(GetWindowThreadProcessId(dlg, nullptr), &info);
  return info.hwndFocus;
}

void PressKey(HWND dlg, UINT key) {
  // The keys are posted, not sent, so they pass through the dialog's message loop as typed keys
  // do. lParam 1 gives a repeat count of 1. 0xC0000001 adds the previous-state and transition bits
  // of a release.
  PostMessageA(Focused(dlg), WM_KEYDOWN, key, 1);
  PostMessageA(Focused(dlg), WM_KEYUP, key, 0xC0000001);
}

void PressAltLetter(HWND dlg, char letter) {
  // A WM_SYSCHAR carrying the Alt bit is how a mnemonic arrives. The dialog moves the focus to the
  // field after the label with that letter.
  PostMessageA(Focused(dlg), WM_SYSCHAR, static_cast<unsigned char>(letter), 0x20000001);  // bit 29: Alt held
}

TEST_F(SetupDialog, ShortcutsEnterAndEscapeWorkAsOnEveryDialog) {
  const std::string before = "[Qarn]\r\nPort=9200\r\n\r\n";
  testsupport::WriteFile(path, before);
  TQarn q(path);
  int result = 0;
  {
    DialogUser user(kCaption, [&](DialogUser& u) {
      // The dialog opens with the focus on its first field, the Perl path.
      EXPECT_EQ(Focused(u.dlg), u.Control(idSetupPerl));  // the first field in the tab order
      PressAltLetter(u.dlg, 'n');                          // "ポート番号(&N)"
      // The keys are posted, so the test waits for the dialog's thread to handle them before it
      // reads the focus.
      Sleep(200);
      EXPECT_EQ(Focused(u.dlg), u.Control(idSetupPort));
      PressAltLetter(u.dlg, 'f');  // "スクリプトフォルダ(&F)"
      Sleep(200);
      EXPECT_EQ(Focused(u.dlg), u.Control(idSetupPluginFolder));
      PressAltLetter(u.dlg, 'w');  // "受信時にスクリプトを待つ時間(&W)"
      Sleep(200);
      EXPECT_EQ(Focused(u.dlg), u.Control(idSetupLoginWait));
      PressAltLetter(u.dlg, 'l');  // "スクリプトの実行時間の上限(&L)"
      Sleep(200);
      EXPECT_EQ(Focused(u.dlg), u.Control(idSetupTimeLimit));
      u.Type(idSetupPort, "9300");
      // Escape cancels even after a field has been edited. The check below shows that nothing was
      // written.
      PressKey(u.dlg, VK_ESCAPE);
    });
    result = q.Execute();
  }
  EXPECT_EQ(result, 2);
  EXPECT_EQ(File(), before);
  {
    DialogUser user(kCaption, [&](DialogUser& u) {
      u.Type(idSetupPort, "9300");
      // Enter acts as OK and stores the typed port.
      PressKey(u.dlg, VK_RETURN);
    });
    result = q.Execute();
  }
  EXPECT_EQ(result, 1);
  EXPECT_EQ(TIniDocument(path).ReadString("Qarn", "Port", ""), "9300");
}

// The IE box is enabled only while UseProxy is on. The server and port fields are enabled only
// when UseProxy is on and UseIEProxy is off. The UseProxy box itself stays enabled in every case.
TEST_F(SetupDialog, ProxyControlsFollowTheCheckBoxes) {
  struct Case {
    const char* file;
    bool ieEnabled, fieldsEnabled;
  } cases[] = {
      {"UseProxy=0\r\nUseIEProxy=0\r\n", false, false},
      {"UseProxy=0\r\nUseIEProxy=1\r\n", false, false},
      {"UseProxy=1\r\nUseIEProxy=1\r\n", true, false},
      {"UseProxy=1\r\nUseIEProxy=0\r\n", true, true},
  };
  for (const Case& c : cases) {
    testsupport::WriteFile(path, std::string("[Qarn]\r\n") + c.file);
    TQarn q(path);
    DialogUser user(kCaption, [&](DialogUser& u) {
      EXPECT_EQ(u.Enabled(idSetupUseIEProxy), c.ieEnabled) << c.file;
      EXPECT_EQ(u.Enabled(idSetupProxySrv), c.fieldsEnabled) << c.file;
      EXPECT_EQ(u.Enabled(idSetupProxyPort), c.fieldsEnabled) << c.file;
      EXPECT_TRUE(u.Enabled(idSetupUseProxy));
      u.Click(IDCANCEL);
    });
    q.Execute();
  }
  // Clicking through: proxy on with the IE settings enables only the IE box; IE off enables the fields.
  testsupport::WriteFile(path, "[Qarn]\r\nUseProxy=0\r\nUseIEProxy=1\r\n");
  TQarn q(path);
  DialogUser user(kCaption, [&](DialogUser& u) {
    // Each click re-evaluates the rules above at once, with no reopening of the dialog.
    u.Click(idSetupUseProxy);
    EXPECT_TRUE(u.Enabled(idSetupUseIEProxy));
    EXPECT_FALSE(u.Enabled(idSetupProxySrv));
    u.Click(idSetupUseIEProxy);
    EXPECT_TRUE(u.Enabled(idSetupProxySrv));
    EXPECT_TRUE(u.Enabled(idSetupProxyPort));
    u.Click(idSetupUseProxy);
    EXPECT_FALSE(u.Enabled(idSetupUseIEProxy));
    EXPECT_FALSE(u.Enabled(idSetupProxySrv));
    u.Click(IDCANCEL);
  });
  q.Execute();
}

// A port field is corrected when the focus leaves it. Leading zeros go, so "0123" shows "123".
// Text that is not all digits, or empty text, shows "0".
TEST_F(SetupDialog, PortNumbersArePutRightWhenLeft) {
  TQarn q(path);
  DialogUser user(kCaption, [&](DialogUser& u) {
    struct Case {
      const char* typed;
      const char* shown;
    } cases[] = {{"0123", "123"}, {"12a", "0"}, {"", "0"}, {"9110", "9110"}};
    u.Click(idSetupUseProxy);
    // Proxy on and IE off enables the proxy port field, so it can take the focus.
    u.Click(idSetupUseIEProxy);  // the proxy port can take the focus
    for (const Case& c : cases) {
      u.Focus(idSetupPort);
      u.Type(idSetupPort, c.typed);
      // Moving the focus elsewhere is what triggers the correction, so the field is read only
      // afterwards.
      u.Focus(idSetupRuby);
      EXPECT_EQ(u.Text(idSetupPort), c.shown) << c.typed;
      u.Focus(idSetupProxyPort);
      u.Type(idSetupProxyPort, c.typed);
      u.Focus(idSetupProxySrv);
      EXPECT_EQ(u.Text(idSetupProxyPort), c.shown) << c.typed;
    }
    u.Click(IDCANCEL);
  });
  q.Execute();
}

TEST_F(SetupDialog, LinksShowTheirAddressAndOpenIt) {
  std::vector<std::string> opened;
  const auto savedOpen = OpenAddress;
  // OpenAddress is replaced by a recorder, so a click reaches no real browser. The old value is
  // restored after Execute.
  OpenAddress = [&](const std::string& a) { opened.push_back(a); };
  TQarn q(path);
  {
    DialogUser user(kCaption, [&](DialogUser& u) {
      HWND link = u.Control(idSetupLinkRuby);
      LOGFONTA lf = {};
      // The link's font must be underlined. SS_NOTIFY makes the static control report clicks to
      // the dialog.
      GetObjectA(reinterpret_cast<HFONT>(SendMessageA(link, WM_GETFONT, 0, 0)), sizeof lf, &lf);
      EXPECT_TRUE(lf.lfUnderline);
      EXPECT_TRUE(GetWindowLongA(link, GWL_STYLE) & SS_NOTIFY);
      // The tooltip carries the address.
      HWND tips = FindWindowExA(nullptr, nullptr, TOOLTIPS_CLASSA, nullptr);
      while (tips && GetWindow(tips, GW_OWNER) != u.dlg) tips = FindWindowExA(nullptr, tips, TOOLTIPS_CLASSA, nullptr);
      ASSERT_NE(tips, nullptr);
      char text[256] = {};
      TTTOOLINFOA ti = {};
      ti.cbSize = sizeof ti;
      ti.hwnd = u.dlg;
      // The tool is queried under the dialog's handle, with the link's handle as its id.
      ti.uId = reinterpret_cast<UINT_PTR>(link);
      ti.lpszText = text;
      SendMessageA(tips, TTM_GETTEXTA, sizeof text, reinterpret_cast<LPARAM>(&ti));
      EXPECT_STREQ(text, kRubyAddress);
      // A click on it reaches the shell with that address.
      SendMessageA(link, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
      SendMessageA(link, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
      u.Click(IDCANCEL);
    });
    q.Execute();
  }
  OpenAddress = savedOpen;
  // At least one open must have happened, and every one must carry the Ruby address. The other two
  // addresses are only checked for an https scheme.
  ASSERT_FALSE(opened.empty());
  for (const std::string& a : opened) EXPECT_EQ(a, kRubyAddress);
  EXPECT_EQ(std::string(kPerlAddress).rfind("https://", 0), 0u);
  EXPECT_EQ(std::string(kScriptsAddress).rfind("https://", 0), 0u);
}

TEST_F(SetupDialog, BrowsingForACommandOrTheScriptFolder) {
  char self[MAX_PATH];
  // The file browser is given the test's own executable, a file that surely exists. The folder
  // browser is given the Windows directory.
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  char windows[MAX_PATH];
  GetWindowsDirectoryA(windows, MAX_PATH);
  const std::string folder = windows;  // a folder that the browser's tree reaches in one step
  TQarn q(path);
  DialogUser user(kCaption, [&](DialogUser& u) {
    // Cancelled: nothing changes.
    PostMessageA(u.Control(idSetupRefRuby), BM_CLICK, 0, 0);
    HWND browser = u.WaitOwned();
    ASSERT_NE(browser, nullptr);
    SendMessageA(browser, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    // The test waits up to 2 seconds (100 × 20 ms) for the browser to close before it reads the
    // field.
    for (int i = 0; i < 100 && IsWindow(browser); ++i) Sleep(20);
    // Cancel leaves the default Ruby command untouched.
    EXPECT_EQ(u.Text(idSetupRuby), "Ruby.exe");

    // Confirmed: the chosen file's full path.
    PostMessageA(u.Control(idSetupRefRuby), BM_CLICK, 0, 0);
    browser = u.WaitOwned();
    ASSERT_NE(browser, nullptr);
    HWND name = dialogs::FindControl(browser, 0x47c);  // the file name box
    // If the first id is not found the second is tried. The test fails only when neither exists.
    if (!name) name = dialogs::FindControl(browser, 0x480);
    ASSERT_NE(name, nullptr);
    SendMessageA(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(self));
    SendMessageA(browser, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    for (int i = 0; i < 100 && IsWindow(browser); ++i) Sleep(20);
    // The paths are compared without case, since the chosen path may come back in a different
    // case.
    EXPECT_TRUE(SameTextIgnoringCase(u.Text(idSetupRuby), self)) << u.Text(idSetupRuby);

    // The script folder: the system's folder browser with its title.
    PostMessageA(u.Control(idSetupRefer), BM_CLICK, 0, 0);
    browser = u.WaitOwned();
    ASSERT_NE(browser, nullptr);
    // The host stays disabled while the folder browser is open on top of the setup dialog.
    EXPECT_FALSE(IsWindowEnabled(host));
    SendMessageA(browser, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    for (int i = 0; i < 100 && IsWindow(browser); ++i) Sleep(20);
    // Cancel leaves the folder field as it was: empty, since the file names no folder.
    EXPECT_EQ(u.Text(idSetupPluginFolder), "");
    PostMessageA(u.Control(idSetupRefer), BM_CLICK, 0, 0);
    browser = u.WaitOwned();
    ASSERT_NE(browser, nullptr);
    // WM_USER + 102 is the message named in the comment. With TRUE it selects the folder given by
    // the path in lParam.
    SendMessageA(browser, WM_USER + 102 /* BFFM_SETSELECTIONA */, TRUE, reinterpret_cast<LPARAM>(folder.c_str()));
    SendMessageA(browser, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    for (int i = 0; i < 100 && IsWindow(browser); ++i) Sleep(20);
    EXPECT_TRUE(SameTextIgnoringCase(u.Text(idSetupPluginFolder), folder)) << u.Text(idSetupPluginFolder);
    u.Click(IDCANCEL);
  });
  q.Execute();
}

// OK on a settings file that cannot be written: a message box says why, the dialog stays open,
// and once the file can be written OK stores.
TEST_F(SetupDialog, OkOnAnUnwritableFileKeepsTheDialogOpen) {
  // The folder "later" does not exist yet, so the first save fails.
  const std::string later = dir + "later\\";
  TQarn q(later + "Qarn.ini");
  int result = 0;
  {
    DialogUser user(kCaption, [&](DialogUser& u) {
      u.Type(idSetupPort, "9400");
      // The click is posted so the callback is free to answer the message box it raises.
      PostMessageA(u.Control(IDOK), BM_CLICK, 0, 0);
      const std::string message = u.AnswerMessageBox();
      EXPECT_NE(message.find("設定を保存できません"), std::string::npos) << message;
      // A short wait gives a dialog that would wrongly close after the box time to do so before
      // the check.
      Sleep(100);
      EXPECT_TRUE(IsWindow(u.dlg));
      EXPECT_EQ(u.Text(idSetupPort), "9400");
      // Once the folder exists, the same settings file can be written, so the second OK stores and
      // closes.
      testsupport::MakeDir(later);
      u.Click(IDOK);
    });
    result = q.Execute();
  }
  // The dialog ends with OK and the port typed before the failure is the one stored.
  EXPECT_EQ(result, 1);
  EXPECT_EQ(TIniDocument(later + "Qarn.ini").ReadString("Qarn", "Port", ""), "9400");
}

}  // namespace
