// A POP3 client sends whatever it likes, in pieces of any size, and may reconnect; the spool file
// left by earlier sessions may be damaged. Everything goes through the line framing and the
// dialogue, and in the end the spool holds exactly what no session took with QUIT (a message is
// taken by RETR or DELE in a session that then ends with QUIT).
//
// Input: [spool file bytes] NUL NUL client bytes [NUL NUL one more message for the fetch]. Without
// a double NUL the whole input is client bytes and there is no spool file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <deque>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "platform/Platform.h"
#include "pop/MessageSpool.h"
#include "pop/Pop3Dialogue.h"
#include "pop/TcpFraming.h"

namespace {

// A connection that takes everything at once (each reply whole), or one with room for `room`
// bytes until the client reads (long replies in pieces).
class Connection : public TPopConnection {
 public:
  explicit Connection(size_t room) : room_(room) {}
  void SendText(const std::string& text) override {
    if (room_ == SIZE_MAX) {
      FUZZ_CHECK(!text.empty() && text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0);
      FUZZ_CHECK(text[0] == '+' || text[0] == '-');
    }
    sent += text;
    queued_ += text.size();
  }
  size_t SendRoom() override { return room_ == SIZE_MAX ? SIZE_MAX : queued_ >= room_ ? 0 : room_ - queued_; }
  void AskForRoom() override { asked = true; }
  void Read() { queued_ = 0; }
  bool asked = false;
  void CloseAfterSend() override { closing = true; }
  void Close() override { closing = true; }
  std::string PeerAddress() override { return "127.0.0.1"; }
  std::string sent;
  bool closing = false;

 private:
  size_t room_;
  size_t queued_ = 0;
};

// What the spool must hold: the model of the service's promise. A message leaves the spool only
// when the session that was given it (RETR), let go of it (DELE) or was told its unique-id and
// left the choice to the client (UIDL) ends with QUIT.
struct Model {
  std::deque<std::string> queue;     // messages in the spool, in order
  std::vector<std::string> offered;  // what the current session's last PASS offered
  std::set<size_t> handedOver;       // indexes into `offered`

  void Pass() {
    offered.clear();
    handedOver.clear();
  }
  void Command(const std::string& command, const std::string& line) {
    if (command == "UIDL")
      for (size_t k = 0; k < offered.size(); ++k) handedOver.insert(k);
    if (command != "RETR" && command != "DELE") return;
    const std::string argument = TPopService::Argument(line);
    if (argument.empty() || argument.size() > 18 || argument.find_first_not_of("0123456789") != std::string::npos)
      return;
    const unsigned long long n = std::stoull(argument);
    if (n >= 1 && n <= offered.size()) handedOver.insert(static_cast<size_t>(n - 1));
  }
  void Quit() {
    for (size_t k : handedOver) {
      const auto it = std::find(queue.begin(), queue.end(), offered[k]);
      if (it != queue.end()) queue.erase(it);
    }
    Pass();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string root = [] {
    const std::string r = fuzzsupport::ScratchDir("pop3");
    testsupport::MakeDir(r + "Board.mb");
    return r;
  }();
  const std::string spool = root + "Board.mb\\" + kSpoolFileName;
  platform::RemoveFile(spool);
  platform::RemoveFile(spool + ".damaged");
  // A spool of its own each run: its index and QUIT records go with it.
  platform::RemoveFile(SpoolIndexPath(spool));
  platform::RemoveFile(SpoolQuitPath(spool));
  spool_testing::ForgetState();

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> parts = fuzzsupport::SplitAt(input, std::string_view("\0\0", 2));
  const std::string session = parts.size() > 1 ? parts[1] : parts[0];
  if (parts.size() > 1 && !parts[0].empty()) platform::WriteFileAtomic(spool, parts[0]);

  Model model;
  for (std::string& m : ReadSpool(spool).Messages) model.queue.push_back(std::move(m));

  // The fetch: two articles every time (one with lines that need dot-stuffing), and the extra one.
  TMessageList fetched{"Subject: a\r\n\r\n.dot\r\n..\r\n.\r\nend\r\n", "Subject: b\r\n\r\nbody"};
  if (parts.size() > 2) fetched = TMessageList{"Subject: a\r\n\r\nx\r\n", parts[2]};

  TPopEnvironment env;
  env.DataFolder = [] { return root; };
  env.FindUserMailbox = [](const std::string& user) -> std::optional<std::string> {
    if (user.empty()) return std::nullopt;
    return std::string("Board.mb\\");
  };
  env.ListBbsFolders = [](const std::string& mailbox) { return std::vector<std::string>{mailbox + "news\\"}; };
  env.StartRetrieval = [&](std::shared_ptr<TRetrieval> r, std::vector<std::string>) {
    r->Append(fetched);
    for (std::string_view m : fetched) model.queue.emplace_back(m);
    r->Complete();
    model.offered.assign(model.queue.begin(), model.queue.end());
  };
  env.ShowStatus = [](const std::string&) {};
  TPopService service(env);

  // Each reply whole for a third of the inputs, in pieces of a size the input chooses otherwise.
  const size_t room = session.size() % 3 == 0 ? SIZE_MAX : 1 + session.size() % 97;
  auto connection = std::make_unique<Connection>(room);
  service.Connected(connection.get());
  std::string buffer;
  fuzzsupport::PieceSizes pieces(session);
  for (size_t at = 0; at < session.size();) {
    const size_t n = std::min(pieces.Next(), session.size() - at);
    buffer.append(session, at, n);
    at += n;
    bool more = true;
    while (more) {
      const std::string line = KTcpTakeLine(buffer, ktrmText, &more);
      if (line.empty()) break;
      const std::string command = line.size() >= 4 ? line.substr(0, 4) : std::string();
      if (command == "PASS") model.Pass();
      service.LineReceived(connection.get(), line);
      // The client reads the reply to its end before its next line.
      while (connection->asked) {
        connection->asked = false;
        connection->Read();
        service.Writable(connection.get());
      }
      FUZZ_CHECK(!service.Replying());
      if (command == "QUIT") model.Quit();
      model.Command(command, line);
      if (connection->closing) {
        // The client went away; it comes back for the rest of its bytes.
        service.Destroyed(connection.get());
        model.Pass();
        buffer.clear();
        connection = std::make_unique<Connection>(room);
        service.Connected(connection.get());
      }
    }
  }
  service.Destroyed(connection.get());

  // Nothing lost, nothing offered twice after a QUIT.
  const std::vector<std::string> left = ReadSpool(spool).Messages;
  FUZZ_CHECK(left == std::vector<std::string>(model.queue.begin(), model.queue.end()));
  return 0;
}
