// An INI file held whole in memory: case-insensitive section and key names, entries in their
// order, rewritten whole on save. Texts are Shift_JIS bytes and are never converted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TIniDocument {
 public:
  // Reads the whole file; a missing file gives an empty document. Throws platform::FileError when
  // the file exists but cannot be read.
  explicit TIniDocument(std::string fileName);

  const std::string& FileName() const { return fileName_; }

  std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
  int32_t ReadInteger(const std::string& section, const std::string& key, int32_t def) const;
  bool ReadBool(const std::string& section, const std::string& key, bool def) const;

  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& key, int32_t value);
  void WriteBool(const std::string& section, const std::string& key, bool value);

  bool ValueExists(const std::string& section, const std::string& key) const;
  bool SectionExists(const std::string& section) const;
  std::vector<std::string> ReadSection(const std::string& section) const;  // keys in stored order
  std::vector<std::string> ReadSections() const;
  void EraseSection(const std::string& section);
  void DeleteKey(const std::string& section, const std::string& key);

  // Replaces the memory copy with the file's contents (empty when the file is gone).
  void Reload();
  // Rewrites the whole file from the memory copy. Throws platform::FileError.
  void UpdateFile() const;

  // Parsing and writing without touching the disk.
  void Parse(const std::string& text);
  std::string Text() const;

  // Integer parsing as the document does it: "0x"/"0X" (more than two characters) or "$" prefix
  // reads hexadecimal, otherwise decimal; false when the text is not a 32-bit number.
  static bool ParseInteger(const std::string& text, int32_t& value);

 private:
  struct Line {
    bool isEntry = false;
    std::string key;    // entries
    std::string value;  // entries; the whole line otherwise
  };
  struct Section {
    std::string name;
    std::vector<Line> lines;
  };

  const Section* FindSection(const std::string& name) const;
  Section* FindSection(const std::string& name);
  const Line* FindEntry(const Section& s, const std::string& key) const;

  std::string fileName_;
  std::vector<Section> sections_;
};

// ASCII letter case is ignored, as the document's name lookups do.
bool SameTextIgnoringCase(const std::string& a, const std::string& b);
