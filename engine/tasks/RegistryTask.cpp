/*
 * Carries out one registry action chosen by the options. DoExecute reads the action and hands over
 * to EditValue, Export or Delete. Each of these first runs the GetAndValidate checks, which throw
 * ERegistryTask with a readable message. Any Exception raised on the way is caught in DoExecute,
 * logged as a task error and turned into resError, so the actions only throw or return. Value
 * names and data are expanded only when a value is edited; the key and the file name are used as
 * typed, trimmed.
 */
#include "engine/tasks/RegistryTask.h"

#include "engine/tasks/KestRegistryExport.h"
#include "engine/variables/Variables.h"
#include "foundation/KestUtilsPath.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/IntegerText.h"
#include "foundation/runtime/LastError.h"
#include "platform/KestUtilsRegistry.h"

#include <algorithm>
#include <utility>

namespace {

// The name that stands for a key's default value, which has the empty name in the store.
const QString DefaultValueName = QStringLiteral("@");

// Any other name passes through unchanged, so "@" is the only spelling that reaches the default
// value.
QString ValueNameInStore(const QString& _valueName) {
  return _valueName == DefaultValueName ? QString() : _valueName;
}

// Marked noreturn, so a caller can branch on a failed check without a return after it. The message
// names the option by its caption string.
[[noreturn]] void RaiseInvalidOption(uint32_t _captionID) {
  throw ERegistryTask(LangStringFmt(S_OPTION_VALUE_INVALID, LoadString(_captionID)));
}

// Value names and data: every variable but those of a file being copied.
QString Expanded(const QString& _text) {
  QString result;
  QString error;
  if (!ExpandVariables(_text, MultiLineVariableSets, result, error))
    throw ERegistryTask(LangStringFmt(S_EXPAND_VARIABLE_FAILED, _text, error));
  return result;
}

// The trimmed text, or "(not specified)".
QString GivenOrNotSpecified(const QString& _text) {
  const QString trimmed = _text.trimmed();
  return trimmed.isEmpty() ? u'(' + LoadString(S_NOT_SPECIFIED) + u')' : trimmed;
}

} // namespace

TRegistryTask::TRegistryTask(TGenericTaskOptions* _parentOptions, TLogDispatcher* _logDispatcher,
                             TOptionStoreNotifyEvent _valueModified, int32_t _logTerminatedAs)
    : TGenericTask(_logDispatcher, _logTerminatedAs),
      FUserOptions(_parentOptions, std::move(_valueModified)) {}

// ---- Checks ----

void TRegistryTask::SeparateAndValidateRootKeyAndKey(const QString& _userKey, HKEY& _rootKey,
                                                     QString& _keyPart) {
  // Trimmed here too, because this static check can also be called with raw text and not only
  // through GetAndValidateKeys.
  _keyPart = _userKey.trimmed();
  if (_keyPart.isEmpty())
    RaiseInvalidOption(S_OPT_REG_KEY);
  // The root is looked up on the whole text. For example, "<root>\Software\App" gives that root,
  // and the line below leaves "Software\App".
  _rootKey = RootKeyFromPath(_keyPart);
  if (_rootKey == HKEY_NONE)
    throw ERegistryTask(LangStringFmt(S_REG_NO_ROOT_KEY, _keyPart));
  const qsizetype delimiter = _keyPart.indexOf(u'\\');
  // Without any backslash only the root was given, so the key part is empty and the next check
  // rejects it. A trailing backslash stays in the key part; "<root>\\" leaves "\", which is empty
  // once backslashes are removed.
  _keyPart = delimiter < 0 ? QString() : _keyPart.mid(delimiter + 1);
  // A bare root is never the target.
  if (QString(_keyPart).remove(u'\\').isEmpty())
    RaiseInvalidOption(S_OPT_REG_KEY);
}

void TRegistryTask::GetAndValidateKeys(HKEY& _rootKey, QString& _key) const {
  SeparateAndValidateRootKeyAndKey(FUserOptions.Key().trimmed(), _rootKey, _key);
}

void TRegistryTask::GetAndValidateFileName(QString& _fileName) const {
  _fileName = FUserOptions.FileName().trimmed();
  // A bare name such as "keys.reg" has no folder part and is refused, as is an empty name.
  if (_fileName.isEmpty() || ExtractFilePath(_fileName).isEmpty())
    RaiseInvalidOption(S_OPT_REG_FILE);
}

void TRegistryTask::GetAndValidateValueName(QString& _valueName) const {
  // The name is trimmed before expansion, so spaces that a variable produces stay in the name. An
  // empty result, whether typed or expanded, is refused.
  _valueName = Expanded(FUserOptions.ValueName().trimmed());
  if (_valueName.isEmpty())
    RaiseInvalidOption(S_OPT_REG_VALUE_NAME);
}

void TRegistryTask::GetAndValidateDataAsString(QString& _data) const {
  // Not trimmed: leading and trailing spaces belong to string data. The DWORD branch trims for
  // itself.
  _data = Expanded(FUserOptions.Data());
}

void TRegistryTask::GetAndValidateDataAsBinary(const QString& _data, QByteArray& _bytes) {
  const QString text = _data.trimmed().toLower();
  const QByteArray ascii = text.toLatin1();
  // fromHex runs before the check, but the bytes are only used when the check passes, since a
  // failing check throws.
  _bytes = QByteArray::fromHex(ascii);
  // For example, "0Aff" gives the bytes 0x0A 0xFF. "0a ff" fails on the inner space, "abc" fails
  // on its odd length, and empty text passes with no bytes.
  const bool allHex = text.size() % 2 == 0 && std::all_of(text.begin(), text.end(), [](QChar _c) {
                        return (_c >= u'0' && _c <= u'9') || (_c >= u'a' && _c <= u'f');
                      });
  if (!allHex)
    throw ERegistryTask(LangStringFmt(S_REG_BINARY_CONVERSION_FAILED, text));
}

// ---- Title ----

QString TRegistryTask::DoGetTitle() const {
  QString key = FUserOptions.Key().trimmed();
  // Only one trailing backslash is dropped, and only for the title.
  if (key.endsWith(u'\\'))
    key.chop(1);
  key = GivenOrNotSpecified(key);
  // A stored number that names no action shows the edit title here, while DoExecute refuses to run
  // it.
  switch (FUserOptions.Action().value_or(reaEdit)) {
  case reaExport:
    return LangStringFmt(S_TITLE_REG_EXPORT, key,
                         GivenOrNotSpecified(ExtractFileName(FUserOptions.FileName().trimmed())));
  case reaDelete: {
    const QString value = FUserOptions.ValueName().trimmed();
    // Without a value name the whole key is deleted, so the title shows just the key.
    return LangStringFmt(S_TITLE_REG_DELETE, value.isEmpty() ? key : key + u'|' + value);
  }
  case reaEdit:
    break;
  }
  // The data is shown as typed, not expanded.
  return LangStringFmt(S_TITLE_REG_SET_VALUE,
                       key + u'|' + GivenOrNotSpecified(FUserOptions.ValueName()),
                       FUserOptions.Data());
}

// ---- Actions ----

void TRegistryTask::EditValue() {
  HKEY root = HKEY_NONE;
  QString key;
  QString valueName;
  QString data;
  // The checks run in this order: key, value name, data expansion, then type. That order decides
  // which error the user sees first.
  GetAndValidateKeys(root, key);
  GetAndValidateValueName(valueName);
  GetAndValidateDataAsString(data);
  const std::optional<TRegistryTaskDataType> type = FUserOptions.DataType();
  if (!type)
    RaiseInvalidOption(S_OPT_REG_DATA_TYPE);
  // "@" is the key's default value, as for deleting.
  valueName = ValueNameInStore(valueName);
  bool written = false;
  // Each store call returns false on failure, which leads to the throw below with the last error
  // text.
  switch (*type) {
  case rdtString:
    written = RegWriteString(root, key, valueName, data);
    break;
  case rdtDWord: {
    int32_t number = 0;
    // The trimmed text must be accepted by TryStrToInt as a 32-bit value. Text that is not raises
    // a conversion error rather than ERegistryTask.
    if (!TryStrToInt(data.trimmed(), number))
      throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(data.trimmed()));
    written = RegWriteInteger(root, key, valueName, number);
    break;
  }
  case rdtBinary: {
    QByteArray bytes;
    GetAndValidateDataAsBinary(data, bytes);
    written = RegWriteBytes(root, key, valueName, bytes);
    break;
  }
  }
  // LastErrorText is read right after the failed store call, so it describes that call.
  if (!written)
    throw ERegistryTask(LangStringFmt(S_REG_EDIT_FAILED, LastErrorText()));
}

TTaskExecuteResult TRegistryTask::Export() {
  // Reset on each run, so ExporterErrorCount reports only this export.
  FExporterErrorCount = 0;
  HKEY root = HKEY_NONE;
  QString key;
  QString fileName;
  GetAndValidateKeys(root, key);
  GetAndValidateFileName(fileName);
  int count = 0;
  // The exporter goes on past problems. Each message it reports is counted and logged as a task
  // error. count receives a number from the exporter that this task does not use.
  ExportRegistryKey(
      root, key, fileName,
      [this](const QString& _message) {
        ++FExporterErrorCount;
        LogEvent(ltError, lpHigh, _message, liTaskOutput);
      },
      count, true);
  // The file keeps everything that could be read.
  return FExporterErrorCount > 0 ? resError : resSuccess;
}

void TRegistryTask::Delete() {
  HKEY root = HKEY_NONE;
  QString key;
  GetAndValidateKeys(root, key);
  const QString valueName = FUserOptions.ValueName().trimmed();
  // An empty value name removes the key with all its sub-keys, and "@" removes the key's default
  // value. Unlike in editing, the value name is not expanded here.
  const bool deleted = valueName.isEmpty() ? RegDeleteKeyTree(root, key)
                                           : RegRemoveValue(root, key, ValueNameInStore(valueName));
  if (!deleted)
    throw ERegistryTask(LangStringFmt(S_REG_DELETE_FAILED, LastErrorText()));
}

TTaskExecuteResult TRegistryTask::DoExecute() {
  try {
    const std::optional<TRegistryTaskAction> action = FUserOptions.Action();
    // Nothing comes back when the stored number names no action.
    if (!action)
      RaiseInvalidOption(S_OPT_ACTION);
    switch (*action) {
    case reaEdit:
      EditValue();
      break;
    case reaExport:
      // Export returns its own result, which can be resError without any exception.
      return Export();
    case reaDelete:
      Delete();
      break;
    }
    return resSuccess;
  } catch (const Exception& e) {
    LogEvent(ltError, lpHigh, e.Message(), liTaskOutput);
    return resError;
  }
}
