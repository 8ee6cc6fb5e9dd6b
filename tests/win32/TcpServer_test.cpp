// The message-driven server sockets under Wine: a real Winsock client in the same process talks to
// a TKTcpServer while the test pumps the thread's messages.
#include "pop/TcpServer_win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "WinsockSupport.h"

namespace {

using winsocktest::FreePort;
using winsocktest::WinsockUser;

template <typename Pred>
bool PumpUntil(Pred done, int ms = 5000) {
  const DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > static_cast<DWORD>(ms)) return false;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
  return true;
}

// A blocking client socket.
class Client {
 public:
  explicit Client(uint16_t port) {
    s_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    connected = connect(s_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    DWORD timeout = 100;
    setsockopt(s_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  }
  ~Client() { closesocket(s_); }
  void Send(const std::string& s) { send(s_, s.data(), static_cast<int>(s.size()), 0); }
  // Reads what is there while pumping the server's messages; false once the server has closed.
  bool Poll(std::string& into) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    char buf[65536];
    const int got = recv(s_, buf, sizeof buf, 0);
    if (got > 0) into.append(buf, static_cast<size_t>(got));
    if (got == 0) return false;
    if (got < 0 && WSAGetLastError() != WSAETIMEDOUT) return false;
    return true;
  }
  bool connected = false;

 private:
  SOCKET s_;
};

class KTcpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = FreePort();
    server = std::make_unique<TKTcpServer>();
    server->Port = port;
    server->RecvMode = ktrmText;
    server->OnConnect = [this](TKTcpServer*, TKTcpChildSock* c) { connected.push_back(c); };
    server->OnRcvReady = [this](TKTcpServer*, TKTcpChildSock* c) { lines.push_back(c->ReadLine()); };
    server->OnChildDestroy = [this](TKTcpServer*, TKTcpChildSock*) { ++destroyed; };
    server->OnError = [this](TKStreamSock*, TKError& e) { errors.push_back(e.ErrorCode); };
    server->Open();
  }
  WinsockUser ws;
  uint16_t port = 0;
  std::unique_ptr<TKTcpServer> server;
  std::vector<TKTcpChildSock*> connected;
  std::vector<std::string> lines;
  std::vector<int> errors;
  int destroyed = 0;
};

TEST_F(KTcpServerTest, LinesAreDeliveredOneEventPerLine) {
  Client c(port);
  ASSERT_TRUE(c.connected);
  ASSERT_TRUE(PumpUntil([&] { return connected.size() == 1; }));
  c.Send("USER a\r\nPASS b\r\n");
  ASSERT_TRUE(PumpUntil([&] { return lines.size() == 2; }));
  EXPECT_EQ(lines, (std::vector<std::string>{"USER a\r\n", "PASS b\r\n"}));
  c.Send("abc\r");
  PumpUntil([] { return false; }, 200);
  EXPECT_EQ(lines.size(), 2u) << "a CR as the last byte waits for its LF";
  c.Send("\n");
  ASSERT_TRUE(PumpUntil([&] { return lines.size() == 3; }));
  EXPECT_EQ(lines[2], "abc\r\n");
}

TEST_F(KTcpServerTest, BusyPortReportsAddressInUseAndStaysActive) {
  TKTcpServer second;
  second.Port = port;
  std::vector<std::pair<int, std::string>> got;
  second.OnError = [&](TKStreamSock*, TKError& e) { got.emplace_back(e.ErrorCode, e.ErrorMessage); };
  second.Open();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, 10048);
  EXPECT_EQ(got[0].second, "WSAEADDRINUSE アドレスがすでに使用中です");
  EXPECT_TRUE(second.Active());
}

TEST_F(KTcpServerTest, ChildClosedInOnConnectIsFreedLater) {
  server->OnConnect = [this](TKTcpServer*, TKTcpChildSock* c) {
    connected.push_back(c);
    c->Close();
    EXPECT_EQ(destroyed, 0) << "never freed inside its own event";
  };
  Client c(port);
  ASSERT_TRUE(PumpUntil([&] { return destroyed == 1; }));
  EXPECT_EQ(server->ChildCount(), 0);
  std::string got;
  EXPECT_TRUE(PumpUntil([&] { return !c.Poll(got); }));
  EXPECT_EQ(got, "");
}

TEST_F(KTcpServerTest, CloseAfterSendDeliversEverythingFirst) {
  Client c(port);
  ASSERT_TRUE(PumpUntil([&] { return connected.size() == 1; }));
  std::string big;
  for (int i = 0; i < 200000; ++i) big += static_cast<char>('a' + i % 26);
  connected[0]->SendText(big);
  connected[0]->SendText("END\r\n");
  connected[0]->CloseAfterSend();
  std::string got;
  const DWORD start = GetTickCount();
  while (c.Poll(got) && GetTickCount() - start < 10000) {
  }
  EXPECT_EQ(got.size(), big.size() + 5);
  EXPECT_EQ(got.substr(got.size() - 5), "END\r\n");
  ASSERT_TRUE(PumpUntil([&] { return destroyed == 1; }));
}

TEST_F(KTcpServerTest, SendFromAnotherThreadGoesOutOnTheSocketsThread) {
  Client c(port);
  ASSERT_TRUE(PumpUntil([&] { return connected.size() == 1; }));
  TKTcpChildSock* child = connected[0];
  std::thread([child] { child->SendText("+OK\r\n"); }).join();
  std::string got;
  ASSERT_TRUE(PumpUntil([&] {
    c.Poll(got);
    return got == "+OK\r\n";
  }));
}

TEST_F(KTcpServerTest, LineThatNeverEndsIsBoundedAndClosed) {
  server->MaxLineLength = 1000;
  Client c(port);
  ASSERT_TRUE(PumpUntil([&] { return connected.size() == 1; }));
  c.Send(std::string(3000, 'x'));
  ASSERT_TRUE(PumpUntil([&] { return destroyed == 1; }));
  EXPECT_TRUE(lines.empty());
}

// A host that is ending stops the server after posting its quit: a connection whose reply is
// still going out is closed at once, its queue dropped, and the quit stays for the host's loop.
TEST_F(KTcpServerTest, StopWhileAReplyDrainsClosesAtOnceAndLeavesTheHostsQuitInTheQueue) {
  Client c(port);
  ASSERT_TRUE(PumpUntil([&] { return connected.size() == 1; }));
  const std::string big(32 << 20, 'x');  // more than the network takes before the client reads
  connected[0]->SendText(big);
  ASSERT_GT(connected[0]->QueuedBytes(), 0u);
  connected[0]->CloseAfterSend();
  PostQuitMessage(9);
  const DWORD start = GetTickCount();
  server->Close();
  EXPECT_LT(GetTickCount() - start, 1000u) << "the close waited for a peer that does not read";
  EXPECT_EQ(destroyed, 1);
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 9u);
  std::string got;
  while (c.Poll(got)) {
  }
  EXPECT_LT(got.size(), big.size());
}

// A close that waits for its queue returns at once and drains from socket events: what the peer
// reads late still arrives whole, and the bytes the network took are counted.
TEST_F(KTcpServerTest, CloseAfterSendDrainsWithoutHoldingTheThread) {
  Client c(port);
  ASSERT_TRUE(PumpUntil([&] { return connected.size() == 1; }));
  TKTcpChildSock* child = connected[0];
  const std::string big(16 << 20, 'y');
  child->SendText(big);
  child->SendText("END\r\n");
  EXPECT_EQ(child->BytesGiven(), big.size() + 5);
  EXPECT_LT(child->BytesAccepted(), child->BytesGiven());
  const DWORD start = GetTickCount();
  child->CloseAfterSend();
  EXPECT_LT(GetTickCount() - start, 500u);
  EXPECT_EQ(destroyed, 0);
  std::string got;
  while (c.Poll(got)) {
  }
  EXPECT_EQ(got.size(), big.size() + 5);
  ASSERT_TRUE(PumpUntil([&] { return destroyed == 1; }));
}

// A peer that stops reading is given up on once the drain has made no progress for the limit.
TEST_F(KTcpServerTest, CloseAfterSendGivesUpOnAPeerThatTakesNothing) {
  Client c(port);
  ASSERT_TRUE(PumpUntil([&] { return connected.size() == 1; }));
  TKTcpChildSock* child = connected[0];
  child->CloseDrainLimitMs = 500;
  child->SendText(std::string(32 << 20, 'z'));
  child->CloseAfterSend();
  const DWORD start = GetTickCount();
  EXPECT_TRUE(PumpUntil([&] { return destroyed == 1; }, 5000));
  EXPECT_GE(GetTickCount() - start, 400u) << "given up on before the limit";
}

bool Inheritable(SOCKET s) {
  DWORD flags = 0;
  return GetHandleInformation(reinterpret_cast<HANDLE>(s), &flags) && (flags & HANDLE_FLAG_INHERIT);
}

TEST_F(KTcpServerTest, NeitherTheListenerNorAConnectionIsInheritedByAChildProcess) {
  // A script started while the server runs must not keep its port or its connections open.
  ASSERT_NE(server->Socket(), INVALID_SOCKET);
  EXPECT_FALSE(Inheritable(server->Socket()));
  Client c(port);
  ASSERT_TRUE(PumpUntil([&] { return connected.size() == 1; }));
  ASSERT_NE(connected[0]->Socket(), INVALID_SOCKET);
  EXPECT_FALSE(Inheritable(connected[0]->Socket()));
  // The check itself: a socket as Winsock makes it is inheritable.
  SOCKET plain = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_TRUE(Inheritable(plain));
  closesocket(plain);
}

TEST_F(KTcpServerTest, StopFreesChildrenAndReleasesThePort) {
  Client c(port);
  ASSERT_TRUE(PumpUntil([&] { return connected.size() == 1; }));
  server->Close();
  EXPECT_EQ(destroyed, 1);
  EXPECT_FALSE(server->Active());
  Client late(port);
  EXPECT_FALSE(late.connected);
}

}  // namespace
