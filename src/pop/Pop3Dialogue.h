// The POP3 dialogue of the local server, apart from its sockets: one session at a time and only
// from 127.0.0.1; USER names the mailbox (by its account's "UserID"), PASS runs that mailbox's BBS
// scripts and is answered once they are done; then STAT, LIST, UIDL, RETR, DELE and QUIT work on
// the converted messages. The Windows service (Pop3Server_win32.h) feeds it lines from its sockets.
// It runs on the host's user-interface thread, so no call does work that grows with the mailbox:
// LIST, UIDL and RETR replies are made piece by piece as the connection has room (Writable), the
// lines that come meanwhile are answered after them in order, and what QUIT hands over, the QUIT
// record and freeing a session's messages are left to other threads (RunInBackground).
//
// Messages are never lost between sessions: a fetch spools what it converts in the mailbox
// directory. QUIT removes what the session retrieved (RETR) or deleted (DELE), and what the client
// was shown by UIDL (it knows those and has chosen); every other message stays, to be offered first
// next time. QUIT is answered "+OK" once a record of what it removes is on the disk (written on
// another thread), so a QUIT the client saw answered is never undone by a crash. A message counts as retrieved only once its RETR reply has wholly left for the
// network: one whose reply is still queued when QUIT is read counts only if the reply goes before
// the connection ends. A session that ends without QUIT removes nothing. A mailbox is fetched by at most one thread
// at a time: a session that asks while one runs waits for that one.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pop/MessageSpool.h"
#include "pop/Retrieval.h"

extern const char* const kPopGreeting;  // "+OK B2 WebBBS server ready.\r\n"

// What the service needs from the rest of the plug-in.
struct TPopEnvironment {
  std::function<std::string()> DataFolder;  // ends with a backslash
  // The mailbox identifier ("Name.mb\") whose BBS account has the user ID, if any.
  std::function<std::optional<std::string>(const std::string& user)> FindUserMailbox;
  std::function<std::vector<std::string>(const std::string& mailbox)> ListBbsFolders;
  // Starts the fetch thread; may throw when no thread can be started.
  std::function<void(std::shared_ptr<TRetrieval> retrieval, std::vector<std::string> folders)> StartRetrieval;
  std::function<void(const std::string& text)> ShowStatus;
  // Runs a short job on another thread (one that stop waits for); may throw when none can be
  // started. Empty, or failing: the job runs at once on the calling thread.
  std::function<void(std::function<void()> job)> RunInBackground;
  // The clock for the session's silence (milliseconds, any steady origin); a steady clock when
  // empty. And how long a session may send nothing while no fetch runs for it (RFC 1939's
  // autologout): ten minutes.
  std::function<int64_t()> NowMs;
  unsigned IdleLimitMs = 10 * 60 * 1000;
  // How long a PASS waits for the mailbox's scripts before it is answered with the messages
  // gathered so far (0 or empty: until they end). Read at each PASS.
  std::function<unsigned()> LoginWaitMs;
};

class TPopService {
 public:
  explicit TPopService(TPopEnvironment env);
  ~TPopService();

  void Connected(TPopConnection* connection);
  void LineReceived(TPopConnection* connection, const std::string& line);
  void Destroyed(TPopConnection* connection);
  // Called now and then (at least every second): answers a PASS whose wait is up, and ends the
  // active session when it has sent nothing for IdleLimitMs while no fetch ran for it, saying so
  // in the status line.
  void CheckIdle();
  // The connection has room again (see TPopConnection::SendRoom): the next piece of a reply that
  // goes out in pieces, then the lines that came while it went, in order.
  void Writable(TPopConnection* connection);
  // Whether a reply is still going out in pieces or lines wait for their turn: the server reads
  // no more lines until it has gone.
  bool Replying() const { return long_.has_value() || !heldLines_.empty(); }

  TPopConnection* ActiveSession() const { return active_; }
  std::string UserName;  // kept across sessions

  // The parts of a reply, for tests and the benchmark.
  static std::string StuffedForRetr(const std::string& message);
  static std::string Argument(const std::string& line);

 private:
  void Reply(const std::string& text);
  void Dispatch(const std::string& line);
  // A reply that grows with the mailbox (LIST, UIDL) or with a message (RETR), made piece by
  // piece as the connection takes it.
  struct TLongReply {
    enum TKind { kList, kUidl, kRetr } Kind;
    std::shared_ptr<TRetrieval> Retrieval;
    size_t Index = 0;       // RETR: the message
    size_t Next = 0;        // the next line (LIST, UIDL) or byte of the message (RETR)
    bool Started = false;   // "+OK" is made
    bool Sent = false;      // a piece has gone
    bool AtLineStart = true;
  };
  void StartLongReply(TLongReply reply);
  // Sends what the room of this call allows of the long reply, then the lines held meanwhile;
  // asks the connection for room when something is left.
  void Pump();
  // The next piece of the long reply, of about `room` bytes; true when it was the last.
  bool NextPiece(size_t room, std::string& piece);
  // Lets go of a retrieval on another thread: the last owner frees every message it holds.
  void ReleaseSoon(std::shared_ptr<const void> owner);
  void Pass();
  void StartLoginWait();
  void Stat();
  void List();
  void Uidl();
  void Retr(const std::string& argument);
  void Dele(const std::string& argument);
  void Quit();
  // Message number `argument` (1-based) of the offered list, as an index; none when it is not one.
  std::optional<size_t> MessageIndex(const std::string& argument) const;
  // Notes that the client has been given (or has let go of) message `index` of the offered list.
  void HandOver(size_t index);
  // Where a RETR reply for message `Index` ends among the bytes the connection was given.
  struct TSentReply {
    size_t Index;
    uint64_t End;
  };
  // What a QUIT hands over, kept for the QUIT's jobs: they work out the ids (per message work,
  // off the host's thread).
  struct TQuitState {
    std::shared_ptr<TRetrieval> Retrieval;
    std::vector<bool> HandedOver;  // by UIDL or DELE
    std::vector<TSentReply> Gone;  // RETR replies wholly taken by the network at QUIT
    // By index into the messages: whether QUIT hands it over.
    std::vector<bool> Handed() const;
  };
  // The end of a session after QUIT: the RETR replies that have gone by now count as handed over.
  void EndQuit(TPopConnection* connection);
  // The QUIT's answer, sent once from whichever thread has the QUIT recorded; never on a
  // connection that has ended.
  struct TQuitReply {
    std::mutex Lock;
    TPopConnection* Connection = nullptr;
    bool Sent = false;
    void Send(const char* text);
    void Forget();
  };
  // Writes a QUIT record of the ids `ids` gives (worked out by the job) to the spool at
  // `spoolPath`, on another thread when one can be had, and then has `reply` (when given) answer
  // "+OK".
  void RecordQuitSoon(const std::string& spoolPath, std::function<std::vector<TMessageId>()> ids,
                      std::shared_ptr<TQuitReply> reply);
  // Whether messages are offered in this session (a PASS has completed): current_'s.
  bool Offered() const;
  int64_t Now() const;

  TPopEnvironment env_;
  TPopConnection* active_ = nullptr;
  int64_t lastHeardMs_ = 0;  // the active session's last line, or the end of its last fetch
  int64_t answerByMs_ = 0;   // when current_'s PASS is answered at the latest (0: when it ends)
  bool loadingSpool_ = false;  // current_'s spool is being read back for the answer at that time
  std::shared_ptr<TRetrieval> current_;                  // the latest PASS of the active session
  std::vector<bool> handedOver_;                          // by index into current_'s messages
  std::vector<TSentReply> retrieved_;                     // RETR replies of current_'s messages
  // After QUIT until the connection ends: the retrieval and its RETR replies still queued then.
  std::shared_ptr<TQuitState> quitState_;
  std::vector<TSentReply> quitPending_;
  std::shared_ptr<TQuitReply> quitReply_;  // the latest QUIT's answer, until the connection ends
  std::vector<std::shared_ptr<TRetrieval>> waitingOn_;   // every fetch the session waits for
  std::map<std::string, std::weak_ptr<TRetrieval>> running_;  // by mailbox
  std::optional<TLongReply> long_;   // the reply going out in pieces, if any
  std::deque<std::string> heldLines_;  // lines that came while it went
  bool handling_ = false;            // inside a handler: a Writable from within it waits
  size_t room_ = 0;                  // what this handler call may still queue
};
