// Send routing: a composition in a BBS mailbox carries the header "X-BBS-Mailbox" naming the
// mailbox; when the host sends a message that carries it in its header block, the plug-in posts
// it to the BBS instead of letting the host mail it.
#pragma once

#include <string>

#include "host/HostApi.h"
#include "posting/Posting.h"

extern const char* const kRoutingHeader;  // "X-BBS-Mailbox"

// The value of the first header line that begins exactly with "X-BBS-Mailbox:" (letter case
// counts), leading blanks and control characters removed; "" when there is none. Only the header
// block (the lines before the first empty line) is searched, continuation lines are not.
std::string FindRoutingHeader(const std::string& source);

// What BKC_OnOpenCompose does: marks a new composition in a BBS mailbox. Returns 0.
int OnOpenCompose(HostWnd compose);

// Send routing for a message whose routing header names `mailbox`: the header comes from a
// message the user can edit, so it must name a mailbox directly under the host's data folder, or
// the message is no post (the status line says why, and 2 lets the host send it as mail).
// Otherwise the mailbox's BBS folders, the host's header decoding and `startPost` go with the
// message to PostOutgoingMessage, whose result is returned.
int RouteToBbs(const std::string& mailbox, const std::string& message, const TStartPostFn& startPost);

// What BKC_OnSend does: -2 when the plug-in has dealt with the message (the host does not send
// it), 0 when the host sends it as usual.
int OnSendMessage(const std::string& source);
