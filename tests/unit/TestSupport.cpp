/*
 * Implements the test helpers on Windows-form paths. Every path is built with backslashes: on
 * Windows it goes as it is to the ANSI Win32 calls, and elsewhere Native converts it with
 * sjis::WithSlashes, so a backslash byte inside a Shift_JIS character is not taken for a
 * separator. MakeScratchDir makes a temp root and a named directory under it, then empties that
 * directory with RemoveTree. RemoveTree lists entries through platform::ListDirectory and empties
 * each subdirectory before removing it.
 */
#include "TestSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "common/ShiftJis.h"
#include "platform/Platform.h"

namespace testsupport {

namespace {

// As the native adapters do: a backslash byte inside a Shift_JIS character is no separator.
std::string Native(const std::string& p) {
#if defined(_WIN32)
  return p;
#else
  return sjis::WithSlashes(p);
#endif
}

// dir must end in a backslash, since entries are appended straight to it and subdirectories are
// passed on with one added.
void RemoveTree(const std::string& dir) {
  for (const auto& e : platform::ListDirectory(dir + "*")) {
    // Skipping these entries keeps the recursion from walking into the directory itself or its
    // parent.
    if (e.name == "." || e.name == "..") continue;
    const std::string p = dir + e.name;
    if (e.isDirectory) {
      RemoveTree(p + "\\");
#if defined(_WIN32)
      RemoveDirectoryA(p.c_str());
#else
      std::remove(Native(p).c_str());
#endif
    } else {
      platform::RemoveFile(p);
    }
  }
}

std::string TempRoot() {
#if defined(_WIN32)
  char buf[MAX_PATH];
  GetTempPathA(MAX_PATH, buf);
  std::string root = buf;
  // GetTempPathA's result normally ends in a backslash; the check adds one only if it is missing,
  // so names can be appended directly.
  if (root.empty() || root.back() != '\\') root += "\\";
  return root + "qarn-tests\\";
#else
  const char* t = std::getenv("TMPDIR");
  // The user id keeps the scratch trees of different users sharing one temp directory apart; the
  // backslashes are mapped when the path is used.
  return std::string(t && *t ? t : "/tmp") + "\\qarn-tests-" + std::to_string(::getuid()) + "\\";
#endif
}

}  // namespace

std::string FixturePath(const std::string& relative) {
#if defined(QARN_FIXTURES_WIN)
  std::string path = QARN_FIXTURES_WIN;
#else
  std::string path = QARN_FIXTURES;
#endif
  path += "/" + relative;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

bool FileNamesAreShiftJis() {
#if defined(_WIN32)
  return GetACP() == 932;
#else
  return true;
#endif
}

// The result is not checked, so an existing directory is fine; MakeScratchDir relies on that,
// since it makes the root on every call.
void MakeDir(const std::string& path) {
#if defined(_WIN32)
  CreateDirectoryA(path.c_str(), nullptr);
#else
  mkdir(Native(path).c_str(), 0755);
#endif
}

void RemoveDir(const std::string& path) {
#if defined(_WIN32)
  RemoveDirectoryA(path.c_str());
#else
  rmdir(Native(path).c_str());
#endif
}

// The root is made first because neither call creates missing parents; the named directory is kept
// and only emptied, so files left by an earlier run are gone.
std::string MakeScratchDir(const std::string& name) {
  const std::string root = TempRoot();
  MakeDir(root);
  const std::string dir = root + name + "\\";
  MakeDir(dir);
  RemoveTree(dir);
  return dir;
}

// Binary mode returns the bytes unchanged, CR LF included; a file that cannot be opened yields an
// empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(Native(path), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(Native(path), std::ios::binary | std::ios::trunc);
  out << data;
}

}  // namespace testsupport
