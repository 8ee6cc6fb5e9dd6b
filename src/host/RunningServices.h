// The long-lived services that run between start and stop (the local POP3 service). The Windows
// build provides them; the native build has none.
#pragma once

void StartServices();
void StopServices();
