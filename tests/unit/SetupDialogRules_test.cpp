/*
 * Table tests of the setup dialog's rules: which proxy controls UpdateProxyControls enables for
 * each pair of proxy choices, and the text NormalizePortText leaves in the port field.
 */
#include "dialogs/SetupDialogRules.h"

#include <gtest/gtest.h>

namespace {

TEST(SetupDialog, ProxyControlsInEveryCombination) {
  struct Case {
    bool useProxy, useIE, ieEnabled, fieldsEnabled;
  } cases[] = {
      {false, false, false, false},
      {false, true, false, false},
      {true, true, true, false},
      {true, false, true, true},
  };
  for (const Case& c : cases) {
    const TProxyControls p = UpdateProxyControls(c.useProxy, c.useIE);
    EXPECT_EQ(p.UseIEProxyEnabled, c.ieEnabled) << c.useProxy << c.useIE;
    EXPECT_EQ(p.ServerFieldsEnabled, c.fieldsEnabled) << c.useProxy << c.useIE;
  }
}

// Only an optional sign and decimal digits within the 32-bit int range survive: "0123" shows
// "123", "+80" shows "80" and "-5" stays, while a leading space, hex, a letter, empty text or
// 2147483648 (one past the int maximum) all give "0".
TEST(SetupDialog, PortTextWhenLeft) {
  struct Case {
    const char* typed;
    const char* shown;
  } cases[] = {
      {"9110", "9110"}, {"0123", "123"}, {"12a", "0"},     {"", "0"},         {"-5", "-5"},
      {"+80", "80"},    {" 80", "0"},    {"0x50", "0"},   {"2147483647", "2147483647"}, {"2147483648", "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizePortText(c.typed), c.shown) << c.typed;
}

}  // namespace
