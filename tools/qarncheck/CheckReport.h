// The report qarncheck builds: lines of text, and the counts that decide its exit status.
#pragma once

#include <string>

#include "FolderCheck.h"
#include "Language.h"

struct TCheckReport {
  TFolderCheckResult result;
  void Line(const std::string& text) { result.Report += text + "\n"; }
  void Problem(const std::string& text) {
    ++result.Problems;
    Line(Say("  problem: ", "  問題: ") + text);
  }
  void Note(const std::string& text) { Line(Say("  note: ", "  注記: ") + text); }
};
