// The BBS menus and the set-up flows, apart from windows: which items a menu shows and when they
// are enabled, the texts the flows type into the host's dialogs, the user ID a new BBS account
// gets, how long a flow waits for a host dialog, and what the folder commands do with files.
// The window code (BbsMenus_win32.cpp, HostDialogAutomation_win32.cpp) only maps these onto menus
// and controls.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/MessageList.h"

class TBBS;

// The main menu's item: in the first top-level menu's sub-menu at position 1, at position 1.
extern const char* const kCreateMailboxCaption;  // "掲示板用に新規作成(&K)..."
extern const char* const kCreateMailboxHint;     // "掲示板用にメールボックスを作成します"
// The folder tree's pop-up, inserted before the host's folder properties item.
extern const char* const kBbsPopupCaption;       // "掲示板(&K)"
extern const char* const kUnbindQuestion;        // "この掲示板設定を削除しますか?"

// Host menu commands that open the host's own dialogs.
constexpr int kHostNewMailboxCommand = 42787;        // new mailbox
constexpr int kHostNewProfileCommand = 32775;        // new profile of the current mailbox
constexpr int kHostFolderPropertiesCommand = 32935;  // properties of the current folder
constexpr int kHostNewSortRuleCommand = 32924;       // new sorting rule
constexpr int kConfirmCommand = 1;                   // the OK button

// The folder tree pop-up's commands.
enum TBbsCommand { bcProperties, bcOpenUrl, bcUseBbs, bcRead, bcUnbind, bcCount };

struct TBbsMenuItem {
  TBbsCommand Command;
  const char* Caption;
  const char* Hint;  // the status hint the command is registered with
};

// In the order the commands are registered with the host.
extern const TBbsMenuItem kBbsItemsByRegistration[bcCount];
// In the order the items stand in the pop-up.
extern const TBbsCommand kBbsPopupOrder[bcCount];
const TBbsMenuItem& BbsMenuItem(TBbsCommand command);

// What the state rules look at: the host's data folder, its current mailbox and folder
// (identifiers), and the configured POP3 port.
struct TMenuContext {
  std::string DataFolder;
  std::string Mailbox;
  std::string Folder;
  int32_t Port = 9110;
};

// The state a menu state callback returns: 0 shows the item enabled, 1 greyed.
unsigned BbsMenuState(TBbsCommand command, const TMenuContext& context);

// "news" for "Board.mb\news\"; the last component without its trailing backslash.
std::string FolderNameOf(const std::string& folderId);
// "<news>": what a sorting rule looks for in "To", the address every article of the folder carries.
std::string SortRuleAddressOf(const std::string& folderId);
// data folder + folder + "zodo_BBS.ini".
std::string BbsSettingsFileOf(const std::string& dataFolder, const std::string& folderId);

// The user IDs of every BBS account (main account or profile) of every mailbox.
std::vector<std::string> BbsAccountUserIds(const std::string& dataFolder, int32_t port);
// The user ID for a new BBS account: `wanted` (the current mailbox identifier) when no BBS account
// has it yet; otherwise, or when it is empty, the first of wanted + "#2", "#3", ... (or "Qarn",
// "Qarn#2", ... for an empty one) that no BBS account has. Letter case is ignored in the
// comparison, so no two accounts differ only in case.
std::string UniqueUserId(const std::string& wanted, const std::vector<std::string>& taken);

// How long a set-up flow waits for the host's dialog to come to the front before it gives up.
class TDialogWait {
 public:
  static constexpr uint32_t kLimitMs = 10000;
  void Start(uint32_t nowMs) { start_ = nowMs; }
  // Whether to try again at `nowMs` (a millisecond tick that may wrap).
  bool MayRetry(uint32_t nowMs) const { return nowMs - start_ < kLimitMs; }

 private:
  uint32_t start_ = 0;
};
extern const char* const kHostDialogDidNotOpen;  // the status text when the wait gives up

// BBS properties on a folder directory: runs the settings dialog on the folder's settings
// (`runDialog` returns 1 when confirmed). A folder that had no settings file and is confirmed gets
// `setUpFolder` (the host's folder properties and sorting rule), and so does one whose file still
// carries the mark of an unfinished binding (BbsSettings.h), which the set-up removes when it is
// done. A folder that had no file and is cancelled is left without one. Returns the
// dialog's result. Throws platform::FileError when the settings file exists but cannot be read.
int RunBbsProperties(const std::string& folderDirectory, const std::function<int(TBBS&)>& runDialog,
                     const std::function<void()>& setUpFolder);

// Open URL: the "URL" of section "BASIC" of the settings file goes to `openInShell`; a folder
// without one hands nothing to the shell and `showStatus` says so. False when nothing was opened.
extern const char* const kNoUrlStatus;  // "この掲示板にはURLが設定されていません"
bool OpenBbsUrl(const std::string& settingsFile, const std::function<void(const std::string& url)>& openInShell,
                const std::function<void(const std::string& text)>& showStatus);

// The mailbox identifier a folder identifier begins with ("Board.mb\" for "Board.mb\news\").
std::string MailboxOf(const std::string& folderId);
