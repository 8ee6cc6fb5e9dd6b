// What an https server sends goes through Qarn's own code before it reaches the system's TLS:
// the cutting into whole records, the hand-over between the owning thread and the working thread,
// what is left for later, and the reading of what comes out. A server may send anything, in
// pieces of any size. Every request must end, nothing may be read or written out of bounds, and
// no byte of the request may go out before the handshake has succeeded.
//
// Input: the server's bytes after the client's hello. The toy TLS of the tests (FakeTls.h) stands
// in for the system's; its records are real TLS framing, so inputs that begin with its server
// hello reach the application data.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "FakeSocket.h"
#include "FakeTls.h"
#include "FuzzSupport.h"
#include "net/TlsRecords.h"
#include "net/TlsSocket.h"
#include "posting/HttpClient.h"

namespace {

void CheckScan(const std::string& bytes, size_t limit) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const TTlsRecordScan scan = ScanTlsRecords(data, bytes.size(), limit);
  FUZZ_CHECK(scan.WholeBytes <= bytes.size() && scan.WholeBytes <= limit);
  // The whole records are exactly what their headers say, one after the other.
  size_t at = 0, records = 0;
  while (at < scan.WholeBytes) {
    FUZZ_CHECK(scan.WholeBytes - at >= kTlsRecordHeader);
    at += kTlsRecordHeader + ((static_cast<size_t>(data[at + 3]) << 8) | data[at + 4]);
    ++records;
  }
  FUZZ_CHECK(at == scan.WholeBytes && records == scan.Records);
  if (scan.NextRecordSize) {
    FUZZ_CHECK(!scan.Malformed);
    FUZZ_CHECK(scan.NextRecordSize > bytes.size() - scan.WholeBytes || scan.WholeBytes + scan.NextRecordSize > limit);
  }
  // A prefix of the same bytes never has more whole records.
  const TTlsRecordScan half = ScanTlsRecords(data, bytes.size() / 2, limit);
  FUZZ_CHECK(half.WholeBytes <= scan.WholeBytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  CheckScan(input, SIZE_MAX);
  CheckScan(input, size / 3);

  fuzzsupport::PieceSizes choice(input);
  auto net = std::make_shared<FakeNetwork>();
  faketls::Log log;
  const size_t piece = choice.Next();
  net->deliverPieces = piece > 48 ? 0 : piece;
  std::string sent;
  bool answered = false;
  const bool closeAfter = choice.Next() > 8;
  net->serve = [&](size_t, const std::string& bytes, bool& close) {
    sent += bytes;
    if (answered) return std::string();
    answered = true;  // the client's hello is answered with the input
    close = closeAfter;
    return input;
  };
  auto factory = [&log](const std::string& name, TTlsFailure&) -> std::unique_ptr<TTlsEngine> {
    return std::make_unique<faketls::Engine>(name, &log, TTlsFailureKind::None);
  };
  auto socket = std::make_unique<TTlsSocket>(std::make_unique<FakeSocket>(net), factory);
  TTlsSocket* tls = socket.get();
  THttpCli client(std::move(socket));
  std::stringstream body("MESSAGE=%82%A0+x&PASS=secret"), received;
  client.SendStream = &body;
  client.RcvdStream = &received;
  client.RcvdLimit = 4096;
  client.URL = "https://bbs.example/cgi/bbs.cgi";
  client.MaxRelocations = 2;
  client.PostASync();
  for (int i = 0; i < 4000 && client.State() != THttpState::Ready; ++i) {
    net->RunPending();
    if (tls->HasWork()) tls->RunWork();
  }
  if (client.State() != THttpState::Ready) {
    client.Abort();
    net->RunPending();
  }
  FUZZ_CHECK(client.State() == THttpState::Ready);
  FUZZ_CHECK(received.str().size() <= client.RcvdLimit);
  // Only records leave the client, and the form never in clear.
  FUZZ_CHECK(sent.find("secret") == std::string::npos);
  FUZZ_CHECK(sent.find("POST") == std::string::npos);
  return 0;
}
