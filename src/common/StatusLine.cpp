/*
 * Keeps one process-wide sink pointer, loaded atomically on each call; an exception the sink
 * throws is swallowed.
 */
#include "common/StatusLine.h"

#include <atomic>

const char* const kReleaseText = "Release 0.14";

namespace {

std::atomic<TStatusSink> g_sink{nullptr};

void Show(bool onMainWindow, const std::string& text) {
  const TStatusSink sink = g_sink.load();
  if (!sink) return;
  try {
    sink(onMainWindow, text);
  } catch (...) {
  }
}

}  // namespace

void InstallStatusSink(TStatusSink sink) { g_sink.store(sink); }

void ShowStatus(const std::string& text) { Show(false, text); }

void ShowStatusOnMainWindow(const std::string& text) { Show(true, text); }
