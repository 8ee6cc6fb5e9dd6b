#include "config/SettingsStore.h"
#include "dialogs/BbsSettingsForm.h"
#include "dialogs/SettingsDialogs.h"

// The native build shows no windows.
std::unique_ptr<TConfigDialog> CreateSetupDialog(TQarn&) { return nullptr; }
std::unique_ptr<TFormBBS> CreateBbsSettingsDialog(TBBS&, const std::string&) { return nullptr; }
