/*
 * Keeps a string project in memory and moves it between a binary project file, a built-in string
 * table, a translation file and generated source files. TLangStringList owns the strings and reads
 * and writes the project format. Each TLangString reports changes through its list, whose callback
 * marks the TTranslexProject modified. TTranslation wraps the translated list with a lazily built
 * id-to-index map. TTranslexProject validates ids and names before saving and drops translations
 * of strings no longer in the project before saving a translation. It reports load and save
 * failures as its own exception types.
 */
#include "editor/translex/Translex.h"

#include "editor/translex/TranslexSourceGen.h"
#include "foundation/Globals.h"
#include "foundation/KestUtilsPath.h"
#include "foundation/LangFile.h"
#include "foundation/LangString.h"
#include "foundation/LocaleInfo.h"
#include "foundation/StringIds.h"
#include "foundation/StringTable.h"
#include "foundation/runtime/AtomicFile.h"
#include "foundation/runtime/Format.h"
#include "foundation/runtime/LastError.h"
#include "foundation/runtime/RegularFile.h"

#include <QSet>
#include <QtEndian>

#include <algorithm>

namespace {

// Header layout as read and written below: an eight-character signature, the format version at
// byte 16, a three-character app id in a four-character field at byte 20, the base string id at 28
// and the record count at 32.
const QString cProjectSignature = QStringLiteral("TRANSLEX");
constexpr uint32_t cProjectFormatVersion = 1;
constexpr int cProjectSignatureChars = 8;
constexpr int cProjectAppIDOffset = 20;
constexpr int cProjectAppIDChars = 3;
constexpr int cProjectAppIDFieldChars = 4;
constexpr int cProjectBaseIDOffset = 28;
constexpr int cProjectCountOffset = 32;

// Built-in table entries of the embedded layout.
constexpr int cMaxResourceTextLength = 2047;

const QString MsgUnexpectedLength = QStringLiteral("Returned data has unexpected length.");
const QString MsgNotProjectFile = QStringLiteral("File does not seem to be valid project file.");
const QString MsgDataPastLastRecord =
    QStringLiteral("File is damaged, data found past last record.");
const QString MsgLoadProject = QStringLiteral("Error loading project. %s");
const QString MsgSaveProject = QStringLiteral("Error saving project. %s");
const QString MsgCannotSave =
    QStringLiteral("File can't be saved until you correct the following issue(s):\n\n%s");
const QString MsgTextEmpty = QStringLiteral("Text of selected item is empty.");
const QString MsgNameEmpty = QStringLiteral("Name of selected item is empty.");
const QString MsgNameInUse = QStringLiteral("Name %s is already in use.");
const QString MsgTranslationMismatch = QStringLiteral(
    "Selected translation does not contain same number of %s, %d or other similar placeholders "
    "or line breaks as original text. Also be sure there is no excess line break at the end of "
    "translation.");
const QString MsgInvalidLocale =
    QStringLiteral("Failed to make translation file name, %d may be invalid locale ID.");

// Uses the project Exception's own message, and for other standard exceptions falls back to what()
// decoded as local 8-bit text.
QString CauseMessage(const std::exception& _cause) {
  if (const auto* exception = dynamic_cast<const Exception*>(&_cause))
    return exception->Message();
  return QString::fromLocal8Bit(_cause.what());
}

// Names compare equal when they differ only in the letter case of ASCII letters.
bool SameNameAscii(const QString& _a, const QString& _b) {
  // Folding maps each UTF-16 unit to one unit, so names of different lengths can never match.
  if (_a.size() != _b.size())
    return false;
  // Only A to Z are folded: "Title" equals "TITLE", but accented letters differ from their other
  // case.
  const auto fold = [](char16_t _c) -> char16_t {
    return (_c >= u'A' && _c <= u'Z') ? char16_t(_c + (u'a' - u'A')) : _c;
  };
  for (qsizetype i = 0; i < _a.size(); ++i)
    if (fold(_a[i].unicode()) != fold(_b[i].unicode()))
      return false;
  return true;
}

// A failed ReplaceFileContent becomes an Exception naming the file and giving the last-error text.
void WriteFileBytes(const QString& _fileName, const QByteArray& _bytes) {
  if (!ReplaceFileContent(_fileName, _bytes)) {
    SetLastErrorFromErrno();
    throw Exception(
        Format(QStringLiteral("Cannot create file \"%s\". %s"), _fileName, LastErrorText()));
  }
}

void AppendU32(QByteArray& _bytes, uint32_t _value) {
  char buffer[4];
  // All numbers in the project file are little endian.
  qToLittleEndian(_value, buffer);
  _bytes.append(buffer, sizeof buffer);
}

void AppendUtf16(QByteArray& _bytes, const QString& _text) {
  const qsizetype offset = _bytes.size();
  // Two bytes per UTF-16 unit, converted in place after the resize; a surrogate pair counts as two
  // units.
  _bytes.resize(offset + 2 * _text.size());
  qToLittleEndian<quint16>(_text.utf16(), _text.size(), _bytes.data() + offset);
}

uint32_t TextLength(const QString& _text) {
  // Lengths are stored as 32-bit counts, and text longer than INT32_MAX units is refused rather
  // than cut.
  if (_text.size() > qsizetype(INT32_MAX))
    throw Exception(QStringLiteral("Text is too long for a project file."));
  return uint32_t(_text.size());
}

// A project file in memory, read with every length checked against the bytes that are left, so
// that a damaged file can never ask for a huge allocation or a read past its end.
class TProjectInput {
public:
  // The whole file is read up front; a read error becomes an Exception naming the file.
  explicit TProjectInput(const QString& _fileName) {
    if (const int error = ReadRegularFile(_fileName, FBytes); error != 0)
      throw Exception(Format(QStringLiteral("Cannot open file \"%s\". %s"), _fileName,
                             ReadFileErrorText(error)));
  }

  qint64 BytesLeft() const { return FBytes.size() - FPos; }

  const char* Take(qint64 _size) {
    // Every read passes through here: a negative size, or one beyond the bytes left, throws
    // MsgUnexpectedLength without moving the position.
    if (_size < 0 || _size > BytesLeft())
      throw Exception(MsgUnexpectedLength);
    const char* data = FBytes.constData() + FPos;
    FPos += _size;
    return data;
  }

  // Reads within a block Take already returned, so the bytes were bounds-checked there.
  static uint32_t U32At(const char* _data, int _offset) {
    return qFromLittleEndian<uint32_t>(_data + _offset);
  }

  QString TakeText(uint32_t _length) {
    // The byte count is computed in 64 bits so a length near 2^32 cannot wrap; e.g. 5 units take
    // 10 bytes.
    const char* data = Take(qint64(_length) * 2);
    QString text(qsizetype(_length), Qt::Uninitialized);
    qFromLittleEndian<quint16>(data, _length, text.data());
    return text;
  }

private:
  QByteArray FBytes;
  qint64 FPos = 0;
};

// A fixed-width text field: up to its first zero character or its full width.
QString TextField(const char* _data, int _chars) {
  // E.g. an eight-character signature filling its field has no terminator, and all 8 units are
  // read.
  QString text;
  for (int i = 0; i < _chars; ++i) {
    const char16_t unit = qFromLittleEndian<quint16>(_data + 2 * i);
    if (unit == 0)
      break;
    text.append(QChar(unit));
  }
  return text;
}

// Occurrences of _token in _text, overlapping ones included.
int CountOccurrences(const QString& _text, const QString& _token) {
  int count = 0;
  // The next search starts one unit after the last match, so "aaa" holds "aa" twice.
  for (qsizetype at = _text.indexOf(_token); at >= 0; at = _text.indexOf(_token, at + 1))
    ++count;
  return count;
}

// Exactly half rounds to the even neighbour.
int RoundedPercent(int64_t _part, int64_t _whole) {
  // Rounds _part * 100 / _whole, with _whole above 0. E.g. 1 of 8: quotient 12, twice the
  // remainder is 8, equal to _whole, and 12 is even, so 12. 3 of 8: quotient 37 is odd, so 38.
  const int64_t scaled = _part * 100;
  int64_t quotient = scaled / _whole;
  const int64_t twiceRemainder = 2 * (scaled % _whole);
  if (twiceRemainder > _whole || (twiceRemainder == _whole && quotient % 2 != 0))
    ++quotient;
  return int(quotient);
}

// Why a string cannot have _id: beyond what the generated files hold, or taken by a string in
// _ids; empty when it can, and then _id joins _ids.
QString TakeStringID(int64_t _id, QSet<uint32_t>& _ids) {
  // Ids run from 1 to cMaxTranslexStringID; 0 and cMaxTranslexStringID + 1 are refused.
  if (_id < 1 || _id > cMaxTranslexStringID)
    return LangStringFmt(S_TRANSLEX_ID_OUT_OF_RANGE, _id, cMaxTranslexStringID);
  if (_ids.contains(uint32_t(_id)))
    return LangStringFmt(S_TRANSLEX_ID_IN_USE, _id);
  _ids.insert(uint32_t(_id));
  return {};
}

// The first rule an enabled string breaks; empty when it keeps them all.
QString ValidationIssue(const TLangStringList& _strings, const TLangString& _string) {
  // Rules are checked in order (text, name, uniqueness, then the heading or identifier rule) and
  // only the first failure is returned. Uniqueness ignores ASCII case and the string's own id, so
  // "Title" and "TITLE" on two strings clash.
  const QString name = _string.Name().trimmed();
  // Text of only whitespace counts as empty.
  if (_string.Text().trimmed().isEmpty())
    return MsgTextEmpty;
  if (name.isEmpty())
    return MsgNameEmpty;
  // The include file defines the link-test constant beside the strings' constants.
  if (!_strings.IsUniqueName(name, _string.ID()) ||
      (!_string.IsGroupHeading() && SameNameAscii(name, cTestConstantName)))
    return Format(MsgNameInUse, name);
  // A heading's name is written to neither file; its text is, as a comment of both.
  if (_string.IsGroupHeading())
    return FitsSourceComment(_string.Text()) ? QString()
                                             : LoadString(S_TRANSLEX_HEADING_NOT_COMMENT);
  // A non-heading name must pass IsConstantName, since the include file turns it into a constant.
  return IsConstantName(name) ? QString() : LangStringFmt(S_TRANSLEX_NAME_NOT_IDENTIFIER, name);
}

} // namespace

QString LineBreaksToLF(const QString& _text) {
  // Text without CR is returned unchanged. CR LF pairs are replaced first so each becomes one LF,
  // then lone CRs become LF: "a" CR LF "b" CR "c" gives "a" LF "b" LF "c".
  if (!_text.contains(QLatin1Char('\r')))
    return _text;
  QString text = _text;
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}

// Normalising to LF first keeps an existing CR LF from turning into CR CR LF.
QString LineBreaksToCRLF(const QString& _text) {
  QString text = LineBreaksToLF(_text);
  if (text.contains(QLatin1Char('\n')))
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  return text;
}

void SaveLinesToFile(const QString& _fileName, const QStringList& _lines) {
  // UTF-16 little endian after a byte order mark, with every line, the last included, ended by CR
  // LF.
  QByteArray bytes("\xFF\xFE", 2);
  const QString lineEnd = QStringLiteral("\r\n");
  for (const QString& line : _lines) {
    AppendUtf16(bytes, line);
    AppendUtf16(bytes, lineEnd);
  }
  WriteFileBytes(_fileName, bytes);
}

// Each token must occur as often in the original as in the translation, case ignored. "%" is
// counted on its own as well, so every "%s" or "%d" also counts once as "%".
bool ValidateTranslationText(const QString& _text, const QString& _translation) {
  // A break counts once whether it is CR LF, CR or LF: texts typed here hold LF, texts from
  // project and language files made elsewhere may hold CR LF.
  const QString text = LineBreaksToLF(_text.trimmed()).toLower();
  // Only the original is trimmed, so a trailing line break in the translation adds a break the
  // original lacks and fails the check.
  const QString translation = LineBreaksToLF(_translation).toLower();
  static const QString tokens[] = {
      QStringLiteral("%s"), QStringLiteral("%d"),   QStringLiteral("%"),    QStringLiteral("\n"),
      QStringLiteral("\r"), QStringLiteral("#src"), QStringLiteral("#dest")};
  return std::all_of(std::begin(tokens), std::end(tokens), [&](const QString& _token) {
    return CountOccurrences(text, _token) == CountOccurrences(translation, _token);
  });
}

// ---- TLangString ----

void TLangString::Modified() const {
  if (FOnModified)
    FOnModified();
}

void TLangString::SetName(const QString& _value) {
  // Each setter returns early on an equal value, so Modified fires only on a real change.
  if (FName == _value)
    return;
  FName = _value;
  Modified();
}

void TLangString::SetComment(const QString& _value) {
  if (FComment == _value)
    return;
  FComment = _value;
  Modified();
}

void TLangString::SetEnabled(bool _value) {
  if (FEnabled == _value)
    return;
  FEnabled = _value;
  Modified();
}

void TLangString::SetText(const QString& _value) {
  if (FText == _value)
    return;
  FText = _value;
  Modified();
}

void TLangString::SetIsGroupHeading(bool _value) {
  if (FIsGroupHeading == _value)
    return;
  FIsGroupHeading = _value;
  Modified();
}

QString TLangString::NameOrUntitled() const {
  // A name of only whitespace shows as the placeholder; any other name is returned untrimmed.
  return FName.trimmed().isEmpty() ? QStringLiteral("<no name>") : FName;
}

// ---- TLangStringList ----

void TLangStringList::Modified() const {
  if (FOnModified)
    FOnModified();
}

void TLangStringList::SetAppID(const QString& _value) {
  if (FAppID == _value)
    return;
  FAppID = _value;
  Modified();
}

void TLangStringList::SetBaseStringID(uint32_t _value) {
  if (FBaseStringID == _value)
    return;
  FBaseStringID = _value;
  Modified();
}

// Drops strings and the app id only; the base string id and callbacks stay, and no Modified is
// raised.
void TLangStringList::Clear() {
  FList.clear();
  FAppID.clear();
}

void TLangStringList::Delete(int _index) {
  // Out-of-range indices throw an Exception instead of erasing.
  if (!ValidIndex(_index))
    throw Exception(Format(QStringLiteral("List index out of bounds (%d)"), _index));
  FList.erase(FList.begin() + _index);
}

void TLangStringList::LoadFromFile(const QString& _fileName) {
  // ReadProjectFile appends to what is there, so clearing first makes a load replace the list.
  Clear();
  ReadProjectFile(_fileName);
}

void TLangStringList::ReadProjectFile(const QString& _fileName) {
  TProjectInput input(_fileName);
  // Fewer than cProjectHeaderSize bytes make Take throw.
  const char* header = input.Take(cProjectHeaderSize);
  // The signature is compared up to its first zero unit or its eight characters.
  if (TextField(header, cProjectSignatureChars) != cProjectSignature)
    throw Exception(MsgNotProjectFile);
  // At most three characters, stopping at the first zero unit.
  FAppID = TextField(header + cProjectAppIDOffset, cProjectAppIDChars);
  const uint32_t count = input.U32At(header, cProjectCountOffset);
  // Every record takes at least its fixed part: a count beyond that is a damaged file.
  if (qint64(count) * cProjectRecordSize > input.BytesLeft())
    throw Exception(MsgUnexpectedLength);
  // The count has been checked against the bytes left, so this reservation is bounded by the file
  // size.
  FList.reserve(FList.size() + count);
  // Ids already in the list are collected so appended records cannot reuse them.
  QSet<uint32_t> ids;
  for (const auto& string : FList)
    ids.insert(string->ID());
  int64_t highest = HighestID();
  for (uint32_t i = 0; i < count; ++i) {
    const char* record = input.Take(cProjectRecordSize);
    // The record's fixed part gives the name, text and comment lengths at offsets 8, 12 and 16, in
    // UTF-16 units.
    const uint32_t nameLength = input.U32At(record, 8);
    const uint32_t textLength = input.U32At(record, 12);
    const uint32_t commentLength = input.U32At(record, 16);
    // The three lengths are checked together in 64 bits, so large values cannot overflow past the
    // check; each TakeText checks again.
    if ((qint64(nameLength) + textLength + commentLength) * 2 > input.BytesLeft())
      throw Exception(MsgUnexpectedLength);
    const QString name = input.TakeText(nameLength);
    const QString text = input.TakeText(textLength);
    const QString comment = input.TakeText(commentLength);
    // Id 0 asks for a new one, as AddLangString gives it; ids are checked before the string
    // joins, so that duplicates never share a translation or a generated entry.
    const uint32_t recordedID = input.U32At(record, 0);
    // E.g. with 7 as the highest id so far, a record with id 0 gets 8, and a later id-0 record
    // gets 9.
    const int64_t id = recordedID != 0 ? recordedID : highest + 1;
    // A duplicate or out-of-range id aborts the load with the reason TakeStringID gives.
    if (const QString issue = TakeStringID(id, ids); !issue.isEmpty())
      throw Exception(issue);
    highest = std::max(highest, id);
    TLangString& string = AddLangString(name, uint32_t(id));
    // Byte 4 equal to 1 marks a disabled string and a nonzero byte 6 a heading, as
    // WriteProjectFile writes them.
    string.SetEnabled(record[4] != 1);
    string.SetIsGroupHeading(record[6] != 0);
    string.SetText(text);
    string.SetComment(comment);
  }
  if (input.BytesLeft() != 0)
    throw Exception(MsgDataPastLastRecord);
}

void TLangStringList::WriteProjectFile(const QString& _fileName, uint32_t _baseStringID) const {
  // The header starts zero-filled, so unused bytes and the app id's terminator stay zero.
  QByteArray bytes(cProjectHeaderSize, '\0');
  // Exactly eight units of the signature, with no terminator.
  qToLittleEndian<quint16>(cProjectSignature.utf16(), cProjectSignatureChars, bytes.data());
  qToLittleEndian(cProjectFormatVersion, bytes.data() + 16);
  // Only the first three characters of the app id are kept.
  const QString appID = FAppID.left(cProjectAppIDChars);
  static_assert(cProjectAppIDChars < cProjectAppIDFieldChars, "the id needs a zero after it");
  qToLittleEndian<quint16>(appID.utf16(), appID.size(), bytes.data() + cProjectAppIDOffset);
  qToLittleEndian(_baseStringID, bytes.data() + cProjectBaseIDOffset);
  qToLittleEndian(uint32_t(Count()), bytes.data() + cProjectCountOffset);
  for (const auto& string : FList) {
    AppendU32(bytes, string->ID());
    // Record bytes 4 to 7: 1 in the first for a disabled string, 1 in the third for a heading.
    const char flags[4] = {char(string->Enabled() ? 0 : 1), 0,
                           char(string->IsGroupHeading() ? 1 : 0), 0};
    bytes.append(flags, sizeof flags);
    // Lengths come before the texts, in UTF-16 units.
    AppendU32(bytes, TextLength(string->Name()));
    AppendU32(bytes, TextLength(string->Text()));
    AppendU32(bytes, TextLength(string->Comment()));
    AppendUtf16(bytes, string->Name());
    AppendUtf16(bytes, string->Text());
    AppendUtf16(bytes, string->Comment());
  }
  // The whole file is built in memory and passed to ReplaceFileContent in one call.
  WriteFileBytes(_fileName, bytes);
}

void TLangStringList::LoadFromResource() {
  LoadFromResource(BuiltInStringTable());
}

void TLangStringList::LoadFromResource(const TStringTable& _table) {
  const uint32_t base = _table.BaseStringId();
  const uint32_t last = _table.LastStringId();
  const auto order = _table.Order();
  // A table with no base, no last id or no order adds nothing; strings are appended to the list,
  // not replaced.
  if (base == 0 || last == 0 || order.empty())
    return;
  // Every looked-up text is cut to cMaxResourceTextLength characters.
  const auto lookup = [&_table](uint32_t _resourceId) {
    return _table.Lookup(_resourceId).left(cMaxResourceTextLength);
  };
  FList.reserve(FList.size() + order.size());
  for (const uint32_t resourceId : order) {
    QString text = lookup(resourceId);
    // A text ending in cGroupHeadingSuffix marks a heading, and the suffix is removed.
    const bool heading = text.endsWith(cGroupHeadingSuffix);
    if (heading)
      text.chop(cGroupHeadingSuffix.size());
    // The string id is the offset from base; the comment is at base + last + id and the name at
    // base + 2 * last + id. E.g. base 1000, last 50, resource 1003: id 3, comment 1053, name 1103.
    const uint32_t id = resourceId - base;
    TLangString& string = AddLangString(lookup(base + 2 * last + id), id);
    string.SetText(text);
    string.SetComment(lookup(base + last + id));
    string.SetIsGroupHeading(heading);
  }
}

// Only enabled non-heading strings, one per line, in list order.
void TLangStringList::ExportToTextFile(const QString& _fileName) const {
  QStringList lines;
  for (const auto& string : FList)
    if (string->Enabled() && !string->IsGroupHeading())
      lines.append(string->Text());
  SaveLinesToFile(_fileName, lines);
}

// 0 for an empty list, so the first new string gets id 1.
uint32_t TLangStringList::HighestID() const {
  uint32_t highest = 0;
  for (const auto& string : FList)
    highest = std::max(highest, string->ID());
  return highest;
}

TLangString& TLangStringList::AddLangString(const QString& _name, uint32_t _id, int _position) {
  // Computed in 64 bits so a highest id at the 32-bit limit cannot wrap to 0.
  const int64_t next = int64_t(HighestID()) + 1;
  // Only _id 0 draws a new id; a nonzero id is used as given, and ReadProjectFile checks those
  // first.
  if (_id == 0 && next > cMaxTranslexStringID)
    throw Exception(LangStringFmt(S_TRANSLEX_ID_OUT_OF_RANGE, next, cMaxTranslexStringID));
  const uint32_t id = _id == 0 ? uint32_t(next) : _id;
  auto string = std::make_unique<TLangString>(id, FTranslation);
  // Changes to the string are reported through the list's Modified.
  string->SetOnModified([this] { Modified(); });
  string->SetName(_name);
  // The reference is taken before the unique_ptr moves into the list; the object itself stays
  // where it is.
  TLangString& added = *string;
  // Positions below 0 or above Count() append; Count() itself inserts at the end.
  if (_position < 0 || _position > Count())
    FList.push_back(std::move(string));
  else
    FList.insert(FList.begin() + _position, std::move(string));
  return added;
}

int TLangStringList::Find(const QString& _token, int _startIndex) const {
  // Searches from _startIndex to the end, then wraps to the start; an invalid start begins at 0.
  // Name, text, comment and translation are matched case-insensitively.
  const int start = ValidIndex(_startIndex) ? _startIndex : 0;
  const auto matches = [&_token](const TLangString& _string) {
    return _string.Name().contains(_token, Qt::CaseInsensitive) ||
           _string.Text().contains(_token, Qt::CaseInsensitive) ||
           _string.Comment().contains(_token, Qt::CaseInsensitive) ||
           _string.TranslatedText().contains(_token, Qt::CaseInsensitive);
  };
  for (int i = start; i < Count(); ++i)
    if (matches(*FList[size_t(i)]))
      return i;
  for (int i = 0; i < start; ++i)
    if (matches(*FList[size_t(i)]))
      return i;
  return -1;
}

// The string with _id is skipped, so a string never clashes with its own name.
bool TLangStringList::IsUniqueName(const QString& _name, uint32_t _id) const {
  return std::none_of(FList.begin(), FList.end(), [&](const auto& _string) {
    return _string->ID() != _id && SameNameAscii(_string->Name(), _name);
  });
}

// The first match under ASCII case folding, or -1.
int TLangStringList::GetIndexByName(const QString& _name) const {
  for (int i = 0; i < Count(); ++i)
    if (SameNameAscii(FList[size_t(i)]->Name(), _name))
      return i;
  return -1;
}

int TLangStringList::GetIndexByID(uint32_t _id) const {
  for (int i = 0; i < Count(); ++i)
    if (FList[size_t(i)]->ID() == _id)
      return i;
  return -1;
}

// Walks back from the row above _selectedIndex to the nearest heading and returns its name, or
// empty when none is above. E.g. selected row 5 with a heading at row 2 gives row 2's name.
QString TLangStringList::GetNameTemplate(int _selectedIndex) const {
  for (int i = _selectedIndex - 1; ValidIndex(i); --i)
    if (FList[size_t(i)]->IsGroupHeading())
      return FList[size_t(i)]->Name();
  return {};
}

int TLangStringList::GetEnabledCount(bool _includeGroupHeadings) const {
  return int(std::count_if(FList.begin(), FList.end(), [&](const auto& _string) {
    return _string->Enabled() && (_includeGroupHeadings || !_string->IsGroupHeading());
  }));
}

// ---- TTranslation ----

TTranslation::TTranslation() : FList(std::make_unique<TTranslatedStringList>()) {}

TTranslation::~TTranslation() = default;

QString TTranslation::Credits() const {
  return FList->Credits();
}

void TTranslation::SetCredits(const QString& _value) {
  if (FList->Credits() == _value)
    return;
  FList->SetCredits(_value);
  SetModified();
}

void TTranslation::SetModified() {
  FIsModified = true;
  if (FOnModified)
    FOnModified();
}

QString TTranslation::LocaleName() const {
  return LocaleEnglishName(FLocaleID);
}

int TTranslation::Count() const {
  return FList->Count();
}

void TTranslation::NewFile(const QString& _fileName, uint32_t _localeID, const QString& _appID) {
  // Close first drops the old entries and file name before taking the new file.
  Close();
  FFileName = _fileName;
  FLocaleID = _localeID;
  FAppID = _appID;
  FIsFileOpen = true;
  FIsModified = false;
}

void TTranslation::LoadFromFile(const QString& _fileName, const QString& _expectedAppID) {
  Close();
  FList->LoadFromFile(_fileName, _expectedAppID);
  ListChanged();
  // Locale and app id come from the loaded file; _expectedAppID is only passed to the list's
  // loader.
  FLocaleID = FList->LocaleID();
  FAppID = FList->AppID();
  FFileName = _fileName;
  FIsFileOpen = true;
  FIsModified = false;
}

// Copies the app id and locale into the list just before writing; FIsModified is cleared only if
// the write returns.
void TTranslation::SaveToFile() {
  FList->SetAppID(FAppID);
  FList->SetLocaleID(FLocaleID);
  FList->SaveToFile(FFileName);
  FIsModified = false;
}

void TTranslation::ExportToTextFile(const QString& _fileName) const {
  QStringList lines;
  // Each entry's text, one per line, in the list's order.
  lines.reserve(FList->Count());
  for (int i = 0; i < FList->Count(); ++i)
    lines.append(FList->GetItem(i).Text());
  SaveLinesToFile(_fileName, lines);
}

void TTranslation::Close() {
  // The locale returns to 0, but the app id is kept.
  FList->Clear();
  ListChanged();
  FFileName.clear();
  FLocaleID = 0;
  FIsFileOpen = false;
  FIsModified = false;
}

uint32_t TTranslation::IDAt(int _index) const {
  return FList->GetItem(_index).ID();
}

void TTranslation::DeleteAt(int _index) {
  FList->Delete(_index);
  ListChanged();
}

int TTranslation::IndexOfID(uint32_t _id) const {
  // The map is rebuilt from the whole list on the first lookup after FIndexValid is cleared. E.g.
  // ids 5, 9, 5 at rows 0 to 2 map 5 to 0 and 9 to 1.
  if (!FIndexValid) {
    FIndexByID.clear();
    FIndexByID.reserve(FList->Count());
    for (int i = 0; i < FList->Count(); ++i)
      if (const uint32_t id = FList->GetItem(i).ID(); !FIndexByID.contains(id))
        FIndexByID.insert(id, i); // the first entry of an id answers
    FIndexValid = true;
  }
  return FIndexByID.value(_id, -1);
}

// An id without an entry reads as an empty translation.
QString TTranslation::GetTranslationByID(uint32_t _id) const {
  const int index = IndexOfID(_id);
  return index < 0 ? QString() : FList->GetItem(index).Text();
}

void TTranslation::SetTranslationByID(uint32_t _id, const QString& _text) {
  // Blank text removes the entry instead of storing it: "  " for a translated id deletes its
  // entry, and for an untranslated id does nothing.
  const bool blank = _text.trimmed().isEmpty();
  const int index = IndexOfID(_id);
  if (index >= 0) {
    TTranslatedString& entry = FList->GetItem(index);
    if (blank) {
      FList->Delete(index);
      ListChanged();
    } else if (entry.Text() != _text) {
      entry.SetText(_text);
    } else {
      return;
    }
  } else if (!blank) {
    // The new entry is appended, so its index is Count() - 1 and goes straight into the map.
    FList->NewTranslation(_id, _text);
    FIndexByID.insert(_id, FList->Count() - 1);
  } else {
    return;
  }
  // Reached only when an entry was added, changed or removed.
  SetModified();
}

// ---- TTranslexProject ----

TTranslexProject::TTranslexProject(bool _embedded, const QString& _baseFileName,
                                   const QString& _appID)
    : langStrings(translation), FIsEmbedded(_embedded), FBaseLangFileName(_baseFileName) {
  // String changes only set FIsModified. The flag is cleared after SetAppID, since setting the id
  // counted as a change.
  langStrings.SetOnModified([this] { FIsModified = true; });
  langStrings.SetAppID(_appID);
  FIsModified = false;
}

void TTranslexProject::New(const QString& _fileName, const QString& _appID) {
  // The id is taken even when closing fails.
  struct TTakeAppID {
    TTranslexProject& Project;
    const QString& AppID;
    // Runs after Close even when Close throws, and restores FIsModified so taking the id does not
    // mark the project modified.
    ~TTakeAppID() {
      const bool modified = Project.FIsModified;
      Project.langStrings.SetAppID(AppID);
      Project.FIsModified = modified;
    }
  } takeAppID{*this, _appID};
  Close();
  FFileName = _fileName;
  FIsFileOpen = true;
  FIsModified = false;
}

void TTranslexProject::LoadFromFile(const QString& _fileName) {
  // Closes before loading and again on failure, so a half-read list never stays loaded; the cause
  // is rethrown as EProjectLoad.
  Close();
  try {
    langStrings.LoadFromFile(_fileName);
  } catch (const std::exception& cause) {
    Close();
    throw EProjectLoad(Format(MsgLoadProject, CauseMessage(cause)));
  }
  FFileName = _fileName;
  FIsFileOpen = true;
  FIsModified = false;
}

void TTranslexProject::LoadFromResource() {
  LoadFromResource(BuiltInStringTable());
}

void TTranslexProject::LoadFromResource(const TStringTable& _table) {
  // The destructor runs whether or not loading throws, leaving the project embedded, unnamed,
  // closed and unmodified.
  struct TEmbeddedState {
    TTranslexProject& Project;
    ~TEmbeddedState() {
      Project.FIsFileOpen = false;
      Project.FIsModified = false;
      Project.FFileName.clear();
      Project.FIsEmbedded = true;
    }
  } embeddedState{*this};
  langStrings.LoadFromResource(_table);
}

// Validate throws EProjectValidate before anything is written; later failures, generation
// included, become EProjectSave. A failure only in generation leaves FIsModified already cleared.
void TTranslexProject::SaveToFile(bool _generateSourceFiles) {
  Validate();
  try {
    langStrings.SetBaseStringID(BaseResourceStringID());
    langStrings.SaveToFile(FFileName);
    FIsModified = false;
    if (_generateSourceFiles)
      GenerateSourceFiles();
  } catch (const std::exception& cause) {
    throw EProjectSave(Format(MsgSaveProject, CauseMessage(cause)));
  }
}

// The new name is kept even when the save then fails.
void TTranslexProject::SaveToFileAs(const QString& _fileName, bool _generateSourceFiles) {
  FFileName = _fileName;
  SaveToFile(_generateSourceFiles);
}

void TTranslexProject::Close() {
  translation.Close();
  langStrings.Clear();
  FIsFileOpen = false;
  FIsModified = false;
  FFileName.clear();
}

TLangString& TTranslexProject::NewString(int _position) {
  // Sets the flag on the way out, even when AddLangString throws because no new id is left.
  struct TMarkModified {
    bool& Modified;
    ~TMarkModified() { Modified = true; }
  } markModified{FIsModified};
  // The new string gets a fresh id and the name of the nearest heading above _position as its
  // starting name.
  return langStrings.AddLangString(langStrings.GetNameTemplate(_position), 0, _position);
}

void TTranslexProject::DeleteString(int _index) {
  langStrings.Delete(_index);
  FIsModified = true;
}

// Walks backwards so deleting row i does not shift rows still to be checked.
void TTranslexProject::DeleteAllDisabledStrings() {
  for (int i = langStrings.Count() - 1; i >= 0; --i)
    if (!langStrings.Get(i).Enabled())
      langStrings.Delete(i);
  FIsModified = true;
  // The next save of the translation then drops the entries of the deleted strings.
  if (translation.IsOpen())
    translation.SetModified();
}

// Stops at the first failing string and leaves its row in FValidationFailedIndex; -1 means none
// failed.
void TTranslexProject::Validate() {
  FValidationFailedIndex = -1;
  QSet<uint32_t> ids;
  ids.reserve(langStrings.Count());
  for (int i = 0; i < langStrings.Count(); ++i) {
    const TLangString& string = langStrings.Get(i);
    // Disabled strings too: their ids are saved, share the translation and set the highest id.
    QString issue = TakeStringID(string.ID(), ids);
    // Id problems come first; text and name rules apply only to enabled strings.
    if (issue.isEmpty() && string.Enabled())
      issue = ValidationIssue(langStrings, string);
    if (!issue.isEmpty()) {
      FValidationFailedIndex = i;
      throw EProjectValidate(Format(MsgCannotSave, issue));
    }
  }
}

// Only enabled strings with a non-empty translation are checked.
void TTranslexProject::ValidateTranslation() {
  FValidationFailedIndex = -1;
  for (int i = 0; i < langStrings.Count(); ++i) {
    const TLangString& string = langStrings.Get(i);
    if (!string.Enabled())
      continue;
    const QString translated = string.TranslatedText();
    if (!translated.isEmpty() && !ValidateTranslationText(string.Text(), translated)) {
      FValidationFailedIndex = i;
      throw EProjectValidateTranslation(Format(MsgCannotSave, MsgTranslationMismatch));
    }
  }
}

void TTranslexProject::GenerateSourceFiles() const {
  const QString base = BaseLangFileNameWithPath();
  // Both names share BaseLangFileNameWithPath: base "App" gives AppConst.inc and AppRes.rc. The
  // include file gets base id 0 and the script the real base id.
  GenerateSourceFile(langStrings, cIncludeFileKind, 0, base + QStringLiteral("Const.inc"));
  const QString script = base + QStringLiteral("Res.rc");
  GenerateSourceFile(langStrings, cResourceScriptKind, BaseResourceStringID(), script);
  // A compiled resource of the old script would be linked in place of the new one.
  RemoveStaleCompiledResource(RemoveFileExt(script) + QStringLiteral(".res"));
}

void TTranslexProject::NewTranslationFile(const QString& _fileName, uint32_t _localeID) {
  // The translation takes the project's current app id.
  translation.NewFile(_fileName, _localeID, AppID());
}

void TTranslexProject::LoadTranslationFromFile(const QString& _fileName) {
  try {
    // Any failure becomes EProjectLoadTranslation carrying only the cause's message.
    translation.LoadFromFile(_fileName, AppID());
  } catch (const std::exception& cause) {
    throw EProjectLoadTranslation(CauseMessage(cause));
  }
}

// Runs outside the try, so its EProjectValidateTranslation reaches the caller unwrapped.
void TTranslexProject::SaveTranslationToFile() {
  ValidateTranslation();
  try {
    // Only with both files open, entries whose id belongs to no project string are deleted,
    // walking backwards so indices stay valid.
    if (FIsFileOpen && translation.IsOpen()) {
      QSet<uint32_t> ids;
      ids.reserve(langStrings.Count());
      for (int i = 0; i < langStrings.Count(); ++i)
        ids.insert(langStrings.Get(i).ID());
      for (int i = translation.Count() - 1; i >= 0; --i)
        if (!ids.contains(translation.IDAt(i)))
          translation.DeleteAt(i);
    }
    translation.SaveToFile();
  } catch (const std::exception& cause) {
    throw EProjectSaveTranslation(CauseMessage(cause));
  }
}

// E.g. base "App" and a locale abbreviated "ABC" give "AppABC.lang" after the directory and a
// trailing path delimiter.
QString TTranslexProject::MakeTranslationFileName(const QString& _directory,
                                                  uint32_t _localeID) const {
  const QString abbreviation =
      IsKnownLocaleID(_localeID) ? LocaleAbbreviatedLanguageName(_localeID) : QString();
  // An unknown locale, or one with an empty abbreviation, throws EProject with the id in the
  // message.
  if (abbreviation.isEmpty())
    throw EProject(Format(MsgInvalidLocale, int64_t(_localeID)));
  return IncludeTrailingPathDelimiter(_directory) + BaseLangFileName() + abbreviation +
         QStringLiteral(".lang");
}

// A blank configured base falls back to the project file's name without extension, except for an
// embedded project, which keeps the empty base.
QString TTranslexProject::BaseLangFileName() const {
  QString base = FBaseLangFileName.trimmed();
  if (base.isEmpty() && !FIsEmbedded)
    return ExtractFileNameNoExt(FFileName);
  return base;
}

QString TTranslexProject::BaseLangFileNameWithPath() const {
  return ExtractFilePath(FFileName) + BaseLangFileName();
}

// Translation entries are counted against enabled non-heading strings, rounded half to even; e.g.
// 3 entries for 8 strings give 38.
int TTranslexProject::PercentTranslated() const {
  const int strings = langStrings.GetEnabledCount(false);
  if (langStrings.Count() == 0 || strings == 0)
    return 0;
  return RoundedPercent(translation.Count(), strings);
}
