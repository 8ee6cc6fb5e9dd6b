// What the exported callbacks do, apart from the calling convention: portable, so the plug-in's
// identity and its start and stop are tested natively too.
#pragma once

#include <cstddef>

// The host's plug-in information record: four fixed-width text fields of 80 bytes.
constexpr size_t kPlugInInfoFieldSize = 80;
constexpr size_t kPlugInInfoSize = 4 * kPlugInInfoFieldSize;

void FillPlugInInfo(char* record);

// Start: the global settings, then the services that depend on them. Stop: the reverse.
void StartPlugIn();
void StopPlugIn();
