#include "DialogCheck.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "common/Text.h"
#include "config/BbsSettings.h"
#include "config/IniDocument.h"
#include "dialogs/BbsSettingsForm.h"
#include "dialogs/DialogDescription.h"
#include "dialogs/SettingsSheet.h"
#include "platform/Platform.h"

namespace {

const char kDialog[] = "DIALOG";
const char kOpenMarker[] = "#[DIALOG]";
const char kCloseMarker[] = "#[/DIALOG]";

std::string Str(size_t n) { return std::to_string(n); }
std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// One entry of the description and where it stands.
struct TEntry {
  std::string Where;  // "line 24" of the script, or "key L001" of the settings file
  std::string Key, Value;
};

bool IsBasicKey(const std::string& key) {
  for (const char* name : TFormBBS::kEditNames)
    if (SameTextIgnoringCase(key, name)) return true;
  return false;
}

bool LooksLikeItemKey(const std::string& key) {
  if (key.size() < 2 || (key[0] != 'L' && key[0] != 'l')) return false;
  return std::all_of(key.begin() + 1, key.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool SameIgnoringCase(const std::string& a, const char* b) { return SameTextIgnoringCase(a, b); }

void CheckItemValue(TCheckReport& r, const TEntry& e) {
  const std::string at = e.Where + ": " + e.Key + "=" + e.Value + ": ";
  if (e.Value.empty()) {
    r.Problem(at + "an empty item: shown as an empty caption");
    return;
  }
  const TItemDescription d = ParseItemDescription(e.Value);
  if (e.Value.find(',') == std::string::npos) {
    r.Problem(at + "not kind,key,text (no comma): shown as a caption of the whole value");
    return;
  }
  const bool known = d.Kind == "C" || d.Kind == "R" || d.Kind == "TS" || d.Kind == "TD";
  if (!known) {
    for (const char* kind : {"C", "R", "TS", "TD"})
      if (SameIgnoringCase(d.Kind, kind)) {
        r.Problem(at + "the kind " + Quoted(d.Kind) + " is not " + Quoted(kind) +
                  " (letter case counts): shown as a caption");
        return;
      }
    return;  // any other kind is a caption, as meant
  }
  if (d.Key.empty()) {
    r.Problem(at + "no key: what the user sets here is not stored");
    return;
  }
  if (d.Kind == "R" && e.Value.find('=') == std::string::npos)
    r.Note(at + "a choice without a value: it is selected while " + d.Key + " is not in BASIC, and stores nothing");
  if (d.Kind != "R" && !d.ChoiceValue.empty())
    r.Note(at + "\"=" + d.ChoiceValue + "\" is ignored: only kind R has a choice value");
  if (IsBasicKey(d.Key))
    r.Note(at + "the key " + d.Key + " is also a field of the basic page; the value set here is stored last and wins");
}

void CheckEntries(TCheckReport& r, const std::vector<TEntry>& entries) {
  std::map<std::string, std::string> seen;  // key in upper case -> where
  for (const TEntry& e : entries) {
    std::string upper = e.Key;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    if (e.Key.empty()) {
      r.Note(e.Where + ": an empty entry (a line \"#\" or \"\\n\" with nothing between): stored as an empty key");
      continue;
    }
    const auto before = seen.find(upper);
    if (before != seen.end())
      r.Problem(e.Where + ": " + e.Key + " is given again: its value replaces the one of " + before->second +
                ", in that one's place");
    else
      seen.emplace(upper, e.Where);
    if (IsItemKey(e.Key)) {
      CheckItemValue(r, e);
    } else if (LooksLikeItemKey(e.Key)) {
      r.Problem(e.Where + ": " + e.Key + " is no item: item keys are a capital L and three digits, as L001");
    } else if (IsBasicKey(e.Key)) {
      int32_t n = 0;
      if (!TIniDocument::ParseInteger(e.Value, n))
        r.Problem(e.Where + ": " + e.Key + "=" + e.Value + " is not a number: the field stays disabled (write 1)");
    } else if (!(e.Key[0] == '_' && IsBasicKey(e.Key.substr(1)))) {
      r.Note(e.Where + ": " + e.Key + " is not used by the dialog");
    }
  }
}

// The BBS settings dialog's rules without its window: never shown.
class TUnshownForm : public TFormBBS {
 public:
  using TFormBBS::TFormBBS;
  int ShowModal() override { return 0; }
};

std::string Checked(bool on) { return on ? "[x]" : "[ ]"; }

void ShowDialog(TCheckReport& r, const std::string& folder, const TIniDocument& document) {
  TUnshownForm form(folder);
  form.ApplyDialogSection(document);
  r.Line("page 基本設定 (basic settings):");
  for (int i = 0; i < TFormBBS::kEditCount; ++i) {
    const std::string label = form.EditLabels[i].empty() ? "no label" : "label " + Quoted(form.EditLabels[i]);
    r.Line(std::string("  ") + TFormBBS::kEditNames[i] + ": " + (form.EditEnabled[i] ? "enabled" : "disabled") +
           ", " + label);
  }
  if (!form.ExtPageShown) {
    r.Line("page 拡張設定 (extended settings): not shown, no items");
    return;
  }
  r.Line("page 拡張設定 (extended settings), top to bottom (top, height in pixels):");
  const TItemList& items = *form.ItemList;
  for (size_t i = 0; i < items.Count(); ++i) {
    const TItem& item = items[i];
    const std::string place = "  " + Str(static_cast<size_t>(item.Top)) + "+" + Str(static_cast<size_t>(item.Height)) + " ";
    switch (item.Kind) {
      case ikCaption:
        r.Line(place + "caption (bold) " + Quoted(item.Text));
        break;
      case ikCheck: {
        const auto& check = static_cast<const TCheck&>(item);
        r.Line(place + "check box " + Checked(check.Checked) + " " + Quoted(item.Text) + " -> " + item.ItemKey + "=1 or 0");
        break;
      }
      case ikRadio: {
        const auto& radio = static_cast<const TRadio&>(item);
        r.Line(place + "radio group");
        for (size_t k = 0; k < radio.Choices.size(); ++k) {
          const TRadioItem& c = *radio.Choices[k];
          r.Line(std::string("      ") + (static_cast<int>(k) == radio.Selected ? "(*) " : "( ) ") + Quoted(c.Caption) +
                 " -> " + c.ItemKey + "=" + c.ItemValue);
        }
        break;
      }
      case ikStrEdit:
        r.Line(place + "text field " + Quoted(item.Text) + " -> " + item.ItemKey);
        break;
      case ikIntEdit:
        r.Line(place + "number field " + Quoted(item.Text) + " -> " + item.ItemKey);
        break;
    }
  }
}

}  // namespace

void CheckDialogDescription(TCheckReport& r, const std::string& folder, const TIniDocument* settings,
                            const std::string& scriptPath, const std::string& scriptShownAs) {
  r.Line("");
  r.Line("== Dialog description");
  // A copy: what the dialog would write stays in memory. Without a settings file the document
  // starts empty, as the dialog's does.
  TIniDocument document = settings ? *settings : TIniDocument(folder + TBBS::kFileName);
  std::vector<TEntry> entries;

  if (!scriptPath.empty()) {
    std::optional<std::string> text;
    try {
      text = platform::ReadFileIfExists(scriptPath);
    } catch (const platform::FileError& e) {
      r.Problem(scriptShownAs + " cannot be read: " + e.what());
      return;
    }
    if (!text) {
      r.Problem(scriptShownAs + " does not exist");
      return;
    }
    // The entries as the dialog takes them; each line of the block on its own gives where they stand.
    const std::vector<std::string> all = DialogBlockLines(*text);
    std::vector<std::string> lines;
    for (std::string_view line : SplitLines(*text, TLineEnds::Any)) lines.emplace_back(line);
    size_t open = 0;
    while (open < lines.size() && !SameTextIgnoringCase(lines[open], kOpenMarker)) ++open;
    size_t close = 0;
    while (close < lines.size() && !SameTextIgnoringCase(lines[close], kCloseMarker)) ++close;
    if (open >= lines.size() || close >= lines.size() || close < open) {
      if (open >= lines.size() && close >= lines.size())
        r.Line("from " + scriptShownAs + ": none (no line \"#[DIALOG]\")");
      else if (close >= lines.size())
        r.Problem(scriptShownAs + " line " + Str(open + 1) + ": \"#[DIALOG]\" without a line \"#[/DIALOG]\" after it: no description");
      else if (open >= lines.size())
        r.Problem(scriptShownAs + " line " + Str(close + 1) + ": \"#[/DIALOG]\" without a line \"#[DIALOG]\": no description");
      else
        r.Problem(scriptShownAs + " line " + Str(close + 1) + ": \"#[/DIALOG]\" comes before \"#[DIALOG]\" (line " +
                  Str(open + 1) + "): no description");
    } else {
      r.Line("from " + scriptShownAs + ", lines " + Str(open + 1) + "-" + Str(close + 1) +
             ", as the settings dialog takes it when the script is chosen:");
      std::vector<std::string> attributed;
      for (size_t i = open + 1; i < close; ++i) {
        for (const std::string& entry : DialogBlockLines(std::string(kOpenMarker) + "\n" + lines[i] + "\n" + kCloseMarker)) {
          const auto nv = SplitNameValue(entry);
          entries.push_back({"line " + Str(i + 1), nv.first, nv.second});
          attributed.push_back(entry);
        }
      }
      if (attributed != all) {
        // Never expected: fall back to the entries without their lines.
        entries.clear();
        for (const std::string& entry : all) {
          const auto nv = SplitNameValue(entry);
          entries.push_back({"entry", nv.first, nv.second});
        }
      }
    }
    document.EraseSection(kDialog);
    for (const TEntry& e : entries) document.WriteString(kDialog, e.Key, e.Value);
  } else if (document.SectionExists(kDialog)) {
    r.Line("from zodo_BBS.ini, section DIALOG (give --script to check a Perl or Ruby script's block):");
    for (const std::string& key : document.ReadSection(kDialog))
      entries.push_back({"key " + key, key, document.ReadString(kDialog, key, "")});
  } else {
    r.Line("none in zodo_BBS.ini (give --script to check a Perl or Ruby script's block; an .exe script writes "
           "section DIALOG when run with the argument i in the folder)");
  }
  CheckEntries(r, entries);
  ShowDialog(r, folder, document);
}
