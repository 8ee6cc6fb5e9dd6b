// What Qarn would make of a BBS folder, for the author of a BBS script: each article of each
// article file ("*.cm$") as the mail it becomes, or why it is skipped; the post definitions with
// the address and form fields they give; the dialog description as the settings dialog shows it,
// with the entries that do not follow its grammar. Nothing is written or deleted:
// the article files stay where they are and the settings file is only read.
#pragma once

#include <string>

struct TFolderCheckOptions {
  bool EdMax = false;  // the global "EdMax" setting, which the folder's EdMaxMode 0 follows
  std::string ShownAs;  // the folder as the user named it; empty: its path
  std::string Script;         // a Perl or Ruby script whose dialog description is checked; empty: none
  std::string ScriptShownAs;  // the script as the user named it
};

struct TFolderCheckResult {
  std::string Report;  // Shift_JIS text, lines ended by "\n"
  int Articles = 0;    // converted to mail
  int Skipped = 0;     // articles that give no mail
  int Problems = 0;    // things that convert other than written, or post definitions Qarn cannot use
};

// `folder` is the BBS folder's directory, in Windows form, ending in a backslash.
TFolderCheckResult CheckBbsFolder(const std::string& folder, const TFolderCheckOptions& options);
