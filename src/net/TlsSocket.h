// TTlsSocket: TLS between the message-driven socket and the HTTP client. It wraps the plain socket
// and passes everything through until StartTls; from then on it holds what the connection
// carries: records received go to the TLS engine, application data comes back for Receive, and
// what the user sends goes out only as records, and only once the handshake and the certificate
// check have succeeded.
//
// Every event still runs on the owning thread, from its message loop, as with the plain socket.
// The engine's work (the handshake, the chain check, protecting and opening records) runs on the
// thread that waits for the request (RunWork; for a post, the post thread), never on the owning
// thread, which is the host's: a slow certificate check or a large record never holds up the
// host's window. The two threads meet in a channel: the owning thread puts received bytes and
// data to send into it, the working thread takes them, runs the engine and hands the results back
// with PostToOwner, so they arrive in order between the socket's other events.
//
// Closing cancels the channel: the working thread drops whatever it was doing for a closed
// connection and never touches the socket again.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "net/ClientSocket.h"
#include "net/TlsEngine.h"

class TTlsSocket : public TClientSocket, private TClientSocketHandler {
 public:
  TTlsSocket(std::unique_ptr<TClientSocket> inner, TTlsEngineFactory factory);
  ~TTlsSocket() override;

  bool DnsLookup(const std::string& host, std::string& message) override;
  std::string DnsResult() const override;
  void CancelDnsLookup() override;
  int Connect(const std::string& address, const std::string& port) override;
  bool IsConnected() const override;
  void Send(const char* data, size_t length) override;
  int Receive(char* buffer, size_t length) override;
  void Close() override;
  std::string ErrorText(int code) const override;
  void PostToOwner(std::function<void()> call) override;
  bool OnOwnerThread() const override;
  void ProcessMessages(bool onlyOwn, unsigned waitMs) override;

  bool StartTls(const std::string& serverName) override;
  void SetWorkSignal(std::function<void()> signal) override;
  bool HasWork() const override;
  void RunWork() override;

  // Received bytes the working thread has not dealt with yet beyond which the connection is
  // given up: a server that sends faster than records can be opened is no board.
  static constexpr size_t kMaxBacklog = 16u << 20;

 private:
  struct TChannel;
  struct TResults;

  enum class TMode { Plain, Handshaking, Open, Failed };

  // The plain socket's events.
  void SocketDnsLookupDone(int error) override;
  void SocketSessionConnected(int error) override;
  void SocketDataSent(int error) override;
  void SocketDataAvailable(int error) override;
  void SocketSessionClosed(int error) override;

  void Signal();
  void TakeResults(const std::shared_ptr<TChannel>& channel, TResults& results);
  void ReportClosed();
  void DropChannel();
  static void Work(TChannel& channel, TResults& results);

  std::unique_ptr<TClientSocket> inner_;
  TTlsEngineFactory factory_;
  std::function<void()> workSignal_;

  TMode mode_ = TMode::Plain;
  mutable std::mutex channelLock_;  // guards channel_ for the working thread's look at it
  std::shared_ptr<TChannel> channel_;
  std::string plainIn_;         // application data not yet read
  size_t plainPos_ = 0;
  size_t backlog_ = 0;          // bytes handed to the channel that no result has accounted for yet
  size_t plainQueued_ = 0;      // bytes of the user's data not yet handed to the plain socket as records
  bool userSendPending_ = false;  // the user waits for SocketDataSent
  bool innerClosed_ = false;    // the peer has closed; reported once the backlog is dealt with
  bool closing_ = false;        // our own Close is under way
  bool closeReported_ = true;   // the current connection's close has been reported (or none is open)
};
