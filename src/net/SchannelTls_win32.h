// The system's TLS for the TLS socket: SChannel through SSPI (secur32), TLS 1.2 and 1.3 only, the
// host name sent as SNI, and the server's certificate checked by the system's chain engine
// (crypt32) against the trusted roots of its certificate stores, with the SSL policy for that host
// name. Nothing is fetched from the network for the check (no revocation server, no missing
// issuer downloaded): a post never waits on a third server; revocation data the system already
// has cached still counts, and revocation it cannot tell from its cache is no failure.
#pragma once

#include "net/TlsEngine.h"

// Makes SChannel engines. Each engine acquires its own credentials when made (on the thread that
// does the TLS work).
TTlsEngineFactory SchannelEngineFactory();
