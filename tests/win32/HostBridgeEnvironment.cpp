// The win32 tests run the library's units without the library's load: install what the host
// bridge installs at load (status line, post settings, the settings dialogs), as the DLL does.
#include <gtest/gtest.h>

#include "host/DialogFactories_win32.h"
#include "host/Globals.h"

namespace {

class HostBridgeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    InstallHostBridge();
    InstallDialogFactories();
  }
  void TearDown() override {
    RemoveDialogFactories();
    RemoveHostBridge();
  }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new HostBridgeEnvironment);

}  // namespace
