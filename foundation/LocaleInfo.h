#pragma once

#include <QString>

#include <cstdint>
#include <vector>

// Windows locale ids (LCIDs), as language files and language-editor projects carry them, mapped
// onto the locales of ICU. A locale id is "known" when ICU maps it to a specific locale (one with
// a region) and that locale maps back to the same id; every routine below gives 0 or an empty
// text for an id that is not known. All routines may be called from any thread.

// One locale of the system locale list.
struct TSystemLocale {
  uint32_t LocaleID = 0;
  QString Name; // BCP 47 tag, e.g. "de-DE"
};

bool IsKnownLocaleID(uint32_t _localeID);

// "en-US" for 1033; empty when the id is not known.
QString LocaleIDToName(uint32_t _localeID);
// 1033 for "en-US" or "en_US"; 0 for a name without a known locale id.
uint32_t LocaleNameToID(const QString& _name);

// Names in English: "German (Germany)" and "German".
QString LocaleEnglishName(uint32_t _localeID);
QString LocaleEnglishLanguageName(uint32_t _localeID);
// Names in the locale's own language: "Deutsch (Deutschland)" and "Deutsch".
QString LocaleNativeName(uint32_t _localeID);
QString LocaleNativeLanguageName(uint32_t _localeID);

// The three-letter abbreviated language name of a locale ("DEU" for de-DE, "ENG" for en-GB), as
// language file names use it. Common locales keep the abbreviations their files have always had;
// the others take the two-letter language code and the first letter of the region ("SWK").
QString LocaleAbbreviatedLanguageName(uint32_t _localeID);

// The user's default locale (from the process's locale environment); a locale without a known
// id falls back to its language and region alone, then to 0.
uint32_t UserDefaultLocaleID();

// Every known locale, each id once, in the order of ICU's locale list.
const std::vector<TSystemLocale>& SystemLocales();
