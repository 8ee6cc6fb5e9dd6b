// "記事読み込み": one BBS folder read straight into the mail client's folder, with no POP3
// session. The fetch puts the messages into a holding spool in the folder's directory
// (kFolderReadingFileName, written as the mailbox's spool is: a file's messages held all together
// or not at all, and never all in memory at once); the host's thread then hands them to the mail
// client one at a time. Those the mail client took are recorded as gone from the holding spool (a
// QUIT record of it, every few hundred messages and at the end), so a reading cut short by the
// mail client's end loses nothing and stores again at most the last few hundred: the next reading
// of the folder stores what is left first.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "pop/MessageSpool.h"
#include "retrieval/FetchThread.h"

extern const char* const kFolderReadingFileName;  // "QarnRead.dat", in the folder's directory

// The fetch's sink: into the holding spool at `holdingPath`. `alreadyKept` says whether the
// mailbox's spool has a message already (for a taken file an earlier fetch left: see
// TRetrievalSink::Holds); Complete sets `*running` false.
class TFolderReadingSink : public TRetrievalSink {
 public:
  TFolderReadingSink(std::string holdingPath, std::function<bool(std::string_view)> alreadyKept,
                     std::atomic<bool>* running);
  bool Append(const TMessageList& messages) override;
  std::unique_ptr<TFileDelivery> BeginFile(size_t place) override;
  void Complete() override;
  bool Holds(std::string_view message) override;

 private:
  class TDelivery;
  const std::string holdingPath_;
  std::function<bool(std::string_view)> alreadyKept_;
  std::atomic<bool>* running_;
  bool loaded_ = false;
  std::unordered_set<TMessageId, TMessageIdHash> held_;  // the holding spool's ids
};

// Hands every message of the holding spool to `append`, in order, each NUL in it made a blank
// (the host takes a message as a C string and would lose what follows a NUL); false: the host
// refused it. Refused messages are kept as they came in the mailbox's spool (`mailboxSpool`), which
// the next fetch of the mailbox offers first, and the status line says how many; a keeping that
// fails is said too, and they then stay in the holding spool for the next reading. The holding
// spool's files go at the end. Returns how many the host stored.
size_t StoreHeldMessages(const std::string& holdingPath, const std::string& mailboxSpool,
                         const std::function<bool(const std::string& message)>& append,
                         const std::function<void(const std::string& text)>& showStatus);

namespace reading_testing {
// How many stored messages each QUIT record of the holding spool names (0: as in use).
void SetBatch(size_t messages);
}  // namespace reading_testing
