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
#include <unordered_set>
#include <vector>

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
// waiting for it. The fetch thread fills it; the service reads it only after completion.
class TRetrieval : public TRetrievalSink {
 public:
  TRetrieval(std::string mailbox, std::string spoolPath, std::function<void(const std::string&)> showStatus);

  // The messages left by earlier sessions become the first ones, with the ids the spool's index
  // keeps (hashed again only when the index is built again). A damaged tail is cut off. Append
  // and Complete do this first if it has not been done: so the fetch thread, not the
  // user-interface thread that took the PASS, reads what may be megabytes of spool. From then on
  // the retrieval holds the spool's records in place (TSpoolLease) until ReleaseSpool or its end.
  void LoadSpool();
  // Whether LoadSpool has run to its end (on any thread).
  bool SpoolLoaded() const { return loaded_; }
  // The session is over with the spool's records (its QUIT): their space may be reclaimed.
  void ReleaseSpool();

  // The messages go into the spool first, and are offered only once they are there: messages
  // the spool cannot take (a full disk) are refused, so their article file stays.
  bool Append(const TMessageList& messages) override;
  // Offered in folder order: after the spooled messages and those of the folders before `place`.
  bool AppendInOrder(const TMessageList& messages, size_t place) override;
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
  // Only after Done(). UniqueIds()[k] is the SHA-1 of Messages()[k] as 40 upper-case hex digits,
  // worked out once per message as it enters the spool and kept in the spool's index, so UIDL does
  // not hash on the host's user-interface thread.
  const std::vector<std::string>& Messages() const { return messages_; }
  const std::vector<std::string>& UniqueIds() const { return uniqueIds_; }
  // The sum of the messages' sizes, kept as they come (STAT takes it without a pass over them).
  uint64_t TotalBytes() const { return totalBytes_; }
  const std::string& Mailbox() const { return mailbox_; }
  const std::string& SpoolPath() const { return spoolPath_; }

 private:
  void ReadBackSpool();
  const std::string mailbox_;
  const std::string spoolPath_;
  std::function<void(const std::string&)> showStatus_;
  std::once_flag spoolLoaded_;
  std::atomic<bool> loaded_{false};
  mutable std::mutex lock_;
  bool done_ = false;
  std::vector<std::string> messages_;
  std::vector<std::string> uniqueIds_;
  uint64_t totalBytes_ = 0;
  std::vector<size_t> places_;  // each message's folder place (0: from the spool)
  std::unordered_set<std::string> held_;  // the ids of the spool's messages and this fetch's
  std::unique_ptr<TSpoolLease> lease_;
  std::vector<TPopConnection*> waiters_;
};
