// The host's data folder as the plug-in reads it: mailboxes are the "*.mb" directories directly
// under the data folder, their account files are "Mailbox.ini" and "PRF*.ini", folders are any
// directories below a mailbox, and a folder is bound to a BBS by the "zodo_BBS.ini" in it.
//
// Identifiers are relative to the data folder and end in a backslash: "Board.mb\" names a
// mailbox, "Board.mb\news\" a folder in it. The data folder itself ends in a backslash, so data
// folder + identifier is the directory. The host's files are only read here, never written.
//
// Every function takes the data folder (and, where it matters, the POP3 port) as arguments, so
// it keeps no state and may be called from any thread. The host bridge hands over the host's
// data folder; without one, nothing here is asked.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class TIniDocument;

// One account file of a mailbox: its "Mailbox.ini" or one of its "PRF*.ini" profiles.
struct TAccountFile {
  std::string Mailbox;  // the mailbox identifier, "Board.mb"
  std::string Path;
  const TIniDocument& Settings;
};
// Calls `visit` for every account file that can be read, mailbox by mailbox ("*.mb" directories
// in the order the file system lists them), each mailbox's "Mailbox.ini" first and then its
// profiles; stops at the first call that returns true, and says whether one did. A missing
// "Mailbox.ini" is visited as an empty file.
bool ForEachAccountFile(const std::string& dataFolder, const std::function<bool(const TAccountFile&)>& visit);
// The same for the one mailbox `mailbox` ("Board.mb").
bool ForEachAccountFileOf(const std::string& dataFolder, const std::string& mailbox,
                          const std::function<bool(const TAccountFile&)>& visit);

// Whether account settings fetch from this plug-in: section "Account" names the mail server
// "localhost" (letter case counts) and a "POP3Port" (default 110) equal to `port`.
bool IsBbsAccount(const TIniDocument& account, int32_t port);

// Whether the account file at `path` fetches from this plug-in: section "Account" names the mail
// server "localhost" (letter case counts) and a "POP3Port" (default 110) equal to `port`. A
// missing or unreadable file is not a BBS account.
bool IsBbsAccountFile(const std::string& path, int32_t port);

// Whether the mailbox that `id` begins with (up to its first backslash) has a BBS account: its
// "Mailbox.ini" or any of its "PRF*.ini" profiles.
bool IsBbsMailbox(const std::string& dataFolder, const std::string& id, int32_t port);

// Whether `id` names a folder (not the mailbox itself) of a BBS mailbox whose name does not begin
// with ".", "#" or "!" (the host's own folders).
bool IsBbsFolder(const std::string& dataFolder, const std::string& id, int32_t port);

// The BBS folders at and below `id` (a mailbox or folder identifier ending in a backslash) that
// take part in cruising: folders with a "zodo_BBS.ini" in which neither "Cruise" nor "BBSFOLDER"
// (the settings dialog's check box) of section "BASIC" is false. Sub-folders come before their
// parent. Folders whose names begin with ".", "#" or "!" (the host's own) are never listed
// themselves, as IsBbsFolder says, but the folders below them are, after the other folders of
// the same directory. A settings file that exists but cannot be read counts as cruising (its
// default).
std::vector<std::string> ListBbsFolders(const std::string& dataFolder, const std::string& id);

// Why `id` (a text from a message, such as the routing header) does not name one existing mailbox
// directly under the data folder, in the user's words; "" when it does. A mailbox identifier is one
// path component ending in its only "\" (a "\" that is the second byte of a double-byte character
// is part of the name): no "/", no other "\", no drive or stream (":"), no "." or "..", no control
// characters, and a "*.mb" directory that exists. Every path built from message or article content
// goes through a test like this one, so no such text can lead outside the data folder.
std::string WhyNotAMailboxIdentifier(const std::string& dataFolder, const std::string& id);

// The sender identities of all accounts of all mailboxes: names, addresses and SMTP servers, each
// sorted and without duplicates, both without regard to the case of ASCII letters.
struct TIdentities {
  std::vector<std::string> Names;
  std::vector<std::string> Addresses;
  std::vector<std::string> Servers;
};
TIdentities CollectIdentities(const std::string& dataFolder);

// The mailbox whose "Mailbox.ini" or one of whose "PRF*.ini" profiles is a BBS account at `port`
// with "UserID" equal to `user` (letter case counts). Mailboxes and profiles are tried in the
// order the file system lists them.
std::optional<std::string> FindUserMailbox(const std::string& dataFolder, const std::string& user, int32_t port);
