// One fetch for one mailbox as the POP3 service sees it (TRetrieval): the sink a fetch thread
// fills, the spool it keeps in step, and the sessions waiting for it on their connections.
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "pop/MessageSpool.h"
#include "retrieval/FetchThread.h"

// The connection a session answers on.
class TPopConnection {
 public:
  virtual ~TPopConnection() = default;
  virtual void SendText(const std::string& text) = 0;  // may be called from a worker thread
  virtual void CloseAfterSend() = 0;  // may be called from a worker thread too
  virtual void Close() = 0;
  virtual std::string PeerAddress() = 0;  // dotted decimal
  // Whether the connection has closed, or its peer has, even if its end has not been handled yet.
  virtual bool Gone() { return false; }
  // Counted from the connection's start: the bytes SendText was given, and how many of them the
  // network has taken. A connection that sends at once takes everything it is given.
  virtual uint64_t BytesGiven() { return 0; }
  virtual uint64_t BytesAccepted() { return BytesGiven(); }
  // How many more bytes the service may queue now. A reply of many lines or a long message goes
  // out in pieces of about this size, the next one when the connection has room again
  // (TPopService::Writable), so no one call on the socket's thread grows with the mailbox.
  // Unbounded for a connection that takes everything at once.
  virtual size_t SendRoom() { return SIZE_MAX; }
  // Asks for a later TPopService::Writable, from the connection's own events (never from inside
  // this call), once what is queued has gone or at once when nothing is.
  virtual void AskForRoom() {}
};

// One fetch for one mailbox: the messages it gathered (the spooled ones first) and the sessions
// waiting for it. The fetch thread fills it; the service reads it only after completion. Every
// message is in the spool before it is offered: the retrieval keeps where each lies in the spool
// file (about 40 bytes a message, and its id again for Holds), and a session reads a message's
// text from the file as it sends it.
class TRetrieval : public TRetrievalSink {
 public:
  TRetrieval(std::string mailbox, std::string spoolPath, std::function<void(const std::string&)> showStatus);

  // The messages left by earlier sessions become the first ones, with the ids the spool's index
  // keeps (hashed again only when the index is built again). A damaged tail is cut off. Append,
  // BeginFile and Complete do this first if it has not been done: so the fetch thread, not the
  // user-interface thread that took the PASS, reads what may be a large spool. From then on the
  // retrieval holds the spool's records in place (TSpoolLease) until ReleaseSpool or its end.
  void LoadSpool();
  // Whether LoadSpool has run to its end (on any thread).
  bool SpoolLoaded() const { return loaded_; }
  // The session is over with the spool's records (its QUIT): their space may be reclaimed. No
  // text is read after this.
  void ReleaseSpool();

  // The messages go into the spool first, and are offered only once they are there: messages
  // the spool cannot take (a full disk) are refused, so their article file stays.
  bool Append(const TMessageList& messages) override;
  // Offered in folder order: after the spooled messages and those of the folders before `place`.
  bool AppendInOrder(const TMessageList& messages, size_t place) override;
  // A file's messages written to the spool as they come (TSpoolAppend), offered once committed.
  std::unique_ptr<TFileDelivery> BeginFile(size_t place) override;
  // Marks the fetch done and answers "+OK" to every waiting PASS (unless AnswerNow did).
  void Complete() override;
  // The wait is up while scripts still run: every waiting PASS is answered "+OK" with the
  // messages gathered so far, which are then fixed. What the fetch brings after this goes into
  // the spool only, for the next session. Returns how many messages are offered; nothing when the
  // fetch was already answered.
  std::optional<size_t> AnswerNow();
  // Whether the spool (or this fetch) already has a message of exactly this text (by its id: one
  // digest and one look-up, whatever the spool holds).
  bool Holds(std::string_view message) override;

  // Registers a PASS waiting for the reply; false when the fetch is already done (the caller
  // then answers itself).
  bool AddWaiter(TPopConnection* connection);
  // Forgets every PASS of the connection: after this no reply is sent on it.
  void RemoveWaiter(TPopConnection* connection);

  // Answered: the messages are fixed (the fetch ended, or AnswerNow was called).
  bool Done() const;
  // Only after Done(), on one thread: the offered messages, by index. A message's id is the SHA-1
  // of its text, worked out once as it entered the spool and kept in the spool's index, so UIDL
  // does not hash on the host's user-interface thread.
  size_t Count() const { return entries_.size(); }
  uint64_t SizeOf(size_t k) const { return entries_[k].Length; }
  const TMessageId& IdOf(size_t k) const { return entries_[k].Id; }
  // Up to `length` bytes of message k's text from byte `from` on, read from the spool file (large
  // reads ahead, so messages sent one after another cost few reads). Valid until the next call.
  // Throws platform::FileError.
  std::string_view ReadText(size_t k, uint64_t from, size_t length);
  // Every text, and every id as UIDL shows it: read whole, for tests and small mailboxes.
  std::vector<std::string> Messages();
  std::vector<std::string> UniqueIds() const;
  // The sum of the messages' sizes, kept as they come (STAT takes it without a pass over them).
  uint64_t TotalBytes() const { return totalBytes_; }
  const std::string& Mailbox() const { return mailbox_; }
  const std::string& SpoolPath() const { return spoolPath_; }

 private:
  struct TEntry {
    uint64_t Offset;  // of the text in the spool file
    uint32_t Length;
    uint32_t Place;   // the folder's place (0: from the spool)
    TMessageId Id;
  };
  class TDelivery;
  void ReadBackSpool();
  // Takes committed messages in.
  void Take(const std::vector<TSpoolEntry>& entries, size_t place);
  const std::string mailbox_;
  const std::string spoolPath_;
  std::function<void(const std::string&)> showStatus_;
  std::once_flag spoolLoaded_;
  std::atomic<bool> loaded_{false};
  mutable std::mutex lock_;
  bool done_ = false;
  std::vector<TEntry> entries_;
  uint64_t totalBytes_ = 0;
  std::mutex heldLock_;  // for held_ alone
  std::vector<TMessageId> held_;  // the ids of the spool's messages and this fetch's
  size_t heldSorted_ = 0;         // how many of them, from the first, are in order
  std::unique_ptr<TSpoolLease> lease_;
  std::vector<TPopConnection*> waiters_;
  // Reading texts: opened as the entries are taken, then used by the session's thread only.
  std::unique_ptr<platform::TFileReader> reader_;
  std::string readAhead_;
  uint64_t readAheadAt_ = 0;
};
