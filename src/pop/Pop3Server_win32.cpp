#include "pop/Pop3Server_win32.h"

class TPop::Connection : public TPopConnection {
 public:
  explicit Connection(TKTcpChildSock* child) : child_(child) {}
  void SendText(const std::string& text) override { child_->SendText(text); }
  void CloseAfterSend() override { child_->CloseAfterSend(); }
  void Close() override { child_->Close(); }
  uint64_t BytesGiven() override { return child_->BytesGiven(); }
  uint64_t BytesAccepted() override { return child_->BytesAccepted(); }
  size_t SendRoom() override {
    const size_t queued = child_->QueuedBytes();
    return queued >= kReplyPiece ? 0 : kReplyPiece - queued;
  }
  void AskForRoom() override { child_->AskSendEmpty(); }
  bool held = false;  // a command waits until the replies queued before it have gone out
  std::string PeerAddress() override {
    sockaddr_in peer = {};
    int length = sizeof peer;
    if (child_->Socket() == INVALID_SOCKET ||
        getpeername(child_->Socket(), reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET)
      return {};
    const char* text = inet_ntoa(peer.sin_addr);
    return text ? text : "";
  }
  bool Gone() override {
    if (child_->Socket() == INVALID_SOCKET) return true;
    char probe;
    const int got = recv(child_->Socket(), &probe, 1, MSG_PEEK);
    if (got == 0) return true;  // the peer has closed
    return got == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK;
  }

 private:
  TKTcpChildSock* child_;
};

std::string ListenFailureText(uint16_t port, int32_t code, const std::string& cause) {
  std::string text = "Winsockエラー: POP3 サーバーのポート " + std::to_string(port) + " を開けません (" + cause + ")。";
  if (code == WSAEADDRINUSE || code == WSAEACCES)
    text += "ほかのプログラムがこのポートを使っています。プラグインの設定でポート番号を変え、掲示板用メールボックスのアカウントのポートも合わせて、メールソフトを起動し直してください。";
  return text;
}

TPop::TPop(uint16_t port, TPopEnvironment env) : showStatus_(env.ShowStatus) {
  // The session's silence is looked at a few times within its limit, and a waiting PASS every
  // second at least.
  unsigned tick = env.IdleLimitMs == 0 ? 1000 : env.IdleLimitMs / 4;
  if (tick > 1000) tick = 1000;
  if (tick < 50) tick = 50;
  service_ = std::make_unique<TPopService>(std::move(env));
  server_ = std::make_unique<TKTcpServer>();
  server_->Port = port;
  // Nothing but this machine needs the port: other machines cannot reach it at all, and the
  // system asks no firewall question when the mail client starts.
  server_->BindAddress = INADDR_LOOPBACK;
  server_->RecvMode = ktrmText;
  server_->MaxLineLength = kMaxLineLength;
  server_->OnConnect = [this](TKTcpServer*, TKTcpChildSock* child) {
    auto& c = connections_[child];
    c = std::make_unique<Connection>(child);
    service_->Connected(c.get());
  };
  server_->OnRcvReady = [this](TKTcpServer*, TKTcpChildSock* child) {
    const auto it = connections_.find(child);
    if (it == connections_.end() || it->second.get() != service_->ActiveSession()) return;
    // A reply still going out in pieces comes first; the line waits in the receive buffer.
    if (child->QueuedBytes() > kMaxQueuedReplies || service_->Replying()) {
      it->second->held = true;  // taken up again once the queue has drained
      return;
    }
    const std::string line = child->ReadLine();
    if (!line.empty()) service_->LineReceived(it->second.get(), line);
  };
  server_->OnSendEmpty = [this](TKTcpServer*, TKTcpChildSock* child) {
    const auto it = connections_.find(child);
    if (it == connections_.end()) return;
    service_->Writable(it->second.get());  // the next piece of a long reply
    if (!it->second->held || service_->Replying()) return;
    it->second->held = false;
    child->ResumeReading();
  };
  server_->OnChildDestroy = [this](TKTcpServer*, TKTcpChildSock* child) {
    const auto it = connections_.find(child);
    if (it == connections_.end()) return;
    service_->Destroyed(it->second.get());
    connections_.erase(it);
  };
  server_->OnError = [this, port](TKStreamSock*, TKError& e) {
    try {
      if (showStatus_) showStatus_(ListenFailureText(port, e.ErrorCode, e.ErrorMessage));
    } catch (...) {
    }
  };
  server_->OnTick = [this] { service_->CheckIdle(); };
  server_->Open();
  server_->SetTickInterval(tick);
}

TPop::~TPop() {
  try {
    server_->Close();
  } catch (...) {
  }
  server_.reset();
  service_.reset();
}
