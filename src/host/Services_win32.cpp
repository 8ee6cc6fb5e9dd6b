#include "host/Services.h"

// The POP3 service joins here.
void StartServices() {}
void StopServices() {}
