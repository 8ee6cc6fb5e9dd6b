#include "pop/TcpServer_win32.h"

#include "common/ThisModule_win32.h"

LRESULT CALLBACK KSocketWindowProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp);

namespace {

const char kWindowClass[] = "QarnKSocketWindow";

WNDCLASSA KSocketWindowClass() {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = KSocketWindowProc;
  wc.hInstance = ThisModule();
  wc.lpszClassName = kWindowClass;
  return wc;
}

std::atomic<uint32_t> g_nextChildId{1};

}  // namespace

// A socket is inheritable when made. A BBS script is started with handle inheritance (for its
// output pipe), and a script that outlived a stop would otherwise keep the listening port (so the
// next start cannot listen) and hold a client's connection open after the server closed it.
void KeepFromChildProcesses(SOCKET s) {
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
}

LRESULT CALLBACK KSocketWindowProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<TKStreamSock*>(GetWindowLongPtrA(wnd, GWLP_USERDATA));
  if (!self) return DefWindowProcA(wnd, msg, wp, lp);
  try {
    return self->WndProc(msg, wp, lp);
  } catch (...) {
    return 0;  // nothing may unwind into the message loop
  }
}

// ---- TKStreamSock ----

// Winsock is started by each socket object (it counts its users itself) rather than at the
// library's load and unload, where the loader lock makes that unsafe.
TKStreamSock::TKStreamSock() : windowClass_(KSocketWindowClass()), ownerThread_(GetCurrentThreadId()) {
  WSADATA data;
  winsockStarted_ = WSAStartup(MAKEWORD(1, 1), &data) == 0;
  wnd_ = CreateWindowExA(0, kWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, ThisModule(), nullptr);
  if (wnd_) SetWindowLongPtrA(wnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

TKStreamSock::~TKStreamSock() {
  CloseBase();
  if (wnd_) {
    SetWindowLongPtrA(wnd_, GWLP_USERDATA, 0);
    DestroyWindow(wnd_);
  }
  if (winsockStarted_) WSACleanup();
}

SOCKET TKStreamSock::GetSocket() {
  if (socket_ == INVALID_SOCKET) {
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) {
      DoError(WSAGetLastError());
      return INVALID_SOCKET;
    }
    KeepFromChildProcesses(s);
    socket_ = s;
  }
  return socket_;
}

void TKStreamSock::SetSocket(SOCKET s) {
  if (s == socket_) return;
  Close();
  socket_ = s;
}

void TKStreamSock::CloseBase() {
  const SOCKET s = socket_.exchange(INVALID_SOCKET);
  if (s != INVALID_SOCKET && closesocket(s) != 0) DoError(WSAGetLastError());
}

void TKStreamSock::Close() { CloseBase(); }

void TKStreamSock::DoError(int code) {
  if (!OnError) return;
  TKWinSockError e = TKWinSockError::CreateFromCode(code);
  try {
    OnError(this, e);
  } catch (...) {
  }
}

LRESULT TKStreamSock::WndProc(UINT msg, WPARAM wp, LPARAM lp) { return DefWindowProcA(wnd_, msg, wp, lp); }

// ---- TKStreamTranciverSocket ----

TKStreamTranciverSocket::~TKStreamTranciverSocket() {
  try {
    TKStreamTranciverSocket::Close();
  } catch (...) {
  }
}

void TKStreamTranciverSocket::PostSelf(long event) {
  if (wnd_) PostMessageA(wnd_, WM_KSOCKET, static_cast<WPARAM>(socket_.load()), MAKELPARAM(event, 0));
}

void TKStreamTranciverSocket::SendBuf(const void* data, int length) {
  if (length <= 0 || !data) return;
  if (socket_ == INVALID_SOCKET) return;  // never creates a socket to send on
  given_ += static_cast<uint64_t>(length);
  if (!wnd_ || ownerThread_ != GetCurrentThreadId()) {
    // Other threads (the fetch thread's one reply) leave the sending to the socket's own thread.
    queue_.Push(static_cast<const char*>(data), static_cast<size_t>(length));
    PostSelf(FD_WRITE);
    return;
  }
  // On the socket's own thread a reply goes out at once, without a trip through the message
  // queue (under load most of a command's cost), and with nothing queued before it straight from
  // the caller's buffer: only what the network does not take now is copied into the queue.
  const char* p = static_cast<const char*>(data);
  size_t left = static_cast<size_t>(length);
  if (queue_.Empty()) {
    while (left > 0) {
      const int chunk = left > 0x100000 ? 0x100000 : static_cast<int>(left);
      const int sent = send(socket_, p, chunk, 0);
      if (sent == SOCKET_ERROR) {
        const int err = WSAGetLastError();
        if (err == WSAEWOULDBLOCK) break;
        // The connection is broken: as in DoWrite, nothing queued can go any more.
        queue_.Clear();
        DoError(err);
        left = 0;
        break;
      }
      p += sent;
      left -= static_cast<size_t>(sent);
      accepted_ += static_cast<uint64_t>(sent);
    }
  }
  if (left > 0) queue_.Push(p, left);
  DoWrite(0);  // sends what is queued, or tells that everything has gone
}

int TKStreamTranciverSocket::RecvBuf(void* buffer, int size) {
  if (size <= 0 || !buffer || socket_ == INVALID_SOCKET) return 0;
  const int got = recv(socket_, static_cast<char*>(buffer), size, 0);
  if (got == SOCKET_ERROR) {
    const int err = WSAGetLastError();
    if (err != WSAEWOULDBLOCK) DoError(err);
    return 0;
  }
  return got;
}

std::string TKStreamTranciverSocket::RecvText() {
  std::string out;
  char chunk[8192];
  for (;;) {
    if (MaxLineLength && mode_ == ktrmText && received_.size() + out.size() >= MaxLineLength) {
      readPaused_ = true;  // resumed when lines are taken
      break;
    }
    const int got = RecvBuf(chunk, sizeof chunk);
    if (got < 1) break;
    out.append(chunk, static_cast<size_t>(got));
    // A short read drained the socket; asking again would only hear "would block". Should more
    // arrive meanwhile, the receive has re-armed the read notification.
    if (got < static_cast<int>(sizeof chunk)) break;
  }
  return out;
}

std::string TKStreamTranciverSocket::ReadLine() {
  bool more = false;
  std::string line = KTcpTakeLine(received_, mode_, &more);
  if (more || (readPaused_ && !line.empty())) {
    readPaused_ = false;
    PostSelf(FD_READ);
  }
  return line;
}

void TKStreamTranciverSocket::ResumeReading() {
  readPaused_ = false;
  PostSelf(FD_READ);
}

void TKStreamTranciverSocket::SetRecvMode(TKTcpRecvMode mode) {
  if (mode == mode_) return;
  mode_ = mode;
  if (mode == ktrmBinary && !received_.empty()) PostSelf(FD_READ);
}

void TKStreamTranciverSocket::SetLinger(bool on) {
  if (socket_ == INVALID_SOCKET) return;
  linger l;
  l.l_onoff = on ? 1 : 0;
  l.l_linger = 0;
  setsockopt(socket_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
}

void TKStreamTranciverSocket::CloseAfterSend() {
  if (socket_ == INVALID_SOCKET) return;
  if (wnd_ && ownerThread_ != GetCurrentThreadId()) {
    // Posted after the data this thread queued (SendBuf posts too), so it is sent first.
    PostMessageA(wnd_, WM_KCLOSEAFTERSEND, static_cast<WPARAM>(socket_.load()), 0);
    return;
  }
  closeAfterSend_ = true;
  SetLinger(false);
  if (queue_.Empty()) {
    Close();
    return;
  }
  // DoWrite closes once the queue has gone; the timer gives up on a peer that stopped reading.
  drainMark_ = accepted_;
  drainProgressAt_ = GetTickCount();
  if (wnd_) SetTimer(wnd_, kDrainTimer, 250, nullptr);
}

void TKStreamTranciverSocket::CheckDrain() {
  if (socket_ == INVALID_SOCKET || !Draining()) {
    if (wnd_) KillTimer(wnd_, kDrainTimer);
    if (socket_ != INVALID_SOCKET && closeAfterSend_) Close();
    return;
  }
  const uint64_t accepted = accepted_;
  const DWORD now = GetTickCount();
  if (accepted != drainMark_) {
    drainMark_ = accepted;
    drainProgressAt_ = now;
  } else if (now - drainProgressAt_ >= CloseDrainLimitMs) {
    Abort();
    Close();
  }
}

void TKStreamTranciverSocket::Abort() {
  closeAfterSend_ = false;
  SetLinger(true);
  queue_.Clear();
}

void TKStreamTranciverSocket::Close() {
  if (wnd_) KillTimer(wnd_, kDrainTimer);
  if (socket_ == INVALID_SOCKET) return;
  CloseBase();
  queue_.Clear();
}

LRESULT TKStreamTranciverSocket::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_TIMER && wp == kDrainTimer) {
    CheckDrain();
    return 0;
  }
  if (msg == WM_KCLOSEAFTERSEND) {
    if (static_cast<SOCKET>(wp) == socket_ && socket_ != INVALID_SOCKET) CloseAfterSend();
    return 0;
  }
  if (msg != WM_KSOCKET) return TKStreamSock::WndProc(msg, wp, lp);
  if (static_cast<SOCKET>(wp) != socket_ || socket_ == INVALID_SOCKET) return 0;
  switch (WSAGETSELECTEVENT(lp)) {
    case FD_READ:
      DoRead(lp);
      break;
    case FD_WRITE:
      DoWrite(lp);
      break;
    case FD_CLOSE:
      DoClose(lp);
      break;
    default:
      break;
  }
  return 0;
}

void TKStreamTranciverSocket::DoWrite(LPARAM lp) {
  if (const int err = WSAGETSELECTERROR(lp)) {
    DoError(err);
    return;
  }
  int failure = 0;
  const int result = queue_.Drain([&](const char* p, size_t n) -> long {
    const int chunk = n > 0x100000 ? 0x100000 : static_cast<int>(n);
    const int sent = send(socket_, p, chunk, 0);
    if (sent == SOCKET_ERROR) {
      const int err = WSAGetLastError();
      if (err == WSAEWOULDBLOCK) return 0;
      failure = err;
      return -1;
    }
    accepted_ += static_cast<uint64_t>(sent);
    return sent;
  });
  if (result < 0) {
    // The connection is broken: what is queued can never go, so a pending close need not wait.
    queue_.Clear();
    DoError(failure);
  }
  WriteBlocked(result == 0);
  if (result == 0) return;
  if (closeAfterSend_) {
    Close();
  } else if (OnSendEmpty) {
    OnSendEmpty(this);
  }
}

void TKStreamTranciverSocket::DoRead(LPARAM lp) {
  if (const int err = WSAGETSELECTERROR(lp)) {
    DoError(err);
    return;
  }
  received_ += RecvText();
  if (received_.empty()) return;
  if (mode_ == ktrmBinary) {
    if (OnRcvReady) OnRcvReady(this);
  } else if (KTcpHasCompleteLine(received_)) {
    if (OnRcvReady) OnRcvReady(this);
  } else if (MaxLineLength && received_.size() >= MaxLineLength) {
    // A peer that never ends its line: stop buffering and drop the connection.
    Abort();
    Close();
  }
}

void TKStreamTranciverSocket::DoClose(LPARAM lp) {
  if (const int err = WSAGETSELECTERROR(lp)) {
    DoError(err);
    return;
  }
  if (OnDisconnect) OnDisconnect(this);
}

// ---- TKTcpChildSock ----

TKTcpChildSock::TKTcpChildSock(TKTcpServer* server, SOCKET s) : server_(server), id_(g_nextChildId++) {
  socket_ = s;
}

TKTcpChildSock::~TKTcpChildSock() {
  destroying_ = true;
  try {
    if (OnDestroy) OnDestroy(this);
  } catch (...) {
  }
}

void TKTcpChildSock::StartSelect() {
  selecting_ = true;
  Select(!queue_.Empty());  // a greeting that could not go out yet waits for write readiness
}

// Write readiness is asked for only while queued data waits for room: a connection that can
// always write would otherwise be told so after every send, and each of those notices costs a
// trip through the message queue.
void TKTcpChildSock::Select(bool write) {
  if (socket_ == INVALID_SOCKET || !selecting_) return;
  const long events = FD_READ | FD_CONNECT | FD_CLOSE | (write ? FD_WRITE : 0);
  if (WSAAsyncSelect(socket_, wnd_, WM_KSOCKET, events) != 0) DoError(WSAGetLastError());
  selectingWrite_ = write;
}

void TKTcpChildSock::WriteBlocked(bool blocked) {
  if (blocked != selectingWrite_) Select(blocked);
}

void TKTcpChildSock::Close() {
  TKStreamTranciverSocket::Close();
  if (!announcedClosed_ && !destroying_ && server_ && server_->Handle()) {
    announcedClosed_ = true;
    PostMessageA(server_->Handle(), WM_KCHILDCLOSED, 0, static_cast<LPARAM>(id_));
  }
}

void TKTcpChildSock::DoClose(LPARAM lp) {
  const bool halfClosed = WSAGETSELECTERROR(lp) == 0;
  TKStreamTranciverSocket::DoClose(lp);
  // A peer that only finished sending may still read what a close waits to send: the drain goes
  // on, bounded as ever. A reset ends it at once.
  if (halfClosed && Draining()) return;
  Close();
}

// ---- TKTcpServer ----

TKTcpServer::~TKTcpServer() {
  try {
    SetTickInterval(0);
    TKTcpServer::Close();
  } catch (...) {
  }
}

void TKTcpServer::SetActive(bool active) {
  if (active == active_) return;
  if (active)
    Open();
  else
    Close();
}

void TKTcpServer::Open() {
  if (active_) return;
  active_ = true;
  const SOCKET s = GetSocket();
  if (s == INVALID_SOCKET) return;
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(BindAddress);
  addr.sin_port = htons(Port);
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, SOMAXCONN) != 0 ||
      WSAAsyncSelect(s, wnd_, WM_KSOCKET, FD_ACCEPT) != 0) {
    DoError(WSAGetLastError());
  }
}

void TKTcpServer::Close() {
  if (!active_) return;
  // Each child's destruction tells its OnDestroy first.
  while (!children_.empty()) {
    std::unique_ptr<TKTcpChildSock> child = std::move(children_.back());
    children_.pop_back();
    child.reset();
  }
  active_ = false;
  CloseBase();
}

void TKTcpServer::Accept(LPARAM lp) {
  if (const int err = WSAGETSELECTERROR(lp)) {
    DoError(err);
    return;
  }
  const SOCKET s = accept(socket_, nullptr, nullptr);
  if (s == INVALID_SOCKET) {
    DoError(WSAGetLastError());
    return;
  }
  KeepFromChildProcesses(s);
  children_.push_back(std::make_unique<TKTcpChildSock>(this, s));
  TKTcpChildSock* child = children_.back().get();
  child->OnSendEmpty = [this, child](TKStreamSock*) {
    if (OnSendEmpty) OnSendEmpty(this, child);
  };
  child->OnRcvReady = [this, child](TKStreamSock*) {
    if (OnRcvReady) OnRcvReady(this, child);
  };
  child->OnDisconnect = [this, child](TKStreamSock*) {
    if (OnDisconnect) OnDisconnect(this, child);
  };
  child->OnDestroy = [this, child](TKStreamSock*) {
    if (OnChildDestroy) OnChildDestroy(this, child);
  };
  child->OnError = [this, child](TKStreamSock*, TKError& e) {
    if (OnChildError) OnChildError(this, child, e);
  };
  child->SetRecvMode(RecvMode);
  child->MaxLineLength = MaxLineLength;
  if (OnConnect) OnConnect(this, child);
  if (child->Socket() != INVALID_SOCKET) child->StartSelect();
}

void TKTcpServer::SetTickInterval(unsigned intervalMs) {
  if (!wnd_) return;
  if (intervalMs == 0)
    KillTimer(wnd_, kTickTimer);
  else
    SetTimer(wnd_, kTickTimer, intervalMs, nullptr);
}

LRESULT TKTcpServer::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_TIMER && wp == kTickTimer) {
    if (OnTick) OnTick();
    return 0;
  }
  if (msg == WM_KCHILDCLOSED) {
    const uint32_t id = static_cast<uint32_t>(lp);
    for (auto it = children_.begin(); it != children_.end(); ++it) {
      if ((*it)->Id() == id) {
        std::unique_ptr<TKTcpChildSock> child = std::move(*it);
        children_.erase(it);
        child.reset();
        break;
      }
    }
    return 0;
  }
  if (msg == WM_KSOCKET && WSAGETSELECTEVENT(lp) == FD_ACCEPT) {
    if (static_cast<SOCKET>(wp) == socket_ && socket_ != INVALID_SOCKET) Accept(lp);
    return 0;
  }
  return TKStreamSock::WndProc(msg, wp, lp);
}
