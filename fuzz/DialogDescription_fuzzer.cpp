// A BBS script carries its dialog description in comment lines, and the settings file it lands in
// can be edited by hand: any bytes may be in either. The description is found, copied into the
// DIALOG section as the settings dialog copies it, read back, turned into the extended page's
// items, and the items are used as a user would. Everything must be safe, the items must stand in
// one column without overlapping, and what the user entered must come back as "key=value".
//
// Input: the script text [NUL NUL the settings file's text (its BASIC section gives the values)].
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "config/IniDocument.h"
#include "dialogs/DialogDescription.h"
#include "dialogs/SettingsSheet.h"
#include "common/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> parts = fuzzsupport::SplitAt(input, std::string_view("\0\0", 2));

  TIniDocument doc("");
  if (parts.size() > 1) doc.Parse(parts[1]);
  for (const std::string& line : DialogBlockLines(parts[0])) {
    const auto nv = SplitNameValue(line);
    if (IsItemKey(nv.first)) {
      const TItemDescription d = ParseItemDescription(nv.second);
      FUZZ_CHECK(d.Key.size() + d.ChoiceValue.size() <= nv.second.size());
    }
    doc.WriteString("DIALOG", nv.first, nv.second);
  }
  TIniDocument saved("");  // as the settings file holds it after the dialog saved it
  saved.Parse(doc.Text());

  TItemList items(saved, nullptr);
  int bottom = 0;
  fuzzsupport::PieceSizes choice(input);
  for (size_t i = 0; i < items.Count(); ++i) {
    TItem& item = items[i];
    FUZZ_CHECK(item.Top >= bottom && item.Height >= 0);
    bottom = item.Top + item.Height;
    // A user at work: every kind of item is clicked or typed into.
    if (auto* check = dynamic_cast<TCheck*>(&item)) {
      check->SetChecked(!check->Checked);
    } else if (auto* radio = dynamic_cast<TRadio*>(&item)) {
      if (!radio->Choices.empty()) radio->Select(static_cast<int>(choice.Next() % radio->Choices.size()));
    } else if (auto* number = dynamic_cast<TIntEdit*>(&item)) {
      number->SetText(item.Text + std::string(parts[0], 0, choice.Next() % 12));
      number->LeaveFocus();
      std::string decimal;
      FUZZ_CHECK(item.Text.empty() || WholeNumberText(item.Text, decimal));
    } else if (auto* text = dynamic_cast<TStrEdit*>(&item)) {
      text->SetText(std::string(parts[0], 0, choice.Next() % 12));
    }
  }
  FUZZ_CHECK(items.ContentHeight() >= bottom);
  std::vector<std::string> values;
  items.CollectValues(values);
  for (const std::string& v : values) FUZZ_CHECK(v.find('=') != std::string::npos);
  return 0;
}
