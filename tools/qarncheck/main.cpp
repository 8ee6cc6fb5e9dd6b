// qarncheck: shows a BBS script's author what Qarn makes of a BBS folder, without touching it.
//
//   qarncheck [--edmax] [--script SCRIPT] FOLDER
//
// Exit status: 0 when every article converts as written, 1 when something is skipped or comes
// out other than written (see the report), 2 on a usage error. It speaks the user's language:
// Japanese to a Japanese user, English to everyone else.
#include <cstdio>
#include <cstring>
#include <string>

#include "FolderCheck.h"
#include "Language.h"
#include "platform/Platform.h"

namespace {

// Both usage texts go to stderr after a usage error and to stdout for -h or --help, with Say
// choosing between them.
const char kUsage[] =
    "usage: qarncheck [--edmax] [--script SCRIPT] FOLDER\n"
    "  Shows what Qarn makes of the BBS folder FOLDER (the folder that holds zodo_BBS.ini and the\n"
    "  article files *.cm$ a BBS script leaves): each article as its mail or why it is skipped,\n"
    "  the post definitions, and the dialog description as the settings dialog shows it.\n"
    "  Nothing is written or deleted.\n"
    "  --edmax          as with the global setting \"EdMax\" on (subjects numbered where EdMaxMode is 0)\n"
    "  --script SCRIPT  the dialog description of this Perl or Ruby script, as the dialog takes it\n"
    "                   when the script is chosen (without it: section DIALOG of zodo_BBS.ini)\n"
    "Exit status: 0 everything converts as written, 1 something is skipped or changed, 2 usage error.\n"
    "The report is in Japanese under a Japanese locale (LC_ALL, LC_MESSAGES or LANG \"ja...\"; on\n"
    "Windows, the Japanese display language), in English otherwise.\n";

const char kUsageJapanese[] =
    "使い方: qarncheck [--edmax] [--script SCRIPT] FOLDER\n"
    "  掲示板フォルダ FOLDER (zodo_BBS.ini と、掲示板スクリプトが残す記事ファイル *.cm$ のあるフォルダ)\n"
    "  から Qarn が何を作るかを示します。記事ごとのメール (または飛ばされる理由)、投稿定義、\n"
    "  設定ダイアログに表示されるとおりのダイアログ定義です。\n"
    "  何も書き込まず、何も削除しません。\n"
    "  --edmax          全体の設定「EdMax」がオンのときとして示します (EdMaxMode が 0 なら件名に番号)\n"
    "  --script SCRIPT  この Perl や Ruby のスクリプトのダイアログ定義を、スクリプトを選んだときに\n"
    "                   ダイアログが取り込むとおりに示します (ないときは zodo_BBS.ini のセクション DIALOG)\n"
    "終了ステータス: 0 すべて書いたとおりに変換される、1 飛ばされるか変わるものがある、2 使い方の誤り。\n"
    "日本語の環境 (LC_ALL、LC_MESSAGES、LANG が \"ja...\"、Windows では表示言語が日本語) では日本語で、\n"
    "それ以外では英語で示します。\n";

// Prints the problem, if there is one, then the usage, and returns 2 so that each caller can
// return it straight from main as the exit status.
int Usage(const std::string& problem) {
  if (!problem.empty()) std::fprintf(stderr, "qarncheck: %s\n", problem.c_str());
  std::fputs(Say(kUsage, kUsageJapanese).c_str(), stderr);
  return 2;
}

// Windows form: "/" is a separator too, and never part of a Shift_JIS character.
std::string WindowsForm(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// Ending in a backslash.
std::string FolderPath(const std::string& path) {
  // "C:/bbs" becomes "C:\bbs\", "C:\bbs\" stays as it is, and an empty path becomes a lone
  // backslash.
  std::string folder = WindowsForm(path);
  if (folder.empty() || folder.back() != '\\') folder += '\\';
  return folder;
}

}  // namespace

int main(int argc, char** argv) {
  // Set first, because every message below goes through Say, usage errors included.
  SetLanguage(UserLanguage());
  TFolderCheckOptions options;
  std::string folder;
  // Options and the folder may come in any order, and the first error ends the run with status 2.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--edmax") {
      options.EdMax = true;
    } else if (arg == "--script") {
      if (i + 1 >= argc) return Usage(Say("--script needs a file", "--script にはファイルを指定してください。"));
      // The Windows form is the one that gets checked and passed on, while ScriptShownAs keeps the
      // user's spelling for messages and the report.
      options.Script = WindowsForm(argv[++i]);
      options.ScriptShownAs = argv[i];
      // A directory counts as no script.
      if (!platform::FileExists(options.Script) || platform::DirectoryExists(options.Script))
        return Usage(Say("no such script: {1}", "スクリプトがありません: {1}", {options.ScriptShownAs}));
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(Say(kUsage, kUsageJapanese).c_str(), stdout);
      return 0;
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage(Say("unknown option {1}", "知らないオプションです: {1}", {arg}));
    } else if (folder.empty()) {
      folder = arg;
    } else {
      return Usage(Say("one folder at a time", "フォルダは一度に一つだけ指定してください。"));
    }
  }
  if (folder.empty()) return Usage(Say("no folder given", "フォルダを指定してください。"));
  // The existence check uses the converted path with its trailing backslash, while the message and
  // ShownAs keep the user's spelling.
  const std::string path = FolderPath(folder);
  if (!platform::DirectoryExists(path)) return Usage(Say("no such folder: {1}", "フォルダがありません: {1}", {folder}));
  options.ShownAs = folder;
  try {
    const TFolderCheckResult result = CheckBbsFolder(path, options);
    // Written with fwrite by size, so the Shift_JIS report goes out byte for byte.
    std::fwrite(result.Report.data(), 1, result.Report.size(), stdout);
    std::fflush(stdout);
    // Returns 1 when anything is skipped or any problem is counted, else 0; the Articles count
    // does not affect the status.
    return result.Skipped || result.Problems ? 1 : 0;
  } catch (const std::exception& e) {
    // An exception from the check is printed without the usage text, and the run still ends with
    // status 2.
    std::fprintf(stderr, "qarncheck: %s\n", e.what());
    return 2;
  }
}
