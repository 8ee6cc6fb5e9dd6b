// The library's nested message pumps under Wine: whatever each one pumps (the whole thread, one
// socket's window, the thread while a program runs), a WM_QUIT it comes upon stays for the loop that
// owns the thread, so that a host which is ending does end.

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "net/AsyncClientSocket_win32.h"
#include "retrieval/ScriptProcess.h"

namespace {

// The thread's quit, taken from the queue: its exit code, or -1 when there is none.
int TakeQuit() {
  MSG msg;
  if (!PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) return -1;
  return static_cast<int>(msg.wParam);
}

TEST(NestedMessagePumps, AQuitIsLeftForTheThreadsOwnLoopAndWhatCameBeforeIsHandled) {
  // A program that runs for a while, for the pump that waits on one.
  const std::string dir = testsupport::MakeScratchDir("pump-quit");
  testsupport::WriteFile(dir + "zodo_BBS.ini", "[BASIC]\r\nISLEEP=3000\r\n");
  const std::string program = std::string("\"") + QARN_TEST_SCRIPTS_WIN + "\\cm_sample.exe\" i";

  TWSocket socket;
  struct Case {
    const char* pump;
    std::function<void()> run;
  };
  const std::vector<Case> cases = {
      {"the thread's pump", [] { PumpThreadMessages(0); }},
      {"the socket's pump of its own messages", [&] { socket.ProcessMessages(true, 0); }},
      {"the socket's pump of the thread's messages", [&] { socket.ProcessMessages(false, 0); }},
      {"the wait for a program", [&] {
         // The quit ends the wait before the program does.
         EXPECT_EQ(RunAndWaitPumping(dir, program, 60000), ScriptWait::timedOut);
       }},
  };
  int code = 40;
  for (const Case& c : cases) {
    bool handled = false;
    socket.PostToOwner([&] { handled = true; });  // a message for the socket's window
    PostQuitMessage(++code);
    c.run();
    EXPECT_TRUE(handled) << c.pump;
    EXPECT_EQ(TakeQuit(), code) << c.pump;
  }
  // Nothing is left for the tests that follow.
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

}  // namespace
