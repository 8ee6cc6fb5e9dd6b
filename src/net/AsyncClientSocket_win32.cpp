/*
 * Implements the client socket on Winsock's window-message notifications. The constructor creates
 * a message-only window that receives lookup replies, per-connection network events, posted calls
 * and the deferred send report. Handle turns each of these into a handler call through Dispatch.
 * Stale notifications are dropped by comparing identifiers: dnsSerial_ for immediate lookups, the
 * task handle for real ones, and the connection's message number plus socket for network events.
 * Outgoing bytes collect in sendQueue_, with sendPos_ marking how much has gone out.
 * FlushSendQueue drains the queue until the socket would block, and FD_WRITE resumes it.
 */
#include "net/AsyncClientSocket_win32.h"

#include <ws2tcpip.h>

#include <cstring>
#include <memory>

#include "common/MessagePump_win32.h"
#include "common/ThisModule_win32.h"
#include "net/SchannelTls_win32.h"
#include "net/TlsSocket.h"
#include "net/WinsockErrors.h"

namespace {

const char kWindowClass[] = "QarnWSocket";

constexpr UINT kMsgDnsDone = WM_USER + 0x101;       // Winsock's lookup reply (wParam: task)
constexpr UINT kMsgDnsImmediate = WM_USER + 0x102;  // a dotted address needs no lookup (wParam: serial)
constexpr UINT kMsgCall = WM_USER + 0x103;          // a call handed over by PostToOwner
constexpr UINT kMsgDataSent = WM_USER + 0x104;      // the queue went out inside Send (wParam: connection)
// Connection serials map onto 256 message numbers from here. A queued event for a closed
// connection can share a number with a later connection only after 256 further connects, and the
// socket check in Handle still tells them apart.
constexpr UINT kMsgSocketBase = WM_USER + 0x200;    // network events, one number per connection
constexpr UINT kSocketMsgCount = 256;

WNDCLASSA SocketWindowClass(WNDPROC proc) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = proc;
  wc.hInstance = ThisModule();
  wc.lpszClassName = kWindowClass;
  return wc;
}

// Accepts one to five decimal digits with a value from 1 to 65535. Text such as "0", "65536",
// "+80" or " 80" is refused, and Connect then returns WSAEINVAL.
bool ParsePort(const std::string& text, u_short& port) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  port = static_cast<u_short>(value);
  return true;
}

}  // namespace

// The window receives this object as its creation parameter, which WndProc stores. The destructor
// calls WSACleanup only when WSAStartup succeeded.
TWSocket::TWSocket() : windowClass_(SocketWindowClass(&TWSocket::WndProc)), ownerThread_(GetCurrentThreadId()) {
  WSADATA data;
  winsockStarted_ = WSAStartup(MAKEWORD(1, 1), &data) == 0;
  wnd_ = CreateWindowExA(0, kWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, ThisModule(), this);
}

TWSocket::~TWSocket() {
  // The handler is cleared first, so the cancel and close below report nothing. The window's user
  // data is zeroed before the window is destroyed, so later messages find no object.
  handler_ = nullptr;
  try {
    CancelDnsLookup();
    CloseSocketHandle();
  } catch (...) {
  }
  if (wnd_) {
    SetWindowLongPtrA(wnd_, GWLP_USERDATA, 0);
    DestroyWindow(wnd_);
  }
  if (winsockStarted_) WSACleanup();
}

LRESULT CALLBACK TWSocket::WndProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTA*>(lp);
    // WM_NCCREATE is the first message that carries the creation parameter; storing it here lets
    // every later message reach the object.
    SetWindowLongPtrA(wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    return DefWindowProcA(wnd, msg, wp, lp);
  }
  auto* self = reinterpret_cast<TWSocket*>(GetWindowLongPtrA(wnd, GWLP_USERDATA));
  if (!self) return DefWindowProcA(wnd, msg, wp, lp);
  try {
    return self->Handle(msg, wp, lp);
  } catch (...) {
    return 0;  // nothing unwinds into the message loop
  }
}

LRESULT TWSocket::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case kMsgCall: {
      std::function<void()> call;
      {
        std::lock_guard<std::mutex> lock(callsLock_);
        // Each PostToOwner queues one call and posts one message, so every message runs at most
        // one call, in queue order.
        if (calls_.empty()) return 0;
        // The call is taken out under the lock but run outside it, so it may queue further calls.
        call = std::move(calls_.front());
        calls_.pop_front();
      }
      // The call may free this object (a finished post is released so): touch nothing after it.
      call();
      return 0;
    }
    case kMsgDnsDone: {
      // A reply from a cancelled or replaced task no longer matches dnsTask_ and is dropped
      // without touching the buffer it wrote.
      if (!dnsTask_ || reinterpret_cast<HANDLE>(wp) != dnsTask_) return 0;
      dnsTask_ = nullptr;
      // The lookup has finished writing: its buffer is ours again.
      std::unique_ptr<char[]> buffer(hostEntry_);
      hostEntry_ = nullptr;
      const int error = WSAGETASYNCERROR(lp);
      if (!error) {
        const auto* entry = reinterpret_cast<const hostent*>(buffer.get());
        // Only an IPv4 entry with at least one address counts; any other successful reply is
        // reported as WSANO_DATA.
        if (entry->h_addrtype == AF_INET && entry->h_addr_list && entry->h_addr_list[0]) {
          in_addr address;
          std::memcpy(&address, entry->h_addr_list[0], sizeof address);
          dnsResult_ = inet_ntoa(address);
        } else {
          Dispatch([](TClientSocketHandler& h) { h.SocketDnsLookupDone(WSANO_DATA); });
          return 0;
        }
      }
      Dispatch([error](TClientSocketHandler& h) { h.SocketDnsLookupDone(error); });
      return 0;
    }
    case kMsgDnsImmediate:
      // Any cancel or new lookup raises dnsSerial_, so an immediate reply posted before it no
      // longer matches. The increment here makes the reply report once.
      if (static_cast<unsigned>(wp) != dnsSerial_) return 0;
      ++dnsSerial_;
      Dispatch([](TClientSocketHandler& h) { h.SocketDnsLookupDone(0); });
      return 0;
    case kMsgDataSent:
      // The report is dropped when the connection changed or closed after Send posted it.
      if (static_cast<unsigned>(wp) != connection_ || !connected_) return 0;
      Dispatch([](TClientSocketHandler& h) { h.SocketDataSent(0); });
      return 0;
    default:
      break;
  }
  if (msg >= kMsgSocketBase && msg < kMsgSocketBase + kSocketMsgCount) {
    // Both this connection's message number and its socket handle must match; other numbers in the
    // range belong to earlier connections.
    if (msg != socketMsg_ || sock_ == INVALID_SOCKET || static_cast<SOCKET>(wp) != sock_) return 0;
    OnSocketEvent(WSAGETSELECTEVENT(lp), WSAGETSELECTERROR(lp));
    return 0;
  }
  return DefWindowProcA(wnd_, msg, wp, lp);
}

void TWSocket::OnSocketEvent(int event, int error) {
  switch (event) {
    case FD_CONNECT:
      if (error) {
        CloseSocketHandle();
        Dispatch([error](TClientSocketHandler& h) { h.SocketSessionConnected(error); });
        return;
      }
      connected_ = true;
      Dispatch([](TClientSocketHandler& h) { h.SocketSessionConnected(0); });
      // Bytes queued before the connect completed go out now. connected_ is tested again because
      // the handler may have closed the connection.
      if (connected_ && sendPos_ < sendQueue_.size()) OnSocketEvent(FD_WRITE, 0);
      return;
    case FD_WRITE: {
      if (!connected_ || sendPos_ >= sendQueue_.size()) return;
      int sendError = 0;
      if (FlushSendQueue(sendError)) {
        Dispatch([](TClientSocketHandler& h) { h.SocketDataSent(0); });
      } else if (sendError) {
        Close();
      }
      return;
    }
    case FD_READ:
      Dispatch([error](TClientSocketHandler& h) { h.SocketDataAvailable(error); });
      return;
    case FD_CLOSE: {
      // Whatever arrived before the close is read first.
      u_long pending = 0;
      // FIONREAD gives the bytes still waiting. The handler is called while that count keeps
      // falling, and the loop stops once a call leaves it unchanged or larger, so a handler that
      // reads nothing cannot spin forever.
      while (sock_ != INVALID_SOCKET && ioctlsocket(sock_, FIONREAD, &pending) == 0 && pending > 0) {
        const u_long before = pending;
        Dispatch([](TClientSocketHandler& h) { h.SocketDataAvailable(0); });
        if (sock_ == INVALID_SOCKET || ioctlsocket(sock_, FIONREAD, &pending) != 0 || pending >= before) break;
      }
      Close();
      return;
    }
    default:
      return;
  }
}

bool TWSocket::DnsLookup(const std::string& host, std::string& message) {
  CancelDnsLookup();
  dnsResult_.clear();
  if (host.empty()) {
    message = "ホスト名が指定されていません";
    return false;
  }
  const unsigned long numeric = inet_addr(host.c_str());
  if (numeric != INADDR_NONE || host == "255.255.255.255") {
    in_addr address;
    address.s_addr = numeric;
    dnsResult_ = inet_ntoa(address);
    PostMessageA(wnd_, kMsgDnsImmediate, dnsSerial_, 0);
    return true;
  }
  // MAXGETHOSTSTRUCT is the buffer size WSAAsyncGetHostByName requires; the kMsgDnsDone case takes
  // the buffer back once the reply arrives.
  hostEntry_ = new char[MAXGETHOSTSTRUCT];
  dnsTask_ = WSAAsyncGetHostByName(wnd_, kMsgDnsDone, host.c_str(), hostEntry_, MAXGETHOSTSTRUCT);
  if (!dnsTask_) {
    const int error = WSAGetLastError();
    delete[] hostEntry_;  // no lookup was started: nothing writes into it
    hostEntry_ = nullptr;
    message = WinSockErrorMessage(error);
    return false;
  }
  return true;
}

void TWSocket::CancelDnsLookup() {
  // Raising the serial voids a pending immediate reply even when no Winsock task is running.
  ++dnsSerial_;
  if (dnsTask_) {
    WSACancelAsyncRequest(dnsTask_);
    dnsTask_ = nullptr;
    // A cancel need not stop a lookup already running (Wine's does nothing), and the lookup
    // would then write into this buffer: leave it allocated (one small block per cancelled
    // lookup) rather than let it write into freed memory.
    hostEntry_ = nullptr;
  }
}

int TWSocket::Connect(const std::string& address, const std::string& port) {
  CloseSocketHandle();
  connected_ = false;
  u_short portNumber = 0;
  // The previous connection is closed first, so a failed Connect leaves nothing open.
  if (!ParsePort(port, portNumber)) return WSAEINVAL;
  sockaddr_in remote = {};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(portNumber);
  remote.sin_addr.s_addr = inet_addr(address.c_str());
  if (remote.sin_addr.s_addr == INADDR_NONE && address != "255.255.255.255") return WSAEINVAL;

  sock_ = socket(AF_INET, SOCK_STREAM, 0);
  if (sock_ == INVALID_SOCKET) return WSAGetLastError();
  // Not inherited by a BBS script started meanwhile: the post's connection is ours alone.
  SetHandleInformation(reinterpret_cast<HANDLE>(sock_), HANDLE_FLAG_INHERIT, 0);
  ++connection_;
  // Example: connection_ 257 gives kMsgSocketBase + 1, the same number as connection 1.
  socketMsg_ = kMsgSocketBase + connection_ % kSocketMsgCount;
  sendQueue_.clear();
  sendPos_ = 0;
  int error = 0;
  if (WSAAsyncSelect(sock_, wnd_, socketMsg_, FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE) == SOCKET_ERROR) {
    error = WSAGetLastError();
  } else {
    // The request header and its body go out as separate sends: do not hold the second one back
    // until the first is acknowledged.
    BOOL noDelay = TRUE;
    setsockopt(sock_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    // A LocalAddr that does not parse falls back to binding any address.
    local.sin_addr.s_addr = LocalAddr.empty() ? INADDR_ANY : inet_addr(LocalAddr.c_str());
    if (local.sin_addr.s_addr == INADDR_NONE) local.sin_addr.s_addr = INADDR_ANY;
    if (bind(sock_, reinterpret_cast<sockaddr*>(&local), sizeof local) == SOCKET_ERROR) {
      error = WSAGetLastError();
    } else if (connect(sock_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == SOCKET_ERROR) {
      error = WSAGetLastError();
      // A non-blocking connect normally fails with WSAEWOULDBLOCK; that means the attempt is under
      // way and FD_CONNECT will follow.
      if (error == WSAEWOULDBLOCK) error = 0;
    }
  }
  if (error) CloseSocketHandle();
  return error;
}

void TWSocket::Send(const char* data, size_t length) {
  if (sock_ == INVALID_SOCKET || !data || length == 0) return;
  // A queue that has fully gone out is emptied before appending, so the queue holds only unsent
  // bytes.
  if (sendPos_ >= sendQueue_.size()) {
    sendQueue_.clear();
    sendPos_ = 0;
  }
  sendQueue_.append(data, length);
  // Before FD_CONNECT arrives, the bytes wait in the queue.
  if (!connected_) return;
  int error = 0;
  if (FlushSendQueue(error)) {
    // Reported from the message loop, so that the handler may send again without nesting.
    PostMessageA(wnd_, kMsgDataSent, connection_, 0);
  } else if (error) {
    Close();
  }
}

bool TWSocket::FlushSendQueue(int& error) {
  error = 0;
  while (sendPos_ < sendQueue_.size()) {
    const size_t left = sendQueue_.size() - sendPos_;
    // Each send call takes at most 64 KiB; a partial send advances sendPos_, and the loop tries
    // the rest.
    const int chunk = left > 0x10000 ? 0x10000 : static_cast<int>(left);
    const int sent = send(sock_, sendQueue_.data() + sendPos_, chunk, 0);
    if (sent == SOCKET_ERROR) {
      const int e = WSAGetLastError();
      // WSAEWOULDBLOCK leaves error at 0 while returning false, so the rest waits for FD_WRITE
      // rather than closing.
      if (e != WSAEWOULDBLOCK) error = e;
      return false;
    }
    sendPos_ += static_cast<size_t>(sent);
  }
  sendQueue_.clear();
  sendPos_ = 0;
  return true;
}

int TWSocket::Receive(char* buffer, size_t length) {
  if (sock_ == INVALID_SOCKET || !buffer || length == 0) return 0;
  // The length is clamped to what recv's int can carry. A closed peer yields 0, the same as
  // nothing waiting.
  const int n = recv(sock_, buffer, length > 0x7fffffff ? 0x7fffffff : static_cast<int>(length), 0);
  if (n >= 0) return n;
  return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

void TWSocket::CloseSocketHandle() {
  if (sock_ != INVALID_SOCKET) {
    // Selecting no events stops further notifications before the handle is closed.
    WSAAsyncSelect(sock_, wnd_, 0, 0);
    closesocket(sock_);
    sock_ = INVALID_SOCKET;
  }
  sendQueue_.clear();
  sendPos_ = 0;
}

void TWSocket::Close() {
  // connected_ is cleared before the handler runs, so a Close from inside the handler reports
  // nothing a second time.
  const bool report = connected_;
  connected_ = false;
  CloseSocketHandle();
  if (report) Dispatch([](TClientSocketHandler& h) { h.SocketSessionClosed(0); });
}

std::string TWSocket::ErrorText(int code) const { return WinSockErrorMessage(code); }

void TWSocket::PostToOwner(std::function<void()> call) {
  {
    std::lock_guard<std::mutex> lock(callsLock_);
    calls_.push_back(std::move(call));
  }
  PostMessageA(wnd_, kMsgCall, 0, 0);
}

bool TWSocket::OnOwnerThread() const { return GetCurrentThreadId() == ownerThread_; }

// With onlyOwn set, only this socket's window is pumped.
void TWSocket::ProcessMessages(bool onlyOwn, unsigned waitMs) { PumpMessages(waitMs, onlyOwn ? wnd_ : nullptr); }

void PumpThreadMessages(unsigned waitMs) { PumpMessages(waitMs); }

void InstallWinSockets() {
  // Every post's socket can take up TLS (SChannel) when its address is https.
  ClientSocketFactory = [] {
    return std::unique_ptr<TClientSocket>(new TTlsSocket(std::make_unique<TWSocket>(), SchannelEngineFactory()));
  };
  ThreadMessagePump = &PumpThreadMessages;
}
