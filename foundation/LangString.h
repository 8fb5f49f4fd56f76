#pragma once

#include "foundation/LangFile.h"
#include "foundation/runtime/Format.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <initializer_list>

// Every user-visible text is shown by number. It comes from the built-in table or, once a
// language file is selected, from that file; a text that the file lacks or leaves empty falls
// back to the built-in one, so a partial translation still gives a complete interface.

enum TLangSourceType : uint8_t { stResource, stFile };

// The application id that every program of this system expects in its language files.
inline const QString ProgramLangAppID = QStringLiteral("ZT2");

// The credits shown while the built-in texts are in use.
inline const QString BuiltInTranslationCredits = QStringLiteral("Kest Software");

// Answers text requests of the whole process. Texts may be read from any thread without a lock;
// the source changes only at start-up, or on the editor's main thread while no script runs.
class TLangManager {
public:
  TLangManager();
  TLangManager(const TLangManager&) = delete;
  TLangManager& operator=(const TLangManager&) = delete;

  // The resource id of text 0, from built-in text 100; 0 when that is missing or not a number.
  void LoadBaseStringID();
  void ChangeSourceToResource();
  // Loads the file and uses it. A failure leaves the built-in texts in use and raises the
  // loader's ETranslationLoad.
  void ChangeSourceToFile(const QString& _fileName, const QString& _expectedAppID);

  QString LoadString(uint32_t _id) const;
  // The file's text; empty when no file is loaded or the id is absent.
  QString LoadStringFromFile(uint32_t _id) const;
  QString LoadStringFromResource(uint32_t _id) const;

  TLangSourceType SourceType() const { return FSourceType.load(std::memory_order_acquire); }
  // Counts the changes of the source, so texts kept aside can tell they are stale.
  uint32_t Generation() const { return FGeneration.load(std::memory_order_acquire); }
  // "Kest Software" while the built-in texts are in use, else the loaded file's credits.
  QString TranslationCredits() const;

private:
  std::atomic<uint32_t> FBaseStringID{0};
  std::atomic<TLangSourceType> FSourceType{stResource};
  std::atomic<uint32_t> FGeneration{0};
  TTranslationFileReader FTranslationFileReader;
};

// The process's language manager, created on first use.
TLangManager& LangManager();

QString LoadString(uint32_t _id);

// Formats text _id with the arguments. A translated text whose specifiers do not fit the
// arguments falls back to the built-in text; a built-in text that does not fit raises
// EFormatError, which is a programming error.
QString LangStringFmtArgs(uint32_t _id, std::initializer_list<TFormatArg> _args);

template <typename... TArgs> QString LangStringFmt(uint32_t _id, const TArgs&... _args) {
  return LangStringFmtArgs(_id, {TFormatArg(_args)...});
}

// An empty file name selects the built-in texts; otherwise the file is loaded (raising
// ETranslationLoad on failure). Every program passes ProgramLangAppID.
void SetLanguageFile(const QString& _fileName, const QString& _expectedAppID);
