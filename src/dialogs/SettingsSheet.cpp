/*
 * Builds a column of setting items from a script's DIALOG section and loads their starting values
 * from BASIC. TItemList reads the DIALOG keys in order and passes each line to CreateItem.
 * CreateItem parses the line and either makes a new item of its kind or appends a choice to the
 * radio group just made. Each new item is placed below the one before, and the container makes the
 * controls only after every item is final. The window code then feeds clicks and typing to
 * SetChecked, Select, SetText and LeaveFocus, which record ItemValue for CollectValues to turn
 * into key=value lines.
 */
#include "dialogs/SettingsSheet.h"

#include "config/IniDocument.h"
#include "dialogs/DialogDescription.h"

namespace {

// Names of the section that holds the stored values (BASIC) and the section that describes the
// items (DIALOG).
const char kBasic[] = "BASIC";
const char kDialog[] = "DIALOG";

// Makes the item of one description line, or appends a choice to `previous` (then returned).
TItem* CreateItem(const std::string& line, const TIniDocument& doc, TItem* previous,
                  std::unique_ptr<TItem>& made) {
  const TItemDescription d = ParseItemDescription(line);
  if (d.Kind == "C") {
    auto check = std::make_unique<TCheck>(d.Text, d.Key);
    if (doc.ValueExists(kBasic, d.Key)) check->SetChecked(doc.ReadBool(kBasic, d.Key, false));
    made = std::move(check);
    return made.get();
  }
  if (d.Kind == "R") {
    // Consecutive "R" lines form one group: a radio line right after a radio item adds a choice to
    // it whatever its key, and otherwise starts a new group owned through `made`.
    TRadio* group = previous && previous->Kind == ikRadio ? static_cast<TRadio*>(previous) : nullptr;
    if (group) {
      group->AddChoice(d.Text, d.Key, d.ChoiceValue);
    } else {
      made = std::make_unique<TRadio>(d.Text, d.Key, d.ChoiceValue);
      group = static_cast<TRadio*>(made.get());
    }
    // The choice just added is the last one, so a stored value equal to its value selects it; e.g.
    // stored "2" with choices "1" then "2" selects index 1.
    if (doc.ReadString(kBasic, d.Key, "") == d.ChoiceValue) group->Select(static_cast<int>(group->Choices.size()) - 1);
    return group;
  }
  if (d.Kind == "TS") {
    auto edit = std::make_unique<TStrEdit>(d.Text, d.Key);
    if (doc.ValueExists(kBasic, d.Key)) edit->SetText(doc.ReadString(kBasic, d.Key, ""));
    made = std::move(edit);
    return made.get();
  }
  if (d.Kind == "TD") {
    auto edit = std::make_unique<TIntEdit>(d.Text, d.Key);
    // Going through ReadInteger and back through to_string puts the stored value into plain
    // decimal form before the edit shows it.
    if (doc.ValueExists(kBasic, d.Key)) edit->SetText(std::to_string(doc.ReadInteger(kBasic, d.Key, 0)));
    made = std::move(edit);
    return made.get();
  }
  // Any other kind, an unknown one included, becomes a caption.
  made = std::make_unique<TCaption>(d.Text);
  return made.get();
}

}  // namespace

TCaption::TCaption(std::string text) : TItem(ikCaption, kCaptionHeight) { Text = std::move(text); }

TCheck::TCheck(std::string caption, std::string key) : TItem(ikCheck, kCheckHeight) {
  Text = std::move(caption);
  ItemKey = std::move(key);
}

void TCheck::SetChecked(bool checked) {
  // Setting the state the box already has records nothing; a new box starts unchecked, so loading
  // false leaves ItemValue empty until a click changes it.
  if (checked == Checked) return;
  Checked = checked;
  ItemValue = checked ? "1" : "0";
}

TRadio::TRadio(std::string caption, std::string key, std::string value)
    : TItem(ikRadio, kRadioGroupHeight) {
  // The key is copied before it is moved into the first choice, so the group carries that key
  // while no choice is selected.
  ItemKey = key;
  AddChoice(std::move(caption), std::move(key), std::move(value));
}

void TRadio::AddChoice(std::string caption, std::string key, std::string value) {
  auto choice = std::make_unique<TRadioItem>();
  choice->Caption = std::move(caption);
  choice->ItemKey = std::move(key);
  choice->ItemValue = std::move(value);
  Choices.push_back(std::move(choice));
  Height += kRadioChoiceHeight;
}

void TRadio::Select(int index) {
  // An index out of range, or the current selection again, changes nothing; otherwise the chosen
  // choice's key and value become the group's.
  if (index == Selected || index < 0 || index >= static_cast<int>(Choices.size())) return;
  Selected = index;
  ItemKey = Choices[index]->ItemKey;
  ItemValue = Choices[index]->ItemValue;
}

TStrEdit::TStrEdit(std::string text, std::string key) : TStrEdit(std::move(text), std::move(key), ikStrEdit) {}

TStrEdit::TStrEdit(std::string text, std::string key, TItemKind kind) : TItem(kind, kEditHeight) {
  Text = std::move(text);
  ItemKey = std::move(key);
}

const std::string& TStrEdit::SetText(const std::string& text) {
  if (text != Text) {
    Text = text;
    ItemValue = text;
  }
  return Text;
}

TIntEdit::TIntEdit(std::string text, std::string key) : TStrEdit(std::move(text), std::move(key), ikIntEdit) {}

bool WholeNumberText(const std::string& text, std::string& decimal) {
  size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    i = 1;
  }
  // An empty text or a lone sign holds no number.
  if (i >= text.size()) return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
    // The bound is checked after every digit, so the int64 cannot overflow: at most 2147483647, or
    // 2147483648 after a minus; "-2147483648" passes, "2147483648" fails, and "+0012" gives "12".
    if (v > (negative ? 2147483648LL : 2147483647LL)) return false;
  }
  decimal = std::to_string(negative ? -v : v);
  return true;
}

const std::string& TIntEdit::SetText(const std::string& text) {
  // Unchanged text comes back as it is; other text is replaced by its decimal form or cleared,
  // e.g. "+05" shows and records "5", while "5x" empties the edit.
  if (text == Text) return Text;
  std::string normal;
  if (!WholeNumberText(text, normal)) normal.clear();
  Text = normal;
  ItemValue = normal;
  return Text;
}

// Normalises and records even when nothing was typed, so leaving an edit also puts its loaded
// value into ItemValue.
const std::string& TIntEdit::LeaveFocus() {
  std::string normal;
  if (!WholeNumberText(Text, normal)) normal.clear();
  Text = normal;
  ItemValue = normal;
  return Text;
}

TItemList::TItemList(const TIniDocument& document, TItemContainer* container) : Container(container) {
  TItem* previous = nullptr;
  for (const std::string& key : document.ReadSection(kDialog)) {
    if (!IsItemKey(key)) continue;
    std::unique_ptr<TItem> made;
    TItem* item = CreateItem(document.ReadString(kDialog, key, ""), document, previous, made);
    if (item == previous) continue;  // a choice appended to the group above: it stays in place
    // Each new item sits one gap below the previous one; e.g. a caption at 8 with height 13 puts
    // the next item at 8+13+4 = 25. A group's height already counts every choice appended to it.
    item->Top = previous ? previous->Top + previous->Height + kItemGap : kFirstItemTop;
    items_.push_back(std::move(made));
    previous = item;
  }
  // Controls are made only after the loop, once every group has all its choices and every Top is
  // set.
  if (container)
    for (auto& item : items_) item->Control = container->CreateControl(*item);
}

int TItemList::ContentHeight() const {
  // E.g. a last edit at Top 25 with height 21 gives 25+21+4 = 50.
  return items_.empty() ? 0 : items_.back()->Top + items_.back()->Height + kItemGap;
}

void TItemList::CollectValues(std::vector<std::string>& list) const {
  // The list is emptied first, so it holds only this sheet's values; captions and items with
  // nothing recorded are left out.
  list.clear();
  for (const auto& item : items_)
    if (item->Kind != ikCaption && !item->ItemValue.empty()) list.push_back(item->ItemKey + "=" + item->ItemValue);
}
