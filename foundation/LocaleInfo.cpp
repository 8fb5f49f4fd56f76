/*
 * Maps Windows locale ids to ICU locales and back, and derives names and abbreviations from them.
 * Every public routine goes through KnownIcuLocaleOf, which accepts an id only when ICU gives it a
 * locale with a region, no variant, and the same id back. Any other id yields an empty text or 0.
 * Display names are asked of ICU in English or in the locale's own language. The system locale
 * list is built once from ICU's available locales and kept for the life of the process.
 */
#include "foundation/LocaleInfo.h"

#include <unicode/uloc.h>

#include <array>
#include <string>
#include <unordered_set>
#include <utility>

namespace {

// Room for a full locale id plus its keywords, as ICU sizes them.
constexpr int32_t LocaleBufferSize = ULOC_FULLNAME_CAPACITY + ULOC_KEYWORD_AND_VALUES_CAPACITY;
constexpr int32_t NameBufferSize = 256;

// The ICU locale id ("de_DE") of a Windows locale id; empty when ICU has none.
std::string IcuLocaleOf(uint32_t _localeID) {
  if (_localeID == 0)
    return {};
  std::array<char, LocaleBufferSize> buffer{};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length =
      uloc_getLocaleForLCID(_localeID, buffer.data(), int32_t(buffer.size()), &status);
  // A result that exactly fills the buffer gets only a warning, not a failure, so that case is
  // rejected here explicitly.
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || length <= 0)
    return {};
  return std::string(buffer.data(), size_t(length));
}

bool HasPart(const std::string& _icuLocale,
             int32_t (*_function)(const char*, char*, int32_t, UErrorCode*)) {
  std::array<char, ULOC_FULLNAME_CAPACITY> buffer{};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length =
      _function(_icuLocale.c_str(), buffer.data(), int32_t(buffer.size()), &status);
  // Reports whether the part exists and is non-empty: for "de_DE", uloc_getCountry gives "DE"
  // (true) and uloc_getVariant gives nothing (false).
  return U_SUCCESS(status) && length > 0;
}

// The ICU locale of a known id; empty otherwise. Known ids name a language in a region: neutral
// ids (no region), ids with a sort order in their upper bits and the POSIX variant are not.
std::string KnownIcuLocaleOf(uint32_t _localeID) {
  // Ids beyond 16 bits carry sort-order bits and are never known.
  if (_localeID > 0xFFFF)
    return {};
  std::string locale = IcuLocaleOf(_localeID);
  // Round trip for 1033: "en_US" has a country, has no variant and maps back to 1033, so it
  // passes. "en_US_POSIX" has a variant and a neutral locale has no country, so both are rejected.
  if (locale.empty() || !HasPart(locale, uloc_getCountry) || HasPart(locale, uloc_getVariant) ||
      uloc_getLCID(locale.c_str()) != _localeID)
    return {};
  return locale;
}

using TDisplayFunction = int32_t (*)(const char*, const char*, UChar*, int32_t, UErrorCode*);

QString DisplayText(uint32_t _localeID, TDisplayFunction _function, bool _native) {
  const std::string locale = KnownIcuLocaleOf(_localeID);
  if (locale.empty())
    return {};
  std::array<UChar, NameBufferSize> buffer{};
  UErrorCode status = U_ZERO_ERROR;
  // The second argument is the display locale: the locale itself for native names, "en" for
  // English ones.
  const int32_t length = _function(locale.c_str(), _native ? locale.c_str() : "en", buffer.data(),
                                   int32_t(buffer.size()), &status);
  // A name longer than the buffer makes ICU report an overflow failure, which gives an empty text.
  if (U_FAILURE(status) || length <= 0)
    return {};
  // UChar and QChar are both UTF-16 code units, and length counts those units.
  return QString(reinterpret_cast<const QChar*>(buffer.data()), qsizetype(length));
}

// Abbreviations that files of these locales have always been named with.
constexpr std::pair<uint32_t, const char*> KnownAbbreviations[] = {
    {0x0401, "ARA"}, {0x0402, "BGR"}, {0x0403, "CAT"}, {0x0404, "CHT"}, {0x0405, "CSY"},
    {0x0406, "DAN"}, {0x0407, "DEU"}, {0x0408, "ELL"}, {0x0409, "ENU"}, {0x040A, "ESP"},
    {0x040B, "FIN"}, {0x040C, "FRA"}, {0x040D, "HEB"}, {0x040E, "HUN"}, {0x040F, "ISL"},
    {0x0410, "ITA"}, {0x0411, "JPN"}, {0x0412, "KOR"}, {0x0413, "NLD"}, {0x0414, "NOR"},
    {0x0415, "PLK"}, {0x0416, "PTB"}, {0x0418, "ROM"}, {0x0419, "RUS"}, {0x041A, "HRV"},
    {0x041B, "SKY"}, {0x041C, "SQI"}, {0x041D, "SVE"}, {0x041E, "THA"}, {0x041F, "TRK"},
    {0x0420, "URD"}, {0x0421, "IND"}, {0x0422, "UKR"}, {0x0423, "BEL"}, {0x0424, "SLV"},
    {0x0425, "ETI"}, {0x0426, "LVI"}, {0x0427, "LTH"}, {0x0429, "FAR"}, {0x042A, "VIT"},
    {0x042B, "HYE"}, {0x042D, "EUQ"}, {0x042F, "MKI"}, {0x0436, "AFK"}, {0x0437, "KAT"},
    {0x0438, "FOS"}, {0x0439, "HIN"}, {0x043E, "MSL"}, {0x0441, "SWK"}, {0x0456, "GLC"},
    {0x0804, "CHS"}, {0x0807, "DES"}, {0x0809, "ENG"}, {0x080A, "ESM"}, {0x080C, "FRB"},
    {0x0810, "ITS"}, {0x0813, "NLB"}, {0x0814, "NON"}, {0x0816, "PTG"}, {0x081D, "SVF"},
    {0x0C04, "ZHH"}, {0x0C07, "DEA"}, {0x0C09, "ENA"}, {0x0C0A, "ESN"}, {0x0C0C, "FRC"},
    {0x1004, "ZHI"}, {0x1007, "DEL"}, {0x1009, "ENC"}, {0x100C, "FRS"}, {0x1407, "DEC"},
    {0x1409, "ENZ"}, {0x140C, "FRL"}, {0x1809, "ENI"}, {0x1C09, "ENS"}, {0x2C0A, "ESS"},
};

QString IcuPart(const std::string& _locale,
                int32_t (*_function)(const char*, char*, int32_t, UErrorCode*)) {
  std::array<char, ULOC_FULLNAME_CAPACITY> buffer{};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = _function(_locale.c_str(), buffer.data(), int32_t(buffer.size()), &status);
  if (U_FAILURE(status) || length <= 0)
    return {};
  // Locale parts are ASCII codes, so Latin-1 decoding keeps them intact.
  return QString::fromLatin1(buffer.data(), qsizetype(length));
}

std::vector<TSystemLocale> BuildSystemLocales() {
  std::vector<TSystemLocale> result;
  std::unordered_set<uint32_t> seen;
  const int32_t count = uloc_countAvailable();
  for (int32_t i = 0; i < count; ++i) {
    const char* locale = uloc_getAvailable(i);
    // uloc_getLCID gives 0 for a locale that has no Windows id.
    const uint32_t id = uloc_getLCID(locale);
    // Only the canonical locale of each id: ICU maps several locales onto one id.
    if (id == 0 || KnownIcuLocaleOf(id) != locale || !seen.insert(id).second)
      continue;
    // The name is the BCP 47 tag of the canonical locale, for example "de-DE".
    result.push_back({id, LocaleIDToName(id)});
  }
  return result;
}

} // namespace

bool IsKnownLocaleID(uint32_t _localeID) {
  return !KnownIcuLocaleOf(_localeID).empty();
}

QString LocaleIDToName(uint32_t _localeID) {
  const std::string locale = KnownIcuLocaleOf(_localeID);
  if (locale.empty())
    return {};
  std::array<char, ULOC_FULLNAME_CAPACITY + ULOC_KEYWORD_AND_VALUES_CAPACITY> buffer{};
  UErrorCode status = U_ZERO_ERROR;
  // Non-strict conversion, so ICU builds the tag with "-" separators.
  const int32_t length =
      uloc_toLanguageTag(locale.c_str(), buffer.data(), int32_t(buffer.size()), false, &status);
  if (U_FAILURE(status) || length <= 0)
    return {};
  return QString::fromLatin1(buffer.data(), qsizetype(length));
}

uint32_t LocaleNameToID(const QString& _name) {
  // Trimmed, with "_" turned into "-", so "en_US" parses like "en-US"; text that is only blanks
  // gives 0.
  const QByteArray tag = _name.trimmed().replace(QLatin1Char('_'), QLatin1Char('-')).toLatin1();
  if (tag.isEmpty())
    return 0;
  std::array<char, LocaleBufferSize> buffer{};
  UErrorCode status = U_ZERO_ERROR;
  int32_t parsed = 0;
  const int32_t length =
      uloc_forLanguageTag(tag.constData(), buffer.data(), int32_t(buffer.size()), &parsed, &status);
  // The whole tag must be consumed: trailing text that ICU stopped parsing at gives 0, not a
  // partial match.
  if (U_FAILURE(status) || length <= 0 || parsed != tag.size())
    return 0;
  const uint32_t id = uloc_getLCID(buffer.data());
  // A tag without a region, such as "de", maps to an id that has no region and is therefore not
  // known, so it gives 0.
  return IsKnownLocaleID(id) ? id : 0;
}

QString LocaleEnglishName(uint32_t _localeID) {
  return DisplayText(_localeID, uloc_getDisplayName, false);
}

QString LocaleEnglishLanguageName(uint32_t _localeID) {
  return DisplayText(_localeID, uloc_getDisplayLanguage, false);
}

QString LocaleNativeName(uint32_t _localeID) {
  return DisplayText(_localeID, uloc_getDisplayName, true);
}

QString LocaleNativeLanguageName(uint32_t _localeID) {
  return DisplayText(_localeID, uloc_getDisplayLanguage, true);
}

QString LocaleAbbreviatedLanguageName(uint32_t _localeID) {
  const std::string locale = KnownIcuLocaleOf(_localeID);
  if (locale.empty())
    return {};
  // Table entries win, so ids listed there never reach the derived form below.
  for (const auto& [id, abbreviation] : KnownAbbreviations)
    if (id == _localeID)
      return QString::fromLatin1(abbreviation);
  const QString language = IcuPart(locale, uloc_getLanguage);
  const QString region = IcuPart(locale, uloc_getCountry);
  // Language "ab" and region "CD" give "abC", upper-cased to "ABC".
  return (language.left(2) + region.left(1)).toUpper();
}

uint32_t UserDefaultLocaleID() {
  // The ICU default locale, copied so that its text outlives later ICU calls.
  const std::string locale = uloc_getDefault();
  const uint32_t id = uloc_getLCID(locale.c_str());
  if (IsKnownLocaleID(id))
    return id;
  // "en_US_POSIX" and the like: language, script and region without the variant.
  QString base = IcuPart(locale, uloc_getLanguage);
  const QString script = IcuPart(locale, uloc_getScript);
  const QString region = IcuPart(locale, uloc_getCountry);
  if (!script.isEmpty())
    base += QLatin1Char('-') + script;
  if (!region.isEmpty())
    base += QLatin1Char('-') + region;
  // "en_US_POSIX" becomes "en-US" here, which LocaleNameToID maps to a known id or to 0.
  return LocaleNameToID(base);
}

const std::vector<TSystemLocale>& SystemLocales() {
  // Built once on first call; later calls return the same list.
  static const std::vector<TSystemLocale> locales = BuildSystemLocales();
  return locales;
}
