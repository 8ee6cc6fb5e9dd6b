/*
 * Close sets a flag that refuses new passes, except on its recorded thread, and waits on an atomic
 * count of passes under way; Open clears both.
 */
#include "host/HostGate.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace host_gate {
namespace {

std::atomic<int> g_inside{0};
std::atomic<bool> g_closed{false};
std::mutex g_closerLock;
std::thread::id g_closer;

bool IsCloser() {
  std::lock_guard<std::mutex> g(g_closerLock);
  return g_closer == std::this_thread::get_id();
}

}  // namespace

void Open() {
  std::lock_guard<std::mutex> g(g_closerLock);
  g_closer = std::thread::id();
  g_closed = false;
}

bool Close(int waitMs, const std::function<void()>& pump) {
  {
    std::lock_guard<std::mutex> g(g_closerLock);
    g_closer = std::this_thread::get_id();
  }
  g_closed = true;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (g_inside.load() > 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    if (pump)
      pump();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The count goes up before the flag is read, both sequentially consistent, so a pass that finds
// the gate open is already counted when Close reads the count.
TPass::TPass() {
  ++g_inside;
  counted_ = true;
  if (!g_closed.load()) {
    passed_ = true;
    return;
  }
  // A refused pass, and the closer's own, goes uncounted, so Close never waits on its own thread.
  --g_inside;
  counted_ = false;
  passed_ = IsCloser();
}

TPass::~TPass() {
  if (counted_) --g_inside;
}

}  // namespace host_gate
