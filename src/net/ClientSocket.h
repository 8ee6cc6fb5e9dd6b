// TClientSocket: the asynchronous client socket under the HTTP client, seen from its user. One
// connection at a time; every event is reported on the thread that owns the socket (the thread
// that created it), never inside the call that caused it, except the close (below).
//
// The Windows implementation (TWSocket) runs on a hidden window and Winsock's window-message
// notification; tests drive a scripted fake through the same interface.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "net/TlsEngine.h"

// What the socket reports to its user. Error codes are Winsock numbers; 0 means success.
class TClientSocketHandler {
 public:
  virtual ~TClientSocketHandler() = default;
  virtual void SocketDnsLookupDone(int error) = 0;     // DnsResult() holds the address on success
  virtual void SocketSessionConnected(int error) = 0;
  virtual void SocketDataSent(int error) = 0;          // everything queued by Send has gone out
  virtual void SocketDataAvailable(int error) = 0;     // call Receive until it returns 0 or less
  virtual void SocketSessionClosed(int error) = 0;     // once per connection
  // The TLS that StartTls asked for is up and the server's certificate checked (no failure), or
  // it could not be had (`failure` says why; the connection is of no use then).
  virtual void SocketTlsDone(const TTlsFailure& failure) {}
};

class TClientSocket {
 public:
  virtual ~TClientSocket() = default;

  void SetHandler(TClientSocketHandler* handler) { handler_ = handler; }

  // Address to bind to before connecting ("0.0.0.0": any).
  std::string LocalAddr = "0.0.0.0";

  // Starts resolving `host` (a name or a dotted address). False when the lookup cannot even start;
  // `message` then says why. On true, OnDnsLookupDone follows.
  virtual bool DnsLookup(const std::string& host, std::string& message) = 0;
  virtual std::string DnsResult() const = 0;
  // Cancels a lookup that has not reported yet; it then never reports.
  virtual void CancelDnsLookup() = 0;

  // Binds to LocalAddr and starts connecting to a dotted address and a port. 0 when the attempt
  // is under way (OnSessionConnected follows), else the Winsock error; nothing is left open then.
  virtual int Connect(const std::string& address, const std::string& port) = 0;
  virtual bool IsConnected() const = 0;

  // Queues bytes; they go out as the connection takes them, then OnDataSent fires.
  virtual void Send(const char* data, size_t length) = 0;
  // Bytes that have arrived, up to `length`: the count read, 0 when the peer has closed or nothing
  // waits, -1 on an error.
  virtual int Receive(char* buffer, size_t length) = 0;

  // Closes the connection. When one was open, OnSessionClosed is reported at once, inside this
  // call, and exactly once for that connection.
  virtual void Close() = 0;

  // A text for a Winsock error code.
  virtual std::string ErrorText(int code) const = 0;

  // Starts TLS for `serverName` on the open connection (the name goes out as SNI and is the one the
  // server's certificate must carry); SocketTlsDone follows. Until it has reported success, nothing
  // given to Send goes out. From then on Send and Receive carry application data. False when this
  // socket has no TLS; nothing changes then.
  virtual bool StartTls(const std::string& serverName) { return false; }

  // Work that must not hold up the owning thread (the TLS handshake, the certificate check, record
  // protection) is left to the thread that waits for the connection's user: it runs RunWork while
  // HasWork is true, and `signal` (called from the owning thread) tells it that work has arrived.
  // Without a signal the work runs on the owning thread.
  virtual void SetWorkSignal(std::function<void()> signal) {}
  virtual bool HasWork() const { return false; }
  virtual void RunWork() {}

  // Runs `call` later on the owning thread (after the messages already waiting). Any thread.
  virtual void PostToOwner(std::function<void()> call) = 0;
  virtual bool OnOwnerThread() const = 0;
  // On the owning thread: handles the socket's waiting events (onlyOwn) or all of the thread's
  // messages; waits up to `waitMs` for one to arrive when none is waiting.
  virtual void ProcessMessages(bool onlyOwn, unsigned waitMs) = 0;

 protected:
  // Calls the handler. An exception from it closes the connection (so a request whose data cannot
  // be read ends with what had arrived); nothing unwinds into the caller.
  template <typename F>
  void Dispatch(F&& call) noexcept {
    if (!handler_) return;
    try {
      call(*handler_);
    } catch (...) {
      try {
        Close();
      } catch (...) {
      }
    }
  }

  TClientSocketHandler* handler_ = nullptr;
};

// Makes the sockets the posting path uses; installed by the Windows build.
using TClientSocketFactory = std::function<std::unique_ptr<TClientSocket>()>;
extern TClientSocketFactory ClientSocketFactory;

// Handles the calling thread's messages, waiting up to `waitMs` for one when none is waiting;
// installed by the Windows build with the socket factory.
using TMessagePump = void (*)(unsigned waitMs);
extern TMessagePump ThreadMessagePump;
