/*
 * Binds the host's entry points by name into the TBeckyAPI pointer fields and wraps the few that
 * return text. InitAPI takes the module handle, resolves the required names in table order, then
 * looks up the optional BKA_SetStatus, and finally asks the just-bound BKA_GetVersion for the text
 * the version gate judges. Any failure puts hModule back to 0, which Bound reports as unbound. The
 * text wrappers copy host strings at once, and TBeckyLib's data-folder helpers return empty
 * results when the host gives no data folder.
 */
#include "host/HostApi.h"

#include <cctype>
#include <cstring>

// Row i must name the entry point whose field InitAPI's slots[i] points to; reordering one array
// without the other stores addresses in the wrong fields.
const char* const kRequiredHostFunctions[54] = {
    "BKA_GetVersion", "BKA_Command", "BKA_GetWindowHandles", "BKA_RegisterCommand",
    "BKA_RegisterUICallback", "BKA_GetDataFolder", "BKA_GetTempFolder", "BKA_GetTempFileName",
    "BKA_GetCurrentMailBox", "BKA_SetCurrentMailBox", "BKA_GetCurrentFolder", "BKA_SetCurrentFolder",
    "BKA_GetFolderDisplayName", "BKA_SetMessageText", "BKA_GetCurrentMail", "BKA_SetCurrentMail",
    "BKA_GetNextMail", "BKA_SetSel", "BKA_AppendMessage", "BKA_MoveSelectedMessages", "BKA_GetStatus",
    // BKA_SetStatus is optional and looked up last.
    "BKA_ComposeMail", "BKA_GetCharSet", "BKA_GetSource", "BKA_SetSource", "BKA_GetHeader", "BKA_GetText",
    "BKA_SetText", "BKA_GetSpecifiedHeader", "BKA_SetSpecifiedHeader", "BKA_CompGetCharSet",
    "BKA_CompGetSource", "BKA_CompSetSource", "BKA_CompGetHeader", "BKA_CompGetSpecifiedHeader",
    "BKA_CompSetSpecifiedHeader", "BKA_CompGetText", "BKA_CompSetText", "BKA_CompAttachFile", "BKA_Alloc",
    "BKA_ReAlloc", "BKA_Free", "BKA_ISO_2022_JP", "BKA_ISO_2022_KR", "BKA_HZ_GB2312", "BKA_ISO_8859_2",
    "BKA_EUC_JP", "BKA_UTF_7", "BKA_UTF_8", "BKA_B64Convert", "BKA_QPConvert", "BKA_MIMEHeader",
    "BKA_SerializeRcpts", "BKA_Connect",
};

namespace {

// Case-insensitive comparison of character codes; a prefix sorts first.
int CompareTextIgnoringCase(const std::string& a, const std::string& b) {
  // Compares up to the shorter length, upper-casing byte by byte; when one text is a prefix of the
  // other the lengths decide: "2.00" against "2.00.06" gives 4 - 7 = -3.
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const int ca = std::toupper(static_cast<unsigned char>(a[i]));
    const int cb = std::toupper(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca - cb;
  }
  return static_cast<int>(a.size()) - static_cast<int>(b.size());
}

}  // namespace

// A text of at most seven characters that sorts below "2.00.06", such as "2.00.05", passes without
// BKA_SetStatus; "2.00.06" itself, anything above it such as "2.10" ('1' above '0' at the third
// character), and any longer text need it.
bool HostVersionAccepted(const std::string& version, bool hasSetStatus) {
  if (version.size() > 7) return hasSetStatus;
  if (CompareTextIgnoringCase(version, "2.00.06") < 0) return true;
  return hasSetStatus;
}

bool TBeckyAPI::InitAPI(THostModule& host) {
  // A second call on a bound object changes nothing and reports success.
  if (hModule != 0) return true;
  hModule = host.Handle();
  // Values below 32 are what THostModule reports when it has no handle, so the object stays
  // unbound.
  if (hModule < 32) {
    hModule = 0;
    return false;
  }
  // The slots in resolution order: every row but BKA_SetStatus, which comes last.
  void** const slots[54] = {
      reinterpret_cast<void**>(&BKA_GetVersion), reinterpret_cast<void**>(&BKA_Command),
      reinterpret_cast<void**>(&BKA_GetWindowHandles), reinterpret_cast<void**>(&BKA_RegisterCommand),
      reinterpret_cast<void**>(&BKA_RegisterUICallback), reinterpret_cast<void**>(&BKA_GetDataFolder),
      reinterpret_cast<void**>(&BKA_GetTempFolder), reinterpret_cast<void**>(&BKA_GetTempFileName),
      reinterpret_cast<void**>(&BKA_GetCurrentMailBox), reinterpret_cast<void**>(&BKA_SetCurrentMailBox),
      reinterpret_cast<void**>(&BKA_GetCurrentFolder), reinterpret_cast<void**>(&BKA_SetCurrentFolder),
      reinterpret_cast<void**>(&BKA_GetFolderDisplayName), reinterpret_cast<void**>(&BKA_SetMessageText),
      reinterpret_cast<void**>(&BKA_GetCurrentMail), reinterpret_cast<void**>(&BKA_SetCurrentMail),
      reinterpret_cast<void**>(&BKA_GetNextMail), reinterpret_cast<void**>(&BKA_SetSel),
      reinterpret_cast<void**>(&BKA_AppendMessage), reinterpret_cast<void**>(&BKA_MoveSelectedMessages),
      reinterpret_cast<void**>(&BKA_GetStatus), reinterpret_cast<void**>(&BKA_ComposeMail),
      reinterpret_cast<void**>(&BKA_GetCharSet), reinterpret_cast<void**>(&BKA_GetSource),
      reinterpret_cast<void**>(&BKA_SetSource), reinterpret_cast<void**>(&BKA_GetHeader),
      reinterpret_cast<void**>(&BKA_GetText), reinterpret_cast<void**>(&BKA_SetText),
      reinterpret_cast<void**>(&BKA_GetSpecifiedHeader), reinterpret_cast<void**>(&BKA_SetSpecifiedHeader),
      reinterpret_cast<void**>(&BKA_CompGetCharSet), reinterpret_cast<void**>(&BKA_CompGetSource),
      reinterpret_cast<void**>(&BKA_CompSetSource), reinterpret_cast<void**>(&BKA_CompGetHeader),
      reinterpret_cast<void**>(&BKA_CompGetSpecifiedHeader),
      reinterpret_cast<void**>(&BKA_CompSetSpecifiedHeader), reinterpret_cast<void**>(&BKA_CompGetText),
      reinterpret_cast<void**>(&BKA_CompSetText), reinterpret_cast<void**>(&BKA_CompAttachFile),
      reinterpret_cast<void**>(&BKA_Alloc), reinterpret_cast<void**>(&BKA_ReAlloc),
      reinterpret_cast<void**>(&BKA_Free), reinterpret_cast<void**>(&BKA_ISO_2022_JP),
      reinterpret_cast<void**>(&BKA_ISO_2022_KR), reinterpret_cast<void**>(&BKA_HZ_GB2312),
      reinterpret_cast<void**>(&BKA_ISO_8859_2), reinterpret_cast<void**>(&BKA_EUC_JP),
      reinterpret_cast<void**>(&BKA_UTF_7), reinterpret_cast<void**>(&BKA_UTF_8),
      reinterpret_cast<void**>(&BKA_B64Convert), reinterpret_cast<void**>(&BKA_QPConvert),
      reinterpret_cast<void**>(&BKA_MIMEHeader), reinterpret_cast<void**>(&BKA_SerializeRcpts),
      reinterpret_cast<void**>(&BKA_Connect),
  };
  // The first name the host does not export aborts the binding, and hModule returns to 0 so Bound
  // stays false.
  for (int i = 0; i < 54; ++i) {
    void* p = host.Find(kRequiredHostFunctions[i]);
    if (!p) {
      hModule = 0;
      return false;
    }
    *slots[i] = p;
  }
  // Looked up after the required names and allowed to be null; its presence only feeds the version
  // gate.
  BKA_SetStatus = host.Find("BKA_SetStatus");

  // This has to follow the loop: GetVersion goes through BKA_GetVersion, bound in the first slot,
  // and reads as empty while it is null.
  if (!HostVersionAccepted(GetVersion(), BKA_SetStatus != nullptr)) {
    hModule = 0;
    return false;
  }
  return true;
}

namespace {
// A null host text becomes an empty string instead of being handed to the std::string constructor.
std::string Copy(const char* text) { return text ? std::string(text) : std::string(); }
}  // namespace

std::string TBeckyAPI::GetVersion() const { return BKA_GetVersion ? Copy(BKA_GetVersion()) : std::string(); }
std::string TBeckyAPI::GetDataFolder() const { return BKA_GetDataFolder ? Copy(BKA_GetDataFolder()) : std::string(); }
std::string TBeckyAPI::GetCurrentMailBox() const {
  return BKA_GetCurrentMailBox ? Copy(BKA_GetCurrentMailBox()) : std::string();
}
std::string TBeckyAPI::GetCurrentFolder() const {
  return BKA_GetCurrentFolder ? Copy(BKA_GetCurrentFolder()) : std::string();
}

void TBeckyAPI::SetMessageText(HostWnd wnd, const std::string& text) const {
  if (BKA_SetMessageText) BKA_SetMessageText(wnd, text.c_str());
}

std::string TBeckyAPI::MIMEHeader(const std::string& text, const char* charset, int bodyEncoding,
                                  bool encode) const {
  // Without the entry point the text comes back unconverted.
  if (!BKA_MIMEHeader) return text;
  char* converted = BKA_MIMEHeader(text.c_str(), charset, bodyEncoding, encode ? 1 : 0);
  // The host's buffer is copied before BKA_Free releases it, and it is released only when the host
  // returned one and BKA_Free is bound.
  std::string result = Copy(converted);
  if (converted && BKA_Free) BKA_Free(converted);
  return result;
}

// Without a host data folder this returns empty rather than searching with an empty folder path.
std::vector<std::string> TBeckyLib::ListBbsFolders(const std::string& id) const {
  const std::string dataFolder = GetDataFolder();
  if (dataFolder.empty()) return {};
  return ::ListBbsFolders(dataFolder, id);
}

// Same rule as ListBbsFolders: no data folder, no identities.
TIdentities TBeckyLib::CollectIdentities() const {
  const std::string dataFolder = GetDataFolder();
  if (dataFolder.empty()) return {};
  return ::CollectIdentities(dataFolder);
}
