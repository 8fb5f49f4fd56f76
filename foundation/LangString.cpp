/*
 * Routes every text request of the process through one lazily created language manager. While the
 * source is a file, a request asks the loaded file first and falls back to the built-in table.
 * Built-in ids are offset by a base id that is read once, at construction. Each change of source
 * increments a generation counter, and formatting retries with the built-in text when a
 * translation does not fit its arguments.
 */
#include "foundation/LangString.h"

namespace {

// Built-in text that holds the resource id of text 0 as decimal digits.
constexpr uint32_t BaseStringIDResource = 100;

} // namespace

TLangManager::TLangManager() {
  LoadBaseStringID();
}

void TLangManager::LoadBaseStringID() {
  bool ok = false;
  // Base 10 only. Text 100 holding "5000" makes text 7 resource 5007; an empty or non-numeric text
  // gives ok false and base 0.
  const uint32_t base = LoadStringResource(BaseStringIDResource).toUInt(&ok, 10);
  FBaseStringID.store(ok ? base : 0, std::memory_order_release);
}

void TLangManager::ChangeSourceToResource() {
  FSourceType.store(stResource, std::memory_order_release);
  FGeneration.fetch_add(1, std::memory_order_acq_rel);
}

void TLangManager::ChangeSourceToFile(const QString& _fileName, const QString& _expectedAppID) {
  // The built-in texts answer while the reader changes; the file's texts are published only
  // once they are complete.
  FSourceType.store(stResource, std::memory_order_release);
  FGeneration.fetch_add(1, std::memory_order_acq_rel);
  // If this raises, the two steps below are skipped, so the source stays stResource and the
  // generation has moved on only once.
  FTranslationFileReader.LoadFromFile(_fileName, _expectedAppID);
  FSourceType.store(stFile, std::memory_order_release);
  FGeneration.fetch_add(1, std::memory_order_acq_rel);
}

QString TLangManager::LoadString(uint32_t _id) const {
  if (SourceType() == stFile) {
    QString text = LoadStringFromFile(_id);
    // An empty translation counts as missing, so the built-in text is used instead.
    if (!text.isEmpty())
      return text;
  }
  return LoadStringFromResource(_id);
}

QString TLangManager::LoadStringFromFile(uint32_t _id) const {
  return FTranslationFileReader.TranslationByID(_id);
}

QString TLangManager::LoadStringFromResource(uint32_t _id) const {
  return LoadStringResource(FBaseStringID.load(std::memory_order_acquire) + _id);
}

QString TLangManager::TranslationCredits() const {
  return SourceType() == stResource ? BuiltInTranslationCredits : FTranslationFileReader.Credits();
}

TLangManager& LangManager() {
  // A function-local static is constructed once, even when first used from several threads at the
  // same time.
  static TLangManager manager;
  return manager;
}

QString LoadString(uint32_t _id) {
  return LangManager().LoadString(_id);
}

QString LangStringFmtArgs(uint32_t _id, std::initializer_list<TFormatArg> _args) {
  const TLangManager& manager = LangManager();
  const QString text = manager.LoadString(_id);
  try {
    return FormatArgs(text, _args);
  } catch (const EFormatError&) {
    // A translation must never break a program: use the text the code was written against.
    const QString builtIn = manager.LoadStringFromResource(_id);
    // The built-in text would fail the same way, so the original EFormatError is rethrown instead
    // of retrying.
    if (builtIn == text)
      throw;
    return FormatArgs(builtIn, _args);
  }
}

void SetLanguageFile(const QString& _fileName, const QString& _expectedAppID) {
  if (_fileName.isEmpty())
    LangManager().ChangeSourceToResource();
  else
    LangManager().ChangeSourceToFile(_fileName, _expectedAppID);
}
