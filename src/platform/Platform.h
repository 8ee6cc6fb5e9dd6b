// The few operating-system services the portable units need. Paths are Shift_JIS byte strings in
// Windows form (backslashes); the native build maps "\" to "/" so tests can use the same paths.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

// A file that exists but cannot be read, or cannot be written.
class FileError : public std::runtime_error {
 public:
  explicit FileError(const std::string& what, bool lasting = false) : std::runtime_error(what), lasting_(lasting) {}
  // The file itself cannot be read, and trying again will not change that: access to it is denied,
  // or its data cannot be read from the disk. False for what may pass by itself (another process
  // holding the file, memory, a network drive away for a moment).
  bool Lasting() const { return lasting_; }

 private:
  bool lasting_;
};

// The whole file, or nothing when it does not exist. Throws FileError when it exists but cannot
// be read.
std::optional<std::string> ReadFileIfExists(const std::string& path);

// Replaces the file whole: the data goes to a temporary file beside it, which then takes the
// old file's place, so a crash or a full disk never leaves a half-written file. Throws FileError.
// With `durable` false the data is not forced onto the disk first (for a file that is built again
// when lost): a forced write can keep the whole system waiting for the disk.
void WriteFileAtomic(const std::string& path, const std::string& data, bool durable = true);

// Adds `data` at the end of the file, creating it when missing. Throws FileError.
void AppendToFile(const std::string& path, const std::string& data);
// AppendToFile, with the data on the disk (not only in the system's cache) when it returns: for a
// record that must survive a crash of the machine. Throws FileError.
void AppendToFileDurably(const std::string& path, const std::string& data);

// A file open for reading from any place in it, for files too large to read whole. Others may
// go on appending to it, renaming or removing it while it is open. Throws FileError.
class TFileReader {
 public:
  explicit TFileReader(const std::string& path);  // throws FileError, also when it does not exist
  ~TFileReader();
  TFileReader(const TFileReader&) = delete;
  TFileReader& operator=(const TFileReader&) = delete;
  // Up to `length` bytes from `offset` into `out` (which is replaced); fewer only where the file
  // ends. Throws FileError.
  void ReadAt(uint64_t offset, size_t length, std::string& out);
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  void* handle_ = nullptr;  // the system's handle of the open file
};

// Cuts the file to `size` bytes (a file shorter already is left as it is). Throws FileError.
void TruncateFile(const std::string& path, uint64_t size);
// Gives `from` (a file written whole beside `to`) the name `to`, replacing what had it, with the
// data on the disk first. Throws FileError.
void ReplaceFileWith(const std::string& from, const std::string& to);

// A file's size and the time it was last written, as the file system keeps them. A file written
// in between gets another stamp (the time has the file system's resolution: the size tells apart
// most writes that fall within one tick).
struct FileStamp {
  uint64_t size = 0;
  uint64_t modified = 0;  // in the file system's own units
  bool operator==(const FileStamp& o) const { return size == o.size && modified == o.modified; }
  bool operator!=(const FileStamp& o) const { return !(*this == o); }
};
// Nothing when the file does not exist. Throws FileError when it cannot be looked at.
std::optional<FileStamp> StampOf(const std::string& path);

bool FileExists(const std::string& path);       // a file or a directory
bool DirectoryExists(const std::string& path);
bool RemoveFile(const std::string& path);       // true when the file is gone afterwards

// What became of an attempt to take a file (TakeFile).
enum class TTakeOutcome {
  kTaken,         // the file now has the new name, and no other process was writing it
  kMissing,       // there is no such file
  kBeingWritten,  // another process has it open for writing: left as it is
  kInUse,         // another process holds it against reading or renaming: left as it is
  kNameInUse,     // something already has the new name: left as it is
};
// Gives the file at `path` the name `newPath` (in the same directory) unless another process is
// writing it. The file is opened for reading with writing denied to others, and renamed while
// that stays open, so no writer can start in between. Throws FileError for other failures.
TTakeOutcome TakeFile(const std::string& path, const std::string& newPath);

// Gives the file at `path` the name `newPath` (in the same directory) without opening it, so a
// file that cannot be read can be renamed too. Throws FileError when the system refuses.
enum class TRenameOutcome { kRenamed, kMissing, kNameInUse };
TRenameOutcome RenameFile(const std::string& path, const std::string& newPath);

struct DirEntry {
  std::string name;
  bool isDirectory = false;
  uint64_t size = 0;       // bytes
  int64_t writeTime = 0;   // the last write, in the system's own unit: compared, never shown
};

// Entries of the directory part of `pattern` whose names match its last component with Windows
// wildcard rules ("*", "?", letter case ignored), in the order the file system returns them.
// "." and ".." are included where the file system reports them. Missing directory: empty list.
std::vector<DirEntry> ListDirectory(const std::string& pattern);

// Values under the current user's registry hive; the key is never created. Absent when the key
// or value is missing or of another type.
std::optional<uint32_t> ReadUserRegistryDword(const std::string& key, const std::string& name);
std::optional<std::string> ReadUserRegistryString(const std::string& key, const std::string& name);
bool UserRegistryKeyExists(const std::string& key);

// The full path of the module (DLL or executable) this code is linked into.
std::string ModulePath();

// Code page 932 (Shift_JIS with the NEC and IBM extensions) as the system converts it, one
// character at a time: a code below 0x100 is one byte, else lead byte << 8 | trail byte.
// charsets::kNoCharacter (0xFFFFFFFF) when the system has no character, or no code, for it.
// Cp932Table() (platform/Cp932Table.h) asks these once and keeps the answers.
uint32_t SystemCp932ToUnicode(uint16_t code);
uint32_t SystemUnicodeToCp932(uint32_t codePoint);

}  // namespace platform
