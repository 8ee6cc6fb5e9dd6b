/*
 * Installs the factories the settings classes call to build their dialogs, each owned by the
 * host's main window when one is known; removal clears both, so nothing builds a dialog after the
 * bridge is gone.
 */
#include "host/DialogFactories_win32.h"

#include "config/BbsSettings.h"
#include "config/GlobalSettings.h"
#include "dialogs/BbsSettingsForm.h"
#include "dialogs/SettingsDialogs.h"
#include "host/Globals.h"

namespace {

void* MainWindow() { return BeckyLib ? BeckyLib->MainWnd : nullptr; }

}  // namespace

void InstallDialogFactories() {
  TQarn::InstalledDialogFactory = [](TQarn& settings) { return CreateSetupDialog(settings, MainWindow()); };
  TBBS::InstalledDialogFactory = [](TBBS& settings) -> std::unique_ptr<TBbsSettingsDialog> {
    // Without the global settings the BBS dialog gets an empty plug-in folder.
    return CreateBbsSettingsDialog(settings, Qarn ? Qarn->GetString(TQarn::sPluginFolder) : std::string(), MainWindow());
  };
}

void RemoveDialogFactories() {
  TQarn::InstalledDialogFactory = nullptr;
  TBBS::InstalledDialogFactory = nullptr;
}
