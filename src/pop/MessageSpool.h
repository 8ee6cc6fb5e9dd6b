// The spool of a BBS mailbox: every message converted for it and not yet handed over in a session
// that ended with QUIT. Article files are deleted as they are converted, so without the spool a
// session that breaks off (the client gave up waiting, the connection dropped, the plug-in was
// stopped) would lose its messages for good. The next session for the mailbox offers the spooled
// messages first.
//
// File format: records "Message <length>\r\n" + <length> bytes + "\r\n", appended as messages
// arrive. A record cut short by a crash is dropped when the file is read.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/MessageList.h"

extern const char* const kSpoolFileName;  // in the mailbox directory

struct TSpoolContents {
  std::vector<std::string> Messages;
  bool Damaged = false;  // the file ended in an incomplete or unreadable record
};

// Reading, appending and dropping serialise on one lock per spool file, so the service and a fetch
// never write one file at the same time, and one mailbox's spool work never waits for another's. All throw platform::FileError when the file cannot be used.
TSpoolContents ReadSpool(const std::string& path);
// ReadSpool, and when the file is damaged: its bytes are kept in a file named like it plus
// ".damaged" (appended, so earlier damage is not overwritten) and the spool is rewritten with the
// readable records. `Damaged` tells the caller to say so.
TSpoolContents RecoverSpool(const std::string& path);
void AppendToSpool(const std::string& path, const TMessageList& messages);
// Removes the messages a session handed over before QUIT: for each text in `handedOver`, the first
// record holding exactly that text (not yet removed). Records are matched by their text, not their
// place, so a record the file lacks (an append that failed) never costs another message. The file
// goes when nothing is left.
void DropFromSpool(const std::string& path, const std::vector<std::string_view>& handedOver);
// DropFromSpool as a job for another thread, so that a QUIT over megabytes of spool does not hold
// the host's user-interface thread. The drop counts as under way from this call on: every other
// use of the file (a fetch reading it back, appending, another drop) waits until the job has run.
// `keepAlive` holds what `handedOver` points into until then. The job must be run exactly once;
// it reports a failure to `onError` instead of throwing.
std::function<void()> PrepareDropFromSpool(const std::string& path, std::vector<std::string_view> handedOver,
                                           std::shared_ptr<const void> keepAlive,
                                           std::function<void(const std::string& why)> onError);
// Rewrites the file with exactly `messages` (used to cut off a damaged tail).
void RewriteSpool(const std::string& path, const std::vector<std::string>& messages);

// For tests: how many times drops compared two texts whole so far, and a function each drop calls
// (with the file's lock held, once it has read the file) while set.
namespace spool_testing {
size_t TextComparisons();
void SetDropHook(std::function<void(const std::string& path)> hook);
}  // namespace spool_testing
