// The dialog description part of qarncheck: what the folder's settings dialog would show (the
// basic fields' enabling and labels, the items of the page "拡張設定" with their places and
// loaded values), and the entries that do not follow the grammar, with their lines.
#pragma once

#include <string>

#include "CheckReport.h"

class TIniDocument;

// `settings` is the folder's zodo_BBS.ini (null when there is none; not called when it cannot be
// read). With a
// script (`scriptPath` not empty), its "#[DIALOG]" block is taken as the dialog would take it
// when the script is chosen; otherwise the DIALOG section the settings file already holds (as an
// ".exe" script writes it in its "i" run). Nothing is written.
void CheckDialogDescription(TCheckReport& r, const std::string& folder, const TIniDocument* settings,
                            const std::string& scriptPath, const std::string& scriptShownAs);
