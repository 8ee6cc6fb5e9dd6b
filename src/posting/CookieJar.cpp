/*
 * Keeps one folder's cookies. ParseSetCookie turns a "Set-Cookie" value into a TCookie. Store
 * replaces a namesake and evicts the oldest cookie when a bound is passed. CookieHeader picks and
 * orders the cookies whose domain, path and Secure flag fit a request. Load reads the folder's
 * file once, and Save rewrites it through FileText when dirty_ says persistent cookies changed;
 * ParseFileText rejects the whole text on any line it would not write itself, and Load then moves
 * the file aside. The public jar methods take lock_, and Created, drawn from nextCreated_, decides
 * both eviction order and send order.
 */
#include "posting/CookieJar.h"

#include <algorithm>
#include <limits>
#include <map>

#include "common/ShiftJis.h"
#include "common/Text.h"
#include "platform/Platform.h"

const char kCookieFileName[] = "qarn_cookies.txt";

namespace {

constexpr int64_t kLatest = 253402300799;  // 9999-12-31 23:59:59, the latest expiry kept
// Used as the expiry for a Max-Age of zero or below, so such a cookie counts as expired at any
// `now`.
constexpr int64_t kEarliest = std::numeric_limits<int64_t>::min();


// Strips spaces and tabs at both ends only: "  a b\t" becomes "a b", and a string of blanks
// becomes empty.
std::string TrimBlanks(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const size_t last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

bool HasControl(const std::string& s) {
  for (const char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // Bytes from 0x80 up pass, so multibyte text in a value is kept.
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// An address rather than a name: no domain cookie can cover it.
bool IsIpAddress(const std::string& host) {
  // A colon or an opening bracket marks an IPv6 literal; otherwise a host made only of digits and
  // dots is taken as an IPv4 address.
  if (host.find(':') != std::string::npos || (!host.empty() && host[0] == '[')) return true;
  return !host.empty() && host.find_first_not_of("0123456789.") == std::string::npos;
}

std::string HostOf(const THttpUrl& url) {
  // Trailing dots are dropped, so a name written with its final dot matches the same cookies as
  // the name without it.
  std::string host = LowerAscii(url.Host);
  while (!host.empty() && host.back() == '.') host.pop_back();
  return host;
}

std::string PathOf(const THttpUrl& url) {
  // The query is cut off, and an empty path becomes "/", so path matching always has a root.
  std::string path = url.Path.substr(0, url.Path.find('?'));
  return path.empty() ? "/" : path;
}

bool IsSecureScheme(const THttpUrl& url) { return LowerAscii(url.Proto) == "https"; }

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts years from March so that the leap day ends a year. For 1970-03-01: y=1970, era=4,
  // yoe=370, doy=0, doe=135139, and 4*146097+135139-719468 = 59, the 31 days of January plus the
  // 28 of February.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Tab and the printable punctuation ranges split a date into tokens; letters, digits and ':' stay
// inside tokens, so "10:18:14" remains one token.
bool IsDelimiter(unsigned char c) {
  return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

// 1*2DIGIT at `at`, followed by the end or a non-digit; moves `at` past the digits.
bool TakeDigits(const std::string& t, size_t& at, size_t least, size_t most, int& value) {
  // Reads at most `most` digits, and fails if a further digit follows. With least 1 and most 2,
  // "07" gives 7, but "123" fails, leaving `value` at 12 and `at` unmoved.
  size_t n = 0;
  value = 0;
  while (at + n < t.size() && IsDigit(t[at + n]) && n < most) value = value * 10 + (t[at + n++] - '0');
  if (n < least || (at + n < t.size() && IsDigit(t[at + n]))) return false;
  at += n;
  return true;
}

// Splits on every tab: "a\tb" gives two fields, and a line ending in a tab gives an empty last
// field. Only exactly seven fields, the file's columns, make a cookie line.
bool NameValueLine(const std::string& line, std::vector<std::string>& fields) {
  fields.clear();
  size_t at = 0;
  for (;;) {
    const size_t tab = line.find('\t', at);
    fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
    if (tab == std::string::npos) break;
    at = tab + 1;
  }
  return fields.size() == 7;
}

}  // namespace

// Each token is tried as a time, then as a day of month, then as a month name, then as a year, and
// each slot takes only its first fitting token. For "Wed, 09 Jun 2021 10:18:14 GMT": "Wed" and
// "GMT" fit nothing, "09" is the day, "Jun" is month 6, "2021" is the year (too many digits for a
// day) and "10:18:14" is the time.
std::optional<int64_t> ParseCookieDate(const std::string& text) {
  bool foundTime = false, foundDay = false, foundMonth = false, foundYear = false;
  int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && IsDelimiter(static_cast<unsigned char>(text[at]))) ++at;
    const size_t start = at;
    while (at < text.size() && !IsDelimiter(static_cast<unsigned char>(text[at]))) ++at;
    if (at == start) break;
    const std::string token = text.substr(start, at - start);
    size_t p = 0;
    int h, mi, s;
    // The time needs three parts of one or two digits joined by colons; p advances through the
    // token as each part is taken, and text after the seconds is allowed.
    if (!foundTime && TakeDigits(token, p, 1, 2, h) && p < token.size() && token[p++] == ':' &&
        TakeDigits(token, p, 1, 2, mi) && p < token.size() && token[p++] == ':' && TakeDigits(token, p, 1, 2, s)) {
      foundTime = true;
      hour = h, minute = mi, second = s;
      continue;
    }
    // Reset after a failed time match, since the failed attempt may have moved p.
    p = 0;
    int value;
    if (!foundDay && TakeDigits(token, p, 1, 2, value)) {
      foundDay = true;
      day = value;
      continue;
    }
    // Only the first three letters count, ignoring case, so "June" and "JUNE" both give month 6.
    if (!foundMonth && token.size() >= 3) {
      static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                            "jul", "aug", "sep", "oct", "nov", "dec"};
      const std::string prefix = LowerAscii(token.substr(0, 3));
      const auto it = std::find(std::begin(kMonths), std::end(kMonths), prefix);
      if (it != std::end(kMonths)) {
        foundMonth = true;
        month = static_cast<int>(it - std::begin(kMonths)) + 1;
        continue;
      }
    }
    p = 0;
    if (!foundYear && TakeDigits(token, p, 2, 4, value)) {
      foundYear = true;
      year = value;
      continue;
    }
  }
  // Two-digit years: 70 to 99 fall in the 1900s and 0 to 69 in the 2000s, so "21" becomes 2021 and
  // "99" becomes 1999.
  if (foundYear && year >= 70 && year <= 99) year += 1900;
  if (foundYear && year >= 0 && year <= 69) year += 2000;
  if (!foundTime || !foundDay || !foundMonth || !foundYear) return std::nullopt;
  if (day < 1 || day > 31 || year < 1601 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  // February allows 29 here; the leap test below rejects 29 February in 2023 but takes it in 2024
  // and 2000.
  static const int kDaysIn[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > kDaysIn[month - 1] || (month == 2 && day == 29 && !leap)) return std::nullopt;
  // For 09 Jun 2021 10:18:14 this is the day count times 86400 plus 36000+1080+14 = 37094 seconds.
  return DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
         minute * 60 + second;
}

// An exact match is checked first. Otherwise the domain must be a proper suffix of the host with a
// dot before it, so "a.b.c" matches "b.c" but "xb.c" does not; an IP host only ever matches
// exactly.
bool CookieDomainMatches(const std::string& host, const std::string& domain) {
  if (host == domain) return true;
  if (domain.empty() || host.size() <= domain.size() || IsIpAddress(host)) return false;
  return host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
         host[host.size() - domain.size() - 1] == '.';
}

// "/foo" matches "/foo" and "/foo/bar" but not "/foobar", and a cookie path ending in "/", like
// "/foo/", matches anything below it. Past the equality test and the prefix test, requestPath is
// longer than cookiePath, so the index read below lies inside it.
bool CookiePathMatches(const std::string& requestPath, const std::string& cookiePath) {
  if (requestPath == cookiePath) return true;
  if (cookiePath.empty() || requestPath.compare(0, cookiePath.size(), cookiePath) != 0) return false;
  return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

// Drops the last segment: "/a/b/c" gives "/a/b", while "/a", "/" and any path not starting with
// "/" give "/".
std::string DefaultCookiePath(const std::string& requestPath) {
  const std::string path = requestPath.substr(0, requestPath.find('?'));
  if (path.empty() || path[0] != '/') return "/";
  const size_t last = path.rfind('/');
  if (last == 0) return "/";
  return path.substr(0, last);
}

// Only the first "name=value" pair sets the cookie. The attributes after each ';' are read in
// order, and a later usable attribute of the same name replaces an earlier one; an Expires date
// that does not parse is skipped.
std::optional<TCookie> ParseSetCookie(const std::string& value, const THttpUrl& url, int64_t now, uint64_t created) {
  if (value.size() > TCookieJar::kMaxCookieBytes) return std::nullopt;
  const size_t semi = value.find(';');
  const std::string pair = value.substr(0, semi);
  const size_t eq = pair.find('=');
  if (eq == std::string::npos) return std::nullopt;
  TCookie cookie;
  cookie.Name = TrimBlanks(pair.substr(0, eq));
  cookie.Value = TrimBlanks(pair.substr(eq + 1));
  // A control character (a tab or line break included) has no place in a cookie, nor in its file.
  if (cookie.Name.empty() || HasControl(cookie.Name) || HasControl(cookie.Value)) return std::nullopt;

  std::optional<int64_t> maxAge, expires;
  std::string domain, path;
  bool havePath = false;
  size_t at = semi;
  // `at` points at the ';' before each attribute, and the loop ends after the attribute that has
  // no ';' after it.
  while (at != std::string::npos) {
    const size_t next = value.find(';', at + 1);
    const std::string av = value.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
    at = next;
    const size_t avEq = av.find('=');
    const std::string name = LowerAscii(TrimBlanks(av.substr(0, avEq)));
    const std::string attribute = avEq == std::string::npos ? std::string() : TrimBlanks(av.substr(avEq + 1));
    if (name == "expires") {
      if (const auto date = ParseCookieDate(attribute)) expires = *date;
    } else if (name == "max-age") {
      // Accepts an optional leading '-' followed by digits only; "abc", "-" and "1x" are ignored
      // and leave any earlier Max-Age in force.
      if (attribute.empty() || !(IsDigit(attribute[0]) || attribute[0] == '-')) continue;
      if (attribute.size() == 1 && attribute[0] == '-') continue;
      if (attribute.find_first_not_of("0123456789", 1) != std::string::npos) continue;
      int64_t delta = 0;
      // Growth stops once delta passes kLatest, so a long digit string cannot overflow int64_t.
      for (size_t i = attribute[0] == '-' ? 1 : 0; i < attribute.size(); ++i)
        delta = delta > kLatest ? delta : delta * 10 + (attribute[i] - '0');
      // Zero or a negative value means expired at once. Otherwise the expiry is now+delta capped
      // at kLatest, so "max-age=60" at now 1000 gives 1060.
      maxAge = attribute[0] == '-' || delta == 0 ? kEarliest : (now + std::min(delta, kLatest - now));
    } else if (name == "domain") {
      if (attribute.empty()) continue;
      std::string d = LowerAscii(attribute);
      // One leading dot is dropped, because the stored Domain has none.
      if (d[0] == '.') d = d.substr(1);
      domain = d;
    } else if (name == "path") {
      havePath = true;
      // A Path that does not start with '/' leaves path empty, and the default path is used below.
      path = attribute.empty() || attribute[0] != '/' ? std::string() : attribute;
    } else if (name == "secure") {
      cookie.Secure = true;
    }
  }

  // Max-Age wins over Expires whatever order they came in. A cookie with neither is a session
  // cookie: it is never written to the file, and its kLatest expiry keeps DropExpired from
  // removing it.
  if (maxAge) {
    cookie.Persistent = true;
    cookie.Expiry = *maxAge;
  } else if (expires) {
    cookie.Persistent = true;
    cookie.Expiry = std::min(*expires, kLatest);
  } else {
    cookie.Expiry = kLatest;
  }

  const std::string host = HostOf(url);
  // Without a list of public suffixes, a domain without a dot counts as one: it may only name the
  // host itself.
  if (!domain.empty() && domain.find('.') == std::string::npos) {
    // A dotless Domain equal to the host makes the cookie host-only, as if no Domain were given;
    // any other dotless Domain rejects the cookie.
    if (domain != host) return std::nullopt;
    domain.clear();
  }
  if (!domain.empty()) {
    // A Domain that the host does not fall under, such as one naming a sibling host, rejects the
    // cookie.
    if (!CookieDomainMatches(host, domain)) return std::nullopt;
    cookie.HostOnly = false;
    cookie.Domain = domain;
  } else {
    cookie.HostOnly = true;
    cookie.Domain = host;
  }
  cookie.Path = havePath && !path.empty() ? path : DefaultCookiePath(PathOf(url));
  // Checked after the defaults are filled in, because Domain and Path may come from the URL; an
  // empty host gives no cookie.
  if (HasControl(cookie.Path) || HasControl(cookie.Domain) || cookie.Domain.empty()) return std::nullopt;
  cookie.Created = created;
  return cookie;
}

TCookieJar::TCookieJar(std::string fileName) : fileName_(std::move(fileName)) {}

// loaded_ is set before reading, so only the first call reads. It is cleared again only when the
// file could not be opened, which lets a later call retry.
std::string TCookieJar::Load(int64_t now) {
  std::lock_guard<std::mutex> lock(lock_);
  if (loaded_) return std::string();
  loaded_ = true;
  if (fileName_.empty()) return std::string();
  std::optional<std::string> data;
  try {
    data = platform::ReadFileIfExists(fileName_);
  } catch (const platform::FileError&) {
    // Held by someone else for now: no cookies from it this time; it is not damaged.
    loaded_ = false;
    return std::string();
  }
  if (!data) return std::string();
  if (const auto cookies = ParseFileText(*data)) {
    for (TCookie c : *cookies) {
      // Expired entries are dropped while reading, so they never enter the jar.
      if (c.Expiry <= now) continue;
      // A cookie a board has set since (when the file could not be read at first) stays.
      const bool newer = std::any_of(cookies_.begin(), cookies_.end(), [&](const TCookie& o) {
        return o.Name == c.Name && o.Domain == c.Domain && o.Path == c.Path;
      });
      if (newer) continue;
      // Created is renumbered in file order, which is the order FileText wrote, so relative send
      // order survives restarts and new cookies get larger numbers.
      c.Created = nextCreated_++;
      cookies_.push_back(std::move(c));
    }
    return std::string();
  }
  // Set aside whole under a name of its own (an older one is kept), and start without it.
  std::string aside = fileName_ + ".bak";
  // Tries "<name>.bak", then ".bak2" and onward, taking the first name that does not exist and
  // stopping at ".bak99".
  for (int n = 2; platform::FileExists(aside) && n < 100; ++n) aside = fileName_ + ".bak" + std::to_string(n);
  try {
    platform::WriteFileAtomic(aside, *data);
    // The copy is written before the original is removed, so a failed write leaves the damaged
    // file where it was and the jar empty.
    platform::RemoveFile(fileName_);
  } catch (const platform::FileError&) {
    return "クッキーファイル " + fileName_ + " が壊れています。クッキーなしで送信します (別名で残せませんでした)";
  }
  // Marked dirty so that the next Save writes a fresh file in place of the removed one, even if no
  // cookie arrives.
  dirty_ = true;
  return "クッキーファイル " + sjis::LastComponent(fileName_) + " が壊れていたので " + sjis::LastComponent(aside) +
         " に移しました。クッキーなしで送信します";
}

void TCookieJar::SetCookie(const THttpUrl& url, const std::string& value, int64_t now) {
  std::lock_guard<std::mutex> lock(lock_);
  // A number is used up only when the value yields a cookie, so ignored headers leave no gaps in
  // Created.
  auto cookie = ParseSetCookie(value, url, now, nextCreated_);
  if (!cookie) return;
  ++nextCreated_;
  Store(std::move(*cookie), now);
}

// Runs with lock_ held. A cookie with the same name, domain and path is replaced and passes on its
// Created, so an updated value keeps its place in send order and in eviction order.
void TCookieJar::Store(TCookie cookie, int64_t now) {
  const auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const TCookie& c) {
    return c.Name == cookie.Name && c.Domain == cookie.Domain && c.Path == cookie.Path;
  });
  if (same != cookies_.end()) {
    cookie.Created = same->Created;
    // Removing a persistent cookie changes the file, even when its replacement is a session
    // cookie.
    if (same->Persistent) dirty_ = true;
    cookies_.erase(same);
  }
  if (cookie.Expiry <= now) return;  // an expired cookie only deletes its namesake
  if (cookie.Persistent) dirty_ = true;
  const std::string domain = cookie.Domain;
  cookies_.push_back(std::move(cookie));
  // Bounds: the oldest of a domain with too many cookies goes first, then the oldest of all.
  const auto oldest = [this](auto pred) {
    auto victim = cookies_.end();
    for (auto it = cookies_.begin(); it != cookies_.end(); ++it)
      if (pred(*it) && (victim == cookies_.end() || it->Created < victim->Created)) victim = it;
    if (victim == cookies_.end()) return;
    if (victim->Persistent) dirty_ = true;
    cookies_.erase(victim);
  };
  const auto inDomain = [&domain](const TCookie& c) { return c.Domain == domain; };
  // Each bound evicts at most one cookie per call. The per-domain pass runs first, so a crowded
  // domain loses its own oldest cookie before other domains lose any.
  if (static_cast<size_t>(std::count_if(cookies_.begin(), cookies_.end(), inDomain)) > kMaxPerDomain) oldest(inDomain);
  if (cookies_.size() > kMaxCookies) oldest([](const TCookie&) { return true; });
}

// Runs with lock_ held. Only removing a persistent cookie sets dirty_, since session cookies never
// reach the file.
void TCookieJar::DropExpired(int64_t now) {
  const auto end = std::remove_if(cookies_.begin(), cookies_.end(), [&](const TCookie& c) {
    if (c.Expiry > now) return false;
    if (c.Persistent) dirty_ = true;
    return true;
  });
  cookies_.erase(end, cookies_.end());
}

std::string TCookieJar::CookieHeader(const THttpUrl& url, int64_t now) {
  std::lock_guard<std::mutex> lock(lock_);
  DropExpired(now);
  const std::string host = HostOf(url);
  const std::string path = PathOf(url);
  const bool secure = IsSecureScheme(url);
  std::vector<const TCookie*> chosen;
  for (const TCookie& c : cookies_) {
    // A host-only cookie needs the exact host; a domain cookie also goes to that domain's
    // subdomains.
    if (c.HostOnly ? host != c.Domain : !CookieDomainMatches(host, c.Domain)) continue;
    if (!CookiePathMatches(path, c.Path)) continue;
    if (c.Secure && !secure) continue;  // never over plain http
    chosen.push_back(&c);
  }
  // Longer paths come first, so a cookie for "/a/b" precedes one for "/" even when it is younger;
  // among equal path lengths the smaller Created goes first.
  std::stable_sort(chosen.begin(), chosen.end(), [](const TCookie* a, const TCookie* b) {
    if (a->Path.size() != b->Path.size()) return a->Path.size() > b->Path.size();
    return a->Created < b->Created;
  });
  std::string header;
  for (const TCookie* c : chosen) {
    // Pairs are joined with "; ", giving for example "a=1; b=2".
    if (!header.empty()) header += "; ";
    header += c->Name + "=" + c->Value;
  }
  return header;
}

// Returns true without writing when no persistent cookie changed or the jar has no file. dirty_ is
// cleared before the write and set again on failure, so the next Save tries again.
bool TCookieJar::Save(int64_t now, std::string& error) {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(lock_);
    DropExpired(now);
    if (!dirty_ || fileName_.empty()) return true;
    text = FileText(cookies_, now);
    dirty_ = false;
    // Written under the lock, so two posts never write an older list after a newer one; the
    // file is small.
    try {
      platform::WriteFileAtomic(fileName_, text);
    } catch (const platform::FileError& e) {
      dirty_ = true;
      error = e.what();
      return false;
    }
  }
  return true;
}

// Returns a copy taken under the lock.
std::vector<TCookie> TCookieJar::Cookies() {
  std::lock_guard<std::mutex> lock(lock_);
  return cookies_;
}

std::string TCookieJar::FileText(const std::vector<TCookie>& cookies, int64_t now) {
  std::string text =
      "# Netscape HTTP Cookie File\r\n"
      "# The cookies with a lifetime that this folder's boards set, kept by Qarn for its posts.\r\n"
      "# Rewritten by Qarn. A file it cannot read is set aside and posting goes on without it.\r\n";
  // In the order of creation, which the next reading takes up again (the order cookies are sent in).
  std::vector<const TCookie*> ordered;
  for (const TCookie& c : cookies) ordered.push_back(&c);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const TCookie* a, const TCookie* b) { return a->Created < b->Created; });
  for (const TCookie* cookie : ordered) {
    const TCookie& c = *cookie;
    if (!c.Persistent || c.Expiry <= now) continue;
    // Domain cookies are written with a leading dot and "TRUE" in the second column, host-only
    // ones without the dot and with "FALSE"; ParseFileText reads these back to the same HostOnly.
    text += (c.HostOnly ? "" : ".") + c.Domain + "\t" + (c.HostOnly ? "FALSE" : "TRUE") + "\t" + c.Path + "\t" +
            (c.Secure ? "TRUE" : "FALSE") + "\t" + std::to_string(c.Expiry) + "\t" + c.Name + "\t" + c.Value + "\r\n";
  }
  return text;
}

// Any line it cannot read makes the whole text fail, so Load treats the file as damaged instead of
// keeping part of it. A text of comments and blank lines only gives an empty list.
std::optional<std::vector<TCookie>> TCookieJar::ParseFileText(const std::string& text) {
  std::vector<TCookie> cookies;
  std::vector<std::string> fields;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    // Both "\r\n" and "\n" line ends are accepted.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    static const char kHttpOnly[] = "#HttpOnly_";
    // Lines marked "#HttpOnly_" by other tools are read as ordinary cookie lines, not as comments.
    if (line.compare(0, sizeof kHttpOnly - 1, kHttpOnly) == 0) line = line.substr(sizeof kHttpOnly - 1);
    if (line.empty()) continue;
    if (line[0] == '#') {
      // A NUL byte in a comment line means the text is not this format, for example a binary file.
      if (line.find('\0') != std::string::npos) return std::nullopt;
      continue;
    }
    if (!NameValueLine(line, fields)) return std::nullopt;
    for (const std::string& f : fields)
      if (HasControl(f)) return std::nullopt;
    TCookie c;
    c.Domain = LowerAscii(fields[0]);
    const bool leadingDot = !c.Domain.empty() && c.Domain[0] == '.';
    if (leadingDot) c.Domain = c.Domain.substr(1);
    // The expiry is limited to 18 digits, so the stoll below cannot overflow; an empty name is
    // rejected but an empty value is kept.
    if (c.Domain.empty() || (fields[1] != "TRUE" && fields[1] != "FALSE") || fields[2].empty() ||
        fields[2][0] != '/' || (fields[3] != "TRUE" && fields[3] != "FALSE") || fields[4].empty() ||
        fields[4].size() > 18 || fields[4].find_first_not_of("0123456789") != std::string::npos || fields[5].empty())
      return std::nullopt;
    // A leading dot makes a domain cookie even when the flag column says FALSE.
    c.HostOnly = fields[1] == "FALSE" && !leadingDot;
    c.Path = fields[2];
    c.Secure = fields[3] == "TRUE";
    c.Expiry = std::stoll(fields[4]);
    c.Persistent = true;
    c.Name = fields[5];
    c.Value = fields[6];
    cookies.push_back(std::move(c));
  }
  return cookies;
}

namespace {
std::mutex g_jarsLock;
// The map is built on first use, so the order in which globals are constructed does not matter;
// every access goes through g_jarsLock.
std::map<std::string, std::shared_ptr<TCookieJar>>& Jars() {
  static std::map<std::string, std::shared_ptr<TCookieJar>> jars;
  return jars;
}
}  // namespace

// Keyed by the directory string exactly as given. The file name is appended directly, so the
// directory must end with its separator.
std::shared_ptr<TCookieJar> CookieJarFor(const std::string& folderDirectory) {
  std::lock_guard<std::mutex> lock(g_jarsLock);
  auto& jar = Jars()[folderDirectory];
  if (!jar) jar = std::make_shared<TCookieJar>(folderDirectory + kCookieFileName);
  return jar;
}

void ForgetCookieJars() {
  std::lock_guard<std::mutex> lock(g_jarsLock);
  // Jars still held by a caller live on through their shared_ptr. The next CookieJarFor for that
  // folder makes a fresh jar, which has to Load again.
  Jars().clear();
}
