// Shows one of the plug-in's dialogs with sample settings and writes a picture of it, for people
// to look at (scripts/screenshots.sh):
//
//   dialog_screens.exe SCENE OUT.bmp
//
// Scenes: bbs-basic (the BBS settings dialog's basic page, with a script's description applied),
// bbs-extended (its extended page, with an item of every kind). The setup dialog is pictured in
// the host stand-in, opened from its plug-in setup button.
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
#include "host/DataFolder.h"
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
  if (argc != 3) {
    std::fprintf(stderr, "usage: dialog_screens SCENE OUT.bmp\n");
    return 2;
  }
  const std::string scene = argv[1];
  Shot shot;
  shot.out = argv[2];

  HWND host = CreateWindowA("STATIC", "Host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 160, 80, nullptr, nullptr,
                            nullptr, nullptr);
  TBeckyLib lib;
  lib.MainWnd = host;
  BeckyLib = &lib;

  const std::string dir = TempDir(scene);
  std::unique_ptr<TQarn> qarn;
  std::unique_ptr<TBBS> bbs;
  if (scene == "bbs-basic" || scene == "bbs-extended") {
    const std::string plugins = dir + "scripts";
    CreateDirectoryA(plugins.c_str(), nullptr);
    platform::WriteFileAtomic(plugins + "\\cm_sample_bbs.pl", kScript);
    platform::WriteFileAtomic(plugins + "\\cm_other_board.rb", "puts 1\n");
    platform::WriteFileAtomic(dir + "Qarn.ini", "[Qarn]\r\nPluginFolder=" + plugins + "\r\n");
    qarn = std::make_unique<TQarn>(dir + "Qarn.ini");
    Qarn = qarn.get();
    const std::string folder = dir + "board\\";
    CreateDirectoryA(folder.c_str(), nullptr);
    platform::WriteFileAtomic(folder + "zodo_BBS.ini",
                              "[BASIC]\r\nURL=http://bbs.example.jp/test/read.cgi/board/\r\n"
                              "UPURL=http://bbs.example.jp/test/bbs.cgi\r\nHP=http://www.example.jp/\r\nKEY=1234567890\r\n"
                              "PARAM1=board\r\nUSER=名無し\r\nPASS=secret\r\nLIB=sample_bbs\r\nCHARSET=S-JIS\r\n"
                              "sage=1\r\norder=old\r\n");
    // The script was chosen before: its description is in the file, as the choice put it there.
    TIniDocument ini(folder + "zodo_BBS.ini");
    for (const std::string& line : ReadDialogBlock(plugins + "\\cm_sample_bbs.pl")) {
      const auto nv = SplitNameValue(line);
      ini.WriteString("DIALOG", nv.first, nv.second);
    }
    ini.UpdateFile();
    bbs = std::make_unique<TBBS>(folder, false);
    shot.caption = "掲示板の設定";
    shot.basicPage = scene == "bbs-basic";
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
