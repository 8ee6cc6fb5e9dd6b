// The settings dialogs as the host installs them: the setup dialog and the BBS settings dialog on
// the host's main window, the latter listing the scripts of the configured plug-in folder.
#pragma once

void InstallDialogFactories();
void RemoveDialogFactories();
