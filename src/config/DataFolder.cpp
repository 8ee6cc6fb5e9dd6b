#include "config/DataFolder.h"

#include <algorithm>

#include "common/ShiftJis.h"
#include "config/BbsSettings.h"
#include "config/IniDocument.h"
#include "platform/Platform.h"
#include "platform/Wildcard.h"

namespace {

bool IsHostOwnFolderName(const std::string& name) {
  return !name.empty() && (name[0] == '.' || name[0] == '#' || name[0] == '!');
}

// Sorted, duplicates dropped; both ignore the case of ASCII letters. The first spelling stays.
void AddIdentity(std::vector<std::string>& list, const std::string& value) {
  if (value.empty()) return;
  const auto less = [](const std::string& a, const std::string& b) { return sjis::CompareIgnoringCase(a, b) < 0; };
  const auto at = std::lower_bound(list.begin(), list.end(), value, less);
  if (at != list.end() && sjis::CompareIgnoringCase(*at, value) == 0) return;
  list.insert(at, value);
}

// An account file that cannot be read is not visited: it has nothing to offer.
bool VisitAccountFile(const std::string& mailbox, const std::string& path,
                      const std::function<bool(const TAccountFile&)>& visit) {
  std::optional<TIniDocument> ini;
  try {
    ini.emplace(path);
  } catch (const platform::FileError&) {
    return false;
  }
  return visit(TAccountFile{mailbox, path, *ini});
}

bool IsDotEntry(const std::string& name) { return name == "." || name == ".."; }

// A folder is listed when IsBbsFolder would call it one: its own name does not begin with ".",
// "#" or "!". Folders below such a folder are searched all the same, so that every folder whose
// menu offers BBS settings is also fetched; they come after the other folders of the same
// directory, so that a folder of the same name in the trash never takes the posts of a live one.
void ListBbsFoldersInto(const std::string& dataFolder, const std::string& id, std::vector<std::string>& result) {
  std::vector<std::string> hostOwn;
  for (const platform::DirEntry& e : platform::ListDirectory(dataFolder + id + "*.*")) {
    if (!e.isDirectory || IsDotEntry(e.name)) continue;
    if (IsHostOwnFolderName(e.name))
      hostOwn.push_back(e.name);
    else
      ListBbsFoldersInto(dataFolder, id + e.name + "\\", result);
  }
  for (const std::string& name : hostOwn) ListBbsFoldersInto(dataFolder, id + name + "\\", result);
  if (IsHostOwnFolderName(sjis::LastComponent(id))) return;
  const std::string settings = dataFolder + id + TBBS::kFileName;
  if (!platform::FileExists(settings)) return;
  bool cruise = true;
  try {
    // "Cruise" may be set by hand or by a script; "BBSFOLDER" is what the settings dialog's
    // cruising check box stores. Either one off leaves the folder out.
    const TIniDocument ini(settings);
    cruise = ini.ReadBool("BASIC", "Cruise", true) && ini.ReadBool("BASIC", "BBSFOLDER", true);
  } catch (const platform::FileError&) {
    // Held by another process (a script writing it): the folder stays in, as with its default.
  }
  if (cruise) result.push_back(id);
}

}  // namespace

bool ForEachAccountFileOf(const std::string& dataFolder, const std::string& mailbox,
                          const std::function<bool(const TAccountFile&)>& visit) {
  const std::string dir = dataFolder + mailbox;
  if (VisitAccountFile(mailbox, dir + "Mailbox.ini", visit)) return true;
  for (const platform::DirEntry& profile : platform::ListDirectory(dir + "PRF*.ini"))
    if (!profile.isDirectory && VisitAccountFile(mailbox, dir + profile.name, visit)) return true;
  return false;
}

bool ForEachAccountFile(const std::string& dataFolder, const std::function<bool(const TAccountFile&)>& visit) {
  for (const platform::DirEntry& box : platform::ListDirectory(dataFolder + "*.mb"))
    if (box.isDirectory && ForEachAccountFileOf(dataFolder, box.name + "\\", visit)) return true;
  return false;
}

bool IsBbsAccount(const TIniDocument& account, int32_t port) {
  return account.ReadString("Account", "MailServer", "") == "localhost" &&
         account.ReadInteger("Account", "POP3Port", 110) == port;
}

bool IsBbsAccountFile(const std::string& path, int32_t port) {
  try {
    return IsBbsAccount(TIniDocument(path), port);
  } catch (const platform::FileError&) {
    return false;
  }
}

bool IsBbsMailbox(const std::string& dataFolder, const std::string& id, int32_t port) {
  const size_t sep = sjis::FindFirstSeparator(id);
  const std::string mailbox = sep == std::string::npos ? std::string() : id.substr(0, sep + 1);
  return ForEachAccountFileOf(dataFolder, mailbox, [port](const TAccountFile& f) { return IsBbsAccount(f.Settings, port); });
}

bool IsBbsFolder(const std::string& dataFolder, const std::string& id, int32_t port) {
  std::string path = id;
  const size_t last = sjis::FindLastSeparator(path);
  if (last != std::string::npos && last + 1 == path.size()) path.erase(last);
  const std::string name = sjis::LastComponent(path);
  if (path == name) return false;  // no inner separator: the mailbox itself
  if (IsHostOwnFolderName(name)) return false;
  return IsBbsMailbox(dataFolder, id, port);
}

std::vector<std::string> ListBbsFolders(const std::string& dataFolder, const std::string& id) {
  std::vector<std::string> result;
  ListBbsFoldersInto(dataFolder, id, result);
  return result;
}

std::string WhyNotAMailboxIdentifier(const std::string& dataFolder, const std::string& id) {
  const size_t sep = sjis::FindFirstSeparator(id);
  if (sep == std::string::npos || sep + 1 != id.size())
    return sep == std::string::npos ? "末尾に \\ がありません" : "\\ で区切られたパスです";
  const std::string name = id.substr(0, sep);
  if (name.empty()) return "名前が空です";
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (sjis::IsLeadByte(c) && i + 1 < name.size()) {
      ++i;  // a double-byte character, whatever its second byte
      continue;
    }
    if (c < 0x20 || c == 0x7F) return "制御文字を含んでいます";
    if (c == '/') return "/ で区切られたパスです";
    if (c == ':') return "ドライブ名 (:) を含んでいます";
  }
  if (name.find_first_not_of(". ") == std::string::npos) return "「.」や「..」はメールボックスではありません";
  if (!platform::WildcardMatch("*.mb", name) || !platform::DirectoryExists(dataFolder + name))
    return "データフォルダにそのメールボックスがありません";
  return {};
}

TIdentities CollectIdentities(const std::string& dataFolder) {
  TIdentities ids;
  ForEachAccountFile(dataFolder, [&ids](const TAccountFile& f) {
    AddIdentity(ids.Addresses, f.Settings.ReadString("Account", "MailAddress", ""));
    AddIdentity(ids.Names, f.Settings.ReadString("Account", "YourName", ""));
    AddIdentity(ids.Servers, f.Settings.ReadString("Account", "SMTPServer", ""));
    return false;
  });
  return ids;
}

std::optional<std::string> FindUserMailbox(const std::string& dataFolder, const std::string& user, int32_t port) {
  std::optional<std::string> found;
  ForEachAccountFile(dataFolder, [&](const TAccountFile& f) {
    if (!IsBbsAccount(f.Settings, port) || f.Settings.ReadString("Account", "UserID", "") != user) return false;
    found = f.Mailbox;
    return true;
  });
  return found;
}
