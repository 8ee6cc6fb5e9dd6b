#include <windows.h>

#include "Language.h"

// The language the user reads Windows in, whatever the locale of the console or of the system.
TLanguage UserLanguage() {
  return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE ? TLanguage::Japanese : TLanguage::English;
}
