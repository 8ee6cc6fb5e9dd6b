/*
 * Holds the BBS menu texts and the rules behind them. An item's state comes from whether the
 * current folder or mailbox is a BBS for the port, and the folder commands work on the settings
 * file under the data folder. RunBbsProperties ties the settings dialog to the folder set-up, and
 * UniqueUserId picks a user ID that no entry from BbsAccountUserIds has.
 */
#include "host/MenuRules.h"

#include <algorithm>

#include "common/ShiftJis.h"
#include "config/BbsSettings.h"
#include "config/IniDocument.h"
#include "config/DataFolder.h"
#include "platform/Platform.h"

const char* const kCreateMailboxCaption = "掲示板用に新規作成(&K)...";
const char* const kCreateMailboxHint = "掲示板用にメールボックスを作成します";
const char* const kBbsPopupCaption = "掲示板(&K)";
const char* const kUnbindQuestion = "この掲示板設定を削除しますか?";
const char* const kHostDialogDidNotOpen =
    "メールソフトの設定ダイアログが開かないため、掲示板用の設定を中止しました";
const char* const kNoUrlStatus = "この掲示板にはURLが設定されていません";

const TBbsMenuItem kBbsItemsByRegistration[bcCount] = {
    {bcProperties, "プロパティ", "Web掲示板の設定をします"},
    {bcOpenUrl, "URLを開く", "Web掲示板をブラウザで開きます"},
    {bcUseBbs, "このメールボックスで掲示板を使用", "Web掲示板用のプロファイルを追加します"},
    {bcRead, "記事読み込み", "このWeb掲示板だけを読み込みます"},
    {bcUnbind, "この掲示板を解除", "このWeb掲示板設定を削除します"},
};

const TBbsCommand kBbsPopupOrder[bcCount] = {bcProperties, bcOpenUrl, bcRead, bcUnbind, bcUseBbs};

// This is a linear search over the registration table, and a command not in it gets the first
// entry.
const TBbsMenuItem& BbsMenuItem(TBbsCommand command) {
  for (const TBbsMenuItem& item : kBbsItemsByRegistration)
    if (item.Command == command) return item;
  return kBbsItemsByRegistration[0];
}

unsigned BbsMenuState(TBbsCommand command, const TMenuContext& c) {
  if (c.DataFolder.empty()) return 1;  // no host data: nothing is a BBS
  switch (command) {
    case bcProperties:
      // Properties is enabled on any BBS folder even without its settings file; the next three
      // commands also need the file.
      return IsBbsFolder(c.DataFolder, c.Folder, c.Port) ? 0 : 1;
    case bcOpenUrl:
    case bcRead:
    case bcUnbind:
      return IsBbsFolder(c.DataFolder, c.Folder, c.Port) &&
                     platform::FileExists(BbsSettingsFileOf(c.DataFolder, c.Folder))
                 ? 0
                 : 1;
    case bcUseBbs:
      // This rule is inverted: the item is greyed once the current mailbox already is a BBS
      // mailbox.
      return IsBbsMailbox(c.DataFolder, c.Mailbox, c.Port) ? 1 : 0;
    default:
      return 1;
  }
}

std::string FolderNameOf(const std::string& folderId) { return sjis::LastComponent(folderId); }

std::string SortRuleAddressOf(const std::string& folderId) { return "<" + FolderNameOf(folderId) + ">"; }

std::string BbsSettingsFileOf(const std::string& dataFolder, const std::string& folderId) {
  return dataFolder + folderId + TBBS::kFileName;
}

std::string MailboxOf(const std::string& folderId) {
  const size_t sep = sjis::FindFirstSeparator(folderId);
  // The separator is kept, and an identifier without one gives an empty string.
  return sep == std::string::npos ? std::string() : folderId.substr(0, sep + 1);
}

namespace {

bool Taken(const std::string& id, const std::vector<std::string>& taken) {
  for (const std::string& t : taken)
    if (sjis::SameIgnoringCase(t, id)) return true;
  return false;
}

}  // namespace

std::vector<std::string> BbsAccountUserIds(const std::string& dataFolder, int32_t port) {
  std::vector<std::string> ids;
  ForEachAccountFile(dataFolder, [port, &ids](const TAccountFile& f) {
    // An account without a UserID key adds an empty string to the list.
    if (IsBbsAccount(f.Settings, port)) ids.push_back(f.Settings.ReadString("Account", "UserID", ""));
    return false;
  });
  return ids;
}

// Example: wanted "Box.mb\" with "box.mb\" and "Box.mb\#2" taken is taken when case is ignored, so
// the loop tries "Box.mb\#2" (taken) and returns "Box.mb\#3". An empty wanted with "Qarn" taken
// gives "Qarn#2".
std::string UniqueUserId(const std::string& wanted, const std::vector<std::string>& taken) {
  if (!wanted.empty() && !Taken(wanted, taken)) return wanted;
  const std::string stem = wanted.empty() ? std::string("Qarn") : wanted;
  // Only an empty wanted tries the bare stem; a taken non-empty one goes straight to "#2".
  if (wanted.empty() && !Taken(stem, taken)) return stem;
  for (size_t n = 2;; ++n) {
    const std::string candidate = stem + "#" + std::to_string(n);
    if (!Taken(candidate, taken)) return candidate;
  }
}

int RunBbsProperties(const std::string& folderDirectory, const std::function<int(TBBS&)>& runDialog,
                     const std::function<void()>& setUpFolder) {
  const std::string settingsFile = folderDirectory + TBBS::kFileName;
  // Existence is judged before TBBS is opened, since its write-back can create the file that a
  // cancel then removes.
  const bool isNew = !platform::FileExists(settingsFile);
  int result;
  {
    // Closed (and written back) before the file is judged below.
    TBBS bbs(folderDirectory, isNew);
    result = runDialog(bbs);
  }
  if (result != 1) {
    if (isNew) platform::RemoveFile(settingsFile);
    return result;
  }
  // A folder bound now, or one whose first binding was cut short: its file still has the mark,
  // which the set-up removes once the host's folder properties and sorting rule are made.
  if (isNew || (platform::FileExists(settingsFile) && BindingUnfinished(TIniDocument(settingsFile)))) setUpFolder();
  return result;
}

bool OpenBbsUrl(const std::string& settingsFile, const std::function<void(const std::string& url)>& openInShell,
                const std::function<void(const std::string& text)>& showStatus) {
  std::string url;
  // Only platform::FileError becomes a status text; any other exception reaches the caller.
  try {
    url = TIniDocument(settingsFile).ReadString("BASIC", "URL", "");
  } catch (const platform::FileError& e) {
    showStatus(std::string("設定ファイルを読めません: ") + e.what());
    return false;
  }
  if (url.empty()) {
    showStatus(kNoUrlStatus);
    return false;
  }
  openInShell(url);
  return true;
}

