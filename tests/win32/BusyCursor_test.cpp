// The digest's hourglass: shown on the host's window thread while a digest is computed, and left
// alone on every other thread, where the user would not see it and Wine would carry each change to
// the window thread as a message ahead of the user's input.

#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "host/BusyCursor_win32.h"
#include "pop/Sha1.h"

namespace {

// The calling thread's cursor during a scope that computes digests, and after it.
struct CursorsSeen {
  HCURSOR during;
  HCURSOR after;
};

CursorsSeen HashAndLook() {
  CursorsSeen seen{};
  {
    TBusyCursorScope busy;
    TSecHash hash;
    hash.HashString("abc");
    seen.during = GetCursor();
  }
  seen.after = GetCursor();
  return seen;
}

TEST(BusyCursor, TheWindowThreadShowsTheHourglassAndGetsItsCursorBack) {
  const HCURSOR arrow = LoadCursor(nullptr, IDC_ARROW);
  SetCursor(arrow);
  InstallBusyCursor();
  const CursorsSeen seen = HashAndLook();
  RemoveBusyCursor();
  EXPECT_EQ(seen.during, LoadCursor(nullptr, IDC_WAIT));
  EXPECT_EQ(seen.after, arrow);
}

TEST(BusyCursor, AnotherThreadsDigestsLeaveEveryCursorAlone) {
  const HCURSOR arrow = LoadCursor(nullptr, IDC_ARROW);
  SetCursor(arrow);
  InstallBusyCursor();
  HCURSOR before = nullptr;
  CursorsSeen seen{};
  std::thread worker([&] {
    before = GetCursor();
    seen = HashAndLook();
  });
  worker.join();
  const HCURSOR windowThreadAfter = GetCursor();
  RemoveBusyCursor();
  EXPECT_EQ(seen.during, before);
  EXPECT_EQ(seen.after, before);
  EXPECT_EQ(windowThreadAfter, arrow);
}

}  // namespace
