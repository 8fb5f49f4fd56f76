/*
 * Loads and saves translation files: a fixed-size little-endian header followed by Count entries,
 * each an ID, a length and UTF-16 text. Loading reads the whole file into TLangFileInput, whose
 * Read checks every length against the bytes left; ReadHeader and CheckHeader must succeed before
 * any entry is read, and the list is replaced only once all entries are parsed. Saving encodes the
 * whole list in memory first and then hands it to WriteFileSafely. TTranslationFileReader adds a
 * loaded flag around one list, and TTranslationFileInfo reads only the header to describe a file.
 */
#include "foundation/LangFile.h"

#include "foundation/LocaleInfo.h"
#include "foundation/StringTable.h"
#include "foundation/runtime/AtomicFile.h"
#include "foundation/runtime/Format.h"
#include "foundation/runtime/LastError.h"
#include "foundation/runtime/RegularFile.h"

#include <QtEndian>

#include <limits>

namespace {

const QString MsgUnexpectedLength = QStringLiteral("Returned data has unexpected length.");
const QString MsgNotTranslationFile =
    QStringLiteral("File does not seem to be valid translation file.");
const QString MsgUnknownVersion = QStringLiteral("File version/format is unknown.");
const QString MsgOtherProgram = QStringLiteral(
    "This translation file is not designed for this program or program version. You can try to "
    "make older translation file compatible with this program version by opening it in built-in "
    "language editor and re-saving.");

const QString Signature = QStringLiteral("LANGFILE");

// Header layout: byte offsets and widths in UTF-16 units.
constexpr int OffSignature = 0;
// The signature, AppID and credits are UTF-16 text of the given widths, the version is one byte,
// and the locale ID and entry count are 32-bit values.
constexpr int SignatureChars = 8;
constexpr int OffVersion = 16;
constexpr int OffAppID = 18;
constexpr int AppIDChars = 3;
constexpr int OffCredits = 24;
constexpr int CreditsChars = 30;
constexpr int OffLocaleID = 84;
constexpr int OffCount = 88;
// An entry head is a 32-bit ID and a 32-bit length in UTF-16 units, followed by that many units of
// text.
constexpr int EntryHeadSize = 8;

// Caps the texts LoadStringResource takes from the string table.
constexpr int MaxResourceTextLength = 2047;

struct TLangFileHeader {
  QString Signature;
  uint8_t Version = 0;
  QString AppID;
  QString Credits;
  uint32_t LocaleID = 0;
  int32_t Count = 0;
};

// A text field: up to its first zero character or its full width.
QString ReadTextField(const char* _bytes, int _maxChars) {
  QString text;
  for (int i = 0; i < _maxChars; ++i) {
    // Read as little-endian whatever the host order; a field that fills its width has no ending
    // zero.
    const char16_t unit = qFromLittleEndian<quint16>(_bytes + 2 * i);
    if (unit == 0)
      break;
    text.append(QChar(unit));
  }
  return text;
}

void WriteTextField(char* _bytes, const QString& _text) {
  // Writes exactly the text's UTF-16 units with no ending zero, so callers rely on a zero-filled
  // buffer and a text already cut to the field width.
  qToLittleEndian<quint16>(_text.utf16(), _text.size(), _bytes);
}

// Reads a language file with every length checked against the bytes that are left, so a
// damaged file can never cause a huge allocation or a read past its end.
class TLangFileInput {
public:
  // The file is read whole (it is small); it must be a regular file.
  explicit TLangFileInput(const QString& _fileName) {
    // A nonzero error from ReadRegularFile becomes ETranslationLoad carrying its error text.
    if (const int error = ReadRegularFile(_fileName, FBytes); error != 0)
      throw ETranslationLoad(Format(QStringLiteral("Cannot open file \"%s\". %s"), _fileName,
                                    ReadFileErrorText(error)));
  }

  qint64 BytesLeft() const { return FBytes.size() - FPos; }

  QByteArray Read(qint64 _size) {
    // The negative test also catches a negative length read from the file.
    if (_size < 0 || _size > BytesLeft())
      throw ETranslationLoad(MsgUnexpectedLength);
    QByteArray bytes = FBytes.sliced(FPos, _size);
    FPos += _size;
    return bytes;
  }

  TLangFileHeader ReadHeader() {
    // A file shorter than the header fails here with MsgUnexpectedLength.
    const QByteArray bytes = Read(LangFileHeaderSize);
    const char* data = bytes.constData();
    TLangFileHeader header;
    header.Signature = ReadTextField(data + OffSignature, SignatureChars);
    header.Version = uint8_t(data[OffVersion]);
    header.AppID = ReadTextField(data + OffAppID, AppIDChars);
    header.Credits = ReadTextField(data + OffCredits, CreditsChars);
    header.LocaleID = qFromLittleEndian<uint32_t>(data + OffLocaleID);
    header.Count = qFromLittleEndian<int32_t>(data + OffCount);
    return header;
  }

private:
  QByteArray FBytes;
  qint64 FPos = 0;
};

void CheckHeader(const TLangFileHeader& _header, const QString& _expectedAppID) {
  // The checks run in this order, so a file of another kind reports a bad signature before its
  // version; an empty _expectedAppID accepts any program.
  if (_header.Signature != Signature)
    throw ETranslationLoad(MsgNotTranslationFile);
  if (_header.Version != LangFileVersion)
    throw ETranslationLoad(MsgUnknownVersion);
  if (!_expectedAppID.isEmpty() && _header.AppID != _expectedAppID)
    throw ETranslationLoad(MsgOtherProgram);
}

QString CauseMessage(const std::exception& _cause) {
  // Uses the message of the project's Exception type, otherwise what() decoded as local 8-bit
  // text.
  if (const auto* exception = dynamic_cast<const Exception*>(&_cause))
    return exception->Message();
  return QString::fromLocal8Bit(_cause.what());
}

void AppendU32(QByteArray& _bytes, uint32_t _value) {
  char buffer[4];
  qToLittleEndian(_value, buffer);
  _bytes.append(buffer, sizeof buffer);
}

int32_t CheckedLength(qsizetype _length) {
  // The length is read back as a signed 32-bit value, so longer texts are refused rather than
  // wrapped.
  if (_length > std::numeric_limits<int32_t>::max())
    throw Exception(QStringLiteral("Text is too long for a translation file"));
  return int32_t(_length);
}

QByteArray EncodeLangFile(const TTranslatedStringList& _list) {
  // Starting zero-filled gives each shorter header field its ending zero.
  QByteArray bytes(LangFileHeaderSize, '\0');
  char* data = bytes.data();
  WriteTextField(data + OffSignature, Signature);
  data[OffVersion] = char(LangFileVersion);
  WriteTextField(data + OffAppID, _list.AppID().left(AppIDChars));
  // The last of the 30 credit characters is always the zero that ends the text.
  WriteTextField(data + OffCredits, _list.Credits().left(LangFileMaxCredits));
  qToLittleEndian(_list.LocaleID(), data + OffLocaleID);
  qToLittleEndian(int32_t(_list.Count()), data + OffCount);
  for (int i = 0; i < _list.Count(); ++i) {
    const TTranslatedString& entry = _list.GetItem(i);
    const QString& text = entry.Text();
    AppendU32(bytes, entry.ID());
    AppendU32(bytes, uint32_t(CheckedLength(text.size())));
    // The text follows the ID and length just appended, at 2 bytes per UTF-16 unit.
    const qsizetype offset = bytes.size();
    bytes.resize(offset + 2 * text.size());
    WriteTextField(bytes.data() + offset, text);
  }
  return bytes;
}

// Replaces the target only by a complete, flushed new file; a failure leaves it as it was.
void WriteFileSafely(const QString& _fileName, const QByteArray& _bytes) {
  // errno is captured into the last error before the message is built, so LastErrorText reports
  // the failing step.
  const auto raise = [&](const QString& _what) {
    SetLastErrorFromErrno();
    throw Exception(Format(_what + QStringLiteral(" \"%s\". %s"), _fileName, LastErrorText()));
  };
  TAtomicFile file(_fileName);
  // Open, Write and Commit run in this order, and the first failure stops the rest.
  if (!file.Open())
    raise(QStringLiteral("Cannot create file"));
  if (!file.Write(_bytes))
    raise(QStringLiteral("Cannot write file"));
  if (!file.Commit())
    raise(QStringLiteral("Cannot replace file"));
}

} // namespace

QString LoadStringResource(uint32_t _resourceId) {
  return StringTableLookup(_resourceId).left(MaxResourceTextLength);
}

// ---- TTranslatedStringList ----

TTranslatedString& TTranslatedStringList::GetItem(int _index) {
  // An out-of-range index throws rather than giving a reference to nothing.
  if (!ValidIndex(_index))
    throw Exception(Format(QStringLiteral("List index out of bounds (%d)"), _index));
  return *FList[size_t(_index)];
}

const TTranslatedString& TTranslatedStringList::GetItem(int _index) const {
  // The const overload reuses the same bounds check.
  return const_cast<TTranslatedStringList*>(this)->GetItem(_index);
}

void TTranslatedStringList::Clear() {
  FList.clear();
  FLocaleID = 0;
  FCredits.clear();
}

TTranslatedString& TTranslatedStringList::NewTranslation(uint32_t _id, const QString& _text) {
  // IDs are not checked, so duplicates are kept and lookups by ID find the first one.
  FList.push_back(std::make_unique<TTranslatedString>(_id, _text));
  return *FList.back();
}

void TTranslatedStringList::Delete(int _index) {
  GetItem(_index); // raises for an invalid index
  FList.erase(FList.begin() + _index);
}

QString TTranslatedStringList::TranslationByID(uint32_t _id) const {
  const int index = GetIndexByID(_id);
  // A missing ID and an empty translation both give an empty string.
  return index < 0 ? QString() : FList[size_t(index)]->Text();
}

int TTranslatedStringList::GetIndexByID(uint32_t _id) const {
  for (size_t i = 0; i < FList.size(); ++i)
    if (FList[i]->ID() == _id)
      return int(i);
  return -1;
}

int64_t TTranslatedStringList::GetIDByIndex(int _index) const {
  // Returns int64_t so -1 stays apart from every 32-bit ID.
  return ValidIndex(_index) ? int64_t(FList[size_t(_index)]->ID()) : -1;
}

void TTranslatedStringList::LoadFromFile(const QString& _fileName, const QString& _expectedAppID) {
  // Clearing first means a failed load leaves an empty list, as the Clear in the handler does for
  // later failures.
  Clear();
  try {
    TLangFileInput input(_fileName);
    const TLangFileHeader header = input.ReadHeader();
    CheckHeader(header, _expectedAppID);
    // Every entry takes at least its id and length: a count beyond that is a damaged file.
    if (header.Count < 0 || qint64(header.Count) * EntryHeadSize > input.BytesLeft())
      throw ETranslationLoad(MsgUnexpectedLength);
    // Entries are collected apart and moved in only after the whole file reads, so the list never
    // holds a partial load.
    std::vector<std::unique_ptr<TTranslatedString>> entries;
    entries.reserve(size_t(header.Count));
    for (int32_t i = 0; i < header.Count; ++i) {
      const QByteArray head = input.Read(EntryHeadSize);
      const uint32_t id = qFromLittleEndian<uint32_t>(head.constData());
      const int32_t length = qFromLittleEndian<int32_t>(head.constData() + 4);
      // The 64-bit product keeps a huge length from overflowing; a negative length is refused by
      // Read.
      const QByteArray text = input.Read(qint64(length) * 2);
      QString value(length, Qt::Uninitialized);
      qFromLittleEndian<quint16>(text.constData(), length, value.data());
      entries.push_back(std::make_unique<TTranslatedString>(id, std::move(value)));
    }
    FList = std::move(entries);
    FLocaleID = header.LocaleID;
    FCredits = header.Credits;
    FAppID = header.AppID;
  } catch (const std::exception& cause) {
    // Any std::exception from the steps above is rethrown as ETranslationLoad with a common
    // prefix.
    Clear();
    throw ETranslationLoad(
        Format(QStringLiteral("Error loading translation file. %s"), CauseMessage(cause)));
  }
}

void TTranslatedStringList::SaveToFile(const QString& _fileName) const {
  try {
    // Encoding finishes before the file is touched, so a too-long text fails without changing the
    // file.
    WriteFileSafely(_fileName, EncodeLangFile(*this));
  } catch (const std::exception& cause) {
    throw ETranslationSave(
        Format(QStringLiteral("Error saving translation file. %s."), CauseMessage(cause)));
  }
}

// ---- TTranslationFileReader ----

void TTranslationFileReader::LoadFromFile(const QString& _fileName, const QString& _expectedAppID) {
  // Cleared first so that a failed load leaves TranslationByID returning empty strings.
  fileLoaded = false;
  translations.LoadFromFile(_fileName, _expectedAppID);
  fileLoaded = true;
}

QString TTranslationFileReader::TranslationByID(uint32_t _id) const {
  return fileLoaded ? translations.TranslationByID(_id) : QString();
}

// ---- TTranslationFileInfo ----

void TTranslationFileInfo::AquireFromFile(const QString& _fileName, const QString& _expectedAppID) {
  *this = TTranslationFileInfo();
  // Only the header is read and checked; entries are not examined, and errors propagate without
  // the wrapping LoadFromFile adds.
  TLangFileInput input(_fileName);
  const TLangFileHeader header = input.ReadHeader();
  CheckHeader(header, _expectedAppID);
  FLocaleID = header.LocaleID;
  FVersion = header.Version;
  FAppID = header.AppID;
  FCredits = header.Credits;
  // An unknown locale ID leaves the name and extension empty.
  if (IsKnownLocaleID(FLocaleID)) {
    FLocaleName = GetLanguageDisplayName(FLocaleID);
    FLocaleExt = LocaleAbbreviatedLanguageName(FLocaleID);
  }
}

QString TTranslationFileInfo::GetLanguageDisplayName(uint32_t _localeID) {
  if (!IsKnownLocaleID(_localeID))
    return {};
  // The English name and the native language name, joined by " / ".
  return LocaleEnglishName(_localeID) + QStringLiteral(" / ") + LocaleNativeLanguageName(_localeID);
}
