/*
 * Tests the way from an outgoing message to a board's HTTP request. Pure helpers come first: form
 * encoding, template filling, proxy parsing, TLS failure texts and splitting "From". PostingTest
 * builds a scratch data folder with a BBS mailbox and folders, then drives the message parser
 * directly (Send) or through send routing (Route), recording the posts it would start.
 * PostThreadTest swaps the client socket factory for a scripted FakeNetwork. Its test thread runs
 * the network's pending work until RunningPostCount reaches zero, then the requests, status texts
 * and unsent files are checked.
 */
#include "posting/CookieJar.h"
#include "posting/Posting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "FakeSocket.h"
#include "PostingHost.h"
#include "TestSupport.h"
#include "common/ShiftJis.h"
#include "config/GlobalSettings.h"
#include "config/DataFolder.h"
#include "host/SendRouting.h"
#include "platform/Platform.h"
#include "platform/Threads.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

using testsupport::MakeDir;
using testsupport::MakeScratchDir;
using testsupport::ReadFile;
using testsupport::WriteFile;

// ---- Form encoding and the template ----

TEST(FormEncode, ByteByByte) {
  // Every byte that is not an ASCII letter or digit becomes %XX in upper-case hex, and a space
  // becomes '+'. Even -_.*~ are encoded, and a Shift_JIS character gives two escapes.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"abc def", "abc+def"},
      {"AZaz09", "AZaz09"},
      {"-_.*~", "%2D%5F%2E%2A%7E"},
      {"line1\r\nline2", "line1%0D%0Aline2"},
      {"あ", "%82%A0"},  // one Shift_JIS character, two bytes
      {"$T", "%24T"},
      {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FormEncode(c.in), c.out) << c.in;
}

// Values are encoded before they are put in and the template is scanned once, so "$N" inside the
// subject comes out as %24N and is not replaced again. "$Sr" is the reference number, while the
// bare "$S" and the unknown "$X" are left as written.
TEST(FillPostTemplate, VariablesInOrderEncodedAndNeverRescanned) {
  PostInfo info;
  info.Subject = "$N title";  // encoded before it goes in, so "$N" in it is no variable
  info.FromName = "Taro";
  info.FromAddr = "t@example.jp";
  info.HP = "http://hp/";
  info.Key = "k";
  info.User = "u";
  info.Pass = "p";
  info.Param1 = "1";
  info.Param2 = "2";
  info.RefNumber = "123";
  info.Body = "a b\r\n";
  EXPECT_EQ(FillPostTemplate("t=$T&t2=$T$T&n=$N&e=$E&h=$H&k=$K&u=$U&p=$P&a=$1&b=$2&r=$Sr&s=$S&m=$M&x=$X", info),
            "t=%24N+title&t2=%24N+title%24N+title&n=Taro&e=t%40example%2Ejp&h=http%3A%2F%2Fhp%2F&k=k&u=u&p=p"
            "&a=1&b=2&r=123&s=$S&m=a+b%0D%0A&x=$X");
}

// The host's version string is inserted into a fixed user agent.
TEST(PostUserAgent, HostVersionAndRelease) {
  EXPECT_EQ(PostUserAgent("2.75.00"), "Becky! ver. 2.75.00 / Qarn Release 0.14");
}

// host and port start as "x" and "y" to show that both are always overwritten. Without a colon
// both come back empty, and a leading colon leaves the host empty.
TEST(SplitProxyText, AtTheFirstColonOrNoProxy) {
  struct Case {
    const char *proxy, *host, *port;
  } cases[] = {{"proxy.example:8080", "proxy.example", "8080"},
               {"proxy.example", "", ""},
               {"", "", ""},
               {":8080", "", "8080"},
               {"http=p:1;https=q:2", "http=p", "1;https=q:2"}};
  for (const Case& c : cases) {
    std::string host = "x", port = "y";
    SplitProxyText(c.proxy, host, port);
    EXPECT_EQ(host, c.host) << c.proxy;
    EXPECT_EQ(port, c.port) << c.proxy;
  }
}

TEST(ProxyForScheme, OneProxyForAllOrEachSchemeItsOwnEntry) {
  struct Case {
    const char *setting, *http, *https;
  } cases[] = {
      {"proxy.example:8080", "proxy.example:8080", "proxy.example:8080"},
      {"", "", ""},
      {"http=p:1;https=q:2", "p:1", "q:2"},
      {"HTTPS=q:2; http=p:1", "p:1", "q:2"},
      {"http=p:1", "p:1", ""},  // the list names no https proxy: https goes direct
      {"https=q:2;ftp=f:21", "", "q:2"},
      {"http=http://p:1/;https=https://q:2", "p:1", "q:2"},
      {"socks=s:1080", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProxyForScheme(c.setting, "http"), c.http) << c.setting;
    EXPECT_EQ(ProxyForScheme(c.setting, "https"), c.https) << c.setting;
  }
}

// Each kind has its own wording. The detail goes in parentheses when given; Revoked with "" gets
// none. NotTls drops its detail, OldProtocol puts it inside the sentence, and Unavailable does not
// name the host.
TEST(TlsFailureReason, NamesTheHostAndTheCause) {
  struct Case {
    TTlsFailureKind kind;
    const char* detail;
    std::string reason;
  } cases[] = {
      {TTlsFailureKind::UntrustedIssuer, "CERT_E_UNTRUSTEDROOT",
       "bbs.example のサーバー証明書を信頼できません: 発行元 (認証局) が信頼されていません (CERT_E_UNTRUSTEDROOT)"},
      {TTlsFailureKind::NameMismatch, "CERT_E_CN_NO_MATCH",
       "bbs.example のサーバー証明書を信頼できません: 証明書の名前がホスト名と一致しません (CERT_E_CN_NO_MATCH)"},
      {TTlsFailureKind::Expired, "CERT_E_EXPIRED",
       "bbs.example のサーバー証明書を信頼できません: 証明書の有効期限が切れています (またはまだ有効になっていません) "
       "(CERT_E_EXPIRED)"},
      {TTlsFailureKind::Revoked, "", "bbs.example のサーバー証明書を信頼できません: 証明書は失効しています"},
      {TTlsFailureKind::NotTls, "not a TLS record", "bbs.example は TLS で応答しません (https のポートではないようです)"},
      {TTlsFailureKind::OldProtocol, "TLS 1.0",
       "bbs.example は TLS 1.2 より古い方式 (TLS 1.0) でしか接続できません。古い方式は安全でないため使いません"},
      {TTlsFailureKind::Handshake, "SEC_E_ILLEGAL_MESSAGE", "bbs.example と TLS で接続できません (SEC_E_ILLEGAL_MESSAGE)"},
      {TTlsFailureKind::Unavailable, "0x80090305", "このシステムでは https (TLS 1.2 以上) を使えません (0x80090305)"},
  };
  for (const Case& c : cases) EXPECT_EQ(TlsFailureReason("bbs.example", TTlsFailure{c.kind, 0, c.detail}), c.reason);
}

// ---- The "from" splitters ----

TEST(FromSplitters, AngleThenParenThenBare) {
  struct Case {
    const char* value;
    const char *name, *address;
  } cases[] = {
      {"Taro <t@example.jp>", "Taro ", "t@example.jp"},
      {"Taro <t@example.jp> (x)", "Taro  (x)", "t@example.jp"},
      {"Taro <t@example.jp", "Taro ", "t@example.jp"},
      {"t@example.jp (Taro)", "Taro", "t@example.jp "},
      {"t@example.jp (Taro", "Taro", "t@example.jp "},
      {"t@example.jp", "", "t@example.jp"},
  };
  for (const Case& c : cases) {
    std::string text = c.value, address;
    // Angle brackets are tried first, and the text around them, blanks and comment included, stays
    // as the name. A paren comment is tried next: it becomes the name and the rest, with its
    // blank, the address. With neither, the whole value is the address.
    if (!SplitAngleAddress(text, address) && !SplitParenComment(text, address)) {
      address = text;
      text.clear();
    }
    EXPECT_EQ(text, c.name) << c.value;
    EXPECT_EQ(address, c.address) << c.value;
  }
}

// ---- A data folder with one BBS mailbox ----

class PostingTest : public ::testing::Test {
 protected:
  // data is declared before host, so it is initialised first and the Binding gets the finished
  // path.
  PostingTest() : data(MakeScratchDir("posting")), host(data) {
    MakeDir(data + "Board.mb");
    // Board.mb holds the BBS folders. news has a full definition and nodef none. ソフト is made only
    // when file names are Shift_JIS. off sets Cruise=0. Mail.mb is an ordinary mailbox with no BBS
    // folders.
    WriteFile(data + "Board.mb\\Mailbox.ini", "[Account]\r\nMailServer=localhost\r\nPOP3Port=9110\r\n");
    // P's second item "up" selects UPURL, and F's "$C" selects URL. F's fourth item is not part of
    // the definition.
    Folder("news", "[BASIC]\r\nURL=http://bbs.example/read.cgi\r\nUPURL=http://bbs.example/post.cgi\r\n"
                   "HP=http://hp.example/\r\nKEY=delkey\r\nUSER=user1\r\nPASS=pass1\r\nPARAM1=p1\r\nPARAM2=p2\r\n"
                   "[CMT_headders]\r\nP=x,up,\"title=$T&name=$N&mail=$E&body=$M\"\r\n"
                   "F=x,$C,\"ref=$Sr&body=$M\",ignored\r\n");
    Folder("nodef", "[BASIC]\r\nURL=http://bbs.example/nodef.cgi\r\n");
    if (testsupport::FileNamesAreShiftJis()) Folder("ソフト", "[BASIC]\r\nURL=http://bbs.example/soft.cgi\r\nHP=soft\r\n");
    Folder("off", "[BASIC]\r\nCruise=0\r\nURL=http://bbs.example/off.cgi\r\n");
    MakeDir(data + "Mail.mb");
    WriteFile(data + "Mail.mb\\Mailbox.ini", "[Account]\r\nMailServer=pop.example\r\nPOP3Port=110\r\n");
  }

  void Folder(const std::string& name, const std::string& ini) {
    MakeDir(data + "Board.mb\\" + name);
    WriteFile(data + "Board.mb\\" + name + "\\zodo_BBS.ini", ini);
  }

  struct Started {
    std::string folder;
    PostInfo info;
  };
  // The parser alone, handed what send routing hands it: the data folder, the mailbox's BBS
  // folders by name, a header decoding as a mail client's and a way to start a post.
  int Send(const std::string& message) {
    started.clear();
    TOutgoingEnv env;
    env.DataFolder = data;
    // Each folder is offered under its last path component, the name a "To" item must match.
    for (const std::string& id : ListBbsFolders(data, "Board.mb\\")) env.Folders.emplace_back(sjis::LastComponent(id), id);
    env.DecodeHeader = HostMimeDecodeHeader;
    // Started posts are only recorded, so nothing goes to the network here.
    env.StartPost = [this](const std::string& folder, const PostInfo& info) { started.push_back({folder, info}); };
    return PostOutgoingMessage(message, env);
  }
  // The same message through send routing, with the host's data folder and header handling.
  int Route(const std::string& mailbox, const std::string& message) {
    started.clear();
    return RouteToBbs(mailbox, message, [this](const std::string& folder, const PostInfo& info) {
      started.push_back({folder, info});
    });
  }

  std::string data;
  postinghost::Binding host;
  std::vector<Started> started;
};

// The name keeps the blank before '<' from the angle split. RefNumber is the In-Reply-To part
// before '@'. A lone "." body line is kept as is, and Cc is not used. HP, KEY, USER, PASS and
// PARAM1/2 come from the folder's settings.
TEST_F(PostingTest, OneBbsRecipientStartsOnePostWithTheFieldsAndSettings) {
  const int result = Send(
      "From: =?ISO-2022-JP?B?GyRCQkBPOhsoQg==?= <taro@example.jp>\r\n"
      "To: news\r\n"
      "Subject: =?ISO-2022-JP?B?GyRCJCIkJBsoQg==?=\r\n"
      "In-Reply-To: <123@news>\r\n"
      "Cc: other@example.jp\r\n"
      "\r\n"
      "line one\r\n"
      ".\r\n"
      "line three\r\n");
  EXPECT_EQ(result, 0);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].folder, data + "Board.mb\\news\\");
  const PostInfo& p = started[0].info;
  EXPECT_EQ(p.Subject, "あい");
  EXPECT_EQ(p.FromName, "太郎 ");
  EXPECT_EQ(p.FromAddr, "taro@example.jp");
  EXPECT_EQ(p.RefNumber, "123");
  EXPECT_EQ(p.Body, "line one\r\n.\r\nline three\r\n");
  EXPECT_EQ(p.HP, "http://hp.example/");
  EXPECT_EQ(p.Key, "delkey");
  EXPECT_EQ(p.User, "user1");
  EXPECT_EQ(p.Pass, "pass1");
  EXPECT_EQ(p.Param1, "p1");
  EXPECT_EQ(p.Param2, "p2");
  EXPECT_EQ(postinghost::S().allocations, 0) << "every host allocation is handed back";
}

// The result is 0 when every recipient is a BBS folder, or there are none. It is 2 when any
// recipient is not, and the named folders are still started then. Names match regardless of case
// and quotes, and are split on commas or blanks. An empty item from a trailing comma names nobody.
TEST_F(PostingTest, RecipientsDecideTheResult) {
  struct Case {
    const char* to;  // nullptr: no "To:" field
    int result;
    std::vector<std::string> folders;
  } cases[] = {
      {"news", 0, {"news"}},
      {"NEWS, someone@example.jp", 2, {"news"}},
      {"news nodef", 0, {"news", "nodef"}},
      {"\"News\"", 0, {"news"}},
      {"Board <news>", 2, {}},  // two items, neither exactly a folder name
      {"off", 2, {}},           // a folder that takes no part in cruising is no BBS recipient
      {"news,", 0, {"news"}},   // a trailing comma names nobody
      {"", 0, {}},
      {nullptr, 0, {}},
  };
  for (const Case& c : cases) {
    std::string message = "Subject: s\r\n";
    if (c.to) message += std::string("To: ") + c.to + "\r\n";
    message += "\r\nbody\r\n";
    EXPECT_EQ(Send(message), c.result) << (c.to ? c.to : "(none)");
    std::vector<std::string> names;
    for (const auto& s : started) names.push_back(sjis::LastComponent(s.folder));
    EXPECT_EQ(names, c.folders) << (c.to ? c.to : "(none)");
  }
}

TEST_F(PostingTest, ToNamesThatArePathsNameNoFolder) {
  // A "To" item is only ever compared with the names of the mailbox's BBS folders, never used as
  // a path: one that climbs or descends names no folder and stays an ordinary recipient.
  for (const char* to : {"..\\news", "../news", "news\\..\\news", "news\\", "Board.mb\\news", ".\\news",
                         "..", "C:news", "\"..\\..\\news\""}) {
    // Each such item gives 2, so the message goes on as mail, and no post is started.
    EXPECT_EQ(Send(std::string("To: ") + to + "\r\n\r\nbody\r\n"), 2) << to;
    EXPECT_TRUE(started.empty()) << to;
  }
}

// The header value must be one name followed by a single trailing backslash. It may not contain
// '/', ':' or a control character, may not be made only of dots, and must be an existing directory
// in the data folder. A refusal gives 2 and exactly one status quoting the value and the reason.
TEST_F(PostingTest, RoutingHeaderMustNameOneExistingMailboxDirectlyUnderTheDataFolder) {
  MakeDir(data + "Plain");
  WriteFile(data + "File.mb", "not a directory");
  const auto post = [this](const std::string& mailbox) { return Route(mailbox, "To: news\r\n\r\nbody\r\n"); };
  EXPECT_EQ(post("Board.mb\\"), 0);
  EXPECT_EQ(started.size(), 1u);
  const struct {
    const char* mailbox;
    const char* why;
  } refused[] = {
      {"..\\..\\", "\\ で区切られたパスです"},
      {"..\\", "「.」や「..」はメールボックスではありません"},
      {".\\", "「.」や「..」はメールボックスではありません"},
      {"... \\", "「.」や「..」はメールボックスではありません"},
      {"Board.mb\\..\\..\\", "\\ で区切られたパスです"},
      {"Board.mb\\news\\", "\\ で区切られたパスです"},
      {"\\Board.mb\\", "\\ で区切られたパスです"},
      {"\\\\server\\share.mb\\", "\\ で区切られたパスです"},
      {"Board.mb", "末尾に \\ がありません"},
      {"Board.mb/", "末尾に \\ がありません"},
      {"../Board.mb\\", "/ で区切られたパスです"},
      {"C:Board.mb\\", "ドライブ名 (:) を含んでいます"},
      {"Board.mb:stream\\", "ドライブ名 (:) を含んでいます"},
      {"Bo\tard.mb\\", "制御文字を含んでいます"},
      {"Missing.mb\\", "データフォルダにそのメールボックスがありません"},
      {"Plain\\", "データフォルダにそのメールボックスがありません"},
      {"File.mb\\", "データフォルダにそのメールボックスがありません"},
  };
  for (const auto& r : refused) {
    host.Clear();
    EXPECT_EQ(post(r.mailbox), 2) << r.mailbox << ": the host sends it as mail";
    EXPECT_TRUE(started.empty()) << r.mailbox;
    const std::vector<std::string> statuses = host.Statuses();
    ASSERT_EQ(statuses.size(), 1u) << r.mailbox;
    EXPECT_EQ(statuses[0], std::string("送信: X-BBS-Mailbox の値「") + r.mailbox + "」は使えません (" + r.why +
                               ")。掲示板には投稿せず、メールとして送信します");
  }
  // A value that ends in a lead byte would pair it with the first byte of 」: it is shown ending
  // on a whole character.
  host.Clear();
  // 0x81 is a lead byte. The status shows it as '?', so it cannot pair with the first byte of the
  // closing bracket.
  EXPECT_EQ(post("Board.mb\x81"), 2);
  ASSERT_EQ(host.Statuses().size(), 1u);
  EXPECT_EQ(host.Statuses()[0], "送信: X-BBS-Mailbox の値「Board.mb?」は使えません (末尾に \\ がありません)。掲示板には投稿せず、"
                                "メールとして送信します");
  // The check walks by Shift_JIS characters, so a trail byte equal to a backslash is part of the
  // name, not a separator.
  if (testsupport::FileNamesAreShiftJis()) {
    // "表" ends in a backslash byte: it is part of the name, not a separator.
    MakeDir(data + "表.mb");
    EXPECT_EQ(WhyNotAMailboxIdentifier(data, "表.mb\\"), "");
    EXPECT_EQ(WhyNotAMailboxIdentifier(data, "表\\.mb\\"), "\\ で区切られたパスです");
  }
}

// Goes through OnSendMessage with the host binding. Each refused header must leave the folder
// outside the data folder without any unsent file.
TEST(SendRouting, AHeaderThatClimbsOutOfTheDataFolderIsMailAndWritesNothingThere) {
  // Reported: "X-BBS-Mailbox: ..\outside\" with "To: news" reached a BBS-like folder beside the
  // data folder and wrote an unsent file into it.
  const std::string root = MakeScratchDir("routingescape");
  const std::string data = root + "data\\";
  MakeDir(data);
  MakeDir(data + "Board.mb");
  MakeDir(root + "outside");
  MakeDir(root + "outside\\news");
  WriteFile(root + "outside\\news\\zodo_BBS.ini", "[BASIC]\r\nURL=http://bbs.example/\r\n");
  // The data folder is root\data\, so "..\outside\" would lead to a sibling of it.
  postinghost::Binding host(data);
  for (const char* header : {"..\\outside\\", "..\\", "Board.mb\\..\\..\\outside\\"}) {
    EXPECT_EQ(OnSendMessage(std::string("To: news\r\nX-BBS-Mailbox: ") + header + "\r\n\r\nbody\r\n"), 0) << header;
    EXPECT_EQ(platform::ListDirectory(root + "outside\\news\\unsent_*").size(), 0u) << header;
  }
  const std::vector<std::string> statuses = host.Statuses();
  ASSERT_EQ(statuses.size(), 3u);
  // One status per refused header; the first quotes the value as written.
  EXPECT_NE(statuses[0].find("..\\outside\\"), std::string::npos);
}

// The folder name comes out of the host's header decoding. Even with a backslash as a trail byte
// it matches its folder, and the posts start in the order of the "To" items.
TEST_F(PostingTest, DoubleByteFolderNameReachedAsAnEncodedWord) {
  if (!testsupport::FileNamesAreShiftJis()) GTEST_SKIP() << "file names are not Shift_JIS in this code page";
  // "ソ" has a backslash as its second byte. Send routing names the folders as the host's header
  // handling gives them back.
  EXPECT_EQ(Route("Board.mb\\", "To: =?ISO-2022-JP?B?GyRCJT0lVSVIGyhC?=, news\r\n\r\n"), 0);
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0].folder, data + "Board.mb\\ソフト\\");
  EXPECT_EQ(started[0].info.HP, "soft");
  EXPECT_EQ(postinghost::S().allocations, 0);
}

// The later "To" replaces the earlier one, so only news remains and the result is 0. The folded
// Subject loses its line break but keeps the tab. Nothing after the empty line gives an empty
// body.
TEST_F(PostingTest, LaterToReplacesEarlierAndFoldedSubjectKeepsItsBlank) {
  EXPECT_EQ(Send("To: someone@example.jp\r\nSubject: Hello\r\n\tWorld\r\nTo: news\r\n\r\n"), 0);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].info.Subject, "Hello\tWorld");
  EXPECT_EQ(started[0].info.Body, "");
  EXPECT_EQ(started[0].info.RefNumber, "");
}

// RefNumber drops the angle brackets and stops at the first '@'; text after '>' is ignored. In a
// multipart message the text/plain part becomes the body.
TEST_F(PostingTest, InReplyToAndBodyAsTheyStand) {
  struct Case {
    const char* inReplyTo;
    const char* ref;
  } cases[] = {{"<123@news>", "123"}, {"<abc>", "abc"}, {"456@x", "456"}, {"<7@a@b> trailing", "7"}};
  for (const Case& c : cases) {
    Send(std::string("To: news\r\nIn-Reply-To: ") + c.inReplyTo + "\r\n\r\n");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].info.RefNumber, c.ref) << c.inReplyTo;
  }
  const std::string multipart =
      "--b\r\nContent-Type: text/plain\r\n\r\npart\r\n--b--\r\n";
  Send("To: news\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n" + multipart);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].info.Body, "part\r\n");
}

// With no empty line the whole message is header, so the body is empty.
TEST_F(PostingTest, MessageWithoutEmptyLineIsAllHeader) {
  EXPECT_EQ(Send("To: news\r\nSubject: only header"), 0);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].info.Subject, "only header");
  EXPECT_EQ(started[0].info.Body, "");
}

// The second argument picks the reply definition F instead of P. The template is the third item
// with its quotes removed. Fewer than three items, or no definition, is not usable.
TEST_F(PostingTest, PostDefinitionPicksKeyAndAddress) {
  const std::string news = data + "Board.mb\\news\\";
  TPostDefinition p = ReadPostDefinition(news, false);
  EXPECT_TRUE(p.Usable);
  EXPECT_EQ(p.Key, "P");
  EXPECT_EQ(p.Address, "http://bbs.example/post.cgi");
  EXPECT_EQ(p.Template, "title=$T&name=$N&mail=$E&body=$M");
  TPostDefinition f = ReadPostDefinition(news, true);
  EXPECT_TRUE(f.Usable);
  EXPECT_EQ(f.Key, "F");
  EXPECT_EQ(f.Address, "http://bbs.example/read.cgi");  // "$C" takes URL even with UPURL set
  EXPECT_EQ(f.Template, "ref=$Sr&body=$M");
  // Without UPURL the address is URL; a definition of two items is not usable.
  Folder("two", "[BASIC]\r\nURL=http://u/\r\n[CMT_Headders]\r\nP=a,b,c\r\nF=a,b\r\n");
  // P's "up" falls back to URL when UPURL is not set.
  EXPECT_EQ(ReadPostDefinition(data + "Board.mb\\two\\", false).Address, "http://u/");
  EXPECT_FALSE(ReadPostDefinition(data + "Board.mb\\two\\", true).Usable);
  EXPECT_FALSE(ReadPostDefinition(data + "Board.mb\\nodef\\", false).Usable);
}

// ---- Send routing ----

TEST(FindRoutingHeader, HeaderBlockOnlyExactSpelling) {
  struct Case {
    const char* source;
    const char* value;
  } cases[] = {
      {"To: a\r\nX-BBS-Mailbox: Board.mb\\\r\n\r\nbody", "Board.mb\\"},
      {"X-BBS-Mailbox:\t  Board.mb\\\r\n\r\n", "Board.mb\\"},
      {"To: a\r\n\r\nX-BBS-Mailbox: Board.mb\\\r\n", ""},
      {"x-bbs-mailbox: Board.mb\\\r\n\r\n", ""},
      {"X-BBS-Mailbox:    \r\n\r\n", ""},
      {"Subject: a\r\n X-BBS-Mailbox: Board.mb\\\r\n\r\n", ""},
      {"X-BBS-Mailbox: A.mb\\\r\nX-BBS-Mailbox: B.mb\\\r\n", "A.mb\\"},
      {"To: a\r\nX-BBS-Mailbox: Board.mb\\", "Board.mb\\"},  // no empty line: all header
  };
  for (const Case& c : cases) EXPECT_EQ(FindRoutingHeader(c.source), c.value) << c.source;
}

// A compose window opened from a mailbox with BBS folders gets X-BBS-Mailbox set to that mailbox;
// one opened from Mail.mb gets no header. Both return 0.
TEST_F(PostingTest, ComposeIsMarkedOnlyInABbsMailbox) {
  postinghost::S().mailbox = "Mail.mb\\";
  int window = 0;
  EXPECT_EQ(OnOpenCompose(&window), 0);
  EXPECT_TRUE(postinghost::S().composeHeaders.empty());
  postinghost::S().mailbox = "Board.mb\\";
  EXPECT_EQ(OnOpenCompose(&window), 0);
  ASSERT_EQ(postinghost::S().composeHeaders.size(), 1u);
  EXPECT_EQ(postinghost::S().composeHeaders[0].first, &window);
  EXPECT_EQ(postinghost::S().composeHeaders[0].second.first, "X-BBS-Mailbox");
  EXPECT_EQ(postinghost::S().composeHeaders[0].second.second, "Board.mb\\");
}

// ---- Whole posts, on a scripted network ----

class PostThreadTest : public PostingTest {
 protected:
  PostThreadTest() : net(std::make_shared<FakeNetwork>()) {
    // The lambda holds its own shared_ptr to the network. The destructor resets the factory so
    // later tests make real sockets again.
    ClientSocketFactory = [n = net] { return std::unique_ptr<TClientSocket>(new FakeSocket(n)); };
  }
  ~PostThreadTest() override { ClientSocketFactory = nullptr; }

  // The test thread plays the host's message loop until every post has been released.
  void RunUntilPostsEnd() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (RunningPostCount() > 0 && std::chrono::steady_clock::now() < deadline) {
      net->RunPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    net->RunPending();
    ASSERT_EQ(RunningPostCount(), 0u);
  }

  // Returns bare file names; callers add the folder.
  std::vector<std::string> UnsentFiles(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : platform::ListDirectory(folder + "unsent_*.txt")) names.push_back(e.name);
    return names;
  }

  // Subject and body are Shift_JIS, so their encoded bytes appear in the form body.
  PostInfo Info() {
    PostInfo info;
    info.Subject = "件名";
    info.FromName = "Taro";
    info.FromAddr = "t@example.jp";
    info.Body = "本文 one\r\ntwo\r\n";
    return info;
  }

  std::shared_ptr<FakeNetwork> net;
};

// Without a proxy the request line carries only the path. The Referer is the post address, and
// Content-Length is the size of the encoded form. On success nothing is kept in the folder.
TEST_F(PostThreadTest, NewThreadIsPostedAndReportedWithTheStatus) {
  net->responses = {"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<p>thanks</p>"};
  const std::string folder = data + "Board.mb\\news\\";
  auto response = StartPost(folder, Info());
  RunUntilPostsEnd();
  ASSERT_EQ(net->connections.size(), 1u);
  const std::string body = "title=%8C%8F%96%BC&name=Taro&mail=t%40example%2Ejp&body=%96%7B%95%B6+one%0D%0Atwo%0D%0A";
  EXPECT_EQ(net->connections[0].request,
            "POST /post.cgi HTTP/1.0\r\n"
            "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
            "Referer: http://bbs.example/post.cgi\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\n"
            "User-Agent: Becky! ver. 2.75.00 / Qarn Release 0.14\r\n"
            "Host: bbs.example\r\n"
            "Content-Length: " + std::to_string(body.size()) + "\r\n"
            "\r\n" + body);
  // Two statuses only: one when sending starts and one with the final status code.
  EXPECT_EQ(host.Statuses(), (std::vector<std::string>{"送信中: 件名/Taro", "送信終了 200"}));
  EXPECT_EQ(response->str(), "<p>thanks</p>");
  EXPECT_TRUE(UnsentFiles(folder).empty());
}

// Proxy settings come from a scratch settings file. The global settings pointer is swapped in and
// put back after the posts end. A reply uses F, so the post goes to read.cgi through the proxy
// with an absolute address.
TEST_F(PostThreadTest, ReplyUsesTheReplyDefinitionThroughTheProxy) {
  const std::string settings = MakeScratchDir("posting-qarn") + "Qarn.ini";
  WriteFile(settings, "[Qarn]\r\nUseProxy=1\r\nUseIEProxy=0\r\nProxySrv=proxy.example\r\nProxyPort=3128\r\n");
  TQarn qarn(settings);
  TQarn* previous = Qarn;
  Qarn = &qarn;
  net->responses = {"HTTP/1.0 302 Found\r\nLocation: done.html\r\n\r\n", "HTTP/1.0 200 OK\r\n\r\n"};
  PostInfo info = Info();
  info.RefNumber = "77";
  StartPost(data + "Board.mb\\news\\", info);
  RunUntilPostsEnd();
  Qarn = previous;
  ASSERT_EQ(net->connections.size(), 2u);
  EXPECT_EQ(net->connections[0].address, "10.0.0.9");
  EXPECT_EQ(net->connections[0].port, "3128");
  const std::string& first = net->connections[0].request;
  EXPECT_EQ(first.substr(0, first.find("\r\n")), "POST http://bbs.example/read.cgi HTTP/1.0");
  EXPECT_EQ(first.substr(first.find("\r\n\r\n") + 4), "ref=77&body=%96%7B%95%B6+one%0D%0Atwo%0D%0A");
  const std::string& second = net->connections[1].request;
  // The relative Location is resolved against the post address and followed with a GET, again with
  // an absolute address.
  EXPECT_EQ(second.substr(0, second.find("\r\n")), "GET http://bbs.example/done.html HTTP/1.0");
  EXPECT_EQ(host.Statuses().back(), "送信終了 200");
}

TEST_F(PostThreadTest, TheSystemsPerProtocolProxyListGivesEachSchemeItsOwnProxy) {
  const std::string settings = MakeScratchDir("posting-ieproxy") + "Qarn.ini";
  WriteFile(settings, "[Qarn]\r\nUseProxy=1\r\nUseIEProxy=1\r\n");
  TQarn qarn(settings);
  // UseIEProxy=1 makes the post read this callback instead of the file's ProxySrv and ProxyPort.
  qarn.InternetSettings = [] {
    TInternetSettings s;
    s.ProxyEnable = 1;
    s.ProxyServer = "http=proxy.example:3128;https=10.0.0.7:8443";
    return std::optional<TInternetSettings>(s);
  };
  TQarn* previous = Qarn;
  Qarn = &qarn;
  // The https folder's post uses the default port 443 in its CONNECT.
  Folder("secure", "[BASIC]\r\nURL=https://bbs.example/read.cgi\r\n[CMT_headders]\r\nP=x,$C,\"body=$M\"\r\n");
  // The https post opens a tunnel through its own proxy (this scripted socket has no TLS, so the
  // post ends there, kept); the http post goes to the http proxy with its absolute address.
  net->responses = {"HTTP/1.0 200 Connection established\r\n\r\n", "HTTP/1.0 200 OK\r\n\r\n"};
  StartPost(data + "Board.mb\\secure\\", Info());
  RunUntilPostsEnd();
  StartPost(data + "Board.mb\\news\\", Info());
  RunUntilPostsEnd();
  Qarn = previous;
  ASSERT_EQ(net->connections.size(), 2u);
  EXPECT_EQ(net->connections[0].address, "10.0.0.7");
  EXPECT_EQ(net->connections[0].port, "8443");
  EXPECT_EQ(net->connections[0].request, "CONNECT bbs.example:443 HTTP/1.0\r\nHost: bbs.example:443\r\n"
                                         "User-Agent: Becky! ver. 2.75.00 / Qarn Release 0.14\r\n\r\n");
  EXPECT_EQ(net->connections[1].address, "10.0.0.9");
  EXPECT_EQ(net->connections[1].port, "3128");
  const std::string& http = net->connections[1].request;
  EXPECT_EQ(http.substr(0, http.find("\r\n")), "POST http://bbs.example/post.cgi HTTP/1.0");
  const auto statuses = host.Statuses();
  const std::vector<std::string> files = UnsentFiles(data + "Board.mb\\secure\\");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(std::find(statuses.begin(), statuses.end(),
                      "送信失敗: 件名/Taro [このシステムでは https (TLS 1.2 以上) を使えません (no TLS on this "
                      "connection)] 未送信の投稿は掲示板フォルダの " + files[0] + " に保存しました"),
            statuses.end());
  // The secure post ends in a failure with its file kept; the http post that follows finishes with
  // 200.
  EXPECT_EQ(statuses.back(), "送信終了 200");
}

TEST_F(PostThreadTest, CookiesGoBackWithinThePostAndOnTheNextOnesInTheirPlace) {
  const std::string folder = data + "Board.mb\\news\\";
  // Drops the in-memory jars so cookies from earlier tests cannot show up; done again at the end.
  ForgetCookieJars();
  net->responses = {"HTTP/1.0 302 Found\r\nSet-Cookie: sid=abc; Path=/\r\nSet-Cookie: keep=1; Max-Age=3600\r\n"
                    "Set-Cookie: sec=s; Secure\r\nLocation: /done.html\r\n\r\n",
                    "HTTP/1.0 200 OK\r\nSet-Cookie: sid=abd; Path=/\r\n\r\n", "HTTP/1.0 200 OK\r\n\r\n"};
  StartPost(folder, Info());
  RunUntilPostsEnd();
  StartPost(folder, Info());
  RunUntilPostsEnd();
  ASSERT_EQ(net->connections.size(), 3u);
  EXPECT_EQ(net->connections[0].request.find("Cookie:"), std::string::npos);
  // The relocation's GET carries what the relocating answer set; the Secure one stays off http.
  EXPECT_EQ(net->connections[1].request, "GET /done.html HTTP/1.0\r\n"
                                         "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
                                         "Referer: http://bbs.example/post.cgi\r\n"
                                         "User-Agent: Becky! ver. 2.75.00 / Qarn Release 0.14\r\n"
                                         "Host: bbs.example\r\n"
                                         "Cookie: sid=abc; keep=1\r\n\r\n");
  // The next post sends the replaced value, in the line's place after Content-Length.
  const std::string& next = net->connections[2].request;
  // 87 is the form's length: title=%8C%8F%96%BC (18) + &name=Taro (10) + &mail=t%40example%2Ejp
  // (22) + &body=…%0D%0A (37).
  EXPECT_NE(next.find("\r\nContent-Length: 87\r\nCookie: sid=abd; keep=1\r\n\r\n"), std::string::npos) << testing::PrintToString(next);
  // The cookie with a lifetime is in the folder's file.
  const std::string file = ReadFile(folder + kCookieFileName);
  // Only the cookie with Max-Age is saved, in a tab-separated line for its host and path; the
  // session cookie sid is not saved.
  EXPECT_NE(file.find("bbs.example\tFALSE\t/\tFALSE\t"), std::string::npos) << file;
  EXPECT_NE(file.find("\tkeep\t1\r\n"), std::string::npos);
  EXPECT_EQ(file.find("\tsid\t"), std::string::npos);
  ForgetCookieJars();
}

TEST_F(PostThreadTest, FailuresAreReportedAndThePostIsKept) {
  struct Case {
    std::string folder;
    bool reply;
    std::string response;  // "" : no server answer at all
    std::string reason;
    std::string then = "";  // what the next connection answers ("": closes without a word)
  } cases[] = {
      {"news", false, "HTTP/1.0 500 Internal Server Error\r\n\r\n", "サーバーの応答 500 Internal Server Error"},
      {"news", false, "HTTP/1.0 404 Not Found\r\n\r\n", "サーバーの応答 404 Not Found"},
      {"news", false, "", "サーバーから応答がありません"},
      {"nodef", false, "", "投稿定義 (CMT_headders の P) がありません。一度受信してから送信してください"},
      // The BBS answered the post with a relocation to a place that cannot be reached: it may
      // have taken the post, so the user is told to look before sending again.
      {"news", false, "HTTP/1.0 302 Found\r\nLocation: http://gone.example/done.html\r\n\r\n",
       "接続先のホスト名を解決できません (can't resolve hostname to IP address)。投稿への応答は転送で、"
       "失敗したのは転送先です。掲示板が投稿を受け付けたかもしれないので、送り直す前に掲示板を確かめてください"},
      // The relocation leads to a place that closes without answering, or to another protocol's
      // service: the post is judged by that, not by the relocating answer's status and page.
      {"news", false,
       "HTTP/1.0 307 Temporary Redirect\r\nLocation: http://bbs.example:8110/\r\nContent-Type: text/html\r\n\r\n",
       "サーバーから応答がありません。投稿への応答は転送で、失敗したのは転送先です。掲示板が投稿を受け付けたかもしれないので、"
       "送り直す前に掲示板を確かめてください"},
      {"news", false, "HTTP/1.0 307 Temporary Redirect\r\nLocation: http://bbs.example:8110/\r\n\r\n",
       "サーバーの応答が HTTP ではありません (最初の行: +OK ready ?\?)。投稿への応答は転送で、失敗したのは"
       "転送先です。掲示板が投稿を受け付けたかもしれないので、送り直す前に掲示板を確かめてください",
       "+OK ready \x82\xA0\r\n"},
      {"news", false, "220 " + std::string(60, 'm') + "\r\n",
       "サーバーの応答が HTTP ではありません (最初の行: 220 " + std::string(36, 'm') + "...)"},
  };
  for (const Case& c : cases) {
    const std::string folder = data + "Board.mb\\" + c.folder + "\\";
    // Each case starts with the folder empty of unsent files, so exactly one new file is expected.
    for (const auto& name : UnsentFiles(folder)) platform::RemoveFile(folder + name);
    postinghost::S().statuses.clear();
    net->responses.clear();
    if (!c.response.empty()) net->responses.push_back(c.response);
    if (!c.then.empty()) net->responses.push_back(c.then);
    PostInfo info = Info();
    info.RefNumber = c.reply ? "5" : "";
    StartPost(folder, info);
    RunUntilPostsEnd();
    const auto files = UnsentFiles(folder);
    ASSERT_EQ(files.size(), 1u) << c.reason;
    const std::string expected =
        "送信失敗: 件名/Taro [" + c.reason + "] 未送信の投稿は掲示板フォルダの " + files[0] + " に保存しました";
    EXPECT_EQ(host.Statuses().back(), expected);
    const std::string kept = ReadFile(folder + files[0]);
    // The kept file begins with Subject and carries From without a blank before '<' and the reason
    // as X-Post-Error. The body follows the first empty line unchanged.
    EXPECT_EQ(kept.substr(0, kept.find("\r\n")), "Subject: 件名");
    EXPECT_NE(kept.find("From: Taro<t@example.jp>\r\n"), std::string::npos);
    EXPECT_NE(kept.find("X-Post-Error: " + c.reason + "\r\n"), std::string::npos);
    EXPECT_EQ(kept.substr(kept.find("\r\n\r\n") + 4), "本文 one\r\ntwo\r\n");
  }
}

// Five answers for five posts started at once; each post must end with its own final status.
TEST_F(PostThreadTest, SeveralPostsRunSideBySideAndAllAreReleased) {
  for (int i = 0; i < 5; ++i) net->responses.push_back("HTTP/1.0 200 OK\r\n\r\n");
  for (int i = 0; i < 5; ++i) StartPost(data + "Board.mb\\news\\", Info());
  RunUntilPostsEnd();
  EXPECT_EQ(net->connections.size(), 5u);
  int finished = 0;
  for (const auto& s : host.Statuses()) finished += s == "送信終了 200";
  EXPECT_EQ(finished, 5);
}

// The answer stops after the status line and the connection stays open. A 100 ms idle timeout ends
// the post, keeps it, and reports the socket's close once.
TEST_F(PostThreadTest, APostOnWhichNothingHappensIsGivenUp) {
  net->closeAfterResponse = false;
  net->responses = {"HTTP/1.0 200 OK\r\n"};  // and then silence
  const unsigned previous = PostIdleTimeoutMs;
  PostIdleTimeoutMs = 100;
  StartPost(data + "Board.mb\\news\\", Info());
  RunUntilPostsEnd();
  PostIdleTimeoutMs = previous;
  EXPECT_NE(host.Statuses().back().find("[サーバーからの応答が途絶えました"), std::string::npos);
  EXPECT_EQ(UnsentFiles(data + "Board.mb\\news\\").size(), 1u);
  EXPECT_EQ(net->closesReported, 1);
}

// PostTimeLimitMs counts from the start, so 800 ms ends the post even while bytes keep arriving
// within the 300 ms idle limit. The reason shows the limit as 0.8 seconds, with the relocation
// suffix because the failure came after a redirect.
TEST_F(PostThreadTest, APostThatTakesTooLongIsGivenUpHoweverItsServerTrickles) {
  // The server answers with a relocation, then trickles its second answer byte by byte: the post
  // is never idle, yet it ends at its limit, counted from the start of the request.
  net->closeAfterResponse = false;
  net->trickle = true;
  net->responses = {"HTTP/1.0 302 Found\r\nLocation: /elsewhere\r\n\r\n", "HTTP/1.0 200 OK\r\n\r\n"};
  const unsigned previousIdle = PostIdleTimeoutMs, previousLimit = PostTimeLimitMs;
  PostIdleTimeoutMs = 300;
  PostTimeLimitMs = 800;
  const auto started = std::chrono::steady_clock::now();
  StartPost(data + "Board.mb\\news\\", Info());
  const auto deadline = started + std::chrono::seconds(20);
  while (RunningPostCount() > 0 && std::chrono::steady_clock::now() < deadline) {
    net->Trickle();
    net->RunPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  net->RunPending();
  const auto took = std::chrono::steady_clock::now() - started;
  PostIdleTimeoutMs = previousIdle;
  PostTimeLimitMs = previousLimit;
  ASSERT_EQ(RunningPostCount(), 0u) << "the post must end by itself";
  EXPECT_GE(took, std::chrono::milliseconds(800));
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(net->connections.size(), 2u) << "the relocation was followed within the same limit";
  const std::vector<std::string> files = UnsentFiles(data + "Board.mb\\news\\");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(host.Statuses().back(), "送信失敗: 件名/Taro [送信が時間内に終わりませんでした (0.8秒)。投稿への応答は転送で、"
                                    "失敗したのは転送先です。掲示板が投稿を受け付けたかもしれないので、送り直す前に掲示板を"
                                    "確かめてください] 未送信の投稿は掲示板フォルダの " + files[0] + " に保存しました");
}

TEST_F(PostThreadTest, StopCancelsAPostThatHangs) {
  net->closeAfterResponse = false;
  net->responses = {"HTTP/1.0 200 OK\r\n\r\nand nothing more"};
  // A no-op pump, so AbortRunningPosts(0) returns without running the owning thread's queue;
  // RunUntilPostsEnd runs it afterwards.
  ThreadMessagePump = [](unsigned) {};
  StartPost(data + "Board.mb\\news\\", Info());
  // Waits up to about 200 ms for the connection, then runs a few more rounds so the response is
  // read before the stop.
  for (int i = 0; i < 200 && net->connections.empty(); ++i) {
    net->RunPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (int i = 0; i < 5; ++i) net->RunPending();
  ASSERT_EQ(RunningPostCount(), 1u);
  AbortRunningPosts(0);
  RunUntilPostsEnd();
  ThreadMessagePump = nullptr;
  EXPECT_NE(host.Statuses().back().find("[送信を中断しました]"), std::string::npos);
  EXPECT_EQ(UnsentFiles(data + "Board.mb\\news\\").size(), 1u);
}

// The form is filled in on the post thread, and its request started on the owning thread only
// then. A stop that comes in between (the thread not run yet) must not let the request start
// afterwards, nor lose the post.
TEST_F(PostThreadTest, StopBeforeTheRequestStartedKeepsThePostAndSendsNothing) {
  net->responses = {"HTTP/1.0 200 OK\r\n\r\n"};
  std::function<void()> held;
  // Resets the thread starter when the test leaves, even when an ASSERT returns early.
  struct Restore {
    ~Restore() { SetThreadStarter(nullptr); }
  } restore;
  // The starter keeps the thread body instead of running it, so the stop comes while the form is
  // not yet filled.
  SetThreadStarter([&held](std::function<void()> body) { held = std::move(body); });
  StartPost(data + "Board.mb\\news\\", Info());
  ASSERT_TRUE(held);
  EXPECT_EQ(host.Statuses(), std::vector<std::string>{"送信中: 件名/Taro"}) << "nothing more before the thread runs";
  ASSERT_EQ(RunningPostCount(), 1u);
  ThreadMessagePump = [](unsigned) {};
  AbortRunningPosts(0);
  ThreadMessagePump = nullptr;
  // The held body runs only after the stop; it must send nothing and keep the post.
  std::thread thread(std::move(held));
  RunUntilPostsEnd();
  thread.join();
  EXPECT_TRUE(net->connections.empty());
  const std::vector<std::string> files = UnsentFiles(data + "Board.mb\\news\\");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(host.Statuses().back(),
            "送信失敗: 件名/Taro [送信を中断しました] 未送信の投稿は掲示板フォルダの " + files[0] + " に保存しました");
}

// A post thread is the last of its post: its body returns only once the job has been released on
// the owning thread. A starter that holds the library for the thread (as the Windows build's
// does) therefore holds it until nothing of the post is left to run.
TEST_F(PostThreadTest, ThreadEndsOnlyAfterItsPostWasReleased) {
  net->responses = {"HTTP/1.0 200 OK\r\n\r\n"};
  std::atomic<int> ended{0};
  std::atomic<size_t> postsLeftAtEnd{99};
  struct Restore {
    ~Restore() { SetThreadStarter(nullptr); }
  } restore;
  // Records RunningPostCount right after the body returns, so the test can see whether the post
  // was already released.
  SetThreadStarter([&](std::function<void()> body) {
    std::thread([&ended, &postsLeftAtEnd, body = std::move(body)] {
      body();
      postsLeftAtEnd = RunningPostCount();
      ++ended;
    }).detach();
  });
  StartPost(data + "Board.mb\\news\\", Info());
  const auto finished = [&] {
    for (const auto& st : host.Statuses())
      if (st == "送信終了 200") return true;
    return false;
  };
  // Waits for the final status without running RunUntilPostsEnd, so the owning thread has not yet
  // released the post.
  for (int i = 0; i < 5000 && !finished(); ++i) {
    net->RunPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(finished());
  // The owning thread is busy elsewhere for a while: the post thread waits for it. (The last
  // RunPending may already have released the post, when the thread handed it back in time.)
  if (RunningPostCount() != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(ended, 0);
  }
  RunUntilPostsEnd();
  for (int i = 0; i < 5000 && ended == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(ended, 1);
  // Zero shows the body returned only after the release.
  EXPECT_EQ(postsLeftAtEnd, 0u);
}

}  // namespace

// ---- A post that cannot be prepared ----
//
// One message to two BBS folders. Making the client for one of its posts fails (here: its socket
// cannot be made); that post must be reported and kept, and the other one still sent. Self-
// contained: its own data folder, host and network.

#include <algorithm>
#include <stdexcept>

namespace {

// Two folders, alpha and beta, each post to their URL. The socket factory throws on its
// failingSocket-th call, counted from 1; 0 never throws.
class UnpreparablePostTest : public ::testing::Test {
 protected:
  UnpreparablePostTest()
      : data(testsupport::MakeScratchDir("unpreparable-post")), host(data), net(std::make_shared<FakeNetwork>()) {
    testsupport::MakeDir(data + "Board.mb");
    testsupport::WriteFile(data + "Board.mb\\Mailbox.ini", "[Account]\r\nMailServer=localhost\r\nPOP3Port=9110\r\n");
    for (const char* name : {"alpha", "beta"}) {
      testsupport::MakeDir(data + "Board.mb\\" + name);
      testsupport::WriteFile(data + "Board.mb\\" + name + "\\zodo_BBS.ini",
                             std::string("[BASIC]\r\nURL=http://bbs.example/") + name +
                                 ".cgi\r\n[CMT_headders]\r\nP=x,$C,\"title=$T&body=$M\"\r\n");
    }
    // Counting before the comparison makes the first request number 1.
    ClientSocketFactory = [this] {
      if (++socketsAsked == failingSocket) throw std::runtime_error("no socket");
      return std::unique_ptr<TClientSocket>(new FakeSocket(net));
    };
  }
  ~UnpreparablePostTest() override { ClientSocketFactory = nullptr; }

  // The test thread plays the host's message loop until every post has been released.
  void RunUntilPostsEnd() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (RunningPostCount() > 0 && std::chrono::steady_clock::now() < deadline) {
      net->RunPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    net->RunPending();
    ASSERT_EQ(RunningPostCount(), 0u);
  }

  std::vector<std::string> UnsentFiles(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : platform::ListDirectory(folder + "unsent_*.txt")) names.push_back(e.name);
    return names;
  }

  std::string data;
  postinghost::Binding host;
  std::shared_ptr<FakeNetwork> net;
  int socketsAsked = 0;
  int failingSocket = 0;  // 1: the first post's socket cannot be made
};

// Each case clears both folders, the statuses and the connections, and scripts one answer. The
// failure becomes an "内部エラー" reason with the exception's text. The kept file records the post's
// address and error.
TEST_F(UnpreparablePostTest, IsReportedAndKeptWhileTheMessagesOtherPostIsSent) {
  // The failing post first (the later one must still start) and last (the earlier one is
  // under way when the failure comes).
  struct Case {
    int failingSocket;
    std::string failed, sent;
  } cases[] = {{1, "alpha", "beta"}, {2, "beta", "alpha"}};
  // One case; an assertion ends only its own case.
  const auto check = [&](const Case& c) {
    for (const char* name : {"alpha", "beta"}) {
      const std::string folder = data + "Board.mb\\" + name + "\\";
      for (const auto& file : UnsentFiles(folder)) platform::RemoveFile(folder + file);
    }
    host.Clear();
    net->connections.clear();
    net->responses = {"HTTP/1.0 200 OK\r\n\r\n"};
    socketsAsked = 0;
    failingSocket = c.failingSocket;

    int result = -1;
    EXPECT_NO_THROW(result = RouteToBbs("Board.mb\\", "From: Taro <t@example.jp>\r\nTo: alpha, beta\r\nSubject: s\r\n\r\nbody\r\n",
                                        [](const std::string& folder, const PostInfo& info) { StartPost(folder, info); }));
    RunUntilPostsEnd();
    EXPECT_EQ(result, 0);

    ASSERT_EQ(net->connections.size(), 1u) << "the other post is sent";
    const std::string& request = net->connections[0].request;
    EXPECT_EQ(request.substr(0, request.find("\r\n")), "POST /" + c.sent + ".cgi HTTP/1.0");
    EXPECT_TRUE(UnsentFiles(data + "Board.mb\\" + c.sent + "\\").empty());

    const std::string failedFolder = data + "Board.mb\\" + c.failed + "\\";
    const std::vector<std::string> kept = UnsentFiles(failedFolder);
    ASSERT_EQ(kept.size(), 1u) << "the failed post is kept";
    const std::string text = testsupport::ReadFile(failedFolder + kept[0]);
    EXPECT_NE(text.find("X-Post-Address: http://bbs.example/" + c.failed + ".cgi\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("X-Post-Error: 内部エラー: no socket\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.find("\r\n\r\n") + 4), "body\r\n");

    const std::vector<std::string> statuses = host.Statuses();
    // Two blanks after Taro: the From split keeps the name's trailing blank, and the status adds
    // its own.
    EXPECT_NE(std::find(statuses.begin(), statuses.end(),
                        "送信失敗: s/Taro  [内部エラー: no socket] 未送信の投稿は掲示板フォルダの " + kept[0] + " に保存しました"),
              statuses.end())
        << ::testing::PrintToString(statuses);
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "送信終了 200"), statuses.end())
        << ::testing::PrintToString(statuses);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("failing: " + c.failed);
    check(c);
  }
}

// ---- Decoded replies and the board's character set ----

TEST_F(PostingTest, AMimeReplyIsDecodedWithEveryCharacterAndItsOtherPartsNoted) {
  EXPECT_EQ(Send("From: =?UTF-8?B?5aSq6YOO8J+YgA==?= <t@example.jp>\r\nTo: news\r\n"
                 "Subject: =?ISO-2022-JP?B?GyRCJCIbKEI=?= =?UTF-8?B?8J+YgA==?=\r\n"
                 "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                 "--b\r\nContent-Type: text/plain; charset=UTF-8; format=flowed\r\n"
                 "Content-Transfer-Encoding: base64\r\n\r\n44GC8J+YgCAKb25lCg==\r\n"
                 "--b\r\nContent-Type: image/png\r\n\r\nxx\r\n--b--\r\n"),
            0);
  ASSERT_EQ(started.size(), 1u);
  const PostInfo& p = started[0].info;
  // (UTF-8 texts stand outside the checks, whose own text is made Shift_JIS.)
  const std::string subject = u8"あ😀", name = u8"太郎😀 ", body = u8"あ😀 one\r\n";
  EXPECT_EQ(p.SubjectUtf8, subject);
  EXPECT_EQ(p.Subject, "あ&#128512;");  // the status line's copy
  EXPECT_EQ(p.FromNameUtf8, name);
  EXPECT_EQ(p.BodyUtf8, body);
  EXPECT_EQ(p.Body, "あ&#128512; one\r\n");
  EXPECT_EQ(p.Notes, "本文以外のパート (添付ファイルなど) 1 個は投稿していません");
  EXPECT_EQ(p.FromAddr, "t@example.jp");
}

// An undecodable charset, broken base64 or an unknown header charset starts no post. Send still
// returns 0, and the message is kept raw with its Content-Type and the reason.
TEST_F(PostingTest, AReplyThatCannotBeDecodedIsKeptUnsentWithItsReasonAndNeverPosted) {
  const struct {
    std::string headers, body, reason;
  } cases[] = {
      {"Content-Type: text/plain; charset=GB2312\r\n", "\xc4\xe3\r\n", "本文の文字コード「GB2312」は解読できません"},
      {"Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n", "8J+Y*\r\n",
       "本文の base64 が壊れています: base64 にない文字「*」があります"},
      {"Subject: =?KOI8-R?B?8NLJ18XU?=\r\n", "body\r\n", "ヘッダーの文字コード「KOI8-R」は解読できません"},
  };
  const std::string folder = data + "Board.mb\\news\\";
  for (const auto& c : cases) {
    for (const auto& e : platform::ListDirectory(folder + "unsent_*.txt")) platform::RemoveFile(folder + e.name);
    postinghost::S().statuses.clear();
    EXPECT_EQ(Send("To: news\r\n" + c.headers + "\r\n" + c.body), 0);
    EXPECT_TRUE(started.empty()) << c.reason;
    const auto files = platform::ListDirectory(folder + "unsent_*.txt");
    ASSERT_EQ(files.size(), 1u) << c.reason;
    const std::string reason = "送信できない形式です: " + c.reason;
    ASSERT_FALSE(host.Statuses().empty());
    EXPECT_NE(host.Statuses().back().find("[" + reason + "] 未送信の投稿は掲示板フォルダの " + files[0].name),
              std::string::npos)
        << host.Statuses().back();
    const std::string kept = ReadFile(folder + files[0].name);
    EXPECT_NE(kept.find("X-Post-Error: " + reason + "\r\n"), std::string::npos);
    // The body as it came, with what it takes to read it again.
    EXPECT_EQ(kept.substr(kept.size() - c.body.size()), c.body);
    const auto type = c.headers.find("Content-Type");
    if (type != std::string::npos) {
      EXPECT_NE(kept.find(c.headers), std::string::npos) << kept;
    }
  }
}

// references counts characters sent as &#number; and broken counts bytes that were no Shift_JIS
// character. Shift_JIS passes those bytes as they are, so broken is 0 there. EUC sends U+FFFD as
// &#65533;, which makes references 2. UTF-8 sends U+FFFD's own bytes, so references is 0. The
// template's own text is converted but not encoded.
TEST(FillPostTemplate, EachBoardCharsetWithReferencesForWhatItLacks) {
  PostInfo info;
  info.Subject = "あ&#128512;";
  info.SubjectUtf8 = u8"あ😀";
  info.FromName = "太郎";  // Shift_JIS as it stands
  info.Body = "\x87\x40\x82";  // NEC row 13, then a byte that is no character
  const std::string tmpl = "t=$T&n=$N&m=$M&s=送信";
  const struct {
    const char* charset;
    std::string form;
    size_t references, broken;
  } cases[] = {
      {"", "t=%82%A0%26%23128512%3B&n=%91%BE%98Y&m=%87%40%82&s=送信", 1, 0},
      {"s-jis", "t=%82%A0%26%23128512%3B&n=%91%BE%98Y&m=%87%40%82&s=送信", 1, 0},
      {"EUC", "t=%A4%A2%26%23128512%3B&n=%C2%C0%CF%BA&m=%AD%A1%26%2365533%3B&s=\xc1\xf7\xbf\xae", 2, 1},
      {"UTF-8", "t=%E3%81%82%F0%9F%98%80&n=%E5%A4%AA%E9%83%8E&m=%E2%91%A0%EF%BF%BD&s=\xe9\x80\x81\xe4\xbf\xa1", 0, 1},
  };
  for (const auto& c : cases) {
    charsets::TBoardCharset set;
    // "" and s-jis both mean Shift_JIS; JIS is not accepted.
    ASSERT_TRUE(BoardCharsetByName(c.charset, set)) << c.charset;
    size_t references = 0, broken = 0;
    EXPECT_EQ(FillPostTemplate(tmpl, info, set, references, broken), c.form) << c.charset;
    EXPECT_EQ(references, c.references) << c.charset;
    EXPECT_EQ(broken, c.broken) << c.charset;
  }
  // The template of before, on a Shift_JIS board: the decoded subject goes with its reference.
  EXPECT_EQ(FillPostTemplate("t=$T", info), "t=%82%A0%26%23128512%3B");
  charsets::TBoardCharset set;
  EXPECT_FALSE(BoardCharsetByName("JIS", set));
  // Empty with no notes and zero counts; otherwise the notes, then the two counts, joined in
  // parentheses.
  EXPECT_EQ(PostNotesText(info, 0, 0), "");
  info.Notes = "N";
  EXPECT_EQ(PostNotesText(info, 2, 1),
            " (N。掲示板の文字コードにない 2 文字を &#番号; の形で送りました。Shift_JIS の文字でないバイト 1 "
            "個を置換文字 (U+FFFD) にして送りました)");
}

TEST_F(PostThreadTest, AnEucBoardGetsEucJpAndTheStatusTellsOfTheReferences) {
  Folder("euc", "[BASIC]\r\nURL=http://bbs.example/post.cgi\r\nCHARSET=EUC\r\n"
                "[CMT_headders]\r\nP=x,up,\"title=$T&body=$M\"\r\n");
  Folder("odd", "[BASIC]\r\nURL=http://bbs.example/post.cgi\r\nCHARSET=JIS\r\n"
                "[CMT_headders]\r\nP=x,up,\"title=$T&body=$M\"\r\n");
  net->responses = {"HTTP/1.0 200 OK\r\n\r\n"};
  PostInfo info = Info();
  info.Subject = "件名&#128512;";
  info.SubjectUtf8 = u8"件名😀";
  StartPost(data + "Board.mb\\euc\\", info);
  RunUntilPostsEnd();
  ASSERT_EQ(net->connections.size(), 1u);
  const std::string& request = net->connections[0].request;
  EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4),
            "title=%B7%EF%CC%BE%26%23128512%3B&body=%CB%DC%CA%B8+one%0D%0Atwo%0D%0A");
  // The final status appends the reference count.
  EXPECT_EQ(host.Statuses().back(), "送信終了 200 (掲示板の文字コードにない 1 文字を &#番号; の形で送りました)");
  // A CHARSET that names no set the board could take: nothing is sent, the post is kept.
  net->connections.clear();
  StartPost(data + "Board.mb\\odd\\", info);
  RunUntilPostsEnd();
  EXPECT_TRUE(net->connections.empty());
  EXPECT_EQ(UnsentFiles(data + "Board.mb\\odd\\").size(), 1u);
  // The reason lists the accepted names.
  EXPECT_NE(host.Statuses().back().find("[送信時の文字コード「JIS」は使えません (S-JIS, EUC, UTF-8 のどれか)]"),
            std::string::npos);
}


// ---- The board's answer decides ----

TEST_F(PostThreadTest, AConfirmationPageHasTheSameFormPostedOnceMoreWithItsCookies) {
  const std::string folder = data + "Board.mb\\judged\\";
  Folder("judged", "[BASIC]\r\nURL=http://bbs.example/post.cgi\r\n"
                   "[CMT_headders]\r\nP=x,up,\"title=$T&body=$M\",ok=書きこみました,confirm=書き込み確認\r\n");
  ForgetCookieJars();
  net->responses = {"HTTP/1.0 200 OK\r\nSet-Cookie: yuki=akari; Path=/\r\nContent-Type: text/html\r\n\r\n"
                    "<title>■ 書き込み確認 ■</title>",
                    "HTTP/1.0 200 OK\r\n\r\n<title>書きこみました。</title>"};
  StartPost(folder, Info());
  RunUntilPostsEnd();
  ASSERT_EQ(net->connections.size(), 2u);
  const std::string& first = net->connections[0].request;
  const std::string& second = net->connections[1].request;
  EXPECT_EQ(first.find("Cookie:"), std::string::npos);
  EXPECT_EQ(second.substr(0, second.find("\r\n")), "POST /post.cgi HTTP/1.0");
  EXPECT_NE(second.find("\r\nCookie: yuki=akari\r\n\r\n"), std::string::npos) << second;
  // The post sent again carries exactly the same form, plus the cookie the confirmation page set.
  EXPECT_EQ(second.substr(second.find("\r\n\r\n")), first.substr(first.find("\r\n\r\n")));
  EXPECT_EQ(host.Statuses().back(), "送信終了 200");
  EXPECT_TRUE(UnsentFiles(folder).empty());

  // Confirmed twice: not confirmed, kept with the second answer, and no third request.
  net->connections.clear();
  net->responses = {"HTTP/1.0 200 OK\r\n\r\n書き込み確認 1", "HTTP/1.0 200 OK\r\n\r\n書き込み確認 2",
                    "HTTP/1.0 200 OK\r\n\r\n書きこみました"};
  StartPost(folder, Info());
  RunUntilPostsEnd();
  EXPECT_EQ(net->connections.size(), 2u);
  const auto unsent = UnsentFiles(folder);
  ASSERT_EQ(unsent.size(), 1u);
  // Drops ".txt" (four characters) to derive the answer's name; the kept answer is the second
  // page's body.
  const std::string answer = unsent[0].substr(0, unsent[0].size() - 4) + "_answer.html";
  EXPECT_EQ(ReadFile(folder + answer), "書き込み確認 2");
  EXPECT_EQ(host.Statuses().back(), "送信未確認: 件名/Taro [送り直しても掲示板はまた確認「書き込み確認」を求めました (応答 200)] "
                                    "未送信の投稿は掲示板フォルダの " + unsent[0] + " に、掲示板の応答は " + answer +
                                    " に保存しました");
  ForgetCookieJars();
}

}  // namespace
