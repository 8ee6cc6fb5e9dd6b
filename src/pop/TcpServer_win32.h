// TKTcpServer and its connections: a small message-driven TCP server on Winsock. Each socket object
// owns a hidden message-only window that receives its socket notifications (WSAAsyncSelect), so
// everything runs on the thread that created the objects, between the host's messages, with no
// thread per connection. A connection is never freed inside its own event handler: it posts
// WM_KCHILDCLOSED to its server, which frees it when that message arrives. Errors go to OnError
// handlers with a text from the Winsock error table; nothing here throws.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/WindowClass_win32.h"
#include "pop/TcpFraming.h"

constexpr UINT WM_KSOCKET = WM_USER + 0x101;
constexpr UINT WM_KCHILDCLOSED = WM_USER + 0x102;
constexpr UINT WM_KCLOSEAFTERSEND = WM_USER + 0x103;  // CloseAfterSend asked from another thread

// Keeps a socket out of the processes this one starts (BBS scripts inherit handles).
void KeepFromChildProcesses(SOCKET s);

class TKStreamSock;
class TKTcpChildSock;
class TKTcpServer;

using TKErrorEvent = std::function<void(TKStreamSock* sender, TKError& e)>;
using TNotifyEvent = std::function<void(TKStreamSock* sender)>;
using TKServerNotifyEvent = std::function<void(TKTcpServer* sender, TKTcpChildSock* target)>;
using TKChildErrorEvent = std::function<void(TKTcpServer* sender, TKTcpChildSock* target, TKError& e)>;

class TKStreamSock {
 public:
  TKStreamSock();
  virtual ~TKStreamSock();
  TKStreamSock(const TKStreamSock&) = delete;
  TKStreamSock& operator=(const TKStreamSock&) = delete;

  // The socket, created on first use (IPv4 stream); INVALID_SOCKET when that fails.
  SOCKET GetSocket();
  void SetSocket(SOCKET s);
  SOCKET Socket() const { return socket_; }  // without creating one
  virtual void Close();
  HWND Handle() const { return wnd_; }

  TKErrorEvent OnError;

 protected:
  friend LRESULT CALLBACK KSocketWindowProc(HWND, UINT, WPARAM, LPARAM);
  virtual LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp);
  void DoError(int code);
  // The base's part of destruction, for subclasses that must close first.
  void CloseBase();

  TWindowClassUse windowClass_;  // declared first: the class outlives the window
  const DWORD ownerThread_;      // the thread whose messages drive this object
  std::atomic<SOCKET> socket_{INVALID_SOCKET};
  HWND wnd_ = nullptr;
  bool winsockStarted_ = false;
};

class TKStreamTranciverSocket : public TKStreamSock {
 public:
  TKStreamTranciverSocket() = default;
  ~TKStreamTranciverSocket() override;

  // Queues a copy and lets the socket's own thread send it. Safe from any thread while the object
  // lives. Data for a closed connection is dropped.
  void SendBuf(const void* data, int length);
  void SendText(const std::string& s) { SendBuf(s.data(), static_cast<int>(s.size())); }
  int RecvBuf(void* buffer, int size);
  std::string RecvText();
  // One line (text mode) or everything (binary mode) from the receive buffer.
  std::string ReadLine();

  // Bytes queued and not yet taken by the network.
  size_t QueuedBytes() const { return queue_.Pending(); }
  // Counted from the connection's start: the bytes given to SendBuf, and how many of them the
  // network has taken. A reply whose last byte lies at or below BytesAccepted() has wholly left
  // this process.
  uint64_t BytesGiven() const { return given_; }
  uint64_t BytesAccepted() const { return accepted_; }
  // Looks at the receive buffer again, as on a read notification: for a user of the lines who
  // stopped taking them for a while.
  void ResumeReading();
  // Has OnSendEmpty told, from a socket event and never from inside this call, once everything
  // queued has gone (soon when nothing is queued): for a user who sends a long reply piece by piece.
  void AskSendEmpty() { PostSelf(FD_WRITE); }

  TKTcpRecvMode RecvMode() const { return mode_; }
  void SetRecvMode(TKTcpRecvMode mode);
  // In text mode, a receive buffer that reaches this many bytes without a complete line closes
  // the connection (0: no bound). Reading also pauses at this size until lines are taken.
  size_t MaxLineLength = 0;

  // Closes once everything queued has gone. The queue drains from socket events, never in a loop
  // of its own: a peer that takes nothing for CloseDrainLimitMs is given up on (the connection is
  // reset and what is left is dropped). Safe from any thread while the object lives: another
  // thread leaves the close to the socket's own, after what it queued before.
  virtual void CloseAfterSend();
  virtual void Abort();
  // Closes at once; whatever is still queued is dropped.
  void Close() override;
  unsigned CloseDrainLimitMs = 10000;

  TNotifyEvent OnSendEmpty;
  TNotifyEvent OnRcvReady;
  TNotifyEvent OnDisconnect;

 protected:
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;
  virtual void DoWrite(LPARAM lp);
  virtual void DoRead(LPARAM lp);
  virtual void DoClose(LPARAM lp);
  void PostSelf(long event);
  void SetLinger(bool on);
  // Told after each attempt to drain the queue whether it stopped because the socket would block.
  virtual void WriteBlocked(bool) {}
  // Whether a close waits for the queue to drain.
  bool Draining() const { return closeAfterSend_ && !queue_.Empty(); }

  TKSendQueue queue_;
  std::atomic<uint64_t> given_{0};
  std::atomic<uint64_t> accepted_{0};
  std::string received_;
  std::atomic<bool> closeAfterSend_{false};
  TKTcpRecvMode mode_ = ktrmBinary;
  bool readPaused_ = false;

 private:
  static constexpr UINT_PTR kDrainTimer = 2;
  void CheckDrain();
  uint64_t drainMark_ = 0;     // BytesAccepted() when the drain last made progress
  DWORD drainProgressAt_ = 0;  // and when that was
};

class TKTcpChildSock : public TKStreamTranciverSocket {
 public:
  TKTcpChildSock(TKTcpServer* server, SOCKET s);
  ~TKTcpChildSock() override;

  void StartSelect();
  void Close() override;
  uint32_t Id() const { return id_; }

  TNotifyEvent OnDestroy;

 protected:
  void DoClose(LPARAM lp) override;
  void WriteBlocked(bool blocked) override;

 private:
  void Select(bool write);
  TKTcpServer* server_;
  bool selecting_ = false;
  bool selectingWrite_ = false;
  uint32_t id_;
  bool announcedClosed_ = false;
  bool destroying_ = false;
};

class TKTcpServer : public TKStreamSock {
 public:
  TKTcpServer() = default;
  ~TKTcpServer() override;

  bool Active() const { return active_; }
  void SetActive(bool active);
  void Open();
  void Close() override;
  int ChildCount() const { return static_cast<int>(children_.size()); }
  TKTcpChildSock* Children(int index) const { return children_[static_cast<size_t>(index)].get(); }

  uint16_t Port = 0;
  // The address to listen on, in host byte order: every interface unless set (INADDR_LOOPBACK
  // keeps other machines from reaching the port at all).
  uint32_t BindAddress = INADDR_ANY;
  TKTcpRecvMode RecvMode = ktrmBinary;  // given to each new connection
  size_t MaxLineLength = 0;             // given to each new connection
  TKServerNotifyEvent OnConnect;
  TKServerNotifyEvent OnRcvReady;
  TKServerNotifyEvent OnSendEmpty;
  TKServerNotifyEvent OnDisconnect;
  TKServerNotifyEvent OnChildDestroy;
  TKChildErrorEvent OnChildError;
  // Fired every `intervalMs` on the server's thread once SetTickInterval has been called with a
  // non-zero interval (0 stops it).
  std::function<void()> OnTick;
  void SetTickInterval(unsigned intervalMs);

 protected:
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  static constexpr UINT_PTR kTickTimer = 1;
  void Accept(LPARAM lp);
  bool active_ = false;
  std::vector<std::unique_ptr<TKTcpChildSock>> children_;
};
