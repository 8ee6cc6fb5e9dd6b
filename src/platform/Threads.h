// Every thread of Qarn's that outlives the call that started it (fetches, spool jobs, posts) is
// started here. The library build installs a starter that keeps the library loaded while the
// thread runs and lets it go only as the thread's very last act, so that a host that unloads the
// library early never pulls the code from under a thread; elsewhere it is a detached std::thread.
#pragma once

#include <functional>

using TThreadStarter = std::function<void(std::function<void()> body)>;

// Installs how threads are started; empty: detached std::threads.
void SetThreadStarter(TThreadStarter starter);

// Runs `body` on a thread of its own, which frees itself. Throws when no thread could be started
// (the body then never runs).
void StartThread(std::function<void()> body);
