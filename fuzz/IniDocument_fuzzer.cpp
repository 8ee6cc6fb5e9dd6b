// Settings files are edited by hand and written by BBS scripts: any bytes may be in them. Parsing
// must be safe, a document written and read back must say the same, and a value the plug-in writes
// must read back as written.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "config/IniDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  TIniDocument ini("");  // no file: the document lives in memory only
  ini.Parse(text);

  // Every value can be reached, and reads the same after the document went through its text.
  const std::string once = ini.Text();
  TIniDocument again("");
  again.Parse(once);
  FUZZ_CHECK(again.Text() == once);
  for (const std::string& section : ini.ReadSections()) {
    FUZZ_CHECK(again.SectionExists(section));
    for (const std::string& key : ini.ReadSection(section)) {
      FUZZ_CHECK(again.ReadString(section, key, "\x01") == ini.ReadString(section, key, "\x02"));
      int32_t value = 0;
      if (TIniDocument::ParseInteger(ini.ReadString(section, key, ""), value)) {
        int32_t back = 0;
        FUZZ_CHECK(TIniDocument::ParseInteger(std::to_string(value), back) && back == value);
      }
      (void)ini.ReadBool(section, key, true);
    }
  }

  // A value written (one line, no spaces or tabs around it: what an INI line can hold) reads back.
  std::string value = text.substr(text.find_last_of("\r\n") == std::string::npos ? 0 : text.find_last_of("\r\n") + 1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
  ini.WriteString("Fuzz", "Value", value);
  ini.WriteInteger("Fuzz", "Number", static_cast<int32_t>(size) - 1000);
  TIniDocument written("");
  written.Parse(ini.Text());
  FUZZ_CHECK(written.ReadString("Fuzz", "Value", "\x01") == value);
  FUZZ_CHECK(written.ReadInteger("Fuzz", "Number", 0) == static_cast<int32_t>(size) - 1000);
  ini.DeleteKey("Fuzz", "Value");
  ini.EraseSection("Fuzz");
  return 0;
}
