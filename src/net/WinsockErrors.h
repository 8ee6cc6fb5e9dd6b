// Winsock errors as the sockets report them: the code with its text, for the status line and the
// error handlers of the server and client sockets.
#pragma once

#include <cstdint>
#include <string>

// The text of a Winsock error code: the symbol and a Japanese description, or
// "エラーコード: " and the code for codes outside the table.
std::string WinSockErrorMessage(int32_t code);

// Handed to error handlers, never thrown.
class TKError {
 public:
  TKError(int32_t code, std::string message) : ErrorCode(code), ErrorMessage(std::move(message)) {}
  virtual ~TKError() = default;
  int32_t ErrorCode;
  std::string ErrorMessage;
};

class TKWinSockError : public TKError {
 public:
  using TKError::TKError;
  static TKWinSockError CreateFromCode(int32_t code) { return TKWinSockError(code, WinSockErrorMessage(code)); }
};
