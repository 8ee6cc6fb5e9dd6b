// The yardstick for the POP3 benchmark: the least a POP3 server of the plug-in's kind can do under
// Wine. One thread, one message-only window, WSAAsyncSelect, a reply sent straight from the read
// notification, no lock, no queue unless the socket would block. It answers the greeting, USER,
// PASS, STAT, LIST, UIDL, RETR, DELE and QUIT with the same bytes as the plug-in for the same
// messages, which it reads at start from a file the benchmark writes:
//
//   records "<unique-id> <length>\n" followed by <length> bytes of message text
//
//   minimal_pop3_server.exe PORT MESSAGE-FILE
//
// It prints "listening" once the port is open and runs until its standard input ends.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

// Serves POP3 on the loopback port from a single thread. main loads the message file into
// g_messages, binds a listener whose events arrive as WM_SOCKET on a message-only window, and
// pumps messages until a helper thread posts WM_STOP when standard input ends. On FD_ACCEPT,
// WndProc creates a Connection and sends the greeting. FD_READ cuts the received bytes into CR LF
// lines and answers each through Answer and Send, and FD_WRITE drains whatever Send had to leave
// in unsent. g_connections is shared by every handler, and Drop erases entries from it, so callers
// look a socket up again after any send.
constexpr UINT WM_SOCKET = WM_APP + 1;
constexpr UINT WM_STOP = WM_APP + 2;

struct Message {
  std::string uid, text;
};
std::vector<Message> g_messages;
// Sum of all message lengths, given as the second STAT figure.
size_t g_total = 0;
SOCKET g_listener = INVALID_SOCKET;
HWND g_wnd = nullptr;

struct Connection {
  std::string received;
  std::string unsent;  // only while the socket would block
  // Set when QUIT's reply could not all go out at once; Write drops the socket once unsent is
  // empty.
  bool closeWhenSent = false;
};
std::map<SOCKET, Connection> g_connections;

bool LoadMessages(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  char uid[64];
  unsigned long length = 0;
  // Reads records until one fails to parse: a uid of up to 63 bytes, a length, one newline, then
  // that many bytes. A short record ends the load but keeps the earlier ones, and the result is
  // true whenever the file opened, even with no messages. Example: "a1 5\nhello" gives uid "a1",
  // text "hello", and g_total 5.
  while (std::fscanf(f, "%63s %lu", uid, &length) == 2) {
    if (std::fgetc(f) != '\n') break;
    Message m;
    m.uid = uid;
    m.text.resize(length);
    if (length && std::fread(&m.text[0], 1, length, f) != length) break;
    g_total += length;
    g_messages.push_back(std::move(m));
  }
  std::fclose(f);
  return true;
}

void Drop(SOCKET s) {
  closesocket(s);
  // Erasing the entry invalidates any Connection reference a caller still holds.
  g_connections.erase(s);
}

// Sends what it can now; the rest waits for FD_WRITE.
void Send(SOCKET s, Connection& c, const std::string& reply) {
  const std::string* out = &reply;
  // Once bytes wait for FD_WRITE, later replies queue behind them so the order on the wire is
  // kept.
  if (!c.unsent.empty()) {
    c.unsent += reply;
    return;
  }
  size_t done = 0;
  while (done < out->size()) {
    const int sent = send(s, out->data() + done, static_cast<int>(out->size() - done), 0);
    if (sent == SOCKET_ERROR) {
      if (WSAGetLastError() != WSAEWOULDBLOCK) {
        Drop(s);
        return;
      }
      c.unsent.assign(*out, done, std::string::npos);
      // Adds FD_WRITE so the window is told when the socket can take the rest.
      WSAAsyncSelect(s, g_wnd, WM_SOCKET, FD_READ | FD_WRITE | FD_CLOSE);
      return;
    }
    done += static_cast<size_t>(sent);
  }
}

// Builds the RETR reply: a line starting with a dot gets a second dot, and each line keeps its own
// ending. Trace for "a\n.b": "a\n" is copied as is, ".b" becomes "..b", CR LF is added because the
// text does not end in a newline, then the terminator gives "+OK\r\na\n..b\r\n.\r\n".
std::string Stuffed(const std::string& m) {
  std::string out = "+OK\r\n";
  out.reserve(m.size() + m.size() / 64 + 16);
  size_t start = 0;
  while (start < m.size()) {
    const size_t lf = m.find('\n', start);
    const size_t end = lf == std::string::npos ? m.size() : lf + 1;
    if (m[start] == '.') out += '.';
    out.append(m, start, end - start);
    start = end;
  }
  if (!m.empty() && m.back() != '\n') out += "\r\n";
  out += ".\r\n";
  return out;
}

// Returns false when the connection is to close once the reply is out.
bool Answer(const std::string& line, std::string& reply) {
  // The command is the first four bytes, compared case-sensitively, and the argument starts after
  // the fifth byte. For "RETR 2", n is 2 and the reply comes from g_messages[1]. A non-numeric
  // argument gives 0 and so -ERR.
  const std::string command = line.substr(0, 4);
  const std::string argument = line.size() > 5 ? line.substr(5) : std::string();
  if (command == "STAT") {
    reply = "+OK " + std::to_string(g_messages.size()) + " " + std::to_string(g_total) + "\r\n";
  } else if (command == "UIDL") {
    reply = "+OK\r\n";
    for (size_t k = 0; k < g_messages.size(); ++k) reply += std::to_string(k + 1) + " " + g_messages[k].uid + "\r\n";
    reply += ".\r\n";
  } else if (command == "LIST") {
    reply = "+OK\r\n";
    for (size_t k = 0; k < g_messages.size(); ++k)
      reply += std::to_string(k + 1) + " " + std::to_string(g_messages[k].text.size()) + "\r\n";
    reply += ".\r\n";
  } else if (command == "RETR") {
    const long n = std::atol(argument.c_str());
    if (n < 1 || static_cast<size_t>(n) > g_messages.size())
      reply = "-ERR\r\n";
    else
      reply = Stuffed(g_messages[static_cast<size_t>(n - 1)].text);
  } else if (command == "QUIT") {
    reply = "+OK\r\n";
    return false;
  } else if (command == "USER" || command == "PASS" || command == "DELE") {
    reply = "+OK\r\n";
  } else {
    reply = "-ERR\r\n";
  }
  return true;
}

void Read(SOCKET s) {
  auto it = g_connections.find(s);
  if (it == g_connections.end()) return;
  Connection& c = it->second;
  char chunk[8192];
  const int got = recv(s, chunk, sizeof chunk, 0);
  if (got <= 0) {
    if (got == 0 || WSAGetLastError() != WSAEWOULDBLOCK) Drop(s);
    return;
  }
  c.received.append(chunk, static_cast<size_t>(got));
  size_t lf;
  // Answers every complete line; a partial line stays in received until a later read finishes it.
  while ((lf = c.received.find("\r\n")) != std::string::npos) {
    const std::string line = c.received.substr(0, lf);
    c.received.erase(0, lf + 2);
    std::string reply;
    const bool keep = Answer(line, reply);
    Send(s, c, reply);
    // Send may have dropped the socket, which would leave c dangling.
    if (g_connections.find(s) == g_connections.end()) return;
    if (!keep) {
      if (c.unsent.empty())
        Drop(s);
      else
        c.closeWhenSent = true;
      return;
    }
  }
}

void Write(SOCKET s) {
  auto it = g_connections.find(s);
  if (it == g_connections.end()) return;
  Connection& c = it->second;
  while (!c.unsent.empty()) {
    const int sent = send(s, c.unsent.data(), static_cast<int>(c.unsent.size()), 0);
    if (sent == SOCKET_ERROR) {
      if (WSAGetLastError() != WSAEWOULDBLOCK) Drop(s);
      return;
    }
    c.unsent.erase(0, static_cast<size_t>(sent));
  }
  // With the queue empty, FD_WRITE is no longer asked for.
  WSAAsyncSelect(s, g_wnd, WM_SOCKET, FD_READ | FD_CLOSE);
  if (c.closeWhenSent) Drop(s);
}

LRESULT CALLBACK WndProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_STOP) {
    PostQuitMessage(0);
    return 0;
  }
  if (msg != WM_SOCKET) return DefWindowProcA(wnd, msg, wp, lp);
  const SOCKET s = static_cast<SOCKET>(wp);
  switch (WSAGETSELECTEVENT(lp)) {
    case FD_ACCEPT: {
      const SOCKET client = accept(g_listener, nullptr, nullptr);
      if (client == INVALID_SOCKET) break;
      // operator[] creates the empty Connection that Read and Write look for.
      g_connections[client];
      WSAAsyncSelect(client, g_wnd, WM_SOCKET, FD_READ | FD_CLOSE);
      Send(client, g_connections[client], "+OK B2 WebBBS server ready.\r\n");
      break;
    }
    case FD_READ:
      Read(s);
      break;
    case FD_WRITE:
      Write(s);
      break;
    case FD_CLOSE:
      if (g_connections.count(s)) Drop(s);
      break;
  }
  return 0;
}

DWORD WINAPI WaitForStdinEnd(LPVOID) {
  char buf[256];
  DWORD got;
  // Stops at end of input (zero bytes) or on a read error, and either way posts WM_STOP.
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &got, nullptr) && got > 0) {
  }
  PostMessageA(g_wnd, WM_STOP, 0, 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: minimal_pop3_server PORT MESSAGE-FILE\n");
    return 2;
  }
  if (!LoadMessages(argv[2])) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 1;
  }
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  WNDCLASSA wc = {};
  wc.lpfnWndProc = WndProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "MinimalPop3Server";
  RegisterClassA(&wc);
  g_wnd = CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);

  g_listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port comes from the command line, and only the loopback address is bound.
  addr.sin_port = htons(static_cast<u_short>(std::atoi(argv[1])));
  if (bind(g_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(g_listener, 5) != 0 ||
      WSAAsyncSelect(g_listener, g_wnd, WM_SOCKET, FD_ACCEPT) != 0) {
    std::fprintf(stderr, "cannot listen (error %d)\n", WSAGetLastError());
    return 1;
  }
  // Flushed at once so that a reader on the pipe sees the line before any client connects.
  std::printf("listening %u messages\n", static_cast<unsigned>(g_messages.size()));
  std::fflush(stdout);
  CreateThread(nullptr, 0, WaitForStdinEnd, nullptr, 0, nullptr);
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  closesocket(g_listener);
  WSACleanup();
  return 0;
}
