// Starting scripts under Wine: the test scripts are Windows programs built with the tests.
#include "retrieval/ScriptProcess.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/Platform.h"

namespace {

std::string ScratchDir(const std::string& name) {
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  std::string dir = std::string(temp) + "qarn-child-" + name;
  CreateDirectoryA(dir.c_str(), nullptr);
  for (const auto& e : platform::ListDirectory(dir + "\\*"))
    if (!e.isDirectory) platform::RemoveFile(dir + "\\" + e.name);
  return dir;
}

const std::string kSample = std::string("\"") + QARN_TEST_SCRIPTS_WIN + "\\cm_sample.exe\"";

TEST(RunScript, OutputOfBothStreamsReachesTheCallerAndArticlesAreLeft) {
  const std::string dir = ScratchDir("run");
  platform::WriteFileAtomic(dir + "\\zodo_BBS.ini", "[BASIC]\r\nARTICLES=2\r\nTAG=t\r\n");
  std::string output;
  EXPECT_EQ(RunScript(dir, kSample, [&](const char* p, size_t n) { output.append(p, n); }, [] { return false; }), 0);
  EXPECT_NE(output.find("reading 2 articles\r\n"), std::string::npos) << output;
  EXPECT_NE(output.find("wrote 2 articles\r\n"), std::string::npos) << output;  // stderr
  EXPECT_TRUE(platform::FileExists(dir + "\\t.cm$"));
}

TEST(RunScript, ProgramThatCannotStartGivesMinusOne) {
  const std::string dir = ScratchDir("missing");
  bool called = false;
  EXPECT_EQ(RunScript(dir, "\"" + dir + "\\cm_none.exe\"", [&](const char*, size_t) { called = true; },
                      [] { return false; }),
            -1);
  EXPECT_FALSE(called);
}

TEST(RunScript, StopRequestEndsTheWaitOnASilentScript) {
  const std::string dir = ScratchDir("stop");
  platform::WriteFileAtomic(dir + "\\zodo_BBS.ini", "[BASIC]\r\nSLEEP=8000\r\n");
  const DWORD start = GetTickCount();
  bool sawOutput = false;
  EXPECT_EQ(RunScript(dir, kSample, [&](const char*, size_t) { sawOutput = true; },
                      [&] { return sawOutput && GetTickCount() - start > 300; }),
            0);
  EXPECT_LT(GetTickCount() - start, 5000u);
}

TEST(RunAndWait, WaitsForTheProgramAndReportsStartFailure) {
  const std::string dir = ScratchDir("wait");
  EXPECT_EQ(RunAndWait(dir, kSample + " i"), 0);
  const auto ini = platform::ReadFileIfExists(dir + "\\zodo_BBS.ini");
  ASSERT_TRUE(ini.has_value());
  EXPECT_NE(ini->find("[DIALOG]"), std::string::npos);
  EXPECT_EQ(RunAndWait(dir, "\"" + dir + "\\nothing.exe\""), -1);
}

}  // namespace
