// Windows adapters. File names are Shift_JIS byte strings, so the "A" functions are used.
#include <windows.h>

#include <algorithm>

#include "platform/Platform.h"

namespace platform {

namespace {

std::string LastErrorText(const std::string& what, const std::string& path) {
  return what + " " + path + " (error " + std::to_string(GetLastError()) + ")";
}

// Errors that say the file itself cannot be read, whenever it is tried: its access is denied, or
// the disk cannot give its data. A file held by another process (a sharing or lock violation), a
// network or a removable drive away, memory: those pass.
bool LastingReadError(DWORD err) {
  switch (err) {
    case ERROR_ACCESS_DENIED:
    case ERROR_CRC:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_READ_FAULT:
    case ERROR_FILE_CORRUPT:
    case ERROR_DISK_CORRUPT:
      return true;
    default:
      return false;
  }
}

FileError ReadError(const std::string& path) {
  const DWORD err = GetLastError();
  return FileError(LastErrorText("ファイルを読み込めません:", path), LastingReadError(err));
}

}  // namespace

std::optional<std::string> ReadFileIfExists(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return std::nullopt;
    SetLastError(err);
    throw ReadError(path);
  }
  // Read straight into a buffer of the file's size (a spool can be megabytes); whatever the file
  // grows by meanwhile is read after it.
  std::string data;
  LARGE_INTEGER size = {};
  if (GetFileSizeEx(h, &size) && size.QuadPart > 0 && size.QuadPart < 0x40000000) {
    data.resize(static_cast<size_t>(size.QuadPart));
    size_t have = 0;
    DWORD got = 0;
    while (have < data.size()) {
      if (!ReadFile(h, &data[have], static_cast<DWORD>(data.size() - have), &got, nullptr)) {
        const FileError why = ReadError(path);
        CloseHandle(h);
        throw why;
      }
      if (got == 0) break;
      have += got;
    }
    data.resize(have);
  }
  char buffer[65536];
  DWORD got = 0;
  for (;;) {
    if (!ReadFile(h, buffer, sizeof buffer, &got, nullptr)) {
      const FileError why = ReadError(path);
      CloseHandle(h);
      throw why;
    }
    if (got == 0) break;
    data.append(buffer, got);
  }
  CloseHandle(h);
  return data;
}

TFileReader::TFileReader(const std::string& path) : path_(path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw ReadError(path);
  handle_ = h;
}

TFileReader::~TFileReader() { CloseHandle(static_cast<HANDLE>(handle_)); }

void TFileReader::ReadAt(uint64_t offset, size_t length, std::string& out) {
  out.resize(length);
  size_t have = 0;
  while (have < length) {
    OVERLAPPED at = {};
    const uint64_t where = offset + have;
    at.Offset = static_cast<DWORD>(where & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(where >> 32);
    DWORD got = 0;
    const DWORD ask = static_cast<DWORD>(std::min<size_t>(length - have, 1u << 30));
    if (!ReadFile(static_cast<HANDLE>(handle_), &out[have], ask, &got, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      throw ReadError(path_);
    }
    if (got == 0) break;
    have += got;
  }
  out.resize(have);
}

namespace {

// A file at least this large is cut down in steps before it goes or is replaced.
constexpr uint64_t kLargeFile = 64ull << 20;
// Each step frees this much.
constexpr uint64_t kShrinkStep = 4ull << 20;

uint64_t SizeOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA info;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return 0;
  return static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
}

// True when the open file has no name but the one it was opened by: emptying it then empties
// nothing else.
bool OnlyName(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(h, &info) && info.nNumberOfLinks == 1;
}

// Cuts the open file back to `size` a few megabytes at a time. Under Wine a file's end is moved,
// and a file's blocks are freed when it is deleted or replaced, by the one server process that
// every thread of every process waits on; on a file system that tells the disk of each freed
// block, freeing 400 MB at once held that server, and with it the host's windows, for a tenth
// of a second. In steps, the others' requests are answered between them.
bool ShrinkInSteps(HANDLE h, uint64_t size) {
  LARGE_INTEGER now{};
  if (!GetFileSizeEx(h, &now)) return false;
  uint64_t end = static_cast<uint64_t>(now.QuadPart);
  while (end > size) {
    end = end - size > kShrinkStep ? end - kShrinkStep : size;
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(end);
    if (!SetFilePointerEx(h, to, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) return false;
  }
  return true;
}

// MoveFileEx(from, to, flags), where a large `to` does not have its blocks freed by the move:
// it takes a second name first, keeps its data through the move under that name alone, and is
// then cut down in steps and removed. A second name left by an end in the middle is removed the
// next time (it is emptied only when it is the data's last name).
bool MoveOver(const std::string& from, const std::string& to, DWORD flags) {
  const std::string aside = to + ".old~";
  bool keptAside = false;
  if (SizeOf(to) >= kLargeFile) {
    RemoveFile(aside);
    keptAside = CreateHardLinkA(aside.c_str(), to.c_str(), nullptr) != 0;
  }
  const bool moved = MoveFileExA(from.c_str(), to.c_str(), flags);
  if (keptAside) {
    const DWORD err = GetLastError();
    RemoveFile(aside);
    SetLastError(err);
  }
  return moved;
}

}  // namespace

void TruncateFile(const std::string& path, uint64_t size) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw FileError(LastErrorText("ファイルに書き込めません:", path));
  const bool ok = ShrinkInSteps(h, size);
  const std::string why = ok ? std::string() : LastErrorText("ファイルに書き込めません:", path);
  CloseHandle(h);
  if (!ok) throw FileError(why);
}

void ReplaceFileWith(const std::string& from, const std::string& to) {
  HANDLE h = CreateFileA(from.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  const bool flushed = h != INVALID_HANDLE_VALUE && FlushFileBuffers(h);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  if (!flushed || !MoveOver(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    throw FileError(LastErrorText("ファイルに書き込めません:", to));
}

void WriteFileAtomic(const std::string& path, const std::string& data, bool durable) {
  const std::string temp = path + ".tmp~";
  HANDLE h = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw FileError(LastErrorText("ファイルに書き込めません:", path));
  DWORD written = 0;
  const bool ok = data.empty() ||
                  (WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
                   written == data.size());
  const bool flushed = ok && (!durable || FlushFileBuffers(h));
  CloseHandle(h);
  if (!ok || !flushed ||
      !MoveOver(temp, path, MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : 0))) {
    const std::string why = LastErrorText("ファイルに書き込めません:", path);
    DeleteFileA(temp.c_str());
    throw FileError(why);
  }
}

namespace {

void Append(const std::string& path, const std::string& data, bool durably) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) throw FileError(LastErrorText("ファイルに書き込めません:", path));
  LARGE_INTEGER before{};
  const LARGE_INTEGER zero{};
  bool ok = GetFileSizeEx(h, &before) && SetFilePointerEx(h, zero, nullptr, FILE_END);
  DWORD written = 0;
  ok = ok && (data.empty() || (WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
                               written == data.size()));
  ok = ok && (!durably || FlushFileBuffers(h));
  const std::string why = ok ? std::string() : LastErrorText("ファイルに書き込めません:", path);
  if (!ok && SetFilePointerEx(h, before, nullptr, FILE_BEGIN)) {
    // A part of the data (a disk that filled up) would spoil what is appended after it: the file
    // goes back to where it was.
    SetEndOfFile(h);
  }
  CloseHandle(h);
  if (!ok) throw FileError(why);
}

}  // namespace

void AppendToFile(const std::string& path, const std::string& data) { Append(path, data, false); }

void AppendToFileDurably(const std::string& path, const std::string& data) { Append(path, data, true); }

std::optional<FileStamp> StampOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA a{};
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &a)) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return std::nullopt;
    SetLastError(err);
    throw FileError(LastErrorText("ファイルを読み込めません:", path));
  }
  FileStamp stamp;
  stamp.size = (static_cast<uint64_t>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
  stamp.modified = (static_cast<uint64_t>(a.ftLastWriteTime.dwHighDateTime) << 32) | a.ftLastWriteTime.dwLowDateTime;
  return stamp;
}

bool FileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool DirectoryExists(const std::string& path) {
  const DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool RemoveFile(const std::string& path) {
  // A large file that no one else has open and that has no other name is cut down by this thread
  // first (see ShrinkInSteps), then goes when the handle closes. Opened by no one else, it is
  // sure to go, so nothing is emptied that then stays.
  if (SizeOf(path) >= kLargeFile) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      if (OnlyName(h)) ShrinkInSteps(h, 0);
      CloseHandle(h);
      if (!FileExists(path)) return true;
    }
  }
  return DeleteFileA(path.c_str()) || !FileExists(path);
}

TTakeOutcome TakeFile(const std::string& path, const std::string& newPath) {
  // Others may go on reading, and renaming needs their leave to delete.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return TTakeOutcome::kMissing;
    if (err != ERROR_SHARING_VIOLATION) {
      SetLastError(err);
      throw ReadError(path);
    }
    // Refused because someone writes it, or because someone denies reading: an open that shares
    // everything tells which.
    HANDLE probe = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return TTakeOutcome::kInUse;
    CloseHandle(probe);
    return TTakeOutcome::kBeingWritten;
  }
  const bool moved = MoveFileExA(path.c_str(), newPath.c_str(), 0);
  const DWORD err = moved ? ERROR_SUCCESS : GetLastError();
  CloseHandle(h);
  if (moved) return TTakeOutcome::kTaken;
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return TTakeOutcome::kNameInUse;
  // Held open by one who does not share deleting, which renaming needs.
  if (err == ERROR_SHARING_VIOLATION || err == ERROR_ACCESS_DENIED) return TTakeOutcome::kInUse;
  SetLastError(err);
  throw FileError(LastErrorText("ファイルの名前を変えられません:", path));
}

TRenameOutcome RenameFile(const std::string& path, const std::string& newPath) {
  if (MoveFileExA(path.c_str(), newPath.c_str(), 0)) return TRenameOutcome::kRenamed;
  const DWORD err = GetLastError();
  if (err == ERROR_FILE_NOT_FOUND) return TRenameOutcome::kMissing;
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return TRenameOutcome::kNameInUse;
  SetLastError(err);
  throw FileError(LastErrorText("ファイルの名前を変えられません:", path));
}

std::vector<DirEntry> ListDirectory(const std::string& pattern) {
  std::vector<DirEntry> result;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA(pattern.c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return result;
  do {
    DirEntry entry;
    entry.name = fd.cFileName;
    entry.isDirectory = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.size = static_cast<uint64_t>(fd.nFileSizeHigh) << 32 | fd.nFileSizeLow;
    entry.writeTime = static_cast<int64_t>(static_cast<uint64_t>(fd.ftLastWriteTime.dwHighDateTime) << 32 |
                                           fd.ftLastWriteTime.dwLowDateTime);
    result.push_back(entry);
  } while (FindNextFileA(h, &fd));
  FindClose(h);
  return result;
}

namespace {

std::string KeyPath(const std::string& key) { return !key.empty() && key[0] == '\\' ? key.substr(1) : key; }

class RegKey {
 public:
  explicit RegKey(const std::string& key) {
    if (RegOpenKeyExA(HKEY_CURRENT_USER, KeyPath(key).c_str(), 0, KEY_READ, &h_) != ERROR_SUCCESS) h_ = nullptr;
  }
  ~RegKey() {
    if (h_) RegCloseKey(h_);
  }
  HKEY get() const { return h_; }

 private:
  HKEY h_ = nullptr;
};

}  // namespace

std::optional<uint32_t> ReadUserRegistryDword(const std::string& key, const std::string& name) {
  RegKey k(key);
  if (!k.get()) return std::nullopt;
  DWORD type = 0, value = 0, size = sizeof value;
  if (RegQueryValueExA(k.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
          ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof value)
    return std::nullopt;
  return value;
}

std::optional<std::string> ReadUserRegistryString(const std::string& key, const std::string& name) {
  RegKey k(key);
  if (!k.get()) return std::nullopt;
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(k.get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return std::nullopt;
  std::string value(size, '\0');
  if (size && RegQueryValueExA(k.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value[0]), &size) !=
                  ERROR_SUCCESS)
    return std::nullopt;
  value.resize(size);
  while (!value.empty() && value.back() == '\0') value.pop_back();
  return value;
}

bool UserRegistryKeyExists(const std::string& key) { return RegKey(key).get() != nullptr; }

std::string ModulePath() {
  HMODULE self = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&ModulePath), &self);
  char path[MAX_PATH + 1] = {};
  const DWORD n = GetModuleFileNameA(self, path, MAX_PATH);
  return std::string(path, n);
}

}  // namespace platform

// ---- Code page 932, through the system's conversions ----

namespace platform {

uint32_t SystemCp932ToUnicode(uint16_t code) {
  char in[2];
  int inSize = 0;
  if (code >= 0x100) in[inSize++] = static_cast<char>(code >> 8);
  in[inSize++] = static_cast<char>(code & 0xFF);
  wchar_t out[4];
  const int n = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, in, inSize, out, 4);
  if (n == 1 && (out[0] < 0xD800 || out[0] > 0xDFFF)) return out[0];
  if (n == 2 && out[0] >= 0xD800 && out[0] <= 0xDBFF && out[1] >= 0xDC00 && out[1] <= 0xDFFF)
    return 0x10000 + ((out[0] - 0xD800) << 10) + (out[1] - 0xDC00);
  return 0xFFFFFFFF;
}

uint32_t SystemUnicodeToCp932(uint32_t codePoint) {
  wchar_t in[2];
  int inSize = 0;
  if (codePoint >= 0x10000) {
    if (codePoint > 0x10FFFF) return 0xFFFFFFFF;
    in[inSize++] = static_cast<wchar_t>(0xD800 + ((codePoint - 0x10000) >> 10));
    in[inSize++] = static_cast<wchar_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
  } else {
    in[inSize++] = static_cast<wchar_t>(codePoint);
  }
  char out[8];
  BOOL usedDefault = FALSE;
  // No best fit: a character that has no code of its own must not turn into a look-alike.
  const int n = WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, in, inSize, out, sizeof out, nullptr, &usedDefault);
  if (usedDefault || n <= 0) return 0xFFFFFFFF;
  if (n == 1) return static_cast<unsigned char>(out[0]);
  if (n == 2) return static_cast<uint32_t>(static_cast<unsigned char>(out[0])) << 8 | static_cast<unsigned char>(out[1]);
  return 0xFFFFFFFF;
}

}  // namespace platform
