// The language qarncheck speaks: Japanese to a user whose language is Japanese, English to
// everyone else. Every text of the report and of the usage goes through Say with both wordings
// side by side, so the two stay line for line the same report.
#pragma once

#include <initializer_list>
#include <string>

enum class TLanguage { English, Japanese };

// The rule of POSIX systems: the first of LC_ALL, LC_MESSAGES and LANG that is set and not empty
// names the language; Japanese when it starts with "ja". Null stands for a variable not set.
TLanguage LanguageFromLocaleVariables(const char* lcAll, const char* lcMessages, const char* lang);

// The user's language: on Windows the user's display language, elsewhere the locale variables.
TLanguage UserLanguage();

// The language of what Say returns; English until set.
void SetLanguage(TLanguage language);

// `english` or `japanese` (Shift_JIS), by the language set, with "{1}" ... "{9}" replaced by the
// arguments in order.
std::string Say(const char* english, const char* japanese, std::initializer_list<std::string> args = {});
