/*
 * Gives the user's language from the POSIX locale variables, passing unset ones as null.
 */
#include <cstdlib>

#include "Language.h"

TLanguage UserLanguage() {
  return LanguageFromLocaleVariables(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}
