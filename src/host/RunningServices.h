// The long-lived services that run between start and stop (the local POP3 service), and what a
// fetch needs from the running plug-in. Windows only: the host bridge installs them as the
// plug-in's services at load.
#pragma once

#include "retrieval/FetchThread.h"

void StartServices();
void StopServices();

// What a fetch needs from the running plug-in: the host's data folder, a snapshot of the settings,
// the script runner, the article conversion and the status line.
TRetrievalEnv MakeRetrievalEnv();
