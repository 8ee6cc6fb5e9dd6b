// Removing files: a large file goes whole, and one that another reader still has open is never
// emptied on its way (the reader goes on reading what it had).
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "platform/Platform.h"

namespace {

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

}  // namespace
