/*
 * Checks the mapping between numeric locale IDs, locale names and display names, and the system
 * locale list. Also checks the user default, which is taken from the ICU default locale. Names use
 * a hyphen, and LocaleNameToID also accepts an underscore. Unknown or region-less IDs give empty
 * names, and names that do not match a locale give 0.
 */
#include "foundation/LocaleInfo.h"

#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <set>
#include <string>

TEST(LocaleInfo, LocaleIdsMapToNamesAndBack) {
  const struct {
    uint32_t ID;
    const char* Name;
  } cases[] = {{1033, "en-US"}, {1031, "de-DE"}, {2057, "en-GB"},
               {3079, "de-AT"}, {1036, "fr-FR"}, {2052, "zh-CN"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_TRUE(IsKnownLocaleID(c.ID));
    EXPECT_EQ(LocaleIDToName(c.ID), QString::fromLatin1(c.Name));
    EXPECT_EQ(LocaleNameToID(QString::fromLatin1(c.Name)), c.ID);
  }
  // The underscore form of a name maps to the same ID as the hyphen form.
  EXPECT_EQ(LocaleNameToID(QStringLiteral("de_DE")), 1031u);
}

TEST(LocaleInfo, UnknownAndNeutralIdsGiveNothing) {
  // 5555 is what callers store for the built-in language; 7 is German without a region.
  for (const uint32_t id : {0u, 7u, 5555u, 0x10407u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(IsKnownLocaleID(id));
    EXPECT_EQ(LocaleIDToName(id), QString());
    EXPECT_EQ(LocaleEnglishName(id), QString());
    EXPECT_EQ(LocaleAbbreviatedLanguageName(id), QString());
  }
  // An empty name, a bare language, an unknown pair and a name with trailing junk all give 0.
  for (const char* name : {"", "de", "xx-YY", "en-US-garbage!"})
    EXPECT_EQ(LocaleNameToID(QString::fromLatin1(name)), 0u) << name;
}

TEST(LocaleInfo, NamesInEnglishAndInTheLocalesOwnLanguage) {
  EXPECT_EQ(LocaleEnglishName(1031), QStringLiteral("German (Germany)"));
  EXPECT_EQ(LocaleEnglishLanguageName(1031), QStringLiteral("German"));
  EXPECT_EQ(LocaleNativeName(1031), QStringLiteral("Deutsch (Deutschland)"));
  EXPECT_EQ(LocaleNativeLanguageName(1031), QStringLiteral("Deutsch"));
  // The abbreviation is three upper-case letters and can differ between regions of one language,
  // as ENU and ENG show.
  EXPECT_EQ(LocaleAbbreviatedLanguageName(1031), QStringLiteral("DEU"));
  EXPECT_EQ(LocaleAbbreviatedLanguageName(1033), QStringLiteral("ENU"));
  EXPECT_EQ(LocaleAbbreviatedLanguageName(2057), QStringLiteral("ENG"));
}

TEST(LocaleInfo, SystemListHoldsEachKnownIdOnceWithItsNames) {
  const auto& locales = SystemLocales();
  std::set<uint32_t> ids;
  for (const TSystemLocale& locale : locales) {
    SCOPED_TRACE(locale.Name.toStdString());
    // insert returns false for an ID already seen, so each ID may appear only once.
    EXPECT_TRUE(ids.insert(locale.LocaleID).second);
    // Each listed name must map back to its own ID.
    EXPECT_EQ(LocaleNameToID(locale.Name), locale.LocaleID);
    EXPECT_FALSE(LocaleEnglishName(locale.LocaleID).isEmpty());
    EXPECT_FALSE(LocaleNativeLanguageName(locale.LocaleID).isEmpty());
    const QString abbreviation = LocaleAbbreviatedLanguageName(locale.LocaleID);
    EXPECT_EQ(abbreviation.size(), 3);
    EXPECT_EQ(abbreviation, abbreviation.toUpper());
  }
  EXPECT_TRUE(ids.count(1033) && ids.count(1031));
  EXPECT_GT(locales.size(), 50u);
}

TEST(LocaleInfo, UserDefaultFollowsTheProcessLocale) {
  // The ICU default is saved and set back at the end, because uloc_setDefault changes it for the
  // whole process.
  const std::string saved = uloc_getDefault();
  const struct {
    const char* Locale;
    uint32_t ID;
  } cases[] = {{"de_AT", 3079}, {"en_US_POSIX", 1033}, {"fr_CA@calendar=gregorian", 3084}};
  for (const auto& c : cases) {
    UErrorCode status = U_ZERO_ERROR;
    uloc_setDefault(c.Locale, &status);
    ASSERT_TRUE(U_SUCCESS(status));
    EXPECT_EQ(UserDefaultLocaleID(), c.ID) << c.Locale;
  }
  UErrorCode status = U_ZERO_ERROR;
  uloc_setDefault(saved.c_str(), &status);
}
