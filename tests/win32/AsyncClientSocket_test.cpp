// The message-driven client socket and the HTTP client on it, with real Winsock: a small blocking
// server on a thread of the test plays the BBS on loopback while the test thread runs the
// message loop that drives the client.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/AsyncClientSocket_win32.h"
#include "posting/HttpClient.h"

#include "WinsockSupport.h"

namespace {

using winsocktest::FreePort;
using winsocktest::WinsockUser;

// Accepts one connection per answer, reads the request (header and declared body), then lets
// `answer` write to the connection and closes it.
class LoopbackServer {
 public:
  using Answer = std::function<void(SOCKET, const std::string& request)>;

  explicit LoopbackServer(std::vector<Answer> answers) : answers_(std::move(answers)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(listener_, 5);
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackServer() {
    closesocket(listener_);
    if (thread_.joinable()) thread_.join();
  }
  int Port() const { return port_; }
  std::vector<std::string> requests;  // complete once the client has its answers

 private:
  void Serve() {
    for (auto& answer : answers_) {
      SOCKET s = accept(listener_, nullptr, nullptr);
      if (s == INVALID_SOCKET) return;
      std::string request;
      char buf[65536];
      size_t needed = std::string::npos;
      while (needed == std::string::npos || request.size() < needed) {
        const int n = recv(s, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
        const auto end = request.find("\r\n\r\n");
        if (end != std::string::npos && needed == std::string::npos) {
          size_t length = 0;
          const auto cl = request.find("Content-Length: ");
          if (cl != std::string::npos && cl < end) length = std::stoul(request.substr(cl + 16));
          needed = end + 4 + length;
        }
      }
      requests.push_back(request);
      answer(s, request);
      closesocket(s);
    }
  }

  std::vector<Answer> answers_;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::thread thread_;
};

void SendAll(SOCKET s, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    const int n = send(s, data.data() + sent, static_cast<int>(data.size() - sent), 0);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

void RunUntilReady(THttpCli& client) {
  for (int i = 0; i < 3000 && client.State() != THttpState::Ready; ++i) PumpThreadMessages(10);
}

TEST(AsyncClientSocket, RefusedConnectionReportsTheJapaneseText) {
  WinsockUser winsock;
  const int port = FreePort();

  THttpCli client(std::make_unique<TWSocket>());
  std::stringstream body("a=1");
  client.SendStream = &body;
  client.URL = "http://127.0.0.1:" + std::to_string(port) + "/";
  client.PostASync();
  RunUntilReady(client);
  EXPECT_EQ(client.Failure, THttpFailure::Connect);
  EXPECT_EQ(client.StatusCode, 404);
  EXPECT_NE(client.ReasonPhrase.find("WSAECONNREFUSED 接続が拒否されました (Error #10061)"), std::string::npos)
      << client.ReasonPhrase;
}

TEST(AsyncClientSocket, EverythingSentBeforeTheCloseIsRead) {
  WinsockUser winsock;
  std::string page;
  for (int i = 0; i < 20000; ++i) page += static_cast<char>('a' + i % 26);
  // The answer arrives whole and the server closes at once: the close report must not lose it.
  LoopbackServer server({[&](SOCKET s, const std::string&) {
    SendAll(s, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + page);
  }});
  THttpCli client(std::make_unique<TWSocket>());
  std::stringstream body("x=1"), received;
  client.SendStream = &body;
  client.RcvdStream = &received;
  // A name, not an address: the lookup goes through Winsock's asynchronous resolver.
  client.URL = "http://localhost:" + std::to_string(server.Port()) + "/cgi/post.cgi";
  client.PostASync();
  RunUntilReady(client);
  EXPECT_EQ(client.StatusCode, 200);
  EXPECT_EQ(received.str(), page);
}

TEST(AsyncClientSocket, UnknownNameEndsAsALookupFailure) {
  WinsockUser winsock;
  THttpCli client(std::make_unique<TWSocket>());
  std::stringstream body("a=1");
  client.SendStream = &body;
  client.URL = "http://qarn-no-such-host.invalid/";
  client.PostASync();
  RunUntilReady(client);
  EXPECT_EQ(client.State(), THttpState::Ready);
  EXPECT_EQ(client.Failure, THttpFailure::Lookup);
  EXPECT_EQ(client.ReasonPhrase, "can't resolve hostname to IP address");
}

TEST(AsyncClientSocket, LargeBodyGoesOutWholeAndRelocationReusesTheSocket) {
  WinsockUser winsock;
  std::string big;
  for (int i = 0; i < 3 * 1024 * 1024; ++i) big += static_cast<char>('A' + i % 26);
  LoopbackServer server({[](SOCKET s, const std::string&) {
                           SendAll(s, "HTTP/1.0 302 Found\r\nLocation: done.html\r\n\r\nmoved");
                         },
                         [](SOCKET s, const std::string&) { SendAll(s, "HTTP/1.0 200 OK\r\n\r\nthanks"); }});
  THttpCli client(std::make_unique<TWSocket>());
  std::stringstream body(big), received;
  client.SendStream = &body;
  client.RcvdStream = &received;
  client.URL = "http://127.0.0.1:" + std::to_string(server.Port()) + "/cgi/post.cgi";
  client.PostASync();
  RunUntilReady(client);
  ASSERT_EQ(server.requests.size(), 2u);
  const std::string& post = server.requests[0];
  EXPECT_EQ(post.substr(post.find("\r\n\r\n") + 4), big);
  EXPECT_EQ(server.requests[1].substr(0, server.requests[1].find("\r\n")), "GET /cgi/done.html HTTP/1.0");
  EXPECT_EQ(client.StatusCode, 200);
  EXPECT_EQ(received.str(), "thanks");
}

TEST(AsyncClientSocket, PostFromAnotherThreadWhileThisThreadRunsTheMessageLoop) {
  WinsockUser winsock;
  LoopbackServer server({[](SOCKET s, const std::string&) {
    SendAll(s, "HTTP/1.0 500 Internal Server Error\r\n\r\n");
  }});
  THttpCli client(std::make_unique<TWSocket>());
  std::stringstream body("x=1");
  client.SendStream = &body;
  client.URL = "http://127.0.0.1:" + std::to_string(server.Port()) + "/";
  std::atomic<bool> finished{false};
  int code = 0;
  std::thread poster([&] {
    try {
      client.Post();
    } catch (const EHttpException& e) {
      code = e.ErrorCode;
    }
    finished = true;
  });
  for (int i = 0; i < 3000 && !finished; ++i) PumpThreadMessages(10);
  poster.join();
  EXPECT_EQ(code, 500);
  EXPECT_EQ(client.ReasonPhrase, "Internal Server Error");
}

// Counts the lookups a socket reports.
struct LookupCounter : TClientSocketHandler {
  int done = 0;
  void SocketDnsLookupDone(int) override { ++done; }
  void SocketSessionConnected(int) override {}
  void SocketDataSent(int) override {}
  void SocketDataAvailable(int) override {}
  void SocketSessionClosed(int) override {}
};

// Looks `name` up on `count` fresh sockets at once and runs the message loop until all have
// reported.
void LookUpAndWait(const std::string& name, int count) {
  LookupCounter counter;
  std::vector<std::unique_ptr<TWSocket>> sockets;
  for (int i = 0; i < count; ++i) {
    sockets.push_back(std::make_unique<TWSocket>());
    sockets.back()->SetHandler(&counter);
    std::string message;
    ASSERT_TRUE(sockets.back()->DnsLookup(name, message)) << message;
  }
  for (int i = 0; i < 3000 && counter.done < count; ++i) PumpThreadMessages(10);
  ASSERT_EQ(counter.done, count);
}

// A lookup still under way when its socket goes away must not write into memory the socket has
// freed: by then that memory belongs to someone else. Winsock's cancel need not stop a lookup
// that has begun (Wine's does nothing), so these lookups end after their sockets are gone.
TEST(AsyncClientSocket, LookupThatOutlivesItsSocketWritesIntoNobodysMemory) {
  WinsockUser winsock;
  // The machine's own name: it resolves without a network, and more slowly than a socket goes
  // away (the system lists its interfaces for it), so the lookups do outlive their sockets.
  char own[256] = "";
  ASSERT_EQ(gethostname(own, sizeof own), 0);
  constexpr int kRounds = 8;
  constexpr int kGuardsPerRound = 64;
  constexpr char kPattern = 0x5A;
  // Blocks of a lookup buffer's size, made right after each socket is gone: memory the socket
  // freed is handed out again first, to them. They live to the end, so a late write is seen too.
  std::vector<std::unique_ptr<char[]>> guards;
  for (int round = 0; round < kRounds; ++round) {
    {
      TWSocket socket;
      std::string message;
      ASSERT_TRUE(socket.DnsLookup(own, message)) << message;
    }
    for (int i = 0; i < kGuardsPerRound; ++i) {
      guards.emplace_back(new char[MAXGETHOSTSTRUCT]);
      std::memset(guards.back().get(), kPattern, MAXGETHOSTSTRUCT);
    }
  }
  // Lookups of the same name started after the abandoned ones have reported: those have ended.
  for (int i = 0; i < 3; ++i) LookUpAndWait(own, 4);
  int spoiled = 0;
  for (const auto& guard : guards)
    for (int i = 0; i < MAXGETHOSTSTRUCT; ++i)
      if (guard[i] != kPattern) {
        ++spoiled;
        break;
      }
  EXPECT_EQ(spoiled, 0) << "blocks written into after a socket had freed their memory";
}

}  // namespace
