/*
 * Checks a BBS folder's dialog description and reports on it through a TCheckReport.
 * CheckDialogDescription takes the entries from a script's "#[DIALOG]" block when a script is
 * given, or else from section DIALOG of the settings. It writes them into a copy of the settings
 * document. CheckEntries then checks each entry: repeated keys, item values through
 * CheckItemValue, and number values for basic fields. ShowDialog builds the settings form without
 * showing it, applies the copied section, and prints both pages as the form lays them out.
 */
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
std::string LineWhere(size_t n) { return Say("line {1}", "{1} 行目", {Str(n)}); }
std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// One entry of the description and where it stands.
struct TEntry {
  std::string Where;  // "line 24" of the script, or "key L001" of the settings file (in the report's language)
  std::string Key, Value;
};

// Compares case-insensitively against every name in TFormBBS::kEditNames, so a key that differs
// from a field name only in letter case still counts as that field.
bool IsBasicKey(const std::string& key) {
  for (const char* name : TFormBBS::kEditNames)
    if (SameTextIgnoringCase(key, name)) return true;
  return false;
}

// Catches near-misses of IsItemKey: an "L" or "l" followed by one or more digits only. For example
// "l001" and "L1" both pass here, and "Lx1" does not.
bool LooksLikeItemKey(const std::string& key) {
  if (key.size() < 2 || (key[0] != 'L' && key[0] != 'l')) return false;
  return std::all_of(key.begin() + 1, key.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool SameIgnoringCase(const std::string& a, const char* b) { return SameTextIgnoringCase(a, b); }

// The checks run in order and each problem returns early. An empty value, a value without a comma,
// or a kind in the wrong letter case stops the checks that follow. Only a recognised kind with a
// key reaches the notes at the end.
void CheckItemValue(TCheckReport& r, const TEntry& e) {
  const std::string at = e.Where + ": " + e.Key + "=" + e.Value + ": ";
  if (e.Value.empty()) {
    r.Problem(at + Say("an empty item: shown as an empty caption", "空の項目です。空の見出しとして表示されます。"));
    return;
  }
  const TItemDescription d = ParseItemDescription(e.Value);
  if (e.Value.find(',') == std::string::npos) {
    r.Problem(at + Say("not kind,key,text (no comma): shown as a caption of the whole value",
                       "種類,キー,文字列 の形ではありません (コンマがありません)。値全体が見出しとして表示されます。"));
    return;
  }
  // The comparison is exact. "c" fails here, but then matches "C" ignoring case below, so it gets
  // a problem. A kind such as "X" matches nothing and is left alone as a caption.
  const bool known = d.Kind == "C" || d.Kind == "R" || d.Kind == "TS" || d.Kind == "TD";
  if (!known) {
    for (const char* kind : {"C", "R", "TS", "TD"})
      if (SameIgnoringCase(d.Kind, kind)) {
        r.Problem(at + Say("the kind {1} is not {2} (letter case counts): shown as a caption",
                           "種類 {1} は {2} ではありません (大文字と小文字を区別します)。見出しとして表示されます。",
                           {Quoted(d.Kind), Quoted(kind)}));
        return;
      }
    return;  // any other kind is a caption, as meant
  }
  if (d.Key.empty()) {
    r.Problem(at + Say("no key: what the user sets here is not stored",
                       "キーがありません。ここでユーザーが設定した値は保存されません。"));
    return;
  }
  // The '=' is looked for in the whole value, not just after the key.
  if (d.Kind == "R" && e.Value.find('=') == std::string::npos)
    r.Note(at + Say("a choice without a value: it is selected while {1} is not in BASIC, and stores nothing",
                    "値のない選択肢です。BASIC に {1} がないときに選ばれ、何も保存しません。", {d.Key}));
  if (d.Kind != "R" && !d.ChoiceValue.empty())
    r.Note(at + Say("\"={1}\" is ignored: only kind R has a choice value",
                    "\"={1}\" は無視されます。選択肢の値を持つのは種類 R だけです。", {d.ChoiceValue}));
  if (IsBasicKey(d.Key))
    r.Note(at + Say("the key {1} is also a field of the basic page; the value set here is stored last and wins",
                    "キー {1} は基本設定のページの欄でもあります。ここで設定した値が後に保存され、そちらが残ります。",
                    {d.Key}));
}

void CheckEntries(TCheckReport& r, const std::vector<TEntry>& entries) {
  // Only a to z are raised to upper case, so bytes outside ASCII compare as they stand. Only the
  // first occurrence of a key is recorded, so a third "L001" also points back to the first one.
  std::map<std::string, std::string> seen;  // key in upper case -> where
  for (const TEntry& e : entries) {
    std::string upper = e.Key;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    // Empty keys are never entered into seen, so several empty entries give one note each and no
    // repeat problem. Skipping them here also makes e.Key[0] below always valid.
    if (e.Key.empty()) {
      r.Note(e.Where + Say(": an empty entry (a line \"#\" or \"\\n\" with nothing between): stored as an empty key",
                           ": 空の項目です (\"#\" だけの行か、間に何もない \"\\n\")。空のキーとして保存されます。"));
      continue;
    }
    const auto before = seen.find(upper);
    if (before != seen.end())
      r.Problem(Say("{1}: {2} is given again: its value replaces the one of {3}, in that one's place",
                    "{1}: {2} がもう一度あります。その値が {3} の値に代わり、そちらの位置に入ります。",
                    {e.Where, e.Key, before->second}));
    else
      seen.emplace(upper, e.Where);
    // Branch order matters. A valid item key is checked first, then a near-miss item key, then a
    // basic field whose value must parse as an integer. A key of "_" followed by a basic field
    // name is accepted silently, and anything else gets the "not used" note.
    if (IsItemKey(e.Key)) {
      CheckItemValue(r, e);
    } else if (LooksLikeItemKey(e.Key)) {
      r.Problem(Say("{1}: {2} is no item: item keys are a capital L and three digits, as L001",
                    "{1}: {2} は項目になりません。項目のキーは大文字の L と数字 3 桁です (L001 など)。", {e.Where, e.Key}));
    } else if (IsBasicKey(e.Key)) {
      int32_t n = 0;
      if (!TIniDocument::ParseInteger(e.Value, n))
        r.Problem(Say("{1}: {2} is not a number: the field stays disabled (write 1)",
                      "{1}: {2} は数値ではありません。欄は使えないままです (1 と書いてください)。",
                      {e.Where, e.Key + "=" + e.Value}));
    } else if (!(e.Key[0] == '_' && IsBasicKey(e.Key.substr(1)))) {
      r.Note(Say("{1}: {2} is not used by the dialog", "{1}: {2} はダイアログでは使われません。", {e.Where, e.Key}));
    }
  }
}

// The BBS settings dialog's rules without its window: never shown.
class TUnshownForm : public TFormBBS {
 public:
  using TFormBBS::TFormBBS;
  // Returns at once without a window, so the form serves only for the state its rules compute from
  // the document.
  int ShowModal() override { return 0; }
};

std::string Checked(bool on) { return on ? "[x]" : "[ ]"; }
std::string Place(const TItem& item) {
  // Formats an item's place as two spaces, the top, "+", the height and a space. With Top 8 and
  // Height 21 it gives "  8+21 ".
  return "  " + Str(static_cast<size_t>(item.Top)) + "+" + Str(static_cast<size_t>(item.Height)) + " ";
}

void ShowDialog(TCheckReport& r, const std::string& folder, const TIniDocument& document) {
  TUnshownForm form(folder);
  // The labels, enabled flags, extended-page flag and item list read below are taken after this
  // call, so they show the effect of the document's DIALOG section.
  form.ApplyDialogSection(document);
  r.Line(Say("page 基本設定 (basic settings):", "ページ「基本設定」:"));
  for (int i = 0; i < TFormBBS::kEditCount; ++i) {
    const std::string label = form.EditLabels[i].empty() ? Say("no label", "見出しなし")
                                                         : Say("label {1}", "見出し {1}", {Quoted(form.EditLabels[i])});
    r.Line(std::string("  ") + TFormBBS::kEditNames[i] + ": " +
           (form.EditEnabled[i] ? Say("enabled", "入力できる") : Say("disabled", "入力できない")) + Say(", ", "、") + label);
  }
  // Without a shown extended page there is no item list to print, so the basic page is the whole
  // output.
  if (!form.ExtPageShown) {
    r.Line(Say("page 拡張設定 (extended settings): not shown, no items", "ページ「拡張設定」: 項目がないので表示されません。"));
    return;
  }
  r.Line(Say("page 拡張設定 (extended settings), top to bottom (top, height in pixels):",
             "ページ「拡張設定」、上から順に (上端+高さ、ピクセル):"));
  const TItemList& items = *form.ItemList;
  for (size_t i = 0; i < items.Count(); ++i) {
    const TItem& item = items[i];
    const std::string place = Place(item);
    switch (item.Kind) {
      case ikCaption:
        r.Line(place + Say("caption (bold) {1}", "見出し (太字) {1}", {Quoted(item.Text)}));
        break;
      case ikCheck: {
        // The downcast relies on Kind matching the item's real type, as set by the form's rules.
        const auto& check = static_cast<const TCheck&>(item);
        r.Line(place + Say("check box {1} {2} -> {3}=1 or 0", "チェックボックス {1} {2} -> {3}=1 または 0",
                           {Checked(check.Checked), Quoted(item.Text), item.ItemKey}));
        break;
      }
      case ikRadio: {
        const auto& radio = static_cast<const TRadio&>(item);
        r.Line(place + Say("radio group", "ラジオボタンのグループ"));
        for (size_t k = 0; k < radio.Choices.size(); ++k) {
          const TRadioItem& c = *radio.Choices[k];
          // "(*)" marks the choice whose index equals Selected, and every other choice gets "( )".
          r.Line(std::string("      ") + (static_cast<int>(k) == radio.Selected ? "(*) " : "( ) ") + Quoted(c.Caption) +
                 " -> " + c.ItemKey + "=" + c.ItemValue);
        }
        break;
      }
      case ikStrEdit:
        r.Line(place + Say("text field {1} -> {2}", "文字列の欄 {1} -> {2}", {Quoted(item.Text), item.ItemKey}));
        break;
      case ikIntEdit:
        r.Line(place + Say("number field {1} -> {2}", "数値の欄 {1} -> {2}", {Quoted(item.Text), item.ItemKey}));
        break;
    }
  }
}

}  // namespace

void CheckDialogDescription(TCheckReport& r, const std::string& folder, const TIniDocument* settings,
                            const std::string& scriptPath, const std::string& scriptShownAs) {
  r.Line("");
  r.Line(Say("== Dialog description", "== ダイアログ定義"));
  // A copy: what the dialog would write stays in memory. Without a settings file the document
  // starts empty, as the dialog's does.
  TIniDocument document = settings ? *settings : TIniDocument(folder + TBBS::kFileName);
  std::vector<TEntry> entries;

  if (!scriptPath.empty()) {
    std::optional<std::string> text;
    // A read error or a missing script ends the check here. Neither CheckEntries nor ShowDialog
    // runs, and the report holds a single problem.
    try {
      text = platform::ReadFileIfExists(scriptPath);
    } catch (const platform::FileError& e) {
      r.Problem(Say("{1} cannot be read: {2}", "{1} を読めません: {2}", {scriptShownAs, e.what()}));
      return;
    }
    if (!text) {
      r.Problem(Say("{1} does not exist", "{1} がありません。", {scriptShownAs}));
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
    // Only the case with no markers at all is a plain line; the other three are problems. In all
    // four cases entries stays empty, yet the section is still erased below, so the dialog is
    // shown with no description.
    if (open >= lines.size() || close >= lines.size() || close < open) {
      if (open >= lines.size() && close >= lines.size())
        r.Line(Say("from {1}: none (no line \"#[DIALOG]\")", "{1} から: なし (\"#[DIALOG]\" の行がありません)",
                   {scriptShownAs}));
      else if (close >= lines.size())
        r.Problem(Say("{1} line {2}: \"#[DIALOG]\" without a line \"#[/DIALOG]\" after it: no description",
                      "{1} の {2} 行目: \"#[DIALOG]\" の後に \"#[/DIALOG]\" の行がありません。定義はないものとされます。",
                      {scriptShownAs, Str(open + 1)}));
      else if (open >= lines.size())
        r.Problem(Say("{1} line {2}: \"#[/DIALOG]\" without a line \"#[DIALOG]\": no description",
                      "{1} の {2} 行目: \"#[/DIALOG]\" に対する \"#[DIALOG]\" の行がありません。定義はないものとされます。",
                      {scriptShownAs, Str(close + 1)}));
      else
        r.Problem(Say("{1} line {2}: \"#[/DIALOG]\" comes before \"#[DIALOG]\" (line {3}): no description",
                      "{1} の {2} 行目: \"#[/DIALOG]\" が \"#[DIALOG]\" ({3} 行目) より前にあります。定義はないものとされます。",
                      {scriptShownAs, Str(close + 1), Str(open + 1)}));
    } else {
      r.Line(Say("from {1}, lines {2}-{3}, as the settings dialog takes it when the script is chosen:",
                 "{1} の {2}-{3} 行目から。スクリプトを選んだときに設定ダイアログが取り込むとおり:",
                 {scriptShownAs, Str(open + 1), Str(close + 1)}));
      std::vector<std::string> attributed;
      for (size_t i = open + 1; i < close; ++i) {
        // Each inner line is wrapped in its own pair of markers, so DialogBlockLines parses it
        // alone. A line may give zero or several entries, and each is tagged with its 1-based line
        // number.
        for (const std::string& entry : DialogBlockLines(std::string(kOpenMarker) + "\n" + lines[i] + "\n" + kCloseMarker)) {
          const auto nv = SplitNameValue(entry);
          entries.push_back({LineWhere(i + 1), nv.first, nv.second});
          attributed.push_back(entry);
        }
      }
      // When parsing line by line differs from parsing the whole block, the whole-block result is
      // kept, because that is what the dialog takes. The line positions are dropped.
      if (attributed != all) {
        // Never expected: fall back to the entries without their lines.
        entries.clear();
        for (const std::string& entry : all) {
          const auto nv = SplitNameValue(entry);
          entries.push_back({Say("entry", "項目"), nv.first, nv.second});
        }
      }
    }
    // Erasing first makes the script's block replace any DIALOG section already in the settings
    // copy, rather than merge with it.
    document.EraseSection(kDialog);
    for (const TEntry& e : entries) document.WriteString(kDialog, e.Key, e.Value);
  } else if (document.SectionExists(kDialog)) {
    r.Line(Say("from zodo_BBS.ini, section DIALOG (give --script to check a Perl or Ruby script's block):",
               "zodo_BBS.ini のセクション DIALOG から (Perl や Ruby のスクリプトの定義を確かめるには --script を付けます):"));
    for (const std::string& key : document.ReadSection(kDialog))
      entries.push_back({Say("key {1}", "キー {1}", {key}), key, document.ReadString(kDialog, key, "")});
  } else {
    r.Line(Say("none in zodo_BBS.ini (give --script to check a Perl or Ruby script's block; an .exe script writes "
               "section DIALOG when run with the argument i in the folder)",
               "zodo_BBS.ini にはありません (Perl や Ruby のスクリプトの定義を確かめるには --script を付けます。"
               ".exe のスクリプトは、フォルダで引数 i を付けて実行するとセクション DIALOG を書きます)。"));
  }
  // Entries are checked before the dialog is shown, so the problems and notes come before the page
  // listing in the report.
  CheckEntries(r, entries);
  ShowDialog(r, folder, document);
}
