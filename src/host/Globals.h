// The host bridge's globals: the host API object for the life of the library, the settings file
// path computed at load, and the global settings object between start and stop; and what the
// bridge hands to the layers below (the status line, the post settings) while the library is
// loaded.
#pragma once

#include <cstdint>
#include <string>

#include "host/HostApi.h"

class TQarn;

extern TBeckyLib* BeckyLib;
extern std::string SettingsFilePath;
extern TQarn* Qarn;

// The settings file for a library at `modulePath`: from its last "." on replaced by ".ini", or
// ".ini" appended when it holds no ".".
std::string SettingsPathFor(const std::string& modulePath);

// Hands the layers below what they take from the host: the status line (through BeckyLib) and
// the host version and proxy every post takes. Called at load; Remove at unload.
void InstallHostBridge();
void RemoveHostBridge();

// The host's data folder ("" without a bound host).
std::string HostDataFolder();

// The configured POP3 port (9110 before the global settings exist).
int32_t ConfiguredPop3Port();
// The data-folder tests with the host's data folder and the configured port. Without a data
// folder from the host nothing is a BBS: never look relative to the working directory.
bool IsBbsMailbox(const std::string& id);
bool IsBbsFolder(const std::string& id);
