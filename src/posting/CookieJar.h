// The cookies boards set, kept per BBS folder and sent back on later requests, as RFC 6265 has
// them: "Set-Cookie" parsed as its section 5.2 says, domain and path matching as in 5.1.3 and
// 5.1.4 (a cookie without Domain belongs to its host alone), Max-Age before Expires, a Secure
// cookie only ever sent over https.
//
// Cookies with a lifetime are kept in the folder's file "qarn_cookies.txt" (the Netscape cookie
// file format that other tools read too) and outlive restarts; cookies without one live as long
// as the plug-in runs. The file is only a cache: one that cannot be read is set aside as
// "qarn_cookies.txt.bak" and posting goes on with no cookies from it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "posting/HttpUrl.h"

struct TCookie {
  std::string Name, Value;
  std::string Domain;  // lower case, no leading dot
  std::string Path;
  bool HostOnly = true;
  bool Secure = false;
  bool Persistent = false;
  int64_t Expiry = 0;   // seconds since 1970 (UTC), for persistent cookies
  uint64_t Created = 0; // order of creation, kept when a cookie is replaced
};

// A cookie-date (RFC 6265 section 5.1.1) as seconds since 1970 (UTC); nothing when it is not one.
std::optional<int64_t> ParseCookieDate(const std::string& text);

// The cookie a "Set-Cookie" value sets for a response to `url` at `now`, or nothing when it is to
// be ignored (no "=", an empty name, control characters, a Domain the host does not match).
// `created` goes into Created. An expired cookie is returned too: storing it deletes its namesake.
std::optional<TCookie> ParseSetCookie(const std::string& value, const THttpUrl& url, int64_t now, uint64_t created);

bool CookieDomainMatches(const std::string& host, const std::string& domain);  // section 5.1.3
bool CookiePathMatches(const std::string& requestPath, const std::string& cookiePath);  // section 5.1.4
std::string DefaultCookiePath(const std::string& requestPath);  // section 5.1.4

class TCookieJar {
 public:
  // The jar of the file `fileName` ("" for a jar in memory only).
  explicit TCookieJar(std::string fileName);

  // Reads the file the first time it is called. A damaged file is set aside; the returned text
  // then says so (for the status line), otherwise it is empty.
  std::string Load(int64_t now);

  // Takes a "Set-Cookie" value from the answer to `url`.
  void SetCookie(const THttpUrl& url, const std::string& value, int64_t now);
  // The "Cookie" line's value for a request to `url` ("" when no cookie goes there).
  std::string CookieHeader(const THttpUrl& url, int64_t now);
  // Writes the cookies with a lifetime when they have changed. False with `error` set when the
  // file could not be written (the cookies stay in memory).
  bool Save(int64_t now, std::string& error);

  std::vector<TCookie> Cookies();  // for tests

  static constexpr size_t kMaxCookieBytes = 4096;  // name, value and attributes of one cookie
  static constexpr size_t kMaxPerDomain = 50;
  static constexpr size_t kMaxCookies = 1000;

  // The file's text for the cookies with a lifetime, and the cookies in such a text (nothing when
  // a line is not one this jar writes).
  static std::string FileText(const std::vector<TCookie>& cookies, int64_t now);
  static std::optional<std::vector<TCookie>> ParseFileText(const std::string& text);

 private:
  void Store(TCookie cookie, int64_t now);
  void DropExpired(int64_t now);

  std::mutex lock_;
  std::string fileName_;
  bool loaded_ = false;
  bool dirty_ = false;  // cookies with a lifetime changed since the file was read or written
  uint64_t nextCreated_ = 1;
  std::vector<TCookie> cookies_;
};

// The jar of a BBS folder (its directory, ending in a backslash): one per folder while the
// plug-in runs, shared by its posts.
std::shared_ptr<TCookieJar> CookieJarFor(const std::string& folderDirectory);
// Forgets every jar, and so the cookies without a lifetime: the plug-in is stopping.
void ForgetCookieJars();
// The name of a folder's cookie file.
extern const char kCookieFileName[];
