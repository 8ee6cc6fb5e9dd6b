// A BBS answers a post with whatever its server sends: any status line, any headers, any body, in
// pieces of any size, relocations included. The client must end every request, keep no more of
// the body than it was told to, and never read or write out of bounds.
//
// Input: the answers of the connections one after the other, separated by NUL NUL. How they are
// cut into pieces, whether the server closes after answering, the proxy and the kind of request
// follow from the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "FakeSocket.h"
#include "FuzzSupport.h"
#include "posting/HttpClient.h"
#include "posting/HttpUrl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> answers = fuzzsupport::SplitAt(input, std::string_view("\0\0", 2));
  if (answers.size() > 16) return 0;

  // Addresses out of the answers' first lines go through the URL rules as a Location would.
  const THttpUrl base = ParseURL("http://bbs.example:8080/cgi/bbs.cgi?a=1");
  const std::string firstLine = answers[0].substr(0, answers[0].find('\n'));
  (void)AbsoluteURL(ResolveLocation(base, firstLine));
  (void)AbsoluteURL(ParseURL(firstLine));

  fuzzsupport::PieceSizes choice(input);
  auto net = std::make_shared<FakeNetwork>();
  net->responses.assign(answers.begin(), answers.end());
  const size_t piece = choice.Next();
  net->deliverPieces = piece > 48 ? 0 : piece;
  net->closeAfterResponse = choice.Next() > 4;
  auto socket = std::make_unique<FakeSocket>(net);
  FakeSocket* fake = socket.get();
  THttpCli client(std::move(socket));
  std::stringstream body("MESSAGE=%82%A0+x&NAME=n"), received;
  client.SendStream = &body;
  client.RcvdStream = &received;
  client.RcvdLimit = choice.Next() > 32 ? 0 : 64;
  client.URL = "http://bbs.example:8080/cgi/bbs.cgi?a=1";
  client.Username = choice.Next() > 48 ? "user" : "";
  client.Password = "pass";
  if (choice.Next() > 48) {
    client.Proxy = "proxy.example";
    client.ProxyPort = "3128";
  }

  const size_t kind = choice.Next() % 3;
  if (kind == 0) client.PostASync();
  else if (kind == 1) client.GetASync();
  else client.HeadASync();
  for (int i = 0; i < 4000 && client.State() != THttpState::Ready; ++i) fake->RunPending();
  if (client.State() != THttpState::Ready) {
    // A server that keeps the connection open without finishing: the caller gives up.
    client.Abort();
    fake->RunPending();
  }
  FUZZ_CHECK(client.State() == THttpState::Ready);
  FUZZ_CHECK(client.RcvdLimit == 0 || received.str().size() <= client.RcvdLimit);
  // The relocation that would be one too many is counted, and ends the request as a failure.
  FUZZ_CHECK(client.RelocationCount <= client.MaxRelocations ||
             (client.RelocationCount == client.MaxRelocations + 1 && client.Failure == THttpFailure::TooManyRelocations));
  return 0;
}
