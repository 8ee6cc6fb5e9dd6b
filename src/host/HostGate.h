// Calls into the host from Qarn's own threads (status texts, header encoding) pass this gate. When
// the plug-in stops, the gate closes: from then on no such call starts, and the stop waits for the
// calls under way, so that after BKC_OnExit no thread of Qarn's calls the host. The thread that
// closed the gate (the host's own, stopping the plug-in) still passes.
#pragma once

#include <functional>

namespace host_gate {

// Opens the gate (the plug-in starts).
void Open();
// Closes the gate and waits up to `waitMs` for the calls under way, running `pump` between looks
// (a host may answer a call only through the stopping thread's messages). True when none is left.
bool Close(int waitMs, const std::function<void()>& pump);

// One call through the gate: passes unless the gate is closed.
class TPass {
 public:
  TPass();
  ~TPass();
  TPass(const TPass&) = delete;
  TPass& operator=(const TPass&) = delete;
  explicit operator bool() const { return passed_; }

 private:
  bool passed_ = false;
  bool counted_ = false;
};

}  // namespace host_gate
