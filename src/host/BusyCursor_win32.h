// The hourglass shown while a digest is computed, on the host's window thread only.
#pragma once

// Installs the digest's busy-cursor hooks for the calling thread, the host's window thread: a
// digest computed there shows the hourglass; one computed on any other thread (a fetch, a spool
// job) leaves every cursor alone.
void InstallBusyCursor();
void RemoveBusyCursor();
