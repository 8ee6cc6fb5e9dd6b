// Native adapters, for the tests of the portable units: Windows paths map "\" to "/".
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/ShiftJis.h"
#include "platform/Platform.h"
#include "platform/Wildcard.h"

namespace platform {

namespace {

// Paths are Shift_JIS: a backslash byte that is the second byte of a double-byte character
// (as in "ソ" or "表") is part of a name, not a separator.
std::string Native(const std::string& path) { return sjis::WithSlashes(path); }

// The file itself cannot be read, whenever it is tried (see FileError::Lasting).
bool LastingReadError(int err) { return err == EACCES || err == EPERM || err == EIO; }

}  // namespace

// stat comes first so that a missing file (ENOENT, or ENOTDIR when a path component is a regular
// file) returns nothing instead of throwing; any other stat error throws, marked lasting only for
// EACCES, EPERM or EIO.
std::optional<std::string> ReadFileIfExists(const std::string& path) {
  const std::string p = Native(path);
  struct stat st {};
  if (stat(p.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw FileError("ファイルを読み込めません: " + path + ": " + std::strerror(errno), LastingReadError(errno));
  }
  // A directory is refused with a non-lasting FileError, since lasting defaults to false.
  if (S_ISDIR(st.st_mode)) throw FileError("cannot read " + path + ": is a directory");
  std::ifstream in(p, std::ios::binary);
  if (!in) throw FileError("ファイルを読み込めません: " + path + ": " + std::strerror(errno), LastingReadError(errno));
  std::ostringstream buffer;
  buffer << in.rdbuf();
  // Only a bad input stream counts as a failure: an empty file gives an empty string, because the
  // failbit the empty copy sets falls on the output buffer, not on `in`.
  if (in.bad()) throw FileError("ファイルを読み込めません: " + path, true);
  return buffer.str();
}

TFileReader::TFileReader(const std::string& path) : path_(path) {
  const int fd = ::open(Native(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw FileError("ファイルを読み込めません: " + path + ": " + std::strerror(errno), LastingReadError(errno));
  // The descriptor is stored plus one, so descriptor 0 is not kept as a null handle; the
  // destructor and ReadAt subtract the one again.
  handle_ = reinterpret_cast<void*>(static_cast<intptr_t>(fd) + 1);
}

TFileReader::~TFileReader() { ::close(static_cast<int>(reinterpret_cast<intptr_t>(handle_) - 1)); }

// Calls pread until `length` bytes have arrived or it returns 0 at the end of the file, retrying
// on EINTR. Example: on a 100-byte file, ReadAt(90, 20) gets 10 bytes, then 0, and `out` is cut to
// 10.
void TFileReader::ReadAt(uint64_t offset, size_t length, std::string& out) {
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(handle_) - 1);
  out.resize(length);
  size_t have = 0;
  while (have < length) {
    const ssize_t got = ::pread(fd, &out[have], length - have, static_cast<off_t>(offset + have));
    if (got < 0) {
      if (errno == EINTR) continue;
      throw FileError("ファイルを読み込めません: " + path_ + ": " + std::strerror(errno), LastingReadError(errno));
    }
    if (got == 0) break;
    have += static_cast<size_t>(got);
  }
  out.resize(have);
}

// Reads the size first so that a file already short enough is left untouched. Example: on a
// 100-byte file, size 200 returns at once and size 50 cuts it to 50.
void TruncateFile(const std::string& path, uint64_t size) {
  struct stat st {};
  const std::string p = Native(path);
  if (::stat(p.c_str(), &st) != 0) throw FileError("ファイルに書き込めません: " + path + ": " + std::strerror(errno));
  if (static_cast<uint64_t>(st.st_size) <= size) return;
  if (::truncate(p.c_str(), static_cast<off_t>(size)) != 0)
    throw FileError("ファイルに書き込めません: " + path + ": " + std::strerror(errno));
}

void ReplaceFileWith(const std::string& from, const std::string& to) {
  const std::string f = Native(from);
  const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
  // The source is opened only to fsync it, so its data is on the disk before rename makes it
  // visible under the new name; a failed open or fsync throws without renaming.
  const bool synced = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!synced || std::rename(f.c_str(), Native(to).c_str()) != 0)
    throw FileError("ファイルに書き込めません: " + to + ": " + std::strerror(errno));
}

// `durable` is ignored here: no fsync is done. The data goes to the path plus ".tmp~" and is
// renamed over the target, which POSIX rename does in one step.
void WriteFileAtomic(const std::string& path, const std::string& data, bool) {
  const std::string p = Native(path);
  const std::string temp = p + ".tmp~";
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) throw FileError("ファイルに書き込めません: " + path + ": " + std::strerror(errno));
  const bool written = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed || std::rename(temp.c_str(), p.c_str()) != 0) {
    // errno is saved before std::remove, which may change it, so the message names the failure of
    // the write, close or rename.
    const std::string why = std::strerror(errno);
    std::remove(temp.c_str());
    throw FileError("ファイルに書き込めません: " + path + ": " + why);
  }
}

namespace {

void Append(const std::string& path, const std::string& data, bool durably) {
  const std::string p = Native(path);
  FILE* f = std::fopen(p.c_str(), "ab");
  if (!f) throw FileError("ファイルに書き込めません: " + path + ": " + std::strerror(errno));
  // The file's size before the write, taken while the handle is at the end; it is -1 when unknown,
  // and then a failed write is not cut back.
  const long before = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1;
  bool written = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // fflush moves stdio's buffer into the file first, since fsync sees only what the system already
  // holds.
  if (written && durably) written = std::fflush(f) == 0 && ::fsync(fileno(f)) == 0;
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    const std::string why = std::strerror(errno);
    // A part of the data (a disk that filled up) would spoil what is appended after it: the file
    // goes back to where it was.
    if (before >= 0 && ::truncate(p.c_str(), static_cast<off_t>(before)) != 0) {
      // Nothing more to be done: the caller hears of the failed write.
    }
    throw FileError("ファイルに書き込めません: " + path + ": " + why);
  }
}

}  // namespace

void AppendToFile(const std::string& path, const std::string& data) { Append(path, data, false); }

void AppendToFileDurably(const std::string& path, const std::string& data) { Append(path, data, true); }

std::optional<FileStamp> StampOf(const std::string& path) {
  struct stat st {};
  if (stat(Native(path).c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw FileError("ファイルを読み込めません: " + path + ": " + std::strerror(errno));
  }
  FileStamp stamp;
  stamp.size = static_cast<uint64_t>(st.st_size);
  // Nanoseconds since the epoch. Example: 5 s and 250 ns give 5000000250.
  stamp.modified = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u + static_cast<uint64_t>(st.st_mtim.tv_nsec);
  return stamp;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(Native(path).c_str(), &st) == 0;
}

bool DirectoryExists(const std::string& path) {
  struct stat st {};
  return stat(Native(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool RemoveFile(const std::string& path) {
  // True also when the file was already missing, so removing it twice is no failure.
  return std::remove(Native(path).c_str()) == 0 || !FileExists(path);
}

// No process here can hold a file against others: a file is taken unless it is gone or the new
// name is used.
TTakeOutcome TakeFile(const std::string& path, const std::string& newPath) {
  const std::string from = Native(path), to = Native(newPath);
  struct stat st {};
  if (stat(from.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return TTakeOutcome::kMissing;
    throw FileError("ファイルを読み込めません: " + path + ": " + std::strerror(errno));
  }
  // lstat, so that even a dangling symbolic link at the new name counts as in use; without this
  // check rename would silently replace what holds the name.
  if (lstat(to.c_str(), &st) == 0) return TTakeOutcome::kNameInUse;
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    // The file vanished between the stat and the rename.
    if (errno == ENOENT) return TTakeOutcome::kMissing;
    throw FileError("ファイルの名前を変えられません: " + path + ": " + std::strerror(errno));
  }
  return TTakeOutcome::kTaken;
}

TRenameOutcome RenameFile(const std::string& path, const std::string& newPath) {
  const std::string from = Native(path), to = Native(newPath);
  struct stat st {};
  // POSIX rename would replace an existing target, so a taken name is reported before any rename
  // is tried.
  if (lstat(to.c_str(), &st) == 0) return TRenameOutcome::kNameInUse;
  if (std::rename(from.c_str(), to.c_str()) == 0) return TRenameOutcome::kRenamed;
  if (errno == ENOENT) return TRenameOutcome::kMissing;
  throw FileError("ファイルの名前を変えられません: " + path + ": " + std::strerror(errno));
}

// The pattern is split at its last slash into a directory and a mask. Example: "logs\*.txt"
// becomes directory "logs/" and mask "*.txt"; a pattern with no slash lists "." against the whole
// pattern.
std::vector<DirEntry> ListDirectory(const std::string& pattern) {
  std::vector<DirEntry> result;
  const std::string p = Native(pattern);
  const auto slash = p.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : p.substr(0, slash + 1);
  const std::string mask = slash == std::string::npos ? p : p.substr(slash + 1);
  DIR* d = opendir(dir.c_str());
  if (!d) return result;
  while (dirent* e = readdir(d)) {
    if (!WildcardMatch(mask, e->d_name)) continue;
    DirEntry entry;
    entry.name = e->d_name;
    struct stat st {};
    // An entry whose stat fails is still listed, with isDirectory false, size 0 and writeTime 0;
    // the doubled slash this path may hold is harmless.
    if (stat((dir + "/" + entry.name).c_str(), &st) == 0) {
      entry.isDirectory = S_ISDIR(st.st_mode);
      entry.size = static_cast<uint64_t>(st.st_size);
      entry.writeTime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    result.push_back(entry);
  }
  closedir(d);
  return result;
}

// The native build has no registry: every key is missing.
std::optional<uint32_t> ReadUserRegistryDword(const std::string&, const std::string&) { return std::nullopt; }
std::optional<std::string> ReadUserRegistryString(const std::string&, const std::string&) { return std::nullopt; }
bool UserRegistryKeyExists(const std::string&) { return false; }

std::string ModulePath() {
  Dl_info info{};
  // dladdr on the address of this function gives the file of the executable or shared object it
  // was linked into; an empty string when that fails.
  if (dladdr(reinterpret_cast<void*>(&ModulePath), &info) && info.dli_fname) return info.dli_fname;
  return {};
}

}  // namespace platform

// ---- Code page 932, through iconv ----

namespace platform {

namespace {

// One conversion of a few bytes; iconv descriptors are not shared between threads, and the table
// is built once, so each call opens its own.
bool Convert(const char* from, const char* to, const char* in, size_t inSize, char* out, size_t& outSize) {
  // The first iconv call must consume all the input, so a cut-off character counts as failure; the
  // call with null input then writes out any pending shift state.
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char* inPtr = const_cast<char*>(in);
  char* outPtr = out;
  size_t inLeft = inSize, outLeft = outSize;
  const bool ok = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1) && inLeft == 0 &&
                  iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != static_cast<size_t>(-1);
  iconv_close(cd);
  // outSize becomes the count of bytes written, on failure too.
  outSize -= outLeft;
  return ok;
}

}  // namespace

// A code from 0x100 up goes in as its lead byte, then its trail byte (0x8140 as 0x81, 0x40); a
// smaller code goes in as one byte. Only a result of exactly 4 UTF-32LE bytes, one code point, is
// accepted; the bytes are then put together little-endian.
uint32_t SystemCp932ToUnicode(uint16_t code) {
  char in[2];
  size_t inSize = 0;
  if (code >= 0x100) in[inSize++] = static_cast<char>(code >> 8);
  in[inSize++] = static_cast<char>(code & 0xFF);
  unsigned char out[8];
  size_t outSize = sizeof out;
  if (!Convert("CP932", "UTF-32LE", in, inSize, reinterpret_cast<char*>(out), outSize) || outSize != 4)
    return 0xFFFFFFFF;
  return static_cast<uint32_t>(out[0]) | static_cast<uint32_t>(out[1]) << 8 | static_cast<uint32_t>(out[2]) << 16 |
         static_cast<uint32_t>(out[3]) << 24;
}

// The code point goes in as 4 little-endian bytes. A 1-byte result is returned as it is and a
// 2-byte result as lead << 8 | trail, the form SystemCp932ToUnicode takes; any other length gives
// 0xFFFFFFFF.
uint32_t SystemUnicodeToCp932(uint32_t codePoint) {
  const unsigned char in[4] = {static_cast<unsigned char>(codePoint), static_cast<unsigned char>(codePoint >> 8),
                               static_cast<unsigned char>(codePoint >> 16), static_cast<unsigned char>(codePoint >> 24)};
  unsigned char out[8];
  size_t outSize = sizeof out;
  if (!Convert("UTF-32LE", "CP932", reinterpret_cast<const char*>(in), 4, reinterpret_cast<char*>(out), outSize))
    return 0xFFFFFFFF;
  if (outSize == 1) return out[0];
  if (outSize == 2) return static_cast<uint32_t>(out[0]) << 8 | out[1];
  return 0xFFFFFFFF;
}

}  // namespace platform
