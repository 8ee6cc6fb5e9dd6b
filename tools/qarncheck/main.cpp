// qarncheck: shows a BBS script's author what Qarn makes of a BBS folder, without touching it.
//
//   qarncheck [--edmax] [--script SCRIPT] FOLDER
//
// Exit status: 0 when every article converts as written, 1 when something is skipped or comes
// out other than written (see the report), 2 on a usage error.
#include <cstdio>
#include <cstring>
#include <string>

#include "FolderCheck.h"
#include "platform/Platform.h"

namespace {

const char kUsage[] =
    "usage: qarncheck [--edmax] [--script SCRIPT] FOLDER\n"
    "  Shows what Qarn makes of the BBS folder FOLDER (the folder that holds zodo_BBS.ini and the\n"
    "  article files *.cm$ a BBS script leaves): each article as its mail or why it is skipped,\n"
    "  the post definitions, and the dialog description as the settings dialog shows it.\n"
    "  Nothing is written or deleted.\n"
    "  --edmax          as with the global setting \"EdMax\" on (subjects numbered where EdMaxMode is 0)\n"
    "  --script SCRIPT  the dialog description of this Perl or Ruby script, as the dialog takes it\n"
    "                   when the script is chosen (without it: section DIALOG of zodo_BBS.ini)\n"
    "Exit status: 0 everything converts as written, 1 something is skipped or changed, 2 usage error.\n";

int Usage(const char* problem) {
  if (problem) std::fprintf(stderr, "qarncheck: %s\n", problem);
  std::fputs(kUsage, stderr);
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
  std::string folder = WindowsForm(path);
  if (folder.empty() || folder.back() != '\\') folder += '\\';
  return folder;
}

}  // namespace

int main(int argc, char** argv) {
  TFolderCheckOptions options;
  std::string folder;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--edmax") {
      options.EdMax = true;
    } else if (arg == "--script") {
      if (i + 1 >= argc) return Usage("--script needs a file");
      options.Script = WindowsForm(argv[++i]);
      options.ScriptShownAs = argv[i];
      if (!platform::FileExists(options.Script) || platform::DirectoryExists(options.Script))
        return Usage(("no such script: " + options.ScriptShownAs).c_str());
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage(("unknown option " + arg).c_str());
    } else if (folder.empty()) {
      folder = arg;
    } else {
      return Usage("one folder at a time");
    }
  }
  if (folder.empty()) return Usage("no folder given");
  const std::string path = FolderPath(folder);
  if (!platform::DirectoryExists(path)) return Usage(("no such folder: " + folder).c_str());
  options.ShownAs = folder;
  try {
    const TFolderCheckResult result = CheckBbsFolder(path, options);
    std::fwrite(result.Report.data(), 1, result.Report.size(), stdout);
    std::fflush(stdout);
    return result.Skipped || result.Problems ? 1 : 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qarncheck: %s\n", e.what());
    return 2;
  }
}
