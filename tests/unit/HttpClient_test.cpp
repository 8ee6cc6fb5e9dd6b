#include "posting/HttpClient.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "FakeSocket.h"

namespace {

const char kDefaultAccept[] = "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n";

TEST(ParseURL, Parts) {
  struct Case {
    const char* url;
    const char *proto, *user, *pass, *host, *port, *path;
  } cases[] = {
      {"http://h:8080/cgi/bbs.cgi?a=1", "http", "", "", "h", "8080", "/cgi/bbs.cgi?a=1"},
      {"http://h", "http", "", "", "h", "", ""},
      {"http://user:pa:ss@h/x", "http", "user", "pa:ss", "h", "", "/x"},
      {"http://a@b@h:81", "http", "a@b", "", "h", "81", ""},
      {"http://h?q=1/2", "http", "", "", "h", "", "?q=1/2"},
      {"/cgi/x.cgi", "http", "", "", "", "", "/cgi/x.cgi"},
      {"//h/p", "http", "", "", "h", "", "/p"},
      {"h/a?u=http://x", "http", "", "", "h", "", "/a?u=http://x"},
      {"https://h:443/", "https", "", "", "h", "443", "/"},
      {"http://[::1]:8080/p", "http", "", "", "[::1]", "8080", "/p"},
      {"http://[::1]/p", "http", "", "", "[::1]", "", "/p"},
      {"", "http", "", "", "", "", ""},
  };
  for (const Case& c : cases) {
    const THttpUrl u = ParseURL(c.url);
    EXPECT_EQ(u.Proto, c.proto) << c.url;
    EXPECT_EQ(u.User, c.user) << c.url;
    EXPECT_EQ(u.Pass, c.pass) << c.url;
    EXPECT_EQ(u.Host, c.host) << c.url;
    EXPECT_EQ(u.Port, c.port) << c.url;
    EXPECT_EQ(u.Path, c.path) << c.url;
  }
}

TEST(ResolveLocation, AbsoluteRootedAndRelativeLikeABrowser) {
  const THttpUrl base = ParseURL("http://h:8080/cgi/bbs.cgi?a=1");
  struct Case {
    const char* location;
    const char* absolute;
  } cases[] = {
      {"/x", "http://h:8080/x"},
      {"http://other/y", "http://other/y"},
      {"http://other", "http://other"},
      {"done.html", "http://h:8080/cgi/done.html"},
      {"../top.html", "http://h:8080/top.html"},
      {"../../../top.html", "http://h:8080/top.html"},
      {"./a/../b?q=1#frag", "http://h:8080/cgi/b?q=1"},
      {"sub/", "http://h:8080/cgi/sub/"},
      {"?page=2", "http://h:8080/cgi/bbs.cgi?page=2"},
      {"//cdn.example/z", "http://cdn.example/z"},
      {"", "http://h:8080/cgi/bbs.cgi?a=1"},
  };
  for (const Case& c : cases) EXPECT_EQ(AbsoluteURL(ResolveLocation(base, c.location)), c.absolute) << c.location;
}

TEST(Base64Encode, PaddingAndHighBytes) {
  EXPECT_EQ(Base64Encode(""), "");
  EXPECT_EQ(Base64Encode("f"), "Zg==");
  EXPECT_EQ(Base64Encode("fo"), "Zm8=");
  EXPECT_EQ(Base64Encode("foo"), "Zm9v");
  EXPECT_EQ(Base64Encode("user:pass"), "dXNlcjpwYXNz");
  EXPECT_EQ(Base64Encode(std::string("\xff\xfe\x80", 3)), "//6A");
}

TEST(HttpDate, WeekdayDayMonthYearTime) {
  EXPECT_EQ(HttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(HttpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
  EXPECT_EQ(HttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
}

// A client on a scripted network; the test thread is the owning thread.
class HttpCliTest : public ::testing::Test {
 protected:
  HttpCliTest() : net(std::make_shared<FakeNetwork>()) {
    auto socket = std::make_unique<FakeSocket>(net);
    fake = socket.get();
    client = std::make_unique<THttpCli>(std::move(socket));
    client->Agent = "UA";
    client->RcvdStream = &received;
  }

  void Body(const std::string& text) {
    body.str(text);
    client->SendStream = &body;
  }

  // Runs the request to its end as the owning thread's message loop would.
  void RunPost() {
    client->PostASync();
    for (int i = 0; i < 1000 && client->State() != THttpState::Ready; ++i) fake->RunPending();
    fake->RunPending();
    ASSERT_EQ(client->State(), THttpState::Ready);
  }

  std::shared_ptr<FakeNetwork> net;
  FakeSocket* fake = nullptr;
  std::unique_ptr<THttpCli> client;
  std::stringstream body, received;
};

TEST_F(HttpCliTest, DirectPostSendsTheRequestInOrderAndReadsTheResponse) {
  client->URL = "http://bbs.example:8080/cgi/bbs.cgi?a=1";
  client->Reference = "http://bbs.example:8080/cgi/bbs.cgi?a=1";
  Body("x=1&y=%82%A0");
  net->responses = {"HTTP/1.0 200 OK\r\nContent-Type: Text/HTML\r\nX-Other: 1\r\n\r\n<p>ok</p>"};
  RunPost();
  ASSERT_EQ(net->connections.size(), 1u);
  EXPECT_EQ(net->lookups, std::vector<std::string>{"bbs.example"});
  EXPECT_EQ(net->connections[0].address, "10.0.0.1");
  EXPECT_EQ(net->connections[0].port, "8080");
  EXPECT_EQ(net->connections[0].request,
            std::string("POST /cgi/bbs.cgi?a=1 HTTP/1.0\r\n") + kDefaultAccept +
                "Referer: http://bbs.example:8080/cgi/bbs.cgi?a=1\r\n"
                "Content-Type: application/x-www-form-urlencoded\r\n"
                "User-Agent: UA\r\n"
                "Host: bbs.example\r\n"
                "Content-Length: 12\r\n"
                "\r\n"
                "x=1&y=%82%A0");
  EXPECT_EQ(client->StatusCode, 200);
  EXPECT_EQ(client->ReasonPhrase, "OK");
  EXPECT_EQ(client->ContentType, "text/html");
  EXPECT_EQ(client->ContentLength, -1);
  EXPECT_EQ(client->RcvdHeader,
            (std::vector<std::string>{"HTTP/1.0 200 OK", "Content-Type: Text/HTML", "X-Other: 1"}));
  EXPECT_EQ(received.str(), "<p>ok</p>");
  EXPECT_EQ(client->Failure, THttpFailure::None);
}

TEST_F(HttpCliTest, ProxyGetsTheAbsoluteUrlAndHostKeepsTheTargetName) {
  struct Case {
    const char* proxy;
    const char* proxyPort;
    const char* expectedPort;
  } cases[] = {{"proxy.example", "3128", "3128"}, {"proxy.example:8081", "3128", "8081"}};
  size_t count = 0;
  for (const Case& c : cases) {
    client->URL = "http://bbs.example:8080/cgi/bbs.cgi?a=1";
    client->Proxy = c.proxy;
    client->ProxyPort = c.proxyPort;
    client->ProxyUsername = "pu";
    client->ProxyPassword = "pp";
    Body("a");
    net->responses.push_back("HTTP/1.0 200 OK\r\n\r\n");
    RunPost();
    ASSERT_EQ(net->connections.size(), ++count) << c.proxy;
    EXPECT_EQ(net->connections.back().address, "10.0.0.9");
    EXPECT_EQ(net->connections.back().port, c.expectedPort);
    const std::string& req = net->connections.back().request;
    EXPECT_EQ(req.substr(0, req.find("\r\n")), "POST http://bbs.example:8080/cgi/bbs.cgi?a=1 HTTP/1.0");
    EXPECT_NE(req.find("\r\nHost: bbs.example\r\n"), std::string::npos);
    EXPECT_NE(req.find("\r\nProxy-Authorization: Basic " + Base64Encode("pu:pp") + "\r\n"), std::string::npos);
  }
}

TEST_F(HttpCliTest, NoPathSendsRootAndUserPartSendsBasicAuthorization) {
  client->URL = "http://user:pass@bbs.example";
  Body("");
  net->responses = {"HTTP/1.0 200 OK\r\n\r\n"};
  RunPost();
  ASSERT_EQ(net->connections.size(), 1u);
  const std::string& req = net->connections[0].request;
  EXPECT_EQ(req.substr(0, req.find("\r\n")), "POST / HTTP/1.0");
  EXPECT_EQ(net->connections[0].port, "80");
  EXPECT_NE(req.find("\r\nHost: bbs.example\r\nContent-Length: 0\r\nAuthorization: Basic dXNlcjpwYXNz\r\n\r\n"),
            std::string::npos);
  EXPECT_EQ(client->Username, "user");
}

TEST_F(HttpCliTest, EveryOptionalLineInItsPlace) {
  client->URL = "http://bbs.example/p?x";
  client->Sender = "me@example";
  client->Reference = "http://ref/";
  client->NoCache = true;
  client->ModifiedSince = 784111777;
  client->Username = "u";
  client->Password = "p";
  client->Cookie = "c=1";
  client->ContentRangeBegin = "10";
  client->ContentRangeEnd = "20";
  client->Accept = "";
  net->responses = {"HTTP/1.0 200 OK\r\n\r\n"};
  client->GetASync();
  for (int i = 0; i < 100 && client->State() != THttpState::Ready; ++i) fake->RunPending();
  ASSERT_EQ(net->connections.size(), 1u);
  EXPECT_EQ(net->connections[0].request,
            "GET /p?x HTTP/1.0\r\n"
            "From: me@example\r\n"
            "Referer: http://ref/\r\n"
            "User-Agent: UA\r\n"
            "Host: bbs.example\r\n"
            "Pragma: no-cache\r\n"
            "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
            "Authorization: Basic dTpw\r\n"
            "Cookie: c=1\r\n"
            "Range: bytes=10-20\r\n"
            "\r\n");
  // The range applies to one request only.
  EXPECT_EQ(client->ContentRangeBegin, "");
  EXPECT_EQ(client->ContentRangeEnd, "");
}

TEST_F(HttpCliTest, RelocationIsFollowedWithAGetToTheNewAddress) {
  client->URL = "http://bbs.example/cgi/post.cgi";
  Body("a=1");
  net->responses = {"HTTP/1.0 302 Found\r\nLocation: http://10.0.0.2:8000/done.html\r\nContent-Length: 5\r\n\r\nxxxxx",
                    "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\nthanks"};
  int locationChanges = 0;
  client->OnLocationChange = [&](THttpCli&) { ++locationChanges; };
  RunPost();
  ASSERT_EQ(net->connections.size(), 2u);
  EXPECT_EQ(net->connections[1].address, "10.0.0.2");
  EXPECT_EQ(net->connections[1].port, "8000");
  EXPECT_EQ(net->connections[1].request, std::string("GET /done.html HTTP/1.0\r\n") + kDefaultAccept +
                                             "User-Agent: UA\r\nHost: 10.0.0.2\r\n\r\n");
  EXPECT_EQ(client->StatusCode, 200);
  EXPECT_EQ(client->RcvdHeader, (std::vector<std::string>{"HTTP/1.0 200 OK", "Content-Type: text/html"}));
  EXPECT_EQ(client->Location, "http://10.0.0.2:8000/done.html");
  EXPECT_EQ(client->ContentLength, 5);  // kept from the relocating response
  EXPECT_EQ(received.str(), "thanks");
  EXPECT_EQ(locationChanges, 1);
  EXPECT_EQ(client->RelocationCount, 1);
}

TEST_F(HttpCliTest, RelativeRelocationKeepsHostAndResolvesAgainstThePath) {
  client->URL = "http://bbs.example:8080/cgi/post.cgi?x=1";
  Body("a=1");
  net->responses = {"HTTP/1.0 302 Found\r\nLocation: ../read.cgi?t=2\r\n\r\n", "HTTP/1.0 200 OK\r\n\r\n"};
  RunPost();
  ASSERT_EQ(net->connections.size(), 2u);
  EXPECT_EQ(net->connections[1].port, "8080");
  const std::string& req = net->connections[1].request;
  EXPECT_EQ(req.substr(0, req.find("\r\n")), "GET /read.cgi?t=2 HTTP/1.0");
}

TEST_F(HttpCliTest, RelocationThroughAProxyStaysWithTheProxy) {
  client->URL = "http://bbs.example/cgi/post.cgi";
  client->Proxy = "proxy.example:3128";
  Body("a=1");
  net->responses = {"HTTP/1.0 302 Found\r\nLocation: http://other.example:8000/done.html\r\n\r\n",
                    "HTTP/1.0 200 OK\r\n\r\n"};
  RunPost();
  ASSERT_EQ(net->connections.size(), 2u);
  EXPECT_EQ(net->connections[1].address, "10.0.0.9");
  EXPECT_EQ(net->connections[1].port, "3128");
  const std::string& req = net->connections[1].request;
  EXPECT_EQ(req.substr(0, req.find("\r\n")), "GET http://other.example:8000/done.html HTTP/1.0");
  EXPECT_NE(req.find("\r\nHost: other.example\r\n"), std::string::npos);
}

TEST_F(HttpCliTest, LengthZeroEndsTheRequestEvenWithALocation) {
  client->URL = "http://bbs.example/";
  Body("a=1");
  net->closeAfterResponse = false;  // the client must end it by itself
  net->responses = {"HTTP/1.0 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n"};
  RunPost();
  EXPECT_EQ(net->connections.size(), 1u);
  EXPECT_EQ(client->StatusCode, 302);
  EXPECT_EQ(client->ContentLength, 0);
}

TEST_F(HttpCliTest, LoopOfRelocationsEndsAsAFailureAfterTheLimit) {
  client->URL = "http://bbs.example/a";
  Body("a=1");
  for (int i = 0; i < 20; ++i) net->responses.push_back("HTTP/1.0 302 Found\r\nLocation: /a\r\n\r\n");
  client->PostASync();
  for (int i = 0; i < 1000 && client->State() != THttpState::Ready; ++i) fake->RunPending();
  EXPECT_EQ(client->State(), THttpState::Ready);
  EXPECT_EQ(net->connections.size(), 11u);  // the first request and ten relocations
  EXPECT_EQ(client->Failure, THttpFailure::TooManyRelocations);
  EXPECT_EQ(client->StatusCode, 302);
}

TEST_F(HttpCliTest, SyncPostOnTheOwningThreadRaisesForServerAndLocalFailures) {
  struct Case {
    const char* url;
    std::vector<std::string> refuseAtOnce, refuseLater;
    std::string response;
    int code;
    const char* reason;
    THttpFailure failure;
  } cases[] = {
      {"http://bbs.example/", {}, {}, "HTTP/1.0 404 Not Found\r\n\r\nbody", 404, "Not Found", THttpFailure::None},
      {"http://bbs.example/", {}, {}, "HTTP/1.1 500 Internal Server Error\r\n\r\n", 500, "Internal Server Error",
       THttpFailure::None},
      {"http://nowhere.example/", {}, {}, "", 404, "can't resolve hostname to IP address", THttpFailure::Lookup},
      {"", {}, {}, "", 404, "no host name", THttpFailure::Lookup},
      {"http://bbs.example:81/", {"81"}, {}, "", 404, "can't connect: error text 10061 (Error #10061)",
       THttpFailure::Connect},
      {"http://bbs.example:82/", {}, {"82"}, "", 404, "error text 10061 (Error #10061)", THttpFailure::Connect},
  };
  for (const Case& c : cases) {
    net->refuseAtOnce = c.refuseAtOnce;
    net->refuseLater = c.refuseLater;
    net->responses = {c.response};
    client->URL = c.url;
    received.str("");
    Body("a=1");
    try {
      client->Post();
      ADD_FAILURE() << "no exception for " << c.url << " " << c.code;
    } catch (const EHttpException& e) {
      EXPECT_EQ(e.ErrorCode, c.code) << c.url;
      EXPECT_EQ(std::string(e.what()), c.reason) << c.url;
    }
    EXPECT_EQ(client->Failure, c.failure) << c.url;
    EXPECT_EQ(client->State(), THttpState::Ready);
    EXPECT_EQ(received.str(), "") << "reading stops at an error status";
    fake->RunPending();
  }
}

TEST_F(HttpCliTest, ResponseWithoutLengthIsReadUntilCloseWhateverTheSplit) {
  client->URL = "http://bbs.example/";
  Body("a=1");
  net->deliverPieces = 1;  // every byte in its own event: lines and CR LF split everywhere
  net->responses = {"HTTP/1.1 201 Created\r\nContent-Length: 999\r\nSet-Cookie: s=1\r\n\r\nline1\r\nline2\r\n"};
  std::vector<std::string> cookies;
  client->OnCookie = [&](THttpCli&, const std::string& v) { cookies.push_back(v); };
  RunPost();
  EXPECT_EQ(client->StatusCode, 201);
  EXPECT_EQ(client->ReasonPhrase, "Created");
  EXPECT_EQ(client->ContentLength, 999);
  EXPECT_EQ(received.str(), "line1\r\nline2\r\n");
  EXPECT_EQ(cookies, std::vector<std::string>{"s=1"});
}

TEST_F(HttpCliTest, BodyKeptOnlyUpToTheLimitAndTheRestReadAndDropped) {
  client->URL = "http://bbs.example/";
  client->RcvdLimit = 10;
  Body("a=1");
  net->deliverPieces = 4;
  net->responses = {"HTTP/1.0 200 OK\r\n\r\n0123456789abcdefghij"};
  RunPost();
  EXPECT_EQ(client->StatusCode, 200);
  EXPECT_EQ(received.str(), "0123456789");
}

// The limit is on what the request keeps, relocations included: a relocating answer whose page
// was kept leaves that much less room for the next one.
TEST_F(HttpCliTest, BodyLimitHoldsAcrossRelocations) {
  client->URL = "http://bbs.example/";
  client->RcvdLimit = 10;
  Body("a=1");
  net->responses = {"HTTP/1.0 302 Found\r\nLocation: /next\r\n<html>0123456789abcdef\r\n",
                    "HTTP/1.0 200 OK\r\n\r\nABCDEFGHIJKLMNOP"};
  RunPost();
  EXPECT_EQ(net->connections.size(), 2u);
  EXPECT_EQ(client->StatusCode, 200);
  EXPECT_EQ(received.str(), "<html>0123");
}

TEST_F(HttpCliTest, HeaderlessHtmlIsAllBody) {
  client->URL = "http://bbs.example/";
  Body("a=1");
  net->responses = {"<HtMl><body>posted</body></html>\r\nmore"};
  RunPost();
  EXPECT_EQ(client->StatusCode, 0);
  EXPECT_EQ(client->ContentType, "text/html");
  EXPECT_EQ(received.str(), "<HtMl><body>posted</body></html>\r\nmore");
}

TEST_F(HttpCliTest, UnreadableResponsesEndTheRequestWithWhatArrived) {
  struct Case {
    std::string response;
    int status;
  } cases[] = {
      {"HTTP/1.0 2x0 Odd\r\n\r\nbody", 0},
      {"HTTP/1.0 200 OK\r\nContent-Length: many\r\n\r\nbody", 200},
      {"HTTP/1.0 200 OK\r\nX-Long: " + std::string(9000, 'a') + "\r\n\r\nbody", 200},
  };
  for (const Case& c : cases) {
    net->responses = {c.response};
    net->closeAfterResponse = false;  // only the client's own close can end these
    client->URL = "http://bbs.example/";
    received.str("");
    Body("a=1");
    RunPost();
    EXPECT_EQ(client->StatusCode, c.status);
    EXPECT_EQ(received.str(), "");
    net->responses.clear();
  }
}

TEST(JudgeFirstLine, StatusLineOrHtmlFromTheFirstBytesOn) {
  struct Case {
    std::string bytes;
    bool complete;
    TFirstLine verdict;
  } cases[] = {
      {"HTTP/1.0 200 OK", true, TFirstLine::StatusLine},
      {"HTTP/1.1", false, TFirstLine::StatusLine},
      {"HTTP/1.9 200 OK", true, TFirstLine::StatusLine},
      {"<html><body>", true, TFirstLine::Html},
      {"<HtMl>", false, TFirstLine::Html},
      // What may still become either waits for more bytes.
      {"", false, TFirstLine::Undecided},
      {"H", false, TFirstLine::Undecided},
      {"HTTP/1.", false, TFirstLine::Undecided},
      {"<htm", false, TFirstLine::Undecided},
      // Neither: decided at the first byte that cannot fit, whether the line has ended or not.
      {"+OK ready", true, TFirstLine::NotHttp},
      {"+", false, TFirstLine::NotHttp},
      {"220 mail.example ESMTP", false, TFirstLine::NotHttp},
      {"SSH-2.0-OpenSSH_9.2", false, TFirstLine::NotHttp},
      {std::string("\x15\x03\x03\x00\x02\x02\x46", 7), false, TFirstLine::NotHttp},  // a TLS alert
      {"HTTP/2 200", true, TFirstLine::NotHttp},
      {"HTTP/1.x 200", false, TFirstLine::NotHttp},
      {"http/1.0 200 OK", true, TFirstLine::NotHttp},
      {"HTTP/1.", true, TFirstLine::NotHttp},
      {"<htm", true, TFirstLine::NotHttp},
      {"", true, TFirstLine::NotHttp},  // an empty first line
      {" HTTP/1.0 200 OK", true, TFirstLine::NotHttp},
  };
  for (const Case& c : cases)
    EXPECT_EQ(JudgeFirstLine(c.bytes.data(), c.bytes.size(), c.complete), c.verdict) << c.bytes;
}

TEST_F(HttpCliTest, AnAnswerThatIsNotHttpEndsTheRequestAtOnce) {
  // The server says its piece and holds the connection: only the client's verdict can end it.
  const std::string cases[] = {"+OK ready\r\n", "+OK", "220 smtp.example ESMTP\r\n", "\r\n\r\n",
                               std::string("\x15\x03\x03\x00\x02\x02\x46", 7), "HTTP/2 200\r\n\r\n"};
  for (const std::string& answer : cases) {
    net->closeAfterResponse = false;
    net->responses = {answer};
    client->URL = "http://bbs.example/";
    Body("a=1");
    const int closes = net->closesReported;
    RunPost();
    EXPECT_EQ(client->Failure, THttpFailure::NotHttp) << answer;
    EXPECT_EQ(client->StatusCode, 404);
    EXPECT_EQ(net->closesReported, closes + 1) << "the client closed the connection itself";
    ASSERT_EQ(client->RcvdHeader.size(), 1u);
    EXPECT_EQ(client->RcvdHeader[0], answer.substr(0, answer.find_first_of("\r\n")));
  }
  // Split byte by byte, a status line is still one.
  net->responses = {"HTTP/1.0 200 OK\r\n\r\nfine"};
  net->deliverPieces = 1;
  net->closeAfterResponse = true;
  Body("a=1");
  RunPost();
  EXPECT_EQ(client->Failure, THttpFailure::None);
  EXPECT_EQ(client->StatusCode, 200);
  EXPECT_EQ(received.str(), "fine");
}

TEST_F(HttpCliTest, AHeaderThatNeverEndsEndsTheRequestPastItsLimit) {
  // Short lines without end, then silence: only the client's limit can end it.
  std::string endless = "HTTP/1.0 200 OK\r\n";
  while (endless.size() <= kMaxResponseHeader + 100) endless += "X-Filler: 0123456789abcdef0123456789abcdef\r\n";
  net->closeAfterResponse = false;
  net->deliverPieces = 1000;
  net->responses = {endless};
  client->URL = "http://bbs.example/";
  Body("a=1");
  RunPost();
  EXPECT_EQ(client->Failure, THttpFailure::HeaderTooLong);
  // Every byte up to and including the empty line counts, however the answer is split: a header
  // of exactly the limit is read, one byte more is not.
  std::string exact = "HTTP/1.0 200 OK\r\n";
  while (exact.size() + 50 <= kMaxResponseHeader - 2) exact += "X-F: " + std::string(43, 'b') + "\r\n";
  exact += "X-L: " + std::string(kMaxResponseHeader - 2 - exact.size() - 7, 'c') + "\r\n";
  ASSERT_EQ(exact.size(), kMaxResponseHeader - 2);
  net->closeAfterResponse = true;
  for (const size_t pieces : {size_t(0), size_t(1000)}) {
    for (const int extra : {0, 1}) {
      net->deliverPieces = pieces;
      net->responses = {exact.substr(0, exact.size() - 2) + std::string(extra, 'c') + "\r\n\r\nbody"};
      received.str("");
      Body("a=1");
      RunPost();
      EXPECT_EQ(client->Failure, extra ? THttpFailure::HeaderTooLong : THttpFailure::None) << pieces << extra;
      EXPECT_EQ(received.str(), extra ? "" : "body");
    }
  }
}

TEST_F(HttpCliTest, ARelocationIsJudgedByWhatTheNewAddressAnswers) {
  const std::string relocation =
      "HTTP/1.0 307 Temporary Redirect\r\nLocation: http://bbs.example:8110/done\r\n"
      "Content-Type: text/html\r\n\r\n<a href=done>moved</a>";
  // The new address closes without a word: no status, and not the header-less page either.
  net->responses = {relocation};
  client->URL = "http://bbs.example/";
  Body("a=1");
  RunPost();
  EXPECT_EQ(net->connections.size(), 2u);
  EXPECT_EQ(client->RelocationCount, 1);
  EXPECT_EQ(client->Failure, THttpFailure::None);
  EXPECT_EQ(client->StatusCode, 0);
  EXPECT_EQ(client->ReasonPhrase, "");
  EXPECT_EQ(client->ContentType, "");
  // The new address speaks another protocol and holds the line.
  net->closeAfterResponse = false;
  net->responses = {relocation, "+OK Qarn POP3 ready\r\n"};
  Body("a=1");
  RunPost();
  EXPECT_EQ(client->RelocationCount, 1);
  EXPECT_EQ(client->Failure, THttpFailure::NotHttp);
  EXPECT_EQ(client->RcvdHeader, std::vector<std::string>{"+OK Qarn POP3 ready"});
}

TEST_F(HttpCliTest, BusyAndNothingToPost) {
  client->URL = "http://bbs.example/";
  try {
    client->PostASync();
    ADD_FAILURE();
  } catch (const EHttpException& e) {
    EXPECT_EQ(e.ErrorCode, 2);
    EXPECT_STREQ(e.what(), "HTTP component has nothing to post");
  }
  Body("a=1");
  net->responses = {"HTTP/1.0 200 OK\r\n\r\n"};
  client->PostASync();
  try {
    client->PostASync();
    ADD_FAILURE();
  } catch (const EHttpException& e) {
    EXPECT_EQ(e.ErrorCode, 1);
    EXPECT_STREQ(e.what(), "HTTP component is busy");
  }
  for (int i = 0; i < 100 && client->State() != THttpState::Ready; ++i) fake->RunPending();
  EXPECT_EQ(client->StatusCode, 200);  // the running request went on untouched
}

TEST_F(HttpCliTest, LargeBodyGoesOutWholeInPieces) {
  client->URL = "http://bbs.example/";
  std::string big;
  for (int i = 0; i < 30000; ++i) big += static_cast<char>('a' + i % 26);
  Body("skip" + big);
  body.seekg(4);  // the body is what follows the stream's position
  std::vector<size_t> pieces;
  client->OnSendData = [&](THttpCli&, const char*, size_t n) { pieces.push_back(n); };
  net->responses = {"HTTP/1.0 200 OK\r\n\r\n"};
  RunPost();
  const std::string& req = net->connections[0].request;
  EXPECT_NE(req.find("Content-Length: 30000\r\n"), std::string::npos);
  EXPECT_EQ(req.substr(req.find("\r\n\r\n") + 4), big);
  EXPECT_EQ(pieces, (std::vector<size_t>{8193, 8193, 8193, 5421}));
}

TEST_F(HttpCliTest, RequestDoneIsReportedFromTheMessageLoop) {
  client->URL = "http://bbs.example/";
  Body("a=1");
  net->responses = {"HTTP/1.0 200 OK\r\n\r\n"};
  std::vector<std::pair<THttpRequest, int>> done;
  client->OnRequestDone = [&](THttpCli&, THttpRequest kind, int error) { done.emplace_back(kind, error); };
  RunPost();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].first, THttpRequest::Post);
  EXPECT_EQ(done[0].second, 0);
}

TEST_F(HttpCliTest, AbortEndsARunningRequest) {
  client->URL = "http://bbs.example/";
  Body("a=1");
  net->closeAfterResponse = false;
  net->responses = {"HTTP/1.0 200 OK\r\n\r\npartial"};
  client->PostASync();
  for (int i = 0; i < 10; ++i) fake->RunPending();
  EXPECT_EQ(client->State(), THttpState::WaitingBody);
  client->Abort();
  EXPECT_EQ(client->State(), THttpState::Ready);
  EXPECT_EQ(client->Failure, THttpFailure::Aborted);
  EXPECT_EQ(net->closesReported, 1);
}

TEST_F(HttpCliTest, IdleRequestIsCancelled) {
  client->URL = "http://bbs.example/";
  Body("a=1");
  net->closeAfterResponse = false;
  net->responses = {"HTTP/1.0 200 OK\r\n"};
  client->PostASync();
  try {
    client->WaitRequestDone(50);
    ADD_FAILURE();
  } catch (const EHttpException& e) {
    EXPECT_EQ(e.ErrorCode, 404);
  }
  EXPECT_EQ(client->Failure, THttpFailure::TimedOut);
  EXPECT_EQ(client->StatusCode, 404);
}

TEST_F(HttpCliTest, PostFromAnotherThreadRunsOnTheOwningThreadAndWaits) {
  client->URL = "http://bbs.example/";
  Body("a=1");
  net->responses = {"HTTP/1.0 404 Gone Away\r\n\r\n"};
  std::atomic<bool> finished{false};
  int code = 0;
  std::thread poster([&] {
    try {
      client->Post();
    } catch (const EHttpException& e) {
      code = e.ErrorCode;
    }
    finished = true;
  });
  while (!finished) {
    fake->RunPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  poster.join();
  EXPECT_EQ(code, 404);
  EXPECT_EQ(client->ReasonPhrase, "Gone Away");
}

}  // namespace
