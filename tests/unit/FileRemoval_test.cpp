// Removing files: a large file goes whole, and one that another reader still has open is never
// emptied on its way (the reader goes on reading what it had).
#include <gtest/gtest.h>

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "TestSupport.h"
#include "platform/Platform.h"

namespace {

// A second name for the file at `path`, as a user's backup tool or an earlier end may leave one.
void SecondName(const std::string& path, const std::string& other) {
#ifdef _WIN32
  ASSERT_TRUE(CreateHardLinkA(other.c_str(), path.c_str(), nullptr));
#else
  const auto unix = [](std::string p) {  // the platform layer takes Windows separators here too
    for (char& c : p)
      if (c == '\\') c = '/';
    return p;
  };
  ASSERT_EQ(link(unix(path).c_str(), unix(other).c_str()), 0);
#endif
}

std::string Tail(const std::string& path, size_t size) {
  platform::TFileReader reader(path);
  std::string end;
  reader.ReadAt(size - 4, 4, end);
  return end;
}

TEST(FileRemoval, LargeFilesGoAndOneStillOpenIsNeverEmptied) {
  const std::string dir = testsupport::MakeScratchDir("file-removal");
  const std::string large(65u << 20, 'x');
  struct Case {
    const char* what;
    size_t size;
    bool heldOpen;
  };
  const Case cases[] = {
      {"a small file", 10, false},
      {"a large file", large.size(), false},
      {"a large file another reader has open", large.size(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir + "file.dat";
    platform::WriteFileAtomic(path, large.substr(0, c.size - 4) + "tail");
    if (!c.heldOpen) {
      EXPECT_TRUE(platform::RemoveFile(path));
      EXPECT_FALSE(platform::FileExists(path));
      continue;
    }
    {
      platform::TFileReader reader(path);
      platform::RemoveFile(path);  // gone now, or once the reader lets go, as the system does it
      std::string end;
      reader.ReadAt(c.size - 4, 4, end);
      EXPECT_EQ(end, "tail") << "emptied under its reader";
    }
    platform::RemoveFile(path);
    EXPECT_FALSE(platform::FileExists(path));
  }
}

// A large file's data is cut down before it goes or is replaced; data that has another name
// stays whole under that name.
TEST(FileRemoval, ALargeFilesDataWithAnotherNameStaysWholeUnderIt) {
  const std::string dir = testsupport::MakeScratchDir("file-second-name");
  const std::string large(65u << 20, 'x');
  const std::string path = dir + "file.dat";
  const std::string other = dir + "other.dat";
  platform::WriteFileAtomic(path, large.substr(0, large.size() - 4) + "tail");
  SecondName(path, other);
  EXPECT_TRUE(platform::RemoveFile(path));
  EXPECT_FALSE(platform::FileExists(path));
  EXPECT_EQ(Tail(other, large.size()), "tail") << "emptied with the other name";
  platform::RemoveFile(other);

  // Replaced: the new text takes the place, the old one's other name keeps the old text, and
  // nothing is left beside them.
  platform::WriteFileAtomic(path, large.substr(0, large.size() - 4) + "tail");
  SecondName(path, other);
  platform::WriteFileAtomic(path, "new");
  EXPECT_EQ(platform::ReadFileIfExists(path).value_or(""), "new");
  EXPECT_EQ(Tail(other, large.size()), "tail") << "emptied with the other name";
  EXPECT_FALSE(platform::FileExists(path + ".old~"));

#ifdef _WIN32
  // Windows replaces a large file by way of a second name beside it (see ReplaceFileWith). One
  // left there by an end in the middle of a replacement is the live file's second name: the next
  // replacement removes that name and leaves the data as it is until the move.
  platform::RemoveFile(other);
  platform::WriteFileAtomic(path, large.substr(0, large.size() - 4) + "tail");
  SecondName(path, path + ".old~");
  const std::string temp = dir + "temp.dat";
  platform::WriteFileAtomic(temp, "newer");
  SecondName(path, other);
  platform::ReplaceFileWith(temp, path);
  EXPECT_EQ(platform::ReadFileIfExists(path).value_or(""), "newer");
  EXPECT_EQ(Tail(other, large.size()), "tail");
  EXPECT_FALSE(platform::FileExists(path + ".old~"));
#endif
}

}  // namespace
