/*
 * Tests TItemList, which reads the [DIALOG] section's keys of the form L plus three digits, in
 * stored order, into a single column of items: check boxes, radio groups, string edits, number
 * edits and captions. Each item's starting state is loaded from [BASIC], and the item records a
 * key and value only when that would change the control. User changes arrive through SetChecked,
 * Select, SetText and LeaveFocus, and CollectValues gathers the recorded key=value lines in list
 * order. When a TItemContainer is given, it makes one control per finished item and the items own
 * those controls.
 */
#include "dialogs/SettingsSheet.h"

#include <gtest/gtest.h>

#include "config/IniDocument.h"

namespace {

using Lines = std::vector<std::string>;

// The file name is not read; only the parsed text matters.
TIniDocument Doc(const std::string& text) {
  TIniDocument doc("unused.ini");
  doc.Parse(text);
  return doc;
}

struct Placed {
  TItemKind kind;
  int top, height;
  std::string text;
};

// Copies only the fields the layout expectations compare; Left and Width are checked separately.
std::vector<Placed> Layout(const TItemList& list) {
  std::vector<Placed> out;
  for (size_t i = 0; i < list.Count(); ++i) out.push_back({list[i].Kind, list[i].Top, list[i].Height, list[i].Text});
  return out;
}

// Needed so EXPECT_EQ can compare vectors of Placed, and operator<< prints them on failure.
bool operator==(const Placed& a, const Placed& b) {
  return a.kind == b.kind && a.top == b.top && a.height == b.height && a.text == b.text;
}
std::ostream& operator<<(std::ostream& o, const Placed& p) {
  return o << "{" << int(p.kind) << ", " << p.top << ", " << p.height << ", " << p.text << "}";
}

// Items start at top 8 with a 4-pixel gap between them. Heights are 17 for a check box, 21 for an
// edit and 13 for a caption, and a radio group takes 17 plus 15 per choice. For example, three
// choices give 62, so the next item sits at 8 + 62 + 4 = 74.
TEST(TItemList, LayoutOfTheColumn) {
  struct Case {
    const char* what;
    std::string dialog;
    std::vector<Placed> items;
  } cases[] = {
      {"a check box, then an edit 4 pixels below it", "L001=C,chk,Check\r\nL002=TS,name,Name\r\n",
       {{ikCheck, 8, 17, "Check"}, {ikStrEdit, 29, 21, "Name"}}},
      {"three choices make one group; the next item goes below the whole group",
       "L001=R,m=1,One\r\nL002=R,m=2,Two\r\nL003=R,m=3,Three\r\nL004=C,c,After\r\n",
       {{ikRadio, 8, 62, ""}, {ikCheck, 74, 17, "After"}}},
      {"a caption between choices starts a new group",
       "L001=R,a=1,A\r\nL002=Title\r\nL003=R,b=1,B\r\n",
       {{ikRadio, 8, 32, ""}, {ikCaption, 44, 13, "Title"}, {ikRadio, 61, 32, ""}}},
      {"keys in stored order, not by number; other keys are no items",
       "L002=TD,n,5\r\nURL=1\r\nL01=C,x,x\r\nL01a=C,x,x\r\nl003=C,x,x\r\nL0004=C,x,x\r\nL001=anything else\r\n",
       {{ikIntEdit, 8, 21, "5"}, {ikCaption, 33, 13, "anything else"}}},
      {"unknown or wrongly cased kinds are captions of their text", "L001=c,k,lower\r\nL002=X,k,x\r\nL003=,k,empty kind\r\n",
       {{ikCaption, 8, 13, "lower"}, {ikCaption, 25, 13, "x"}, {ikCaption, 42, 13, "empty kind"}}},
      {"no section, no items", "", {}},
  };
  for (const Case& c : cases) {
    // The [DIALOG] header is prepended, so a case with no lines gives an empty section.
    const TIniDocument doc = Doc("[DIALOG]\r\n" + c.dialog);
    // A null container means no controls are made; only the layout is checked.
    const TItemList list(doc, nullptr);
    EXPECT_EQ(Layout(list), c.items) << c.what;
    for (size_t i = 0; i < list.Count(); ++i) {
      EXPECT_EQ(list[i].Left, 8) << c.what;
      EXPECT_EQ(list[i].Width, 350) << c.what;
    }
  }
}

// With a single comma everything after it becomes the text and the key stays empty.
TEST(TItemList, KnownKindWithOneCommaHasNoKey) {
  const TIniDocument doc = Doc("[DIALOG]\r\nL001=C,only text\r\n");
  const TItemList list(doc, nullptr);
  ASSERT_EQ(list.Count(), 1u);
  EXPECT_EQ(list[0].Kind, ikCheck);
  EXPECT_EQ(list[0].ItemKey, "");
  EXPECT_EQ(list[0].Text, "only text");
}

// What each kind loads from BASIC, and what it records for saving by loading alone.
TEST(TItemList, LoadingRecordsOnlyWhatChangesAControl) {
  struct Case {
    const char* what;
    std::string item;   // the L001 description
    std::string basic;  // BASIC entries
    std::string text;   // what the control shows
    bool checked;
    std::string key, value;  // ItemKey, ItemValue
  } cases[] = {
      {"check box stored 1", "C,k,Box", "k=1", "Box", true, "k", "1"},
      {"check box stored 2 reads as checked", "C,k,Box", "k=2", "Box", true, "k", "1"},
      {"check box stored 0: no change", "C,k,Box", "k=0", "Box", false, "k", ""},
      {"check box stored as no number", "C,k,Box", "k=yes", "Box", false, "k", ""},
      {"check box not stored", "C,k,Box", "", "Box", false, "k", ""},
      {"text stored", "TS,k,initial", "k=stored", "stored", false, "k", "stored"},
      {"text stored as its initial content: no change", "TS,k,same", "k=same", "same", false, "k", ""},
      {"text stored empty", "TS,k,initial", "k=", "", false, "k", ""},
      {"text not stored", "TS,k,initial", "", "initial", false, "k", ""},
      {"number stored", "TD,k,1", "k=42", "42", false, "k", "42"},
      {"number stored in hexadecimal", "TD,k,1", "k=0x1F", "31", false, "k", "31"},
      {"number stored as no number loads 0", "TD,k,1", "k=12a", "0", false, "k", "0"},
      {"number stored as its initial content", "TD,k,7", "k=7", "7", false, "k", ""},
      {"number not stored keeps its text as it is", "TD,k,abc", "", "abc", false, "k", ""},
  };
  for (const Case& c : cases) {
    // An empty basic string still leaves an empty [BASIC] section.
    const TIniDocument doc = Doc("[DIALOG]\r\nL001=" + c.item + "\r\n[BASIC]\r\n" + c.basic + "\r\n");
    const TItemList list(doc, nullptr);
    ASSERT_EQ(list.Count(), 1u) << c.what;
    const TItem& item = list[0];
    EXPECT_EQ(item.Text, c.text) << c.what;
    if (item.Kind == ikCheck) {
      EXPECT_EQ(static_cast<const TCheck&>(item).Checked, c.checked) << c.what;
    }
    EXPECT_EQ(item.ItemKey, c.key) << c.what;
    EXPECT_EQ(item.ItemValue, c.value) << c.what;
  }
}

// Choices are written key=value. A choice can name a different key, and a stored value for that
// key selects it. A choice with no value is selected when its key is absent.
TEST(TItemList, RadioChoicesLoadAndNameTheirOwnKeys) {
  struct Case {
    const char* what;
    std::string basic;
    int selected;
    std::string key, value;
  } cases[] = {
      {"the choice whose value is stored", "mode=b", 1, "mode", "b"},
      {"a choice may name its own key", "other=x\r\nmode=q", 2, "other", "x"},
      {"no stored value matches", "mode=z", -1, "mode", ""},
      {"absent key selects a choice without value", "", 3, "mode", ""},
  };
  for (const Case& c : cases) {
    // The four R lines form one group, so the list has a single item.
    const TIniDocument doc =
        Doc("[DIALOG]\r\nL001=R,mode=a,A\r\nL002=R,mode=b,B\r\nL003=R,other=x,X\r\nL004=R,mode,None\r\n[BASIC]\r\n" +
            c.basic + "\r\n");
    const TItemList list(doc, nullptr);
    ASSERT_EQ(list.Count(), 1u);
    const auto& group = static_cast<const TRadio&>(list[0]);
    ASSERT_EQ(group.Choices.size(), 4u);
    EXPECT_EQ(group.Choices[2]->ItemKey, "other");
    EXPECT_EQ(group.Choices[1]->Caption, "B");
    EXPECT_EQ(group.Selected, c.selected) << c.what;
    EXPECT_EQ(group.ItemKey, c.key) << c.what;
    EXPECT_EQ(group.ItemValue, c.value) << c.what;
  }
}

// Three choices without value all match the absent key; the last of them, index 2, ends up
// selected.
TEST(TItemList, OfSeveralChoicesWithoutValueTheLastStaysSelected) {
  const TIniDocument doc = Doc("[DIALOG]\r\nL001=R,m,A\r\nL002=R,m,B\r\nL003=R,m,C\r\n");
  const TItemList list(doc, nullptr);
  EXPECT_EQ(static_cast<const TRadio&>(list[0]).Selected, 2);
}

// List indices count items, not lines: the two R lines form one group, so the string edit is index
// 3.
TEST(TItemList, UserChangesAreRecordedAndCollected) {
  const TIniDocument doc = Doc(
      "[DIALOG]\r\nL001=Heading\r\nL002=C,c,Box\r\nL003=R,r=1,One\r\nL004=R,r=2,Two\r\nL005=TS,s,text\r\n"
      "L006=TD,n,10\r\nL007=TS,URL,\r\n[BASIC]\r\ns=old\r\n");
  TItemList list(doc, nullptr);
  auto& box = static_cast<TCheck&>(list[1]);
  auto& group = static_cast<TRadio&>(list[2]);
  auto& text = static_cast<TStrEdit&>(list[3]);
  auto& number = static_cast<TIntEdit&>(list[4]);
  auto& url = static_cast<TStrEdit&>(list[5]);

  // s=old was recorded at load because it differs from the initial text.
  Lines values{"left over"};
  list.CollectValues(values);
  EXPECT_EQ(values, (Lines{"s=old"}));  // the list is emptied first

  box.SetChecked(true);
  // Unlike a stored 0 at load, unchecking by the user is recorded as "0".
  box.SetChecked(false);  // clicked twice: unchecked, recorded as "0"
  group.Select(1);
  group.Select(1);
  // Clearing the text drops the loaded s=old, so no s line is collected.
  EXPECT_EQ(text.SetText(""), "");  // cleared: an empty value is not saved
  // SetText returns the normal form, here without leading zeros, and records it.
  EXPECT_EQ(number.SetText("0042"), "42");
  url.SetText("http://example.jp/");
  list.CollectValues(values);
  EXPECT_EQ(values, (Lines{"c=0", "r=2", "n=42", "URL=http://example.jp/"}));

  // Typed text that is no whole number empties the number edit at once.
  EXPECT_EQ(number.SetText("42x"), "");
  EXPECT_EQ(number.ItemValue, "");
  EXPECT_EQ(number.SetText("-7"), "-7");
  // A number too large for the edit is emptied like any other non-number.
  EXPECT_EQ(number.SetText("99999999999"), "");
}

TEST(TItemList, LeavingANumberEditRecordsItsNormalForm) {
  const TIniDocument doc = Doc("[DIALOG]\r\nL001=TD,a,010\r\nL002=TD,b,ten\r\nL003=TD,c,5\r\n");
  TItemList list(doc, nullptr);
  // "010" is recorded as "10", and "ten" is emptied with nothing recorded, so b is not collected.
  EXPECT_EQ(static_cast<TIntEdit&>(list[0]).LeaveFocus(), "10");
  EXPECT_EQ(static_cast<TIntEdit&>(list[1]).LeaveFocus(), "");
  EXPECT_EQ(static_cast<TIntEdit&>(list[2]).LeaveFocus(), "5");  // unchanged, but recorded when left
  Lines values;
  list.CollectValues(values);
  EXPECT_EQ(values, (Lines{"a=10", "c=5"}));
}

// The container makes each control once the item is final, in list order; the controls go
// with their items.
TEST(TItemList, ContainerMakesTheControlsAndTheItemsFreeThem) {
  // The shared counter shows how many controls are still alive.
  struct Control : TItemControl {
    explicit Control(int& alive) : alive_(alive) { ++alive_; }
    ~Control() override { --alive_; }
    int& alive_;
  };
  struct Container : TItemContainer {
    int alive = 0;
    std::vector<std::string> made;
    std::unique_ptr<TItemControl> CreateControl(TItem& item) override {
      // The kind is printed as its integer value, so 3 and 5 in the expectation are the radio
      // group and the string edit.
      std::string what = std::to_string(item.Kind) + "@" + std::to_string(item.Top) + "+" + std::to_string(item.Height);
      if (item.Kind == ikRadio) what += " choices " + std::to_string(static_cast<TRadio&>(item).Choices.size());
      made.push_back(what);
      return std::make_unique<Control>(alive);
    }
  } container;
  {
    const TIniDocument doc = Doc("[DIALOG]\r\nL001=R,m=1,A\r\nL002=R,m=2,B\r\nL003=TS,s,x\r\n");
    TItemList list(doc, &container);
    // The radio group is made once, with both choices already in it, at top 8 and height 17 + 2 ×
    // 15 = 47.
    EXPECT_EQ(container.made, (Lines{"3@8+47 choices 2", "5@59+21"}));
    EXPECT_EQ(container.alive, 2);
    // The content height is the last item's bottom plus the 4-pixel gap: 59 + 21 + 4 = 84.
    EXPECT_EQ(list.ContentHeight(), 84);
  }
  // Destroying the list destroyed both controls, so the items owned them.
  EXPECT_EQ(container.alive, 0);
}

}  // namespace
