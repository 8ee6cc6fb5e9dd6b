// The stand-in as a fetching mail client. For a mailbox whose account fetches from "localhost" at
// some POP3 port (the plug-in's), "fetch" logs in with the account's user ID, waits for the PASS
// reply however long the plug-in's scripts take, lists unique-ids, retrieves what it has not seen
// before, stores each message in the folder the mailbox's sorting rules choose (its inbox
// otherwise), deletes and quits. "messages" lists what a folder holds.
//
// The plug-in's sockets run on this program's main thread, so the client runs on a thread of its
// own while the main thread keeps pumping messages.
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "Commands.h"
#include "HostCharset.h"
#include "HostDialogs.h"
#include "HostState.h"

namespace {

// Lives in the mailbox directory and gets one unique-id per line, ending in CR LF. It is read back
// as whitespace-separated words.
const char kSeenFile[] = "hostsim_seen.txt";  // unique-ids already fetched, per mailbox
const char kInbox[] = "!!!!Inbox";

// Has no error check: a missing file gives an empty string, so a mailbox with no seen file or no
// sorting rules reads as having none.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A value from section [Account] of a host account file.
std::string AccountValue(const std::string& path, const char* key) {
  char buf[512] = {};
  GetPrivateProfileStringA("Account", key, "", buf, sizeof buf, path.c_str());
  return buf;
}

struct Account {
  std::string file, server, user, password;
  int port = 110;
};

// Expects mailboxDir to end in a backslash. Mailbox.ini is tried first, then each PRF*.ini in the
// order the directory search returns them. The first existing file whose MailServer is exactly
// "localhost" supplies the user, password and port, which is 110 when unset.
Account FindAccount(const std::string& mailboxDir) {
  std::vector<std::string> files = {mailboxDir + "Mailbox.ini"};
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((mailboxDir + "PRF*.ini").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do files.push_back(mailboxDir + fd.cFileName);
    while (FindNextFileA(h, &fd));
    FindClose(h);
  }
  for (const auto& f : files) {
    if (GetFileAttributesA(f.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    Account a;
    a.file = f;
    a.server = AccountValue(f, "MailServer");
    if (a.server != "localhost") continue;
    a.user = AccountValue(f, "UserID");
    a.password = AccountValue(f, "Password");
    a.port = GetPrivateProfileIntA("Account", "POP3Port", 110, f.c_str());
    return a;
  }
  throw CommandError("no account of the mailbox fetches from localhost");
}

// A blocking POP3 client over one socket.
class Pop3Client {
 public:
  // The connection always goes to the loopback address; only the port comes from the account.
  explicit Pop3Client(int port) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    s_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<u_short>(port));
    if (s_ == INVALID_SOCKET || connect(s_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("cannot connect to port " + std::to_string(port));
  }
  ~Pop3Client() {
    if (s_ != INVALID_SOCKET) closesocket(s_);
    WSACleanup();
  }
  // Returns the next line without its CR LF, reading from the socket until a line is complete.
  // Bytes past that line stay in buffer_ for the next call. It blocks while the server is silent,
  // which is how a slow reply gets waited for.
  std::string Line() {
    for (;;) {
      const size_t lf = buffer_.find("\r\n");
      if (lf != std::string::npos) {
        std::string line = buffer_.substr(0, lf);
        buffer_.erase(0, lf + 2);
        return line;
      }
      char chunk[8192];
      const int got = recv(s_, chunk, sizeof chunk, 0);
      // recv gives 0 on an orderly close and a negative value on error; either one ends the
      // session.
      if (got <= 0) throw std::runtime_error("connection closed by the server");
      buffer_.append(chunk, static_cast<size_t>(got));
    }
  }
  std::string Command(const std::string& command) {
    const std::string line = command + "\r\n";
    if (send(s_, line.data(), static_cast<int>(line.size()), 0) != static_cast<int>(line.size()))
      throw std::runtime_error("cannot send");
    return Status();
  }
  std::string Status() {
    std::string reply = Line();
    // rfind at position 0 tests only for the "+OK" prefix, so a "-ERR ..." reply becomes an
    // exception that carries the server's text.
    if (reply.rfind("+OK", 0) != 0) throw std::runtime_error("server says: " + reply);
    return reply;
  }
  // The lines of a multi-line reply, dot-unstuffed, each with CR LF.
  std::vector<std::string> Multiline() {
    std::vector<std::string> lines;
    for (;;) {
      std::string line = Line();
      if (line == ".") return lines;
      // Dot-unstuffing turns "..x" into ".x", while a lone "." has already ended the reply.
      if (!line.empty() && line[0] == '.') line.erase(0, 1);
      lines.push_back(line);
    }
  }

 private:
  SOCKET s_ = INVALID_SOCKET;
  std::string buffer_;
};

// Searches only the header block, up to the first empty line, for a field with this name, ignoring
// case, with the colon right after the name. Continuation lines starting with a blank or tab are
// appended with their leading whitespace. A later field of the same name replaces an earlier one.
// For example, "subject:  Hi" looked up as "Subject" gives "  Hi", trimmed to "Hi"; an absent
// field gives "".
std::string HeaderValue(const std::string& message, const std::string& name) {
  std::istringstream in(message);
  std::string line, value;
  bool inField = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    if (inField && (line[0] == ' ' || line[0] == '\t')) {
      value += line;
      continue;
    }
    inField = false;
    if (line.size() > name.size() && line[name.size()] == ':' &&
        _strnicmp(line.c_str(), name.c_str(), name.size()) == 0) {
      value = line.substr(name.size() + 1);
      inField = true;
    }
  }
  const size_t b = value.find_first_not_of(" \t");
  return b == std::string::npos ? "" : value.substr(b);
}

// The folder for a message: the first of the mailbox's sorting rules whose header holds its text
// (letter case ignored) names it; the mailbox's inbox otherwise.
std::string TargetFolder(const std::string& mailboxDir, const std::string& mailbox, const std::string& message) {
  std::istringstream rules(ReadWhole(mailboxDir + kSortRulesFile));
  std::string line;
  while (std::getline(rules, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Each rule is header TAB text TAB folder. A line with fewer than two tabs is skipped, and the
    // folder keeps any further tabs.
    const size_t t1 = line.find('\t'), t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    if (t2 == std::string::npos) continue;
    const std::string header = line.substr(0, t1), text = line.substr(t1 + 1, t2 - t1 - 1), folder = line.substr(t2 + 1);
    // Only rules whose folder id begins with this mailbox's id apply.
    if (folder.compare(0, mailbox.size(), mailbox) != 0) continue;
    const std::string value = HostMimeDecodeHeader(HeaderValue(message, header));
    if (text.empty() || value.size() < text.size()) continue;
    for (size_t i = 0; i + text.size() <= value.size(); ++i) {
      // The match is a case-insensitive substring search, and the folder's directory must also
      // exist. For example, mailbox "Box\" with folder "Box\Work\" checks mailboxDir + "Work\".
      if (_strnicmp(value.c_str() + i, text.c_str(), text.size()) == 0 &&
          GetFileAttributesA((mailboxDir + folder.substr(mailbox.size())).c_str()) != INVALID_FILE_ATTRIBUTES)
        return folder;
    }
  }
  // No rule matched, so the inbox directory is created if needed and its folder id is returned,
  // for example "Box\!!!!Inbox\".
  CreateDirectoryA((mailboxDir + kInbox).c_str(), nullptr);
  return mailbox + kInbox + "\\";
}

// Shared between the worker thread and FetchCommand. The worker fills output or error and only
// then sets done, which the main thread polls before reading either.
struct FetchResult {
  std::atomic<bool> done{false};
  std::vector<std::string> output;
  std::string error;
};

void Fetch(const std::string& dataFolder, const std::string& mailbox, std::shared_ptr<FetchResult> result) {
  try {
    const std::string mailboxDir = dataFolder + mailbox;
    const Account account = FindAccount(mailboxDir);
    std::set<std::string> seen;
    {
      std::istringstream in(ReadWhole(mailboxDir + kSeenFile));
      std::string id;
      while (in >> id) seen.insert(id);
    }
    Pop3Client pop(account.port);
    pop.Status();
    pop.Command("USER " + account.user);
    // An empty password is sent as "x" so PASS always carries an argument. This is the reply the
    // plug-in may take long to give, and Command blocks until it arrives.
    pop.Command("PASS " + (account.password.empty() ? std::string("x") : account.password));  // waits
    const std::string stat = pop.Command("STAT");
    // substr(4) drops "+OK ", so "+OK 2 320" prints as "stat: 2 320".
    result->output.push_back("stat: " + stat.substr(4));
    pop.Command("UIDL");
    std::vector<std::pair<int, std::string>> ids;
    for (const std::string& line : pop.Multiline()) {
      std::istringstream in(line);
      int n = 0;
      std::string id;
      in >> n >> id;
      ids.emplace_back(n, id);
    }
    int stored = 0;
    // Opened for appending, so earlier ids are kept. Each new id is flushed right after its
    // message file is written, so ids of stored messages survive a later failure.
    std::ofstream seenOut(mailboxDir + kSeenFile, std::ios::binary | std::ios::app);
    for (const auto& [n, id] : ids) {
      if (seen.count(id)) {
        result->output.push_back("seen " + std::to_string(n) + " " + id);
      } else {
        pop.Command("RETR " + std::to_string(n));
        std::string message;
        // Multiline returns lines without their endings, so each one is restored here as CR LF.
        for (const std::string& line : pop.Multiline()) message += line + "\r\n";
        const std::string folder = TargetFolder(mailboxDir, mailbox, message);
        // The message file is named after its unique-id and placed in the chosen folder under the
        // data folder.
        std::ofstream out(dataFolder + folder + id + ".eml", std::ios::binary);
        out << message;
        out.close();
        seenOut << id << "\r\n";
        seenOut.flush();
        seen.insert(id);
        ++stored;
        result->output.push_back("stored " + folder + " " + id + " " +
                                 HostMimeDecodeHeader(HeaderValue(message, "Subject")));
      }
      // Every listed message is deleted, whether seen or new.
      pop.Command("DELE " + std::to_string(n));
    }
    pop.Command("QUIT");
    result->output.push_back("fetched " + std::to_string(stored) + " new of " + std::to_string(ids.size()));
  } catch (const std::exception& e) {
    // A refused connection or an -ERR reply ends the fetch here. Files and seen ids already
    // written stay, but FetchCommand discards the output and reports only this error.
    result->error = e.what();
  }
  // Set on both the success and failure paths, after output and error are final.
  result->done = true;
}

CommandOutput FetchCommand(const CommandArgs& args) {
  std::string mailbox = Arg(args, 0, "mailbox id");
  // Mailbox ids are used as directory prefixes, so a trailing backslash is added when missing.
  if (mailbox.back() != '\\') mailbox += '\\';
  auto result = std::make_shared<FetchResult>();
  // The worker holds its own shared_ptr, so the result stays alive whichever thread finishes last.
  std::thread(Fetch, Host().dataFolder, mailbox, result).detach();
  // The main thread keeps pumping messages with no practical timeout, because the plug-in's
  // sockets that serve this client run on it; waiting without pumping would stall the POP3
  // session.
  PumpUntil([&] { return result->done.load(); }, INT_MAX);
  if (!result->error.empty()) throw CommandError(result->error);
  return result->output;
}

// "Wed, 1 May 2024 09:15:00 +0900" as "2024-05-01 09:15:00", so that rows sort by time.
std::string SortableDate(const std::string& date) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int day = 0, year = 0, h = 0, m = 0, s = 0;
  char month[4] = {};
  const size_t comma = date.find(',');
  const std::string rest = comma == std::string::npos ? date : date.substr(comma + 1);
  // Only the text after the first comma is parsed. Unless all six fields are read, the date is
  // returned unchanged. "%3s" reads at most three characters of the month.
  if (sscanf(rest.c_str(), "%d %3s %d %d:%d:%d", &day, month, &year, &h, &m, &s) != 6) return date;
  int mon = 0;
  for (int i = 0; i < 12; ++i)
    if (strcmp(month, kMonths[i]) == 0) mon = i + 1;
  char out[32];
  snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d", year, mon, day, h, m, s);
  return out;
}

// "messages FOLDER": one line per stored message: date, subject (decoded) and author.
CommandOutput MessagesCommand(const CommandArgs& args) {
  std::string folder = Arg(args, 0, "folder id");
  if (folder.back() != '\\') folder += '\\';
  const std::string dir = Host().dataFolder + folder;
  std::vector<std::pair<std::string, std::string>> rows;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dir + "*.eml").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::string message = ReadWhole(dir + fd.cFileName);
      rows.emplace_back(SortableDate(HeaderValue(message, "Date")),
                        HeaderValue(message, "Date") + " | " + HostMimeDecodeHeader(HeaderValue(message, "Subject")) +
                            " | " + HostMimeDecodeHeader(HeaderValue(message, "From")));
    } while (FindNextFileA(h, &fd));
    FindClose(h);
  }
  // Pairs compare by sortable date first and by the printed line on ties, so the listing does not
  // depend on directory order.
  std::sort(rows.begin(), rows.end());
  CommandOutput out;
  for (const auto& r : rows) out.push_back(r.second);
  return out;
}

CommandRegistrar fetch("fetch", "MAILBOX: fetches the mailbox from its localhost POP3 account", FetchCommand);
CommandRegistrar messages("messages", "FOLDER: lists the stored messages (date | subject | from)", MessagesCommand);

}  // namespace
