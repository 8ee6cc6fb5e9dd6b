// https through the TLS socket: the record cutting, and the HTTP client over TLS on a scripted
// network with a toy TLS (FakeTls.h), directly and through a CONNECT tunnel, with certificate
// failures, servers that are not TLS, relocations between http and https, and other schemes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "FakeSocket.h"
#include "FakeTls.h"
#include "net/TlsRecords.h"
#include "net/TlsSocket.h"
#include "posting/HttpClient.h"

namespace {

using faketls::Record;

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Each case is cut by ScanTlsRecords and checked on four results: the bytes of whole records,
// their count, the full size of the first record not yet whole (0 while its 5-byte header is still
// incomplete) and whether a fault was found.
TEST(ScanTlsRecords, WholeRecordsPartialOnesAndWhatIsNotTls) {
  // The empty application record is only its header, so in the three-record case it adds 5 to the
  // whole bytes and still counts as a record, while an empty handshake record further down is
  // malformed.
  const std::string hs = Record(22, "hello"), app = Record(23, std::string(300, 'x')), empty = Record(23, "");
  struct Case {
    std::string data;
    size_t limit;
    size_t whole, records, next;
    // Rows below on what is not TLS follow the order of their comment; the pair of application
    // headers with lengths 0x4801 and 0x4800 pins the bound: 0x4801 is malformed, while 0x4800 is
    // accepted and waits for 0x4800 + 5 = 18437 bytes.
    bool malformed;
  } cases[] = {
      {"", SIZE_MAX, 0, 0, 0, false},
      {hs, SIZE_MAX, hs.size(), 1, 0, false},
      {hs + app + empty, SIZE_MAX, hs.size() + app.size() + 5, 3, 0, false},
      // A record cut anywhere waits for its rest; its size is known once its header is in.
      {hs + app.substr(0, 4), SIZE_MAX, hs.size(), 1, 0, false},
      {hs + app.substr(0, 5), SIZE_MAX, hs.size(), 1, app.size(), false},
      {hs + app.substr(0, app.size() - 1), SIZE_MAX, hs.size(), 1, app.size(), false},
      // A limit leaves the record that would pass it for later.
      {hs + app, hs.size() + 10, hs.size(), 1, app.size(), false},
      // Not TLS: an HTTP answer, a POP3 greeting, an unknown type, another major version, a
      // fragment longer than any TLS allows, an empty handshake record.
      {"HTTP/1.1 400 Bad Request\r\n", SIZE_MAX, 0, 0, 0, true},
      {"+OK ready\r\n", SIZE_MAX, 0, 0, 0, true},
      {"H", SIZE_MAX, 0, 0, 0, true},
      {std::string("\x18\x03\x03\x00\x01x", 6), SIZE_MAX, 0, 0, 0, true},
      {std::string("\x16\x02\x00\x00\x01x", 6), SIZE_MAX, 0, 0, 0, true},
      {std::string("\x17\x03\x03\x48\x01", 5), SIZE_MAX, 0, 0, 0, true},
      {std::string("\x17\x03\x03\x48\x00", 5), SIZE_MAX, 0, 0, 0x4800 + 5, false},
      {std::string("\x16\x03\x03\x00\x00", 5), SIZE_MAX, 0, 0, 0, true},
      // Whole records before the fault are still whole records.
      {hs + "garbage", SIZE_MAX, hs.size(), 1, 0, true},
  };
  // Streaming c.data on each failure names the case, since the table has no other label.
  for (const Case& c : cases) {
    const auto bytes = Bytes(c.data);
    const TTlsRecordScan scan = ScanTlsRecords(bytes.data(), bytes.size(), c.limit);
    EXPECT_EQ(scan.WholeBytes, c.whole) << c.data;
    EXPECT_EQ(scan.Records, c.records) << c.data;
    EXPECT_EQ(scan.NextRecordSize, c.next) << c.data;
    EXPECT_EQ(scan.Malformed, c.malformed) << c.data;
  }
  // Only the first two bytes are given, enough to judge a content type and a major version but not
  // a length.
  EXPECT_TRUE(CanBeginTlsRecord(Bytes("\x16\x03").data(), 2));
  EXPECT_FALSE(CanBeginTlsRecord(Bytes("GE").data(), 2));
}

class HttpsTest : public ::testing::Test {
 protected:
  // Wires the client as THttpCli over TTlsSocket over FakeSocket, all on one scripted network, so
  // each test drives a real client stack against faketls servers.
  HttpsTest() : net(std::make_shared<FakeNetwork>()) {
    // Each engine is built with verifyFailure as it is at that moment, so a case can change it
    // before its post and get that certificate verdict; every server name asked for is noted in
    // the log.
    auto factory = [this](const std::string& name, TTlsFailure&) -> std::unique_ptr<TTlsEngine> {
      log.Note(&name);
      return std::make_unique<faketls::Engine>(name, &log, verifyFailure);
    };
    client = std::make_unique<THttpCli>(std::make_unique<TTlsSocket>(std::make_unique<FakeSocket>(net), factory));
    client->Agent = "UA";
    client->RcvdStream = &received;
    // Connection number n is answered by servers[n]; at() throws if a case opens more connections
    // than the four servers.
    net->serve = [this](size_t connection, const std::string& sent, bool& close) {
      return servers.at(connection).Serve(sent, close);
    };
  }

  // A fresh network for the next case of a table.
  void Reset() {
    // Only the network side and received are reset; client fields such as Proxy, HttpsProxy and
    // Username carry over to the next case.
    servers.assign(4, faketls::Server());
    net->connections.clear();
    net->lookups.clear();
    received.str("");
  }

  void Body(const std::string& text) {
    body.str(text);
    // clear() drops the end-of-file state a previous post left on the stream, so the new body can
    // be read from its start.
    body.clear();
    client->SendStream = &body;
  }

  // The post thread's part: Post from a thread of its own, while this thread plays the owning
  // thread's message loop. Returns the status the post raised (0: none).
  int PostFromWorker() {
    // The worker blocks in Post while this thread pumps the network's pending events every 200
    // microseconds; without the pumping the post would never get answers.
    std::atomic<bool> done{false};
    int raised = 0;
    std::thread worker([&] {
      workerId = std::this_thread::get_id();
      try {
        client->Post();
      } catch (const EHttpException& e) {
        raised = e.ErrorCode;
      }
      done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The 20-second deadline only ends the pumping; join still waits for the worker.
    while (!done && std::chrono::steady_clock::now() < deadline) {
      net->RunPending();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    worker.join();
    // One more pump after join delivers events queued by the post's last steps.
    net->RunPending();
    return raised;
  }

  // Only the owning thread: it does the socket's work itself.
  void PostOnOwnerThreadAsync(int steps = 1000) {
    // The loop stops after steps rounds or once the client is Ready, and runs the socket's pending
    // work here because no other thread waits for it.
    client->PostASync();
    for (int i = 0; i < steps && client->State() != THttpState::Ready; ++i) {
      net->RunPending();
      if (client->Socket().HasWork()) client->Socket().RunWork();
    }
  }

  static bool HasApplicationData(const std::string& clientBytes) {
    size_t at = 0;
    for (const auto& record : faketls::TakeRecords(clientBytes, at))
      if (record.first == 23) return true;
    return false;
  }

  std::string ExpectedPost(const std::string& path, const std::string& host, const std::string& body) {
    // The header order is fixed, and Content-Length is the body's byte count, so any change in how
    // the client writes a POST shows as a whole-string mismatch.
    return "POST " + path + " HTTP/1.0\r\n"
           "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
           "Referer: " + client->Reference + "\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\n"
           "User-Agent: UA\r\n"
           "Host: " + host + "\r\n"
           "Content-Length: " + std::to_string(body.size()) + "\r\n"
           "\r\n" + body;
  }

  std::shared_ptr<FakeNetwork> net;
  faketls::Log log;
  // Read by the engine factory, not by the client; None lets the fake certificate pass.
  TTlsFailureKind verifyFailure = TTlsFailureKind::None;
  // One scripted server per connection number, enough for a post plus its relocations.
  std::vector<faketls::Server> servers = std::vector<faketls::Server>(4);
  std::unique_ptr<THttpCli> client;
  std::stringstream body, received;
  // Set by the worker thread so tests can check where the TLS work ran.
  std::thread::id workerId;
};

TEST_F(HttpsTest, AnHttpsPostGoesOutInsideTlsAndItsWorkRunsOnTheWaitingThread) {
  client->URL = client->Reference = "https://bbs.example/post.cgi";
  servers[0].answer = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<p>thanks</p>";
  Body("subject=%8C%8F&body=a+b");
  // 0 means Post raised no EHttpException.
  EXPECT_EQ(PostFromWorker(), 0);
  ASSERT_EQ(net->connections.size(), 1u);
  EXPECT_EQ(net->connections[0].port, "443");
  EXPECT_EQ(servers[0].hello, "bbs.example") << "the host name goes out as SNI";
  EXPECT_TRUE(servers[0].handshakeDone);
  EXPECT_EQ(servers[0].request, ExpectedPost("/post.cgi", "bbs.example", "subject=%8C%8F&body=a+b"));
  // The request is seen by the server only after decryption; finding no "POST" in the raw client
  // bytes shows it went out only inside records.
  EXPECT_EQ(servers[0].clientBytes.find("POST"), std::string::npos) << "nothing of the request in clear";
  EXPECT_EQ(client->StatusCode, 200);
  EXPECT_EQ(client->Failure, THttpFailure::None);
  EXPECT_EQ(received.str(), "<p>thanks</p>");
  // The handshake, the certificate check and every record ran on the post's thread only.
  EXPECT_EQ(log.threads, (std::set<std::thread::id>{workerId}));
  EXPECT_EQ(log.serverNames, std::vector<std::string>{"bbs.example"});
}

TEST_F(HttpsTest, ALargeFormAndAnAnswerInSmallPiecesCrossTlsWhole) {
  std::string form;
  // Builds a form of at least 100000 bytes, more than one TLS record can carry, so it must be
  // split across records and rejoined.
  for (int i = 0; form.size() < 100000; ++i) form += "field" + std::to_string(i) + "=%82%A0&";
  std::string page(50000, 'p');
  client->URL = client->Reference = "https://bbs.example:8443/post.cgi";
  servers[0].answer = "HTTP/1.0 200 OK\r\n\r\n" + page;
  // With the answer delivered in cut pieces, the client must wait for whole records before
  // decrypting.
  net->deliverPieces = 7;  // records arrive cut anywhere
  Body(form);
  EXPECT_EQ(PostFromWorker(), 0);
  EXPECT_EQ(net->connections[0].port, "8443");
  // EXPECT_TRUE with == keeps a failure from printing strings of this size.
  EXPECT_TRUE(servers[0].request == ExpectedPost("/post.cgi", "bbs.example", form));
  EXPECT_EQ(client->StatusCode, 200);
  EXPECT_EQ(received.str().size(), page.size());
  EXPECT_TRUE(received.str() == page);
}

TEST_F(HttpsTest, ACertificateThatIsNotGoodEndsThePostBeforeAByteOfTheRequest) {
  struct Case {
    TTlsFailureKind verify;
    std::string certName;
    TTlsFailureKind expected;
  } cases[] = {
      {TTlsFailureKind::UntrustedIssuer, "bbs.example", TTlsFailureKind::UntrustedIssuer},
      {TTlsFailureKind::Expired, "bbs.example", TTlsFailureKind::Expired},
      {TTlsFailureKind::None, "other.example", TTlsFailureKind::NameMismatch},
  };
  for (const Case& c : cases) {
    Reset();
    // Set after Reset and before the post, so the engine made for this case's connection gets this
    // verdict; the name mismatch row instead comes from the server's certificate name.
    verifyFailure = c.verify;
    servers[0].certName = c.certName;
    client->URL = client->Reference = "https://bbs.example/post.cgi";
    Body("pass=secret");
    // A certificate failure makes Post raise 404, while Failure and TlsFailure say why.
    EXPECT_EQ(PostFromWorker(), 404);
    EXPECT_EQ(client->Failure, THttpFailure::Tls);
    EXPECT_EQ(client->TlsFailure.Kind, c.expected);
    EXPECT_EQ(client->FailedHost, "bbs.example");
    EXPECT_EQ(servers[0].request, "");
    // Together these show the client stopped after the check: no request, no application record,
    // no finished handshake and no second connection.
    EXPECT_FALSE(HasApplicationData(servers[0].clientBytes));
    EXPECT_FALSE(servers[0].handshakeDone) << "the handshake's last message is not sent either";
    EXPECT_EQ(net->connections.size(), 1u);
  }
}

TEST_F(HttpsTest, AServerThatDoesNotSpeakTlsOrBreaksOffEndsThePost) {
  struct Case {
    std::string plainAnswer;
    bool closeDuringHandshake;
    TTlsFailureKind expected;
  } cases[] = {
      {"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n", false, TTlsFailureKind::NotTls},
      {"+OK POP3 ready\r\n", false, TTlsFailureKind::NotTls},
      {"", true, TTlsFailureKind::Handshake},
  };
  for (const Case& c : cases) {
    Reset();
    // The first two rows answer the ClientHello in plain text and expect NotTls; the third closes
    // mid-handshake and expects Handshake.
    servers[0].plainAnswerToHello = c.plainAnswer;
    servers[0].closeDuringHandshake = c.closeDuringHandshake;
    client->URL = "https://bbs.example/post.cgi";
    Body("a=1");
    EXPECT_EQ(PostFromWorker(), 404);
    EXPECT_EQ(client->Failure, THttpFailure::Tls);
    EXPECT_EQ(client->TlsFailure.Kind, c.expected) << c.plainAnswer;
    EXPECT_EQ(servers[0].request, "");
  }
}

TEST_F(HttpsTest, ThroughAProxyATunnelIsOpenedAndTheRequestIsTheDirectOne) {
  client->URL = client->Reference = "https://bbs.example/post.cgi";
  client->Proxy = "proxy.example";
  client->ProxyPort = "3128";
  servers[0].proxy = true;
  Body("a=1");
  EXPECT_EQ(PostFromWorker(), 0);
  ASSERT_EQ(net->connections.size(), 1u);
  // The proxy name resolves through the fake network, and the only connection goes to the proxy,
  // not to the server.
  EXPECT_EQ(net->connections[0].address, "10.0.0.9");
  EXPECT_EQ(net->connections[0].port, "3128");
  // The tunnel target takes the default port 443 when the URL gives none, and the TLS hello and
  // the request then pass through the tunnel unchanged.
  EXPECT_EQ(servers[0].connectRequest, "CONNECT bbs.example:443 HTTP/1.0\r\nHost: bbs.example:443\r\nUser-Agent: UA\r\n\r\n");
  EXPECT_EQ(servers[0].hello, "bbs.example");
  EXPECT_EQ(servers[0].request, ExpectedPost("/post.cgi", "bbs.example", "a=1"));
  EXPECT_EQ(client->StatusCode, 200);

  // An https proxy of its own; and one set empty sends https direct while http keeps its proxy.
  Reset();
  // A literal address with a port needs no proxy name, and the URL's own port 444 appears in the
  // CONNECT line.
  client->HttpsProxy = "10.0.0.7:8443";
  servers[0].proxy = true;
  client->URL = "https://bbs.example:444/x";
  EXPECT_EQ(PostFromWorker(), 0);
  EXPECT_EQ(net->connections[0].address, "10.0.0.7");
  EXPECT_EQ(net->connections[0].port, "8443");
  EXPECT_EQ(servers[0].connectRequest.substr(0, 32), "CONNECT bbs.example:444 HTTP/1.0");

  Reset();
  // Proxy is still set from the first part, yet an empty HttpsProxy makes the https request go
  // direct to port 443.
  client->HttpsProxy = "";
  client->URL = "https://bbs.example/x";
  EXPECT_EQ(PostFromWorker(), 0);
  EXPECT_EQ(net->connections[0].address, "10.0.0.1");
  EXPECT_EQ(net->connections[0].port, "443");
}

TEST_F(HttpsTest, AProxyThatRefusesTheTunnelEndsThePostWithItsStatus) {
  struct Case {
    std::string answer;
    int status;
    std::string reason;
  } cases[] = {
      {"HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n\r\n", 407,
       "Proxy Authentication Required"},
      {"HTTP/1.1 403 Forbidden\r\n\r\n", 403, "Forbidden"},
      {"HTTP/1.0 502 Bad Gateway\r\n\r\n<html>x</html>", 502, "Bad Gateway"},
      {"+OK not a proxy\r\n", 0, "the proxy's answer is not HTTP"},
      {"", 0, "the proxy closed the connection"},
  };
  for (const Case& c : cases) {
    Reset();
    servers[0].proxy = true;
    servers[0].proxyAnswer = c.answer;
    client->URL = "https://bbs.example/post.cgi";
    client->Proxy = "proxy.example:3128";
    Body("pass=secret");
    // A refusal with an HTTP status raises that status; a non-HTTP answer or a closed connection
    // leaves StatusCode 0, raises 404 and puts a description in ReasonPhrase.
    EXPECT_EQ(PostFromWorker(), c.status ? c.status : 404) << c.answer;
    EXPECT_EQ(client->Failure, THttpFailure::Tunnel);
    EXPECT_EQ(client->StatusCode, c.status);
    EXPECT_EQ(client->ReasonPhrase, c.reason);
    // FailedHost names the proxy as it was given, with its port, since the tunnel never reached
    // the server.
    EXPECT_EQ(client->FailedHost, "proxy.example:3128");
    // No hello means TLS never started, so the body could not have gone anywhere.
    EXPECT_EQ(servers[0].hello, "") << "no TLS without a tunnel";
    EXPECT_EQ(servers[0].clientBytes.find("secret"), std::string::npos);
  }
}

TEST_F(HttpsTest, RelocationsMoveBetweenHttpAndHttpsAndNothingSecretGoesIntoTheClear) {
  // https -> http: the GET leaves the Referer (the posted address) and the credentials behind.
  client->URL = client->Reference = "https://user:pw@bbs.example/post.cgi";
  servers[0].answer = "HTTP/1.0 302 Found\r\nLocation: http://bbs.example/read.cgi\r\n\r\n";
  // The relocation target is plain http, so the second server answers without TLS.
  servers[1].tls = false;
  servers[1].answer = "HTTP/1.0 200 OK\r\n\r\npage";
  Body("a=1");
  EXPECT_EQ(PostFromWorker(), 0);
  ASSERT_EQ(net->connections.size(), 2u);
  EXPECT_EQ(net->connections[0].port, "443");
  // Credentials from the URL go out as a Basic Authorization header, but only on the TLS
  // connection.
  EXPECT_NE(servers[0].request.find("\r\nAuthorization: Basic dXNlcjpwdw==\r\n"), std::string::npos);
  EXPECT_EQ(net->connections[1].port, "80");
  // The exact GET shows both the Referer and the Authorization header left out on the plain
  // connection.
  EXPECT_EQ(servers[1].request,
            "GET /read.cgi HTTP/1.0\r\nAccept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
            "User-Agent: UA\r\nHost: bbs.example\r\n\r\n");
  EXPECT_EQ(client->StatusCode, 200);
  EXPECT_EQ(received.str(), "page");

  // http -> https: the new address's scheme decides, the request is as any over TLS.
  Reset();
  client->URL = client->Reference = "http://bbs.example/post.cgi";
  // Clears the user name so no credentials come into the second part.
  client->Username.clear();
  servers[0].tls = false;
  servers[0].answer = "HTTP/1.0 301 Moved Permanently\r\nLocation: https://bbs.example/post.cgi\r\n\r\n";
  servers[1].answer = "HTTP/1.0 200 OK\r\n\r\nsecure page";
  Body("a=1");
  EXPECT_EQ(PostFromWorker(), 0);
  ASSERT_EQ(net->connections.size(), 2u);
  EXPECT_EQ(net->connections[1].port, "443");
  EXPECT_EQ(servers[1].hello, "bbs.example");
  // The relocation turns the POST into a GET of the new path, over TLS since the new scheme is
  // https.
  EXPECT_EQ(servers[1].request.substr(0, servers[1].request.find("\r\n")), "GET /post.cgi HTTP/1.0");
  EXPECT_NE(servers[1].request.find("Referer: http://bbs.example/post.cgi\r\n"), std::string::npos);
  EXPECT_EQ(received.str(), "secure page");
  EXPECT_EQ(client->RelocationCount, 1);
}

TEST_F(HttpsTest, OtherSchemesEndTheRequestWithNothingSent) {
  // Each unsupported scheme is refused before any lookup; the upper-case FILE shows the check also
  // ignores case when refusing.
  for (const char* url : {"ftp://bbs.example/post.cgi", "FILE://c/x", "gopher://bbs.example/"}) {
    client->URL = url;
    Body("a=1");
    EXPECT_EQ(PostFromWorker(), 404);
    EXPECT_EQ(client->Failure, THttpFailure::Scheme) << url;
  }
  // Checked after the loop, so none of the three cases reached the network.
  EXPECT_TRUE(net->lookups.empty());
  EXPECT_TRUE(net->connections.empty());
  // Scheme names are compared without case; a relocation to another scheme ends there too.
  client->URL = "HTTPS://bbs.example/post.cgi";
  // The first connection is made and answered, and only the relocation to ftp is refused, after
  // one relocation was counted.
  servers[0].answer = "HTTP/1.0 302 Found\r\nLocation: ftp://bbs.example/done\r\n\r\n";
  EXPECT_EQ(PostFromWorker(), 404);
  EXPECT_EQ(client->Failure, THttpFailure::Scheme);
  EXPECT_EQ(client->RelocationCount, 1);
  EXPECT_EQ(net->connections.size(), 1u);
}

TEST_F(HttpsTest, AbortDuringTheHandshakeEndsTheRequestAndLateWorkIsDropped) {
  // A silent server never answers, so the client is still in the handshake when aborted.
  servers[0].silent = true;
  client->URL = "https://bbs.example/post.cgi";
  Body("a=1");
  client->PostASync();
  // No thread runs the socket's work here, so the ClientHello stays queued as work.
  for (int i = 0; i < 20; ++i) net->RunPending();
  ASSERT_TRUE(client->Socket().HasWork()) << "the ClientHello waits for the working thread";
  // Abort must end the request at once, leave the client Ready and drop the queued work.
  client->Abort();
  EXPECT_EQ(client->State(), THttpState::Ready);
  EXPECT_EQ(client->Failure, THttpFailure::Aborted);
  EXPECT_FALSE(client->Socket().HasWork());
  // Work run after the abort finds nothing, so nothing reaches the server.
  client->Socket().RunWork();  // a worker that comes late finds nothing
  net->RunPending();
  EXPECT_EQ(servers[0].clientBytes, "");
}

TEST_F(HttpsTest, WithNobodyWaitingTheOwningThreadDoesTheWork) {
  // A socket without a work signal (a user that never waits on another thread).
  auto factory = [this](const std::string& name, TTlsFailure&) -> std::unique_ptr<TTlsEngine> {
    return std::make_unique<faketls::Engine>(name, &log, TTlsFailureKind::None);
  };
  TTlsSocket socket(std::make_unique<FakeSocket>(net), factory);
  struct Handler : TClientSocketHandler {
    TClientSocket* s = nullptr;
    bool tls = false;
    // The handler chains the steps itself: a finished lookup connects to port 443 and a connection
    // starts TLS for the host.
    void SocketDnsLookupDone(int) override { s->Connect(s->DnsResult(), "443"); }
    void SocketSessionConnected(int) override { s->StartTls("bbs.example"); }
    void SocketDataSent(int) override {}
    void SocketDataAvailable(int) override {}
    void SocketSessionClosed(int) override {}
    // A TTlsFailure converts to false when there is no failure, so tls becomes true on a good
    // handshake.
    void SocketTlsDone(const TTlsFailure& f) override { tls = !f; }
  } handler;
  handler.s = &socket;
  socket.SetHandler(&handler);
  std::string message;
  ASSERT_TRUE(socket.DnsLookup("bbs.example", message));
  // Only network events are pumped, with no RunWork call, so the socket must do the TLS work
  // itself on this thread.
  for (int i = 0; i < 50 && !handler.tls; ++i) net->RunPending();
  EXPECT_TRUE(handler.tls);
  // The log holds only this thread, showing the work never waited for another thread.
  EXPECT_EQ(log.threads, (std::set<std::thread::id>{std::this_thread::get_id()}));
}

}  // namespace
