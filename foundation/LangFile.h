#pragma once

#include "foundation/runtime/Exception.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

// Language files: the translated texts of one language for one application. A file is a 92-byte
// header (signature "LANGFILE", format version 1, application id, credits, locale id, entry
// count) followed by one entry per text (id, length in UTF-16 units, text), all little-endian.

ZT_DECLARE_EXCEPTION(ETranslation, Exception);
ZT_DECLARE_EXCEPTION(ETranslationSave, ETranslation);
ZT_DECLARE_EXCEPTION(ETranslationLoad, ETranslation);

// Size of the header of a language file.
inline constexpr int LangFileHeaderSize = 92;
// The format version that this system reads and writes.
inline constexpr uint8_t LangFileVersion = 1;
// Longest credits text a file can hold.
inline constexpr int LangFileMaxCredits = 29;

// A built-in text by its resource id (text n is resource 10000 + n); empty when the id has none.
// Texts longer than 2047 characters are cut to 2047.
QString LoadStringResource(uint32_t _resourceId);

class TTranslatedString {
public:
  TTranslatedString(uint32_t _id, QString _text) : FID(_id), FText(std::move(_text)) {}

  uint32_t ID() const { return FID; }
  void SetID(uint32_t _id) { FID = _id; }
  const QString& Text() const { return FText; }
  void SetText(QString _text) { FText = std::move(_text); }

private:
  uint32_t FID;
  QString FText;
};

// The texts of one language file in file order, with the header's locale id, credits and
// application id.
class TTranslatedStringList {
public:
  TTranslatedStringList() = default;
  TTranslatedStringList(const TTranslatedStringList&) = delete;
  TTranslatedStringList& operator=(const TTranslatedStringList&) = delete;

  int Count() const { return int(FList.size()); }
  uint32_t LocaleID() const { return FLocaleID; }
  void SetLocaleID(uint32_t _localeID) { FLocaleID = _localeID; }
  const QString& Credits() const { return FCredits; }
  void SetCredits(QString _credits) { FCredits = std::move(_credits); }
  const QString& AppID() const { return FAppID; }
  void SetAppID(QString _appID) { FAppID = std::move(_appID); }

  // Raises Exception for an index outside the list.
  TTranslatedString& GetItem(int _index);
  const TTranslatedString& GetItem(int _index) const;

  // Empties the list, the locale id and the credits; the application id stays.
  void Clear();
  // Appends an entry; a duplicate id is not checked.
  TTranslatedString& NewTranslation(uint32_t _id, const QString& _text);
  void Delete(int _index);
  // Text of the first entry with the id; empty when there is none.
  QString TranslationByID(uint32_t _id) const;
  int GetIndexByID(uint32_t _id) const;
  // The entry's id; -1 for an invalid index.
  int64_t GetIDByIndex(int _index) const;
  bool ValidIndex(int _index) const { return _index >= 0 && _index < Count(); }

  // Replaces the list by the file's contents. An expected application id that is not empty must
  // match the file's. Raises ETranslationLoad and leaves the list empty when the file cannot be
  // read or is damaged.
  void LoadFromFile(const QString& _fileName, const QString& _expectedAppID);
  // Writes the file so that the target is replaced only by a complete new file. Raises
  // ETranslationSave, leaving the target unchanged.
  void SaveToFile(const QString& _fileName) const;

private:
  std::vector<std::unique_ptr<TTranslatedString>> FList;
  uint32_t FLocaleID = 0;
  QString FCredits;
  QString FAppID;
};

// Read-only access to the language file that the language manager loaded.
class TTranslationFileReader {
public:
  // A failed load leaves no texts and raises ETranslationLoad.
  void LoadFromFile(const QString& _fileName, const QString& _expectedAppID);
  // Empty while no file is loaded.
  QString TranslationByID(uint32_t _id) const;
  bool FileLoaded() const { return fileLoaded; }
  const QString& Credits() const { return translations.Credits(); }
  const QString& AppID() const { return translations.AppID(); }

private:
  bool fileLoaded = false;
  TTranslatedStringList translations;
};

// The header of a language file as the language lists show it.
class TTranslationFileInfo {
public:
  // Reads and checks the header only. Raises ETranslationLoad with the plain message of the
  // failed check (or of the open failure); every field is cleared first.
  void AquireFromFile(const QString& _fileName, const QString& _expectedAppID);

  // The English name of the locale, " / ", and its native language name:
  // "German (Germany) / Deutsch". Empty for an unknown locale id.
  static QString GetLanguageDisplayName(uint32_t _localeID);

  const QString& AppID() const { return FAppID; }
  uint32_t LocaleID() const { return FLocaleID; }
  const QString& LocaleName() const { return FLocaleName; }
  const QString& LocaleExt() const { return FLocaleExt; }
  const QString& Credits() const { return FCredits; }
  uint8_t Version() const { return FVersion; }

private:
  QString FAppID;
  uint32_t FLocaleID = 0;
  QString FLocaleName;
  QString FLocaleExt;
  QString FCredits;
  uint8_t FVersion = 0;
};
