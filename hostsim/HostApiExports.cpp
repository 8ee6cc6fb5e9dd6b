// The host API the plug-in looks up by name in this executable. Texts handed back to the
// plug-in are either the host's own (valid until the next call) or allocated with BKA_Alloc and
// released by the plug-in through BKA_Free (the header and charset conversions).
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "HostCharset.h"
#include "HostState.h"

// extern "C" keeps the exported names free of C++ name mangling, and dllexport puts them in the
// executable's export table.
#define BKA extern "C" __declspec(dllexport)

namespace {

// The last text returned by each getter; the plug-in copies it at once.
thread_local std::string g_returned;

// Because g_returned is thread_local, a getter on one thread never overwrites text returned on
// another.
const char* Returned(const std::string& s) {
  g_returned = s;
  return g_returned.c_str();
}

// A call the plug-in makes after BKC_OnExit returned is counted: a stopped plug-in calls nothing.
void NoteCall() {
  // Every export below calls this first, so callsAfterExit counts each call made while exited is
  // set.
  if (Host().exited) ++Host().callsAfterExit;
}

// Uses malloc so that BKA_Free's std::free can release the block. The copy includes the
// terminating NUL, and a failed allocation gives a null pointer.
char* Allocated(const std::string& s) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  if (!p) return nullptr;
  std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

}  // namespace

BKA LPCSTR WINAPI BKA_GetVersion() { NoteCall(); return Returned(Host().version); }
BKA void WINAPI BKA_Command(HWND, LPCSTR) { NoteCall(); }
BKA BOOL WINAPI BKA_GetWindowHandles(HWND* main, HWND* tree, HWND* list, HWND* view) { NoteCall();
  if (main) *main = Host().mainWnd;
  if (tree) *tree = Host().treeWnd;
  if (list) *list = Host().listWnd;
  if (view) *view = Host().viewWnd;
  return TRUE;
}
// Ids start at 1000, so the first command gets 1000 and the third gets 1002.
BKA UINT WINAPI BKA_RegisterCommand(LPCSTR comment, int menuKind, void(WINAPI* callback)(HWND, LPARAM)) { NoteCall();
  RegisteredCommand c;
  c.comment = comment ? comment : "";
  c.menuKind = menuKind;
  c.callback = callback;
  Host().commands.push_back(c);
  return static_cast<UINT>(Host().commands.size() - 1 + 1000);
}
BKA void WINAPI BKA_RegisterUICallback(UINT id, UINT(WINAPI* callback)(HWND, LPARAM)) { NoteCall();
  // Reverses the id numbering of BKA_RegisterCommand. An id below 1000 wraps around as size_t to a
  // huge index, so it is ignored, as is any id past the end of the list.
  const size_t index = id - 1000;
  if (index < Host().commands.size()) Host().commands[index].uiCallback = callback;
}
BKA LPCSTR WINAPI BKA_GetDataFolder() { NoteCall(); return Returned(Host().dataFolder); }
// The temporary folder reported is the data folder.
BKA LPCSTR WINAPI BKA_GetTempFolder() { NoteCall(); return Returned(Host().dataFolder); }
// No temporary file name is produced; the result is always empty.
BKA LPCSTR WINAPI BKA_GetTempFileName(LPCSTR) { NoteCall(); return Returned(""); }
BKA LPCSTR WINAPI BKA_GetCurrentMailBox() { NoteCall(); return Returned(Host().currentMailbox); }
BKA void WINAPI BKA_SetCurrentMailBox(LPCSTR box) { NoteCall(); Host().currentMailbox = box ? box : ""; }
BKA LPCSTR WINAPI BKA_GetCurrentFolder() { NoteCall(); return Returned(Host().currentFolder); }
BKA void WINAPI BKA_SetCurrentFolder(LPCSTR folder) { NoteCall(); Host().currentFolder = folder ? folder : ""; }
BKA LPCSTR WINAPI BKA_GetFolderDisplayName(LPCSTR folder) { NoteCall(); return Returned(folder ? folder : ""); }
// The text goes to SetStatusText, with a null pointer taken as empty.
BKA void WINAPI BKA_SetMessageText(HWND, LPCSTR text) { NoteCall();
  SetStatusText(text ? text : "");
}
BKA LPCSTR WINAPI BKA_GetCurrentMail() { NoteCall(); return Returned(""); }
BKA void WINAPI BKA_SetCurrentMail(LPCSTR) { NoteCall(); }
BKA int WINAPI BKA_GetNextMail(int, LPSTR, int, BOOL) { NoteCall(); return -1; }
BKA void WINAPI BKA_SetSel(LPCSTR, BOOL) { NoteCall(); }
// With refuseAppend set, the call fails and records nothing. Otherwise the folder and message are
// kept in call order, with null pointers stored as empty strings.
BKA BOOL WINAPI BKA_AppendMessage(LPCSTR folder, LPCSTR message) { NoteCall();
  if (Host().refuseAppend) return FALSE;
  Host().appended.emplace_back(folder ? folder : "", message ? message : "");
  return TRUE;
}
BKA BOOL WINAPI BKA_MoveSelectedMessages(LPCSTR, BOOL) { NoteCall(); return FALSE; }
BKA DWORD WINAPI BKA_GetStatus(LPCSTR) { NoteCall(); return 0; }
#if !defined(HOSTSIM_NO_SETSTATUS)
BKA DWORD WINAPI BKA_SetStatus(LPCSTR, DWORD, DWORD) { NoteCall(); return 0; }
#endif
BKA HWND WINAPI BKA_ComposeMail(LPCSTR) { NoteCall(); return nullptr; }
BKA int WINAPI BKA_GetCharSet(LPCSTR, LPSTR, int) { NoteCall(); return 0; }
BKA LPSTR WINAPI BKA_GetSource(LPCSTR) { NoteCall(); return nullptr; }
BKA void WINAPI BKA_SetSource(LPCSTR, LPCSTR) { NoteCall(); }
BKA LPSTR WINAPI BKA_GetHeader(LPCSTR) { NoteCall(); return nullptr; }
BKA LPSTR WINAPI BKA_GetText(LPSTR, int) { NoteCall(); return nullptr; }
BKA void WINAPI BKA_SetText(int, LPCSTR) { NoteCall(); }
BKA void WINAPI BKA_GetSpecifiedHeader(LPCSTR, LPSTR, int) { NoteCall(); }
BKA void WINAPI BKA_SetSpecifiedHeader(LPCSTR, LPCSTR) { NoteCall(); }
BKA int WINAPI BKA_CompGetCharSet(HWND, LPSTR, int) { NoteCall(); return 0; }
BKA LPSTR WINAPI BKA_CompGetSource(HWND) { NoteCall(); return nullptr; }
BKA void WINAPI BKA_CompSetSource(HWND, LPCSTR) { NoteCall(); }
BKA LPSTR WINAPI BKA_CompGetHeader(HWND) { NoteCall(); return nullptr; }
BKA void WINAPI BKA_CompGetSpecifiedHeader(HWND, LPCSTR, LPSTR, int) { NoteCall(); }
// Headers collect per window in call order, duplicates included. compose prints them, and send
// writes them ahead of the message text.
BKA void WINAPI BKA_CompSetSpecifiedHeader(HWND wnd, LPCSTR header, LPCSTR value) { NoteCall();
  Host().composeHeaders[wnd].emplace_back(header ? header : "", value ? value : "");
}
BKA LPSTR WINAPI BKA_CompGetText(HWND, LPSTR, int) { NoteCall(); return nullptr; }
BKA void WINAPI BKA_CompSetText(HWND, int, LPCSTR) { NoteCall(); }
BKA void WINAPI BKA_CompAttachFile(HWND, LPCSTR, LPCSTR) { NoteCall(); }
// A zero size is raised to 1 so a zero-byte request still asks malloc for a real block, which
// BKA_Free can release.
BKA LPVOID WINAPI BKA_Alloc(DWORD size) { NoteCall(); return std::malloc(size ? size : 1); }
// Size 0 is raised to 1 here too, so realloc is never asked for an empty block.
BKA LPVOID WINAPI BKA_ReAlloc(LPVOID p, DWORD size) { NoteCall(); return std::realloc(p, size ? size : 1); }
BKA void WINAPI BKA_Free(LPVOID p) { NoteCall(); std::free(p); }
BKA LPSTR WINAPI BKA_ISO_2022_JP(LPCSTR text, BOOL encode) { NoteCall();
  const std::string t = text ? text : "";
  try {
    // If the conversion throws, the plug-in still gets an allocated copy of its input, which it
    // frees as usual.
    return Allocated(encode ? HostSjisToIso2022jp(t) : HostIso2022jpToSjis(t));
  } catch (...) {
    return Allocated(t);
  }
}
BKA LPSTR WINAPI BKA_ISO_2022_KR(LPCSTR, BOOL) { NoteCall(); return nullptr; }
BKA LPSTR WINAPI BKA_HZ_GB2312(LPCSTR, BOOL) { NoteCall(); return nullptr; }
BKA LPSTR WINAPI BKA_ISO_8859_2(LPCSTR, BOOL) { NoteCall(); return nullptr; }
BKA LPSTR WINAPI BKA_EUC_JP(LPCSTR, BOOL) { NoteCall(); return nullptr; }
BKA LPSTR WINAPI BKA_UTF_7(LPCSTR, BOOL) { NoteCall(); return nullptr; }
BKA LPSTR WINAPI BKA_UTF_8(LPCSTR, BOOL) { NoteCall(); return nullptr; }
BKA BOOL WINAPI BKA_B64Convert(LPCSTR, LPCSTR, BOOL) { NoteCall(); return FALSE; }
BKA BOOL WINAPI BKA_QPConvert(LPCSTR, LPCSTR, BOOL) { NoteCall(); return FALSE; }
BKA LPSTR WINAPI BKA_MIMEHeader(LPCSTR text, LPSTR charset, int, BOOL encode) { NoteCall();
  const std::string t = text ? text : "";
  try {
    (void)charset;  // the stand-in encodes every header as ISO-2022-JP, as the plug-in asks
    // As in BKA_ISO_2022_JP, a conversion that throws yields an allocated copy of the input text.
    return Allocated(encode ? HostMimeEncodeHeader(t) : HostMimeDecodeHeader(t));
  } catch (...) {
    return Allocated(t);
  }
}
BKA LPSTR WINAPI BKA_SerializeRcpts(LPCSTR) { NoteCall(); return nullptr; }
#if !defined(HOSTSIM_MISSING_REQUIRED)
BKA BOOL WINAPI BKA_Connect(BOOL) { NoteCall(); return FALSE; }
#endif
