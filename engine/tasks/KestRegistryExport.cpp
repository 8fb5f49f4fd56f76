/*
 * Writes one registry key, and when sub-keys are saved everything below it, as ".reg" text through
 * FileWriter. SetOutputFile must come first: it opens the file, writes the header and resets the
 * error count. Process names the root and calls ExportKey. ExportKey opens a key into the shared
 * member currentKey and writes its header line. ExportValue then writes each value as a quoted
 * string, a dword or wrapped hexadecimal (WriteHexValue). ExportKey then gathers the sub-key
 * names, closes the key and recurses into each. Each failure with a single item goes through
 * ReportError, which counts it and calls FOnError.
 */
#include "engine/tasks/KestRegistryExport.h"

#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/Exception.h"
#include "foundation/runtime/LastError.h"
#include "platform/KestUtilsRegistry.h"

#include <QStringList>

#include <cstring>
#include <exception>

namespace {

const QString Header = QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n");

// Binary lines break once they reach this many characters.
constexpr qsizetype KWrapWidth = 76;

// The key handle of one step of the walk, closed in every case.
class TKeyGuard {
public:
  // Holds a reference to currentKey, not a copy, so Close also resets the member itself to
  // HKEY_NONE; copying is deleted so no second guard closes the same handle.
  explicit TKeyGuard(HKEY& _key) : FKey(_key) {}
  ~TKeyGuard() { Close(); }
  TKeyGuard(const TKeyGuard&) = delete;
  TKeyGuard& operator=(const TKeyGuard&) = delete;
  void Close() {
    if (FKey != HKEY_NONE)
      RegCloseKey(FKey);
    FKey = HKEY_NONE;
  }

private:
  HKEY& FKey;
};

// Backslashes are doubled before quotes are escaped; in the other order the backslash added for a
// quote would be doubled too. Example: a"b\c becomes a\"b\\c.
QString Escaped(const QString& _text) {
  QString text = _text;
  text.replace(u'\\', QStringLiteral("\\\\"));
  text.replace(u'"', QStringLiteral("\\\""));
  return text;
}

QString HexByte(uint8_t _byte) {
  static constexpr char digits[] = "0123456789ABCDEF";
  const char pair[] = {digits[_byte >> 4], digits[_byte & 0xF]};
  return QString::fromLatin1(pair, 2);
}

// The text of a REG_SZ value when a quoted string can carry it unchanged: an even size, one
// terminating zero at most, and no zero, CR or LF inside (a line break would end the line).
bool StringFitsQuotes(const QByteArray& _data, QString& _text) {
  // An odd byte count cannot be UTF-16 text, so such data takes the hexadecimal form.
  if (_data.size() % 2 != 0)
    return false;
  // Each pair of bytes becomes one UTF-16 unit as stored: the six bytes a,0,b,0,0,0 give "ab" plus
  // a zero, which the next step chops.
  _text = QString(_data.size() / 2, Qt::Uninitialized);
  std::memcpy(_text.data(), _data.constData(), static_cast<size_t>(_data.size()));
  if (_text.endsWith(QChar(0)))
    _text.chop(1);
  // A second zero, embedded or a doubled terminator, still fails here.
  return !_text.contains(QChar(0)) && !_text.contains(u'\r') && !_text.contains(u'\n');
}

// A line break in a key or value name would end its line in the file and break the format,
// which has no escape for one.
bool HoldsLineBreak(const QString& _name) {
  return _name.contains(u'\r') || _name.contains(u'\n');
}

// The name as a log line shows it, line breaks written as "\r" and "\n".
QString Shown(QString _name) {
  return _name.replace(u'\r', QStringLiteral("\\r")).replace(u'\n', QStringLiteral("\\n"));
}

// Little-endian: the bytes 1F 00 00 00 give 0x1F, written as dword:0000001F; the caller has
// checked that exactly four bytes are present.
uint32_t DwordValue(const QByteArray& _data) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(_data.constData());
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
         uint32_t{bytes[3]} << 24;
}

} // namespace

QString RegExportNamePart(const QString& _valueName) {
  if (_valueName.isEmpty())
    return QStringLiteral("@");
  return u'"' + Escaped(_valueName) + u'"';
}

TRegistryExporter::TRegistryExporter() {
  FileWriter.SetEncoding(TEncoding::Utf16LE);
  FileWriter.SetAppendToExistingFile(false);
}

TRegistryExporter::~TRegistryExporter() = default;

void TRegistryExporter::SetOutputFile(const QString& _regFileName) {
  // Reset here, so ErrorCount covers one file; ExportRegistryKey reads it after Process.
  FErrorCount = 0;
  FileWriter.SetOutputFile(_regFileName);
  FileWriter.Write(Header);
}

void TRegistryExporter::CloseOutputFile() {
  FileWriter.CloseOutputFile();
}

void TRegistryExporter::ReportError(const QString& _message) {
  ++FErrorCount;
  if (FOnError)
    FOnError(_message);
}

void TRegistryExporter::Process() {
  const QString rootName = RootKeyToName(FRootKey);
  // This is raised outside the try, so a bad root reaches the caller instead of being counted; the
  // handle prints as eight upper-case hexadecimal digits after "$".
  if (rootName.isEmpty())
    throw Exception(QStringLiteral("Unknown RootKey: $") +
                    QStringLiteral("%1")
                        .arg(static_cast<uint32_t>(FRootKey), 8, 16, QLatin1Char('0'))
                        .toUpper());
  // ExportKey reports its own per-item failures in place; only an Exception from deeper down ends
  // the walk here, and the file keeps what was written up to then.
  try {
    ExportKey(rootName, FKey);
  } catch (const Exception& e) {
    // A file that could not take the text is a problem of the export, never a silent end.
    ReportError(e.Message());
  }
}

void TRegistryExporter::ExportKey(const QString& _rootName, const QString& _path) {
  const QString fullName = _path.isEmpty() ? _rootName : _rootName + u'\\' + _path;
  if (HoldsLineBreak(fullName)) {
    ReportError(LangStringFmt(S_REG_EXPORT_KEY_LINE_BREAK, Shown(fullName)));
    return; // nor any key below it
  }
  uint32_t code =
      RegOpenKeyEx(FRootKey, _path, 0, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS, &currentKey);
  if (code != ERROR_SUCCESS) {
    // Cleared because no guard exists yet, so currentKey never keeps a handle that failed to open.
    currentKey = HKEY_NONE;
    ReportError(
        QStringLiteral("Failed to open key \"%1\". %2").arg(fullName, SysErrorMessage(code)));
    return;
  }
  TKeyGuard opened(currentKey);
  FileWriter.WriteLine(u'[' + fullName + u']');
  uint32_t subKeys = 0;
  uint32_t values = 0;
  // Names come back whole: no name buffer needs the longest name's length.
  code = RegQueryInfoKey(currentKey, &subKeys, nullptr, &values, nullptr, nullptr);
  if (code != ERROR_SUCCESS) {
    ReportError(QStringLiteral("Failed to get count of sub-keys and values in \"%1\". %2")
                    .arg(fullName, SysErrorMessage(code)));
    return;
  }
  // Values are written while the key is open, because ExportValue reads currentKey; a failed value
  // is reported and the next index follows.
  for (uint32_t index = 0; index < values; ++index)
    ExportValue(fullName, index);
  FileWriter.WriteLine(QString());
  QStringList names;
  // With FSaveSubkeys off, the loop never runs, names stays empty, and nothing below this key is
  // visited.
  for (uint32_t index = 0; FSaveSubkeys && index < subKeys; ++index) {
    QString name;
    code = RegEnumKeyEx(currentKey, index, name);
    if (code != ERROR_SUCCESS) {
      ReportError(QStringLiteral("Failed to get name of sub-key of \"%1\" with index %2. %3")
                      .arg(fullName)
                      .arg(index)
                      .arg(SysErrorMessage(code)));
      continue;
    }
    names.append(name);
  }
  // Must close before recursing: each nested ExportKey opens its own key into the same currentKey
  // member, which is why the names are gathered first.
  opened.Close();
  // An empty name is passed over: at the root it would give the empty path again, the same key,
  // without end.
  for (const QString& name : names)
    if (!name.isEmpty())
      ExportKey(_rootName, _path.isEmpty() ? name : _path + u'\\' + name);
}

void TRegistryExporter::ExportValue(const QString& _fullName, uint32_t _index) {
  QString name;
  uint32_t code = RegEnumValue(currentKey, _index, name);
  if (code != ERROR_SUCCESS) {
    ReportError(QStringLiteral("Failed to get name for value with index %1 in \"%2\". %3")
                    .arg(_index)
                    .arg(_fullName, SysErrorMessage(code)));
    return;
  }
  if (HoldsLineBreak(name)) {
    ReportError(LangStringFmt(S_REG_EXPORT_VALUE_LINE_BREAK, _fullName, Shown(name)));
    return;
  }
  const QString namePart = RegExportNamePart(name);
  uint32_t type = REG_NONE;
  uint32_t size = 0;
  code = RegQueryValueEx(currentKey, name, &type, nullptr, &size);
  if (code != ERROR_SUCCESS) {
    ReportError(QStringLiteral("Failed to get data type and size of \"%1|%2\". %3")
                    .arg(_fullName, name, SysErrorMessage(code)));
    return;
  }
  // The second read may return fewer bytes than the first query's size, so truncate keeps only
  // those. After a failed read the error is reported, but the type from the first query still
  // decides what is written.
  QByteArray data(static_cast<qsizetype>(size), '\0');
  uint32_t read = size;
  code = RegQueryValueEx(currentKey, name, &type, data.data(), &read);
  const bool readOk = code == ERROR_SUCCESS;
  if (readOk)
    data.truncate(read);
  else
    ReportError(QStringLiteral("Failed to get value of \"%1|%2\". %3")
                    .arg(_fullName, name, SysErrorMessage(code)));
  // Only REG_SZ and REG_DWORD have short forms. After a failed read, both write no line, while any
  // other type still writes its prefix with no bytes.
  switch (type) {
  case REG_SZ: {
    QString text;
    if (!readOk)
      return;
    if (StringFitsQuotes(data, text)) {
      FileWriter.WriteLine(namePart + QStringLiteral("=\"") + Escaped(text) + u'"');
      return;
    }
    break; // only the hexadecimal form keeps it whole
  }
  case REG_DWORD:
    if (!readOk)
      return;
    if (data.size() == 4) {
      FileWriter.WriteLine(
          namePart + QStringLiteral("=dword:") +
          QStringLiteral("%1").arg(DwordValue(data), 8, 16, QLatin1Char('0')).toUpper());
      return;
    }
    break; // a short or long "DWORD" keeps its bytes
  default:
    break;
  }
  // Other types put their number in hexadecimal in brackets: REG_EXPAND_SZ (2) gives hex(2),
  // REG_QWORD (11) gives hex(B), and a REG_SZ that did not fit quotes gives hex(1).
  const QString prefix = type == REG_BINARY
                             ? QStringLiteral("hex")
                             : QStringLiteral("hex(") + QString::number(type, 16).toUpper() + u')';
  WriteHexValue(namePart, prefix, readOk ? data : QByteArray());
}

void TRegistryExporter::WriteHexValue(const QString& _namePart, const QString& _prefix,
                                      const QByteArray& _data) {
  // Each byte adds two digits and then a comma. A line breaks after the byte that brings it to 76
  // characters or more; it ends in ",\" and the next line starts with two spaces. Example: with
  // "@" and "hex", the first line holds 24 bytes (77 characters) and each continuation line holds
  // 25 (76). No comma follows the last byte, and empty data writes just "@=hex:".
  QString line = _namePart + u'=' + _prefix + u':';
  for (qsizetype i = 0; i < _data.size(); ++i) {
    line += HexByte(static_cast<uint8_t>(_data[i]));
    if (i + 1 == _data.size())
      break;
    if (line.size() < KWrapWidth) {
      line += u',';
    } else {
      FileWriter.WriteLine(line + QStringLiteral(",\\"));
      line = QStringLiteral("  ");
    }
  }
  FileWriter.WriteLine(line);
}

void ExportRegistryKey(HKEY _rootKey, const QString& _key, const QString& _fileName,
                       const TRegistryExporterErrorEvent& _onError, int& _errorCount,
                       bool _saveSubkeys) {
  _errorCount = 0;
  TRegistryExporter exporter;
  exporter.SetRootKey(_rootKey);
  exporter.SetKey(_key);
  exporter.SetSaveSubkeys(_saveSubkeys);
  exporter.SetOnError(_onError);
  exporter.SetOutputFile(_fileName);
  // Any exception from Process is held, so the count is still taken and the file still closed; it
  // is raised again only after that.
  std::exception_ptr processError;
  try {
    exporter.Process();
  } catch (...) {
    processError = std::current_exception();
  }
  _errorCount = exporter.ErrorCount();
  try {
    exporter.CloseOutputFile();
  } catch (const Exception& e) {
    ++_errorCount;
    if (_onError)
      _onError(e.Message());
  }
  if (processError)
    std::rethrow_exception(processError);
}
