// TBeckyAPI: the host's BKA_ entry points, looked up by name in the host executable when the
// library loads; TBeckyLib adds the data the host bridge keeps. Portable: the lookup is handed
// in, so the binding and its version gate are tested natively with fake hosts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/DataFolder.h"

#if defined(_WIN32)
#define QARN_STDCALL __stdcall
#else
#define QARN_STDCALL
#endif

using HostWnd = void*;
using HostMenu = void*;
using HostLParam = intptr_t;

// Callbacks the plug-in hands to the host.
using TCommandCallback = void(QARN_STDCALL*)(HostWnd wnd, HostLParam lParam);
using TUICallback = unsigned(QARN_STDCALL*)(HostWnd wnd, HostLParam lParam);

// The entry points the plug-in calls, with the arguments it passes.
using PFN_GetVersion = const char*(QARN_STDCALL*)();
using PFN_GetWindowHandles = void(QARN_STDCALL*)(HostWnd* main, HostWnd* tree, HostWnd* list, HostWnd* view);
using PFN_RegisterCommand = int(QARN_STDCALL*)(const char* comment, int menuKind, TCommandCallback callback);
using PFN_RegisterUICallback = void(QARN_STDCALL*)(int commandId, TUICallback callback);
using PFN_GetText = const char*(QARN_STDCALL*)();
using PFN_SetMessageText = void(QARN_STDCALL*)(HostWnd wnd, const char* text);
using PFN_AppendMessage = int(QARN_STDCALL*)(const char* folderId, const char* message);
using PFN_CompSetSpecifiedHeader = void(QARN_STDCALL*)(HostWnd compose, const char* header, const char* value);
using PFN_ISO_2022_JP = char*(QARN_STDCALL*)(const char* text, int encode);
using PFN_Free = void(QARN_STDCALL*)(void* p);
using PFN_MIMEHeader = char*(QARN_STDCALL*)(const char* text, const char* charset, int bodyEncoding, int encode);
// Bound for completeness but never called.
using PFN_Unused = void*;

// Finds the host's exports. The Windows build looks in the process's main executable.
class THostModule {
 public:
  virtual ~THostModule() = default;
  virtual uintptr_t Handle() = 0;                  // the module handle, or a value below 32
  virtual void* Find(const char* name) = 0;        // null when the host does not export it
};

class TBeckyAPI {
 public:
  TBeckyAPI() = default;
  virtual ~TBeckyAPI() = default;

  // Binds every entry point; true when bound. A bound object returns true at once.
  bool InitAPI(THostModule& host);
  bool InitAPI();  // the process's own main executable
  bool Bound() const { return hModule != 0; }

  // Entry points in their layout order.
  PFN_GetVersion BKA_GetVersion = nullptr;
  PFN_Unused BKA_Command = nullptr;
  PFN_GetWindowHandles BKA_GetWindowHandles = nullptr;
  PFN_RegisterCommand BKA_RegisterCommand = nullptr;
  PFN_RegisterUICallback BKA_RegisterUICallback = nullptr;
  PFN_GetText BKA_GetDataFolder = nullptr;
  PFN_Unused BKA_GetTempFolder = nullptr;
  PFN_Unused BKA_GetTempFileName = nullptr;
  PFN_GetText BKA_GetCurrentMailBox = nullptr;
  PFN_Unused BKA_SetCurrentMailBox = nullptr;
  PFN_GetText BKA_GetCurrentFolder = nullptr;
  PFN_Unused BKA_SetCurrentFolder = nullptr;
  PFN_Unused BKA_GetFolderDisplayName = nullptr;
  PFN_SetMessageText BKA_SetMessageText = nullptr;
  PFN_Unused BKA_GetCurrentMail = nullptr;
  PFN_Unused BKA_SetCurrentMail = nullptr;
  PFN_Unused BKA_GetNextMail = nullptr;
  PFN_Unused BKA_SetSel = nullptr;
  PFN_AppendMessage BKA_AppendMessage = nullptr;
  PFN_Unused BKA_MoveSelectedMessages = nullptr;
  PFN_Unused BKA_GetStatus = nullptr;
  PFN_Unused BKA_SetStatus = nullptr;
  PFN_Unused BKA_ComposeMail = nullptr;
  PFN_Unused BKA_GetCharSet = nullptr;
  PFN_Unused BKA_GetSource = nullptr;
  PFN_Unused BKA_SetSource = nullptr;
  PFN_Unused BKA_GetHeader = nullptr;
  PFN_Unused BKA_GetText = nullptr;
  PFN_Unused BKA_SetText = nullptr;
  PFN_Unused BKA_GetSpecifiedHeader = nullptr;
  PFN_Unused BKA_SetSpecifiedHeader = nullptr;
  PFN_Unused BKA_CompGetCharSet = nullptr;
  PFN_Unused BKA_CompGetSource = nullptr;
  PFN_Unused BKA_CompSetSource = nullptr;
  PFN_Unused BKA_CompGetHeader = nullptr;
  PFN_Unused BKA_CompGetSpecifiedHeader = nullptr;
  PFN_CompSetSpecifiedHeader BKA_CompSetSpecifiedHeader = nullptr;
  PFN_Unused BKA_CompGetText = nullptr;
  PFN_Unused BKA_CompSetText = nullptr;
  PFN_Unused BKA_CompAttachFile = nullptr;
  PFN_Unused BKA_Alloc = nullptr;
  PFN_Unused BKA_ReAlloc = nullptr;
  PFN_Free BKA_Free = nullptr;
  PFN_ISO_2022_JP BKA_ISO_2022_JP = nullptr;
  PFN_Unused BKA_ISO_2022_KR = nullptr;
  PFN_Unused BKA_HZ_GB2312 = nullptr;
  PFN_Unused BKA_ISO_8859_2 = nullptr;
  PFN_Unused BKA_EUC_JP = nullptr;
  PFN_Unused BKA_UTF_7 = nullptr;
  PFN_Unused BKA_UTF_8 = nullptr;
  PFN_Unused BKA_B64Convert = nullptr;
  PFN_Unused BKA_QPConvert = nullptr;
  PFN_MIMEHeader BKA_MIMEHeader = nullptr;
  PFN_Unused BKA_SerializeRcpts = nullptr;
  PFN_Unused BKA_Connect = nullptr;

  // Texts from the host, copied at once; a null result reads as empty.
  std::string GetDataFolder() const;
  std::string GetCurrentMailBox() const;
  std::string GetCurrentFolder() const;
  std::string GetVersion() const;
  void SetMessageText(HostWnd wnd, const std::string& text) const;
  // Header conversion through the host; the result is released through BKA_Free.
  std::string MIMEHeader(const std::string& text, const char* charset, int bodyEncoding, bool encode) const;

 protected:
  uintptr_t hModule = 0;
};

// The names looked up, in resolution order (every required one; BKA_SetStatus is looked up last).
extern const char* const kRequiredHostFunctions[54];

// The version gate: whether a host whose version text is `version` may be used, given whether it
// exports BKA_SetStatus.
bool HostVersionAccepted(const std::string& version, bool hasSetStatus);

class TBeckyLib : public TBeckyAPI {
 public:
  int CmdFillNewMailbox = 0;
  int CmdFillProfile = 0;
  int CmdConfirmDialog = 0;
  int CmdFillSortRule = 0;
  int CmdFillFolderProps = 0;
  std::string NewYourName;
  std::string NewAddress;
  std::string NewSmtpServer;
  std::string NewBoxCaption;
  HostWnd MainWnd = nullptr;
  HostWnd TreeWnd = nullptr;
  HostWnd ListWnd = nullptr;
  HostWnd ViewWnd = nullptr;

  // Data-folder operations on the host's data folder (config/DataFolder.h); empty without one.
  std::vector<std::string> ListBbsFolders(const std::string& id) const;
  TIdentities CollectIdentities() const;

  // The set-up flows that drive the host's own dialogs (Windows build only): a new mailbox that
  // fetches from this plug-in at `port`, a new such profile of the current mailbox, and the
  // current folder's properties and sorting rule once it has been bound to a BBS.
  void CreateBbsMailbox(int32_t port);
  void AddBbsProfile(int32_t port);
  void SetUpBbsFolderProperties();
  void SetUpBbsFolderSortRule();
};
