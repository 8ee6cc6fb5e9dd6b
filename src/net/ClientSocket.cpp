/*
 * Defines the socket factory and thread pump; both stay empty until installed.
 */
#include "net/ClientSocket.h"

TClientSocketFactory ClientSocketFactory;
TMessagePump ThreadMessagePump = nullptr;
