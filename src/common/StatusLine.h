// The host's status line, as every layer reaches it: the host bridge installs the sink when the
// library loads and removes it when it unloads. Without a sink a text goes nowhere, so the
// portable units and their tests never need a host.
#pragma once

#include <string>

// Where a text is shown: the host's status line, with or without naming its main window.
using TStatusSink = void (*)(bool onMainWindow, const std::string& text);

void InstallStatusSink(TStatusSink sink);

// A status-line text; never throws.
void ShowStatus(const std::string& text);
// The same, naming the host's main window (texts of posts and of the menu commands).
void ShowStatusOnMainWindow(const std::string& text);

// "Release 0.14": the plug-in's release text, shown in its identity and sent in its user agent.
extern const char* const kReleaseText;
