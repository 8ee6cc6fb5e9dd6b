// The dialog description that a BBS script carries: how it is found in a Perl or Ruby script
// ("#[DIALOG]" ... "#[/DIALOG]" comment block), and the grammar of one extended-settings item
// ("kind,key,text" under a DIALOG key "L" + three digits).
#pragma once

#include <string>
#include <vector>

// The description lines of a script's text: the lines after the first line that is "#[DIALOG]"
// and before the first line after it that is "#[/DIALOG]" (whole lines, letter case ignored, not
// trimmed). Each line is trimmed, loses its first character (the comment sign) and is split at
// every "\n" (backslash, letter n) into entries; empty entries are kept. No block: no lines.
std::vector<std::string> DialogBlockLines(const std::string& scriptText);
// The same for a script file; a missing file gives no lines. Throws platform::FileError when the
// file exists but cannot be read.
std::vector<std::string> ReadDialogBlock(const std::string& fileName);

// A DIALOG key that names an extended-settings item: "L" and exactly three digits.
bool IsItemKey(const std::string& key);

// One item description "kind,key-part,text", key-part being "key" or "key=choice value".
struct TItemDescription {
  std::string Kind;         // before the first ","; empty when there is no ","
  std::string Key;          // the key-part up to its first "="
  std::string ChoiceValue;  // the key-part after its first "="
  std::string Text;         // the rest; may hold commas. The whole line when it has no ","
};
TItemDescription ParseItemDescription(const std::string& line);
