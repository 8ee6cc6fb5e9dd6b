// Winsock for the tests that run real sockets under Wine.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>

namespace winsocktest {

// Winsock started for as long as the object lives.
class WinsockUser {
 public:
  WinsockUser() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~WinsockUser() { WSACleanup(); }
  WinsockUser(const WinsockUser&) = delete;
  WinsockUser& operator=(const WinsockUser&) = delete;
};

// A loopback port that nobody listens on: one the system handed out and was let go again.
inline uint16_t FreePort() {
  WinsockUser winsock;
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  closesocket(s);
  return ntohs(a.sin_port);
}

}  // namespace winsocktest
