#pragma once

// The language editor's model: a project is an ordered list of numbered texts (each with a
// constant name, the English text, a comment and two flags) plus at most one open translation,
// a language file that gives texts their translated form.
//
// A project comes from a project file (stand-alone mode, edited freely) or from the running
// program's own built-in text table (embedded mode: read-only, only translations are made).
// The model knows nothing of windows: every message for the user is the message of an
// exception.
//
// Project file (little-endian, no padding): a 36-byte header (signature "TRANSLEX" as 8 UTF-16
// characters, uint32 version 1, the application id in 4 UTF-16 characters padded with zeros,
// uint32 base string id, uint32 record count), then per string a 20-byte record (uint32 id, a
// disabled byte, 0, a group-heading byte, 0, uint32 lengths of name, text and comment in UTF-16
// units) followed by those three texts in UTF-16LE. The file ends right after the last record.
//
// Line breaks: project texts and comments hold CR LF, translations hold what was typed (LF), and
// the validation counts every break as one whatever its form.

#include "editor/translex/Selection.h"
#include "foundation/runtime/Exception.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TStringTable;
class TTranslatedStringList;

ZT_DECLARE_EXCEPTION(EProject, Exception);
ZT_DECLARE_EXCEPTION(EProjectLoad, EProject);
ZT_DECLARE_EXCEPTION(EProjectLoadTranslation, EProject);
ZT_DECLARE_EXCEPTION(EProjectSave, EProject);
ZT_DECLARE_EXCEPTION(EProjectSaveTranslation, EProject);
ZT_DECLARE_EXCEPTION(EProjectValidate, EProject);
ZT_DECLARE_EXCEPTION(EProjectValidateTranslation, EProject);

using TIdArray = std::vector<uint32_t>;
using TNotifyEvent = std::function<void()>;

// Resource id of text 0 in every table this editor reads or generates.
inline constexpr uint32_t cTranslexBaseStringID = 10000;
// The highest string id a project may hold: the resource script numbers its entries up to
// base + 3L + 1 (L the highest id) and the display order holds base + id, all as 32-bit ids.
inline constexpr uint32_t cMaxTranslexStringID = (UINT32_MAX - cTranslexBaseStringID - 1) / 3;
// The end of a group heading's text in a built-in table.
inline const QString cGroupHeadingSuffix = QStringLiteral("|GROUP");
// Size of a project file's header and of each string record before its texts.
inline constexpr int cProjectHeaderSize = 36;
inline constexpr int cProjectRecordSize = 20;

// Every CR LF pair and lone CR as LF, as the editor's text fields show them.
QString LineBreaksToLF(const QString& _text);
// Every line break (CR LF, CR or LF) as CR LF, as project texts keep them.
QString LineBreaksToCRLF(const QString& _text);

// Writes _lines, each followed by CR LF, as UTF-16LE with byte-order mark. The target is
// replaced only by a complete new file. Raises Exception with the system's reason.
void SaveLinesToFile(const QString& _fileName, const QStringList& _lines);

// Access of the strings to the project's open translation.
class ITranslation {
public:
  virtual QString GetTranslationByID(uint32_t _id) const = 0;
  virtual void SetTranslationByID(uint32_t _id, const QString& _text) = 0;

protected:
  ~ITranslation() = default;
};

// One string of a project. Every setter fires OnModified only when the value really changed.
class TLangString final {
public:
  TLangString(uint32_t _id, ITranslation& _translation) : FID(_id), FTranslation(_translation) {}

  const QString& Name() const { return FName; }
  void SetName(const QString& _value);
  const QString& Comment() const { return FComment; }
  void SetComment(const QString& _value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool _value);
  const QString& Text() const { return FText; }
  void SetText(const QString& _value);
  uint32_t ID() const { return FID; }
  bool IsGroupHeading() const { return FIsGroupHeading; }
  void SetIsGroupHeading(bool _value);
  void SetOnModified(TNotifyEvent _event) { FOnModified = std::move(_event); }

  // The name, or "<no name>" when it is blank.
  QString NameOrUntitled() const;
  QString TranslatedText() const { return FTranslation.GetTranslationByID(FID); }
  void SetTranslatedText(const QString& _value) { FTranslation.SetTranslationByID(FID, _value); }
  bool Translated() const { return !TranslatedText().isEmpty(); }

private:
  void Modified() const;

  QString FName;
  QString FComment;
  bool FEnabled = true;
  QString FText;
  uint32_t FID;
  bool FIsGroupHeading = false;
  TNotifyEvent FOnModified;
  ITranslation& FTranslation;
};

// The ordered strings of a project, owned.
class TLangStringList final {
public:
  explicit TLangStringList(ITranslation& _translation) : FTranslation(_translation) {}
  TLangStringList(const TLangStringList&) = delete;
  TLangStringList& operator=(const TLangStringList&) = delete;

  int Count() const { return int(FList.size()); }
  TLangString& Get(int _index) const { return *FList.at(size_t(_index)); }
  const QString& AppID() const { return FAppID; }
  void SetAppID(const QString& _value);
  uint32_t BaseStringID() const { return FBaseStringID; }
  void SetBaseStringID(uint32_t _value);
  void SetOnModified(TNotifyEvent _event) { FOnModified = std::move(_event); }

  // Frees every string; the application id becomes empty without an event.
  void Clear();
  void Delete(int _index);
  // Clear, then ReadProjectFile.
  void LoadFromFile(const QString& _fileName);
  void SaveToFile(const QString& _fileName) const { WriteProjectFile(_fileName, FBaseStringID); }
  // Raise Exception with the reason; a read leaves the strings read so far. Every id must be
  // unique and at most cMaxTranslexStringID.
  void ReadProjectFile(const QString& _fileName);
  void WriteProjectFile(const QString& _fileName, uint32_t _baseStringID) const;
  // Appends the strings of a built-in text table (the program's own by default) in its display
  // order; a table without base, last id or order gives nothing.
  void LoadFromResource();
  void LoadFromResource(const TStringTable& _table);
  // The texts of every enabled ordinary string, one per line.
  void ExportToTextFile(const QString& _fileName) const;

  // Id 0 takes 1 + the highest id in the list; raises Exception when that is beyond
  // cMaxTranslexStringID. A position outside 0 .. Count appends.
  TLangString& AddLangString(const QString& _name, uint32_t _id, int _position = -1);
  // The first string from _startIndex on (wrapping to the top) whose name, text, translation or
  // comment holds _token, letter case ignored; -1 when none does.
  int Find(const QString& _token, int _startIndex) const;
  bool ValidIndex(int _index) const { return _index >= 0 && _index < Count(); }
  // False when a string with another id, disabled ones included, has the name (ASCII letters
  // compared without case).
  bool IsUniqueName(const QString& _name, uint32_t _id) const;
  int GetIndexByName(const QString& _name) const;
  int GetIndexByID(uint32_t _id) const;
  // The name of the nearest group heading above _selectedIndex; empty when there is none.
  QString GetNameTemplate(int _selectedIndex) const;
  int GetEnabledCount(bool _includeGroupHeadings) const;
  // 0 for an empty list.
  uint32_t HighestID() const;

private:
  void Modified() const;

  QString FAppID;
  std::vector<std::unique_ptr<TLangString>> FList;
  TNotifyEvent FOnModified;
  ITranslation& FTranslation;
  uint32_t FBaseStringID = 0;
};

// The open language file. Every change through SetTranslationByID or SetCredits marks it
// modified and fires OnModified.
class TTranslation final : public ITranslation {
public:
  TTranslation();
  ~TTranslation();
  TTranslation(const TTranslation&) = delete;
  TTranslation& operator=(const TTranslation&) = delete;

  const QString& AppID() const { return FAppID; }
  const QString& FileName() const { return FFileName; }
  QString Credits() const;
  void SetCredits(const QString& _value);
  uint32_t LocaleID() const { return FLocaleID; }
  // The locale's name in the system locale list ("German (Germany)"); empty when unknown.
  QString LocaleName() const;
  bool IsModified() const { return FIsModified; }
  void SetModified();
  bool IsOpen() const { return FIsFileOpen; }
  int Count() const;
  void SetOnModified(TNotifyEvent _event) { FOnModified = std::move(_event); }

  // Takes the name, locale and application id; nothing is written yet.
  void NewFile(const QString& _fileName, uint32_t _localeID, const QString& _appID);
  // Raises the language file's ETranslationLoad; the translation is closed then.
  void LoadFromFile(const QString& _fileName, const QString& _expectedAppID);
  // Raises the language file's ETranslationSave; the file is replaced only by a complete one.
  void SaveToFile();
  // The translated texts of every entry, one per line.
  void ExportToTextFile(const QString& _fileName) const;
  void Close();
  // The entry id at an index of the file's list.
  uint32_t IDAt(int _index) const;
  void DeleteAt(int _index);

  QString GetTranslationByID(uint32_t _id) const override;
  // An existing entry: a blank text deletes it, another text replaces it (untrimmed). No entry:
  // a text that is not blank is appended.
  void SetTranslationByID(uint32_t _id, const QString& _text) override;

private:
  // The index of the first entry of an id; -1 when none.
  int IndexOfID(uint32_t _id) const;
  void ListChanged() { FIndexValid = false; }

  std::unique_ptr<TTranslatedStringList> FList;
  QString FFileName;
  bool FIsFileOpen = false;
  bool FIsModified = false;
  uint32_t FLocaleID = 0;
  TNotifyEvent FOnModified;
  // Id to list index, rebuilt after any change of the list: every string row asks for its
  // translation, so a linear search per row would make drawing and finding quadratic.
  mutable QHash<uint32_t, int> FIndexByID;
  mutable bool FIndexValid = false;
  QString FAppID;
};

class TTranslexProject final : public ISelectionHost {
public:
  TTranslexProject(bool _embedded, const QString& _baseFileName, const QString& _appID);
  TTranslexProject(const TTranslexProject&) = delete;
  TTranslexProject& operator=(const TTranslexProject&) = delete;

  void New(const QString& _fileName, const QString& _appID);
  // Raises EProjectLoad "Error loading project. %s"; the project is closed then.
  void LoadFromFile(const QString& _fileName);
  // The running program's own texts (or those of _table); the project is embedded afterwards.
  void LoadFromResource();
  void LoadFromResource(const TStringTable& _table);
  // Validates (EProjectValidate reaches the caller, nothing written), writes the project file
  // and, when asked, the source files; other failures raise EProjectSave.
  void SaveToFile(bool _generateSourceFiles);
  // The file name is taken even when the save fails.
  void SaveToFileAs(const QString& _fileName, bool _generateSourceFiles);
  void Close();
  TLangString& NewString(int _position);
  void DeleteString(int _index);
  void DeleteAllDisabledStrings();
  TLangString& Get(int _index) const { return langStrings.Get(_index); }
  int GetIndexByID(uint32_t _id) const { return langStrings.GetIndexByID(_id); }
  int Find(const QString& _token, int _startIndex) const {
    return langStrings.Find(_token, _startIndex);
  }
  bool ValidIndex(int _index) const { return langStrings.ValidIndex(_index); }
  int GetEnabledStringCount(bool _includeGroupHeadings) const {
    return langStrings.GetEnabledCount(_includeGroupHeadings);
  }
  // Raise EProjectValidate / EProjectValidateTranslation naming the first failing string in
  // ValidationFailedIndex. Validate checks the id of every string (unique, at most
  // cMaxTranslexStringID), and of enabled strings what the generated files need: an ordinary
  // string's name is a constant name, a heading's text fits their comments.
  void Validate();
  void ValidateTranslation();
  // "<base>Const.inc" and "<base>Res.rc" beside the project file; a stale "<base>Res.res" goes.
  void GenerateSourceFiles() const;
  void ExportToTextFile(const QString& _fileName) const { langStrings.ExportToTextFile(_fileName); }
  void ExportTranslationToTextFile(const QString& _fileName) const {
    translation.ExportToTextFile(_fileName);
  }
  void NewTranslationFile(const QString& _fileName, uint32_t _localeID);
  // Raises EProjectLoadTranslation with the language file's message.
  void LoadTranslationFromFile(const QString& _fileName);
  // Validates (EProjectValidateTranslation reaches the caller), drops the entries of strings the
  // project no longer has (project files only), saves; failures raise EProjectSaveTranslation.
  void SaveTranslationToFile();
  void CloseTranslation() { translation.Close(); }
  // "<directory>/<base name><abbreviated language name>.lang"; raises EProject for a locale id
  // the system does not know.
  QString MakeTranslationFileName(const QString& _directory, uint32_t _localeID) const;
  void SetNotModified() { FIsModified = false; }

  const QString& AppID() const { return langStrings.AppID(); }
  void SetAppID(const QString& _value) { langStrings.SetAppID(_value); }
  static uint32_t BaseResourceStringID() { return cTranslexBaseStringID; }
  const QString& FileName() const { return FFileName; }
  int ValidationFailedIndex() const { return FValidationFailedIndex; }
  int StringCount() const override { return langStrings.Count(); }
  bool IsOpen() const { return FIsFileOpen; }
  bool IsModified() const { return FIsModified; }
  bool IsEmbedded() const { return FIsEmbedded; }
  QString BaseLangFileName() const;
  QString BaseLangFileNameWithPath() const;
  bool TranslationIsOpen() const { return translation.IsOpen(); }
  bool TranslationIsModified() const { return translation.IsModified(); }
  const QString& TranslationFileName() const { return translation.FileName(); }
  uint32_t TranslationLocaleID() const { return translation.LocaleID(); }
  QString TranslationLocaleName() const { return translation.LocaleName(); }
  QString TranslationCredits() const { return translation.Credits(); }
  void SetTranslationCredits(const QString& _value) { translation.SetCredits(_value); }
  const QString& TranslationAppID() const { return translation.AppID(); }
  // Translation entries per enabled ordinary string, in percent, halves rounded to even; may
  // exceed 100 while entries of deleted strings remain.
  int PercentTranslated() const;

private:
  TTranslation translation;
  TLangStringList langStrings;
  QString FFileName;
  bool FIsFileOpen = false;
  bool FIsModified = false;
  bool FIsEmbedded;
  QString FBaseLangFileName;
  int FValidationFailedIndex = -1;
};

// Whether a translation keeps the placeholders ("%s", "%d", "%", "#src", "#dest") and line
// breaks of its English text, letter case ignored. The English text is trimmed, the translation
// is not, so an extra break at its end fails.
bool ValidateTranslationText(const QString& _text, const QString& _translation);
