// An INI file held whole in memory: case-insensitive section and key names, entries in their
// order, rewritten whole on save. Texts are Shift_JIS bytes and are never converted.
//
// Nothing a user or a script wrote is lost by a rewrite: comment lines (";") and every line the
// reader does not understand (a line before the first section, a line without "=", a line with
// control characters, as in a binary or UTF-16 file) are kept as they were, where they stand.
// Before the first rewrite of a file that holds lines it does not understand, the file is also
// copied beside itself as "<name>.bak" (an older backup is never overwritten) and the status line
// says so.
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
  // Rewrites the whole file from the memory copy, after keeping a backup as said above. Throws
  // platform::FileError.
  void UpdateFile() const;

  // Whether the text read holds lines the reader does not understand.
  bool HasUnreadableLines() const { return unreadableLines_; }
  // The backup's path: the file's own with ".bak" added.
  std::string BackupFileName() const { return fileName_ + ".bak"; }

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
    std::string value;  // entries; the whole line as it was read otherwise (comments, kept lines)
  };
  struct Section {
    std::string name;
    std::vector<Line> lines;
  };

  const Section* FindSection(const std::string& name) const;
  Section* FindSection(const std::string& name);
  const Line* FindEntry(const Section& s, const std::string& key) const;

  // Keeps the file as "<name>.bak" when it holds lines the reader does not understand and no
  // backup exists yet; says so in the status line.
  void KeepBackup() const;

  std::string fileName_;
  std::vector<std::string> preamble_;  // lines before the first section, as they were
  std::vector<Section> sections_;
  bool unreadableLines_ = false;
  mutable bool backupChecked_ = false;  // once per text read
};

// ASCII letter case is ignored, as the document's name lookups do.
bool SameTextIgnoringCase(const std::string& a, const std::string& b);
