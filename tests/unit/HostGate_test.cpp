#include "host/HostGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

struct GateReopened {
  ~GateReopened() { host_gate::Open(); }
};

bool PassesOnAnotherThread() {
  bool passed = false;
  std::thread([&passed] { passed = static_cast<bool>(host_gate::TPass()); }).join();
  return passed;
}

}  // namespace

// Once the plug-in stops, its threads call the host no more; the stopping thread itself still may
// (it is the host's own), and a new start opens the gate again.
TEST(HostGate, AClosedGateStopsOtherThreadsOnly) {
  GateReopened reopen;
  host_gate::Open();
  EXPECT_TRUE(PassesOnAnotherThread());
  EXPECT_TRUE(host_gate::Close(0, nullptr)) << "nothing under way";
  EXPECT_FALSE(PassesOnAnotherThread());
  EXPECT_TRUE(static_cast<bool>(host_gate::TPass())) << "the thread that closed the gate";
  host_gate::Open();
  EXPECT_TRUE(PassesOnAnotherThread());
}

// A call that passed before the gate closed is waited for, with the caller's pump run meanwhile
// (the host may answer it only through the stopping thread's messages); one that never ends is
// given up on when the wait is over.
TEST(HostGate, CloseWaitsForTheCallsUnderWayAndPumpsMeanwhile) {
  GateReopened reopen;
  host_gate::Open();
  std::atomic<bool> inside{false}, release{false};
  std::thread caller([&] {
    const host_gate::TPass pass;
    inside = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  int pumped = 0;
  EXPECT_FALSE(host_gate::Close(30, [&] {
    ++pumped;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  })) << "the call is still under way";
  EXPECT_GT(pumped, 0);
  pumped = 0;
  EXPECT_TRUE(host_gate::Close(10000, [&] {
    if (++pumped == 3) release = true;  // the host answers while the stop pumps
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }));
  EXPECT_GE(pumped, 3);
  caller.join();
}
