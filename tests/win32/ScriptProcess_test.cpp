// Starting scripts under Wine: the test scripts are Windows programs built with the tests.
#include "retrieval/ScriptProcess.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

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
  EXPECT_EQ(RunScript(dir, kSample, [&](const char* p, size_t n) { output.append(p, n); }, [] { return false; }).How,
            TScriptOutcome::ended);
  EXPECT_NE(output.find("reading 2 articles\r\n"), std::string::npos) << output;
  EXPECT_NE(output.find("wrote 2 articles\r\n"), std::string::npos) << output;  // stderr
  EXPECT_TRUE(platform::FileExists(dir + "\\t.cm$"));
}

// A post run is judged by the script's exit code.
TEST(RunScript, TheExitCodeIsReported) {
  const std::string dir = ScratchDir("exit");
  const std::string poster = std::string("\"") + QARN_TEST_SCRIPTS_WIN + "\\cm_poster.exe\" post x";
  for (const int code : {0, 3, 259}) {
    platform::WriteFileAtomic(dir + "\\zodo_BBS.ini", "[BASIC]\r\nPOSTEXIT=" + std::to_string(code) + "\r\n");
    const TScriptOutcome outcome = RunScript(dir, poster, nullptr, [] { return false; });
    EXPECT_EQ(outcome.How, TScriptOutcome::ended);
    EXPECT_TRUE(outcome.Exited);
    EXPECT_EQ(outcome.ExitCode, static_cast<unsigned long>(code));
  }
}

TEST(RunScript, ProgramThatCannotStartSaysWhy) {
  const std::string dir = ScratchDir("missing");
  bool called = false;
  const TScriptOutcome outcome =
      RunScript(dir, "\"" + dir + "\\cm_none.exe\"", [&](const char*, size_t) { called = true; }, [] { return false; });
  EXPECT_EQ(outcome.How, TScriptOutcome::notStarted);
  EXPECT_EQ(outcome.Why, "ファイルが見つかりません");
  EXPECT_FALSE(called);
}

// A script past its time limit is ended together with the program it started, which holds its
// output open; without the limit's end neither would stop.
TEST(RunScript, AScriptPastItsTimeLimitIsEndedWithWhatItStarted) {
  const std::string dir = ScratchDir("limit");
  platform::WriteFileAtomic(dir + "\\zodo_BBS.ini", "[BASIC]\r\nSLEEP=60000\r\nCHILD=1\r\n");
  const DWORD start = GetTickCount();
  const TScriptOutcome outcome = RunScript(dir, kSample, nullptr, [] { return false; }, 1500);
  EXPECT_EQ(outcome.How, TScriptOutcome::timedOut);
  EXPECT_LT(GetTickCount() - start, 20000u);
  const auto pid = platform::ReadFileIfExists(dir + "\\child.pid");
  ASSERT_TRUE(pid.has_value()) << "the script's own program never ran";
  HANDLE child = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(*pid)));
  if (child) {
    EXPECT_EQ(WaitForSingleObject(child, 5000), WAIT_OBJECT_0) << "the program the script started still runs";
    CloseHandle(child);
  }
}

TEST(RunScript, StopRequestEndsTheWaitOnASilentScript) {
  const std::string dir = ScratchDir("stop");
  platform::WriteFileAtomic(dir + "\\zodo_BBS.ini", "[BASIC]\r\nSLEEP=8000\r\n");
  const DWORD start = GetTickCount();
  bool sawOutput = false;
  EXPECT_EQ(RunScript(dir, kSample, [&](const char*, size_t) { sawOutput = true; },
                      [&] { return sawOutput && GetTickCount() - start > 300; })
                .How,
            TScriptOutcome::stopped);
  EXPECT_LT(GetTickCount() - start, 5000u);
}

// Two fetches run scripts side by side, and the settings dialog starts programs meanwhile. A
// program started while a script's pipe is being set up must not inherit that pipe's write end:
// the script's output would then not end with the script but only with that other program.
TEST(RunScript, OutputEndsWithTheScriptWhateverOtherThreadsStartMeanwhile) {
  const std::string quickDir = ScratchDir("quick");
  platform::WriteFileAtomic(quickDir + "\\zodo_BBS.ini", "[BASIC]\r\nARTICLES=1\r\n");
  // Programs that run until the test lets them end, as a long script would.
  const std::string heldDir = ScratchDir("held");
  platform::WriteFileAtomic(heldDir + "\\zodo_BBS.ini", "[BASIC]\r\nHOLD=release\r\n");

  constexpr int kRounds = 8;
  std::atomic<int> rounds{0};
  std::atomic<bool> quickEnded{false};
  std::thread quick([&] {
    for (int i = 0; i < kRounds; ++i) {
      RunScript(quickDir, kSample, nullptr, [] { return false; });
      ++rounds;
    }
    quickEnded = true;
  });
  std::thread starter([&] {
    for (int i = 0; i < 24 && !quickEnded; ++i) RunAndWaitPumping(heldDir, kSample, 0);
  });

  // The quick scripts take well under a second each; a pipe held open by a program that never
  // ends would keep them waiting until the programs are released below.
  for (int i = 0; i < 1200 && !quickEnded; ++i) Sleep(50);
  const int roundsBeforeRelease = rounds;
  platform::WriteFileAtomic(heldDir + "\\release", "");
  starter.join();
  quick.join();
  EXPECT_EQ(roundsBeforeRelease, kRounds) << "a script's output stayed open in a program started meanwhile";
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
