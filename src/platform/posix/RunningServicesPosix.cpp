#include "host/RunningServices.h"

// The native build runs no socket services.
void StartServices() {}
void StopServices() {}
