/*
 * Keeps one process-wide thread starter behind a lock and starts each thread through a copy of it,
 * falling back to a detached std::thread when none is installed.
 */
#include "platform/Threads.h"

#include <mutex>
#include <thread>

namespace {

std::mutex g_lock;
TThreadStarter& Starter() {
  static TThreadStarter* starter = new TThreadStarter();  // never destroyed: threads may start late
  return *starter;
}

}  // namespace

void SetThreadStarter(TThreadStarter starter) {
  std::lock_guard<std::mutex> g(g_lock);
  Starter() = std::move(starter);
}

void StartThread(std::function<void()> body) {
  TThreadStarter starter;
  {
    std::lock_guard<std::mutex> g(g_lock);
    // Copied under the lock and called outside it, so a starter that blocks or calls
    // SetThreadStarter itself never runs while holding the lock.
    starter = Starter();
  }
  if (starter)
    starter(std::move(body));
  else
    std::thread(std::move(body)).detach();
}
