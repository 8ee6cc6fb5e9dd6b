// The settings objects' Windows dialogs, on the window `owner` (the host's main window). The host
// installs them as the settings objects' dialog factories (TQarn::InstalledDialogFactory,
// TBBS::InstalledDialogFactory).
#pragma once

#include <memory>
#include <string>

class TBBS;
class TConfigDialog;
class TFormBBS;
class TQarn;

// The global setup dialog (Tsetup).
std::unique_ptr<TConfigDialog> CreateSetupDialog(TQarn& settings, void* owner);
// The BBS settings dialog (TFormBBS) listing the scripts of `pluginFolder`.
std::unique_ptr<TFormBBS> CreateBbsSettingsDialog(TBBS& settings, const std::string& pluginFolder, void* owner);
