// Shows one of the plug-in's dialogs with sample settings and writes a picture of it, for people
// to look at (scripts/screenshots.sh):
//
//   dialog_screens.exe SCENE OUT.bmp
//   dialog_screens.exe SCENE SCRIPT SETTINGS OUT.bmp
//
// Scenes: bbs-basic (the BBS settings dialog's basic page, with a script's description applied),
// bbs-extended (its extended page, with an item of every kind); script-basic and script-extended
// (the same pages for the Perl script SCRIPT chosen in a folder whose zodo_BBS.ini is SETTINGS,
// as the guides show the sample script). The setup dialog is pictured in the host stand-in,
// opened from its plug-in setup button.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "../../hostsim/ScreenCapture.h"
#include "config/BbsSettings.h"
#include "config/GlobalSettings.h"
#include "config/IniDocument.h"
#include "dialogs/DialogDescription.h"
#include "common/Text.h"
#include "host/DialogFactories_win32.h"
#include "host/Globals.h"
#include "platform/Platform.h"

namespace {

const char kScript[] =
    "#!/usr/bin/perl\r\n"
    "# A BBS script's dialog description: the basic fields it uses and settings of its own.\r\n"
    "#[DIALOG]\r\n"
    "#URL=1\\n_URL=掲示板のアドレス(&U)\\nUPURL=1\\n_UPURL=書き込み先のアドレス\r\n"
    "#HP=1\\n_HP=ホームページ\\nKEY=1\\n_KEY=スレッドのキー\r\n"
    "#PARAM1=1\\n_PARAM1=板の名前\\nPARAM2=0\\n_PARAM2=(使用しません)\r\n"
    "#USER=1\\n_USER=ユーザー名\\nPASS=1\\n_PASS=パスワード\r\n"
    "#L001=記事の読み込み\r\n"
    "#L002=C,sage,sageで書き込む\r\n"
    "#L003=R,order=new,新しい記事から読む\\nL004=R,order=old,古い記事から読む\\nL005=R,order=all,すべての記事を読む\r\n"
    "#L006=TS,name,名無しさん\r\n"
    "#L007=TD,max,50\r\n"
    "#[/DIALOG]\r\n"
    "print \"ok\\n\";\r\n";

std::string TempDir(const std::string& name) {
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  std::string dir = std::string(temp) + "qarn-screens-" + name + "\\";
  CreateDirectoryA(dir.c_str(), nullptr);
  return dir;
}

struct Shot {
  std::string caption, out;
  bool basicPage = false;
};

BOOL CALLBACK FindDialog(HWND w, LPARAM lp) {
  auto* s = reinterpret_cast<std::pair<const Shot*, HWND>*>(lp);
  char cls[32] = {}, text[256] = {};
  GetClassNameA(w, cls, sizeof cls);
  GetWindowTextA(w, text, sizeof text);
  if (std::string(cls) == "#32770" && IsWindowVisible(w) && s->first->caption == text) {
    s->second = w;
    return FALSE;
  }
  return TRUE;
}

// Waits for the dialog, turns to the wanted page, lets it paint, takes the picture and closes it.
void TakePicture(const Shot& shot, DWORD uiThread, bool* ok) {
  std::pair<const Shot*, HWND> found{&shot, nullptr};
  for (int i = 0; i < 500 && !found.second; ++i) {
    EnumThreadWindows(uiThread, FindDialog, reinterpret_cast<LPARAM>(&found));
    if (!found.second) Sleep(20);
  }
  HWND dlg = found.second;
  if (!dlg) return;
  SetForegroundWindow(dlg);
  if (shot.basicPage) {
    HWND tabs = FindWindowExA(dlg, nullptr, WC_TABCONTROLA, nullptr);
    if (tabs) SendMessageA(tabs, TCM_SETCURFOCUS, 0, 0);
  }
  Sleep(700);
  RedrawWindow(dlg, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  Sleep(300);
  *ok = CaptureWindow(dlg, shot.out);
  PostMessageA(dlg, WM_COMMAND, IDCANCEL, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string scene = argc > 1 ? argv[1] : "";
  const bool ofScript = scene == "script-basic" || scene == "script-extended";
  if (argc != (ofScript ? 5 : 3)) {
    std::fprintf(stderr, "usage: dialog_screens SCENE OUT.bmp | dialog_screens SCENE SCRIPT SETTINGS OUT.bmp\n");
    return 2;
  }
  Shot shot;
  shot.out = argv[argc - 1];

  HWND host = CreateWindowA("STATIC", "Host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 160, 80, nullptr, nullptr,
                            nullptr, nullptr);
  TBeckyLib lib;
  lib.MainWnd = host;
  BeckyLib = &lib;
  InstallDialogFactories();

  const std::string dir = TempDir(scene);
  std::unique_ptr<TQarn> qarn;
  std::unique_ptr<TBBS> bbs;
  if (scene == "bbs-basic" || scene == "bbs-extended" || ofScript) {
    const std::string plugins = dir + "scripts";
    CreateDirectoryA(plugins.c_str(), nullptr);
    // The script as the sample BBS script, or the one given, under its name (the settings' LIB).
    std::string script = plugins + "\\cm_sample_bbs.pl";
    std::string settings =
        "[BASIC]\r\nURL=http://bbs.example.jp/test/read.cgi/board/\r\n"
        "UPURL=http://bbs.example.jp/test/bbs.cgi\r\nHP=http://www.example.jp/\r\nKEY=1234567890\r\n"
        "PARAM1=board\r\nUSER=名無し\r\nPASS=secret\r\nLIB=sample_bbs\r\nCHARSET=S-JIS\r\n"
        "sage=1\r\norder=old\r\n";
    if (ofScript) {
      const auto given = platform::ReadFileIfExists(argv[2]);
      const auto givenSettings = platform::ReadFileIfExists(argv[3]);
      if (!given || !givenSettings) {
        std::fprintf(stderr, "no such file: %s or %s\n", argv[2], argv[3]);
        return 2;
      }
      const std::string name = argv[2];
      const size_t slash = name.find_last_of("\\/");
      script = plugins + "\\" + (slash == std::string::npos ? name : name.substr(slash + 1));
      platform::WriteFileAtomic(script, *given);
      settings = *givenSettings;
    } else {
      platform::WriteFileAtomic(script, kScript);
    }
    platform::WriteFileAtomic(plugins + "\\cm_other_board.rb", "puts 1\n");
    platform::WriteFileAtomic(dir + "Qarn.ini", "[Qarn]\r\nPluginFolder=" + plugins + "\r\n");
    qarn = std::make_unique<TQarn>(dir + "Qarn.ini");
    Qarn = qarn.get();
    const std::string folder = dir + "board\\";
    CreateDirectoryA(folder.c_str(), nullptr);
    platform::WriteFileAtomic(folder + "zodo_BBS.ini", settings);
    // The script was chosen before: its description is in the file, as the choice put it there.
    TIniDocument ini(folder + "zodo_BBS.ini");
    for (const std::string& line : ReadDialogBlock(script)) {
      const auto nv = SplitNameValue(line);
      ini.WriteString("DIALOG", nv.first, nv.second);
    }
    ini.UpdateFile();
    bbs = std::make_unique<TBBS>(folder, false);
    shot.caption = "掲示板の設定";
    shot.basicPage = scene == "bbs-basic" || scene == "script-basic";
  } else {
    std::fprintf(stderr, "unknown scene %s\n", scene.c_str());
    return 2;
  }
  bool ok = false;
  std::thread camera(TakePicture, std::cref(shot), GetCurrentThreadId(), &ok);
  bbs->Execute();
  camera.join();
  if (!ok) std::fprintf(stderr, "no picture of %s\n", scene.c_str());
  return ok ? 0 : 1;
}
