// What the exported callbacks do, apart from the calling convention: portable, so the plug-in's
// identity and its start and stop are tested natively too (with services of the test's own).
#pragma once

#include <cstddef>
#include <functional>

// The host's plug-in information record: four fixed-width text fields of 80 bytes.
constexpr size_t kPlugInInfoFieldSize = 80;
constexpr size_t kPlugInInfoSize = 4 * kPlugInInfoFieldSize;

void FillPlugInInfo(char* record);

// The services that run between start and stop once the global settings exist (the local POP3
// service); the Windows build installs them at load.
struct TPlugInServices {
  std::function<void()> Start;
  std::function<void()> Stop;
};
extern TPlugInServices PlugInServices;

// Start: the global settings (and the host's window handles), then the services that depend on
// them. Stop: the reverse; the settings are written back.
void StartPlugIn();
void StopPlugIn();
