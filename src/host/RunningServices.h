// The long-lived services that run between start and stop (the local POP3 service). The Windows
// build provides them; the native build has none.
#pragma once

void StartServices();
void StopServices();

#if defined(_WIN32)
#include "retrieval/FetchThread.h"
// What a fetch needs from the running plug-in: the host's data folder, a snapshot of the settings,
// the script runner, the article conversion and the status line.
TRetrievalEnv MakeRetrievalEnv();
#endif
