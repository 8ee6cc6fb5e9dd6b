// The settings objects' Windows dialogs. The native build has no windows: there they make
// nothing, and Execute reports a cancel.
#pragma once

#include <memory>
#include <string>

class TBBS;
class TConfigDialog;
class TFormBBS;
class TQarn;

// The global setup dialog (Tsetup), owned by the host's main window.
std::unique_ptr<TConfigDialog> CreateSetupDialog(TQarn& settings);
// The BBS settings dialog (TFormBBS) listing the scripts of `pluginFolder`, owned by the host's
// main window.
std::unique_ptr<TFormBBS> CreateBbsSettingsDialog(TBBS& settings, const std::string& pluginFolder);
