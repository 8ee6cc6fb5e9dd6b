// The settings sheet a BBS script describes: one item per DIALOG key "L" + three digits, in the
// order the keys stand in the section, laid out top to bottom in one column on the BBS settings
// dialog's extended page. Items load their values from section BASIC and record what the user
// changes; CollectValues hands back the values to store.
//
// The items hold what their controls show (place, caption, text, state); the window code makes
// the controls from them once the list is built and reports the user's clicks, typing and focus
// changes back through the items' handlers, so the rules stay here and are tested natively.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TIniDocument;
class TItem;

// An item's control; the window code derives from it. Owned and freed by its item.
class TItemControl {
 public:
  virtual ~TItemControl() = default;
};

// The control that receives the items' controls (the extended page's scroll box).
class TItemContainer {
 public:
  virtual ~TItemContainer() = default;
  // Makes the control of `item`, whose place, content and choices are final.
  virtual std::unique_ptr<TItemControl> CreateControl(TItem& item) = 0;
};

enum TItemKind : uint8_t { ikCaption = 1, ikCheck = 2, ikRadio = 3, ikIntEdit = 4, ikStrEdit = 5 };

// Layout of the column, in pixels of the container's client area.
constexpr int kItemLeft = 8;
constexpr int kItemWidth = 350;
constexpr int kFirstItemTop = 8;
constexpr int kItemGap = 4;
constexpr int kCaptionHeight = 13;
constexpr int kCheckHeight = 17;
constexpr int kEditHeight = 21;
constexpr int kRadioGroupHeight = 17;  // a group without choices
constexpr int kRadioChoiceHeight = 15;

class TItem {
 public:
  virtual ~TItem() = default;
  TItem(const TItem&) = delete;
  TItem& operator=(const TItem&) = delete;

  TItemKind Kind;
  std::string ItemKey;    // the BASIC key the item saves to
  std::string ItemValue;  // the value recorded for saving; empty until recorded
  int Left = kItemLeft, Top = kFirstItemTop, Width = kItemWidth, Height = 0;
  std::string Text;       // caption of a label or check box, text of an edit
  std::unique_ptr<TItemControl> Control;  // declared last: freed before the item's data

 protected:
  TItem(TItemKind kind, int height) : Kind(kind), Height(height) {}
};

// A label in bold; no key, saves nothing.
class TCaption : public TItem {
 public:
  explicit TCaption(std::string text);
};

class TCheck : public TItem {
 public:
  TCheck(std::string caption, std::string key);
  bool Checked = false;
  // The box's state set by loading or by a click; a change records "1" or "0" (CheckClick).
  void SetChecked(bool checked);
};

// One choice of a radio group.
struct TRadioItem {
  std::string ItemKey, ItemValue;
  std::string Caption;
};

class TRadio : public TItem {
 public:
  TRadio(std::string caption, std::string key, std::string value);
  std::vector<std::unique_ptr<TRadioItem>> Choices;
  int Selected = -1;  // no choice selected
  // Appends a choice; the group grows by one choice's height.
  void AddChoice(std::string caption, std::string key, std::string value);
  // Selects choice `index` (by loading or by a click); a change records the choice's key and
  // value as the group's (ChoiceClick).
  void Select(int index);
};

class TStrEdit : public TItem {
 public:
  TStrEdit(std::string text, std::string key);
  // The edit's text as loaded or typed; a change records it (TextChanged). Returns the text the
  // edit is to show afterwards.
  virtual const std::string& SetText(const std::string& text);

 protected:
  TStrEdit(std::string text, std::string key, TItemKind kind);
};

// An edit for a whole number: on every change and when it loses the focus its text becomes the
// decimal form of the number it holds, or empty when it holds none, and is recorded.
class TIntEdit : public TStrEdit {
 public:
  TIntEdit(std::string text, std::string key);
  const std::string& SetText(const std::string& text) override;
  // The edit lost the focus (NormalizeNumber). Returns the text to show.
  const std::string& LeaveFocus();
};

// The decimal form of the whole number `text` holds (optional sign, decimal digits, 32 bits), or
// nothing when it holds none.
bool WholeNumberText(const std::string& text, std::string& decimal);

class TItemList {
 public:
  // Builds the items from section DIALOG of `document`, loads their values from section BASIC,
  // and has `container` (if any) make their controls.
  TItemList(const TIniDocument& document, TItemContainer* container);
  TItemList(const TItemList&) = delete;
  TItemList& operator=(const TItemList&) = delete;

  size_t Count() const { return items_.size(); }
  TItem& operator[](size_t i) { return *items_[i]; }
  const TItem& operator[](size_t i) const { return *items_[i]; }
  // Bottom of the last item plus the gap: the height the container must scroll through.
  int ContentHeight() const;

  // "key=value" for each item that is not a caption and has recorded a non-empty value.
  void CollectValues(std::vector<std::string>& list) const;

  TItemContainer* const Container;

 private:
  std::vector<std::unique_ptr<TItem>> items_;
};
