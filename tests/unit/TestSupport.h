// Helpers shared by the unit tests: a scratch directory per test, file read and write.
#pragma once

#include <string>

namespace testsupport {

// A fresh empty directory, ending in a backslash (Windows form; the native build maps it).
std::string MakeScratchDir(const std::string& name);
std::string ReadFile(const std::string& path);   // empty when missing
void WriteFile(const std::string& path, const std::string& data);
void MakeDir(const std::string& path);
void RemoveDir(const std::string& path);  // an empty one
// A path under the tests' fixtures (tests/fixtures), in Windows form: FixturePath("post") is
// "<fixtures>\\post".
std::string FixturePath(const std::string& relative);
// Whether file names are Shift_JIS: where the system's code page is 932, and always natively.
bool FileNamesAreShiftJis();

}  // namespace testsupport
