// The host bridge's globals: the host API object for the life of the library, the settings file
// path computed at load, and the global settings object between start and stop.
#pragma once

#include <string>

#include "host/HostApi.h"

class TQarn;

extern TBeckyLib* BeckyLib;
extern std::string SettingsFilePath;
extern TQarn* Qarn;

// "Release 0.14": the plug-in's release text, shown in its identity and sent in its user agent.
extern const char* const kReleaseText;

// The settings file for a library at `modulePath`: from its last "." on replaced by ".ini", or
// ".ini" appended when it holds no ".".
std::string SettingsPathFor(const std::string& modulePath);

// A status-line text through the host, when the host API is bound; never throws.
void ShowStatus(HostWnd wnd, const std::string& text);
