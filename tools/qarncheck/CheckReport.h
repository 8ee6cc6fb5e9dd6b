// The report qarncheck builds: lines of text, and the counts that decide its exit status.
#pragma once

#include <string>

#include "FolderCheck.h"

struct TCheckReport {
  TFolderCheckResult result;
  void Line(const std::string& text) { result.Report += text + "\n"; }
  void Problem(const std::string& text) {
    ++result.Problems;
    Line("  problem: " + text);
  }
  void Note(const std::string& text) { Line("  note: " + text); }
};
