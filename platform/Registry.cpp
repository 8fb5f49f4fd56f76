/*
 * Implements the classic registry object on top of RegistryStore. TRegistry holds one root, at
 * most one open store handle, and that handle's path. It turns relative and absolute key paths
 * into store calls from the right base handle. Key operations answer false on failure. Value reads
 * and writes go through GetData and PutData and raise ERegistryException when the stored type does
 * not match or the store refuses a write. Text is stored as UTF-16 bytes with a terminating zero,
 * integers as four raw bytes, and binary data exactly as given.
 */
#include "platform/Registry.h"

#include "foundation/runtime/LastError.h"

#include <cstring>

namespace {

// Strips every leading and trailing backslash and keeps inner ones, so '\A\B\' becomes 'A\B'; this
// keeps CurrentPath free of delimiters at either end.
QString Trimmed(const QString& _key) {
  qsizetype begin = 0;
  qsizetype end = _key.size();
  while (begin < end && _key.at(begin) == QLatin1Char('\\'))
    ++begin;
  while (end > begin && _key.at(end - 1) == QLatin1Char('\\'))
    --end;
  return _key.mid(begin, end - begin);
}

// Only the four types with a classic equivalent are mapped; every other stored type, REG_NONE
// included, becomes rdUnknown, which the binary reads accept.
TRegDataType DataTypeToRegData(uint32_t _type) {
  switch (_type) {
  case REG_SZ:
    return TRegDataType::rdString;
  case REG_EXPAND_SZ:
    return TRegDataType::rdExpandString;
  case REG_DWORD:
    return TRegDataType::rdInteger;
  case REG_BINARY:
    return TRegDataType::rdBinary;
  default:
    return TRegDataType::rdUnknown;
  }
}

[[noreturn]] void ReadError(const QString& _name) {
  throw ERegistryException(QStringLiteral("Invalid data type for '%1'").arg(_name));
}

[[noreturn]] void GetDataError(const QString& _name) {
  throw ERegistryException(QStringLiteral("Failed to get data for '%1'").arg(_name));
}

// Reads the bytes as UTF-16 units up to the first zero unit or the end; the division drops an odd
// trailing byte, so 7 bytes give at most 3 characters.
QString TextUpToZero(const QByteArray& _data) {
  const auto* chars = reinterpret_cast<const char16_t*>(_data.constData());
  const qsizetype count = _data.size() / qsizetype(sizeof(char16_t));
  qsizetype length = 0;
  while (length < count && chars[length] != 0)
    ++length;
  return QString::fromUtf16(chars, length);
}

// The view borrows the string's own storage, so _value must outlive the PutData call it feeds;
// "ab" gives 6 bytes, two characters and the zero.
QByteArrayView TextWithZero(const QString& _value) {
  // QString keeps a terminating zero after its characters.
  return QByteArrayView(reinterpret_cast<const char*>(_value.utf16()),
                        (_value.size() + 1) * qsizetype(sizeof(char16_t)));
}

} // namespace

TRegistry::TRegistry() = default;

TRegistry::TRegistry(uint32_t _access) : FAccess(_access) {}

TRegistry::~TRegistry() {
  CloseKey();
}

// Setting the same root again keeps the open key; a different root closes it, because that handle
// was resolved below the old root.
void TRegistry::SetRootKey(HKEY _rootKey) {
  if (_rootKey == FRootKey)
    return;
  FRootKey = _rootKey;
  CloseKey();
}

bool TRegistry::IsRelative(const QString& _key) const {
  return !_key.startsWith(QLatin1Char('\\'));
}

// A relative path starts from the open key when there is one, otherwise from the root; an absolute
// path always starts from the root.
HKEY TRegistry::BaseKey(bool _relative) const {
  return _relative && FCurrentKey != HKEY_NONE ? FCurrentKey : FRootKey;
}

// Builds CurrentPath for a key just opened. An absolute path, or no open key, gives the trimmed
// path alone; an empty relative path keeps the current path. Example: current 'Software\A' and key
// 'B\' give 'Software\A\B'.
QString TRegistry::JoinedPath(bool _relative, const QString& _key) const {
  QString key = Trimmed(_key);
  if (!_relative || FCurrentKey == HKEY_NONE || FCurrentPath.isEmpty())
    return key;
  return key.isEmpty() ? FCurrentPath : FCurrentPath + QLatin1Char('\\') + key;
}

// Opens a separate handle without touching the open key; HKEY_NONE when the store fails, otherwise
// the caller must close it.
HKEY TRegistry::GetKey(const QString& _key, uint32_t _access) {
  HKEY key = HKEY_NONE;
  RegistryStore::OpenKey(BaseKey(IsRelative(_key)), _key, _access, false, key);
  return key;
}

void TRegistry::ChangeKey(HKEY _key, const QString& _path) {
  CloseKey();
  FCurrentKey = _key;
  FCurrentPath = _path;
}

// The store resolves the new key while the old handle is still open, because it may be the base;
// only after success does ChangeKey close it, so a failure leaves the open key as it was.
bool TRegistry::OpenKey(const QString& _key, bool _canCreate) {
  const bool relative = IsRelative(_key);
  HKEY key = HKEY_NONE;
  if (RegistryStore::OpenKey(BaseKey(relative), _key, FAccess, _canCreate, key) != ERROR_SUCCESS)
    return false;
  ChangeKey(key, JoinedPath(relative, _key));
  return true;
}

bool TRegistry::OpenKeyReadOnly(const QString& _key) {
  // Access changes only with a key that opened, so a failed attempt leaves later writes alone.
  const uint32_t previous = FAccess;
  // Only the KEY_WOW64_RES bits of the previous access carry over into the read-only access.
  FAccess = KEY_READ | (FAccess & KEY_WOW64_RES);
  if (OpenKey(_key, false))
    return true;
  FAccess = previous;
  return false;
}

// Does nothing to the store when no key is open, but always clears the path, so CurrentPath is
// empty afterwards.
void TRegistry::CloseKey() {
  if (FCurrentKey != HKEY_NONE)
    RegistryStore::CloseKey(FCurrentKey);
  FCurrentKey = HKEY_NONE;
  FCurrentPath.clear();
}

bool TRegistry::KeyExists(const QString& _key) {
  // Uses its own read and enumerate access rather than FAccess, carrying only the KEY_WOW64_RES
  // bits over.
  const uint32_t access =
      STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | (FAccess & KEY_WOW64_RES);
  const HKEY key = GetKey(_key, access);
  if (key == HKEY_NONE)
    return false;
  RegistryStore::CloseKey(key);
  return true;
}

bool TRegistry::DeleteKey(const QString& _key) {
  // The store refuses an empty path with ERROR_INVALID_PARAMETER, so an empty name can delete
  // neither the open key nor the root.
  return RegistryStore::DeleteTree(BaseKey(IsRelative(_key)), _key) == ERROR_SUCCESS;
}

bool TRegistry::ValueExists(const QString& _name) {
  TRegDataInfo info;
  return GetDataInfo(_name, info);
}

bool TRegistry::DeleteValue(const QString& _name) {
  return RegistryStore::DeleteValue(FCurrentKey, _name) == ERROR_SUCCESS;
}

// Reads the whole value to learn its type and size. _info is reset first, so GetDataType reports
// rdUnknown and GetDataSize -1 for a missing value.
bool TRegistry::GetDataInfo(const QString& _name, TRegDataInfo& _info) {
  _info = TRegDataInfo{};
  uint32_t type = REG_NONE;
  QByteArray data;
  if (!GetData(_name, type, data))
    return false;
  _info.RegData = DataTypeToRegData(type);
  _info.DataSize = int(data.size());
  return true;
}

int TRegistry::GetDataSize(const QString& _name) {
  TRegDataInfo info;
  return GetDataInfo(_name, info) ? info.DataSize : -1;
}

TRegDataType TRegistry::GetDataType(const QString& _name) {
  TRegDataInfo info;
  GetDataInfo(_name, info);
  return info.RegData;
}

// Counts indexes up from 0 and stops at the first error of any kind, not only ERROR_NO_MORE_ITEMS.
// The store loads its snapshot at index 0 and serves later indexes from it, unless a write through
// this handle drops the snapshot.
QStringList TRegistry::GetKeyNames() {
  QStringList names;
  QString name;
  for (uint32_t i = 0; RegistryStore::EnumKey(FCurrentKey, i, name) == ERROR_SUCCESS; ++i)
    names.append(name);
  return names;
}

QStringList TRegistry::GetValueNames() {
  QStringList names;
  RegistryStore::TValue value;
  for (uint32_t i = 0; RegistryStore::EnumValue(FCurrentKey, i, value) == ERROR_SUCCESS; ++i)
    names.append(value.Name);
  return names;
}

bool TRegistry::GetData(const QString& _name, uint32_t& _type, QByteArray& _data) {
  return RegistryStore::QueryValue(FCurrentKey, _name, &_type, &_data) == ERROR_SUCCESS;
}

void TRegistry::PutData(const QString& _name, uint32_t _type, QByteArrayView _data) {
  if (RegistryStore::SetValue(FCurrentKey, _name, _type, _data) != ERROR_SUCCESS)
    throw ERegistryException(QStringLiteral("Failed to set data for '%1'").arg(_name));
}

// A missing value and a present but empty value both return the empty text before the type is
// checked, so an empty value of any type reads as "".
QString TRegistry::ReadString(const QString& _name) {
  uint32_t type = REG_NONE;
  QByteArray data;
  if (!GetData(_name, type, data) || data.isEmpty())
    return {};
  if (type != REG_SZ && type != REG_EXPAND_SZ)
    ReadError(_name);
  return TextUpToZero(data);
}

void TRegistry::WriteString(const QString& _name, const QString& _value) {
  PutData(_name, REG_SZ, TextWithZero(_value));
}

void TRegistry::WriteExpandString(const QString& _name, const QString& _value) {
  PutData(_name, REG_EXPAND_SZ, TextWithZero(_value));
}

// A missing value, or data longer than four bytes, raises the get-data error before the type is
// even checked. Shorter data fills only the first bytes of a zeroed result: a two-byte value 34 12
// reads as 0x1234 on a little-endian machine.
int32_t TRegistry::ReadInteger(const QString& _name) {
  uint32_t type = REG_NONE;
  QByteArray data;
  int32_t result = 0;
  if (!GetData(_name, type, data) || data.size() > qsizetype(sizeof(result)))
    GetDataError(_name);
  if (type != REG_DWORD)
    ReadError(_name);
  std::memcpy(&result, data.constData(), size_t(data.size()));
  return result;
}

void TRegistry::WriteInteger(const QString& _name, int32_t _value) {
  // Stores the four bytes in the machine's own byte order, which ReadInteger copies back
  // unchanged.
  PutData(_name, REG_DWORD, QByteArrayView(reinterpret_cast<const char*>(&_value), sizeof(_value)));
}

bool TRegistry::ReadBool(const QString& _name) {
  return ReadInteger(_name) != 0;
}

void TRegistry::WriteBool(const QString& _name, bool _value) {
  // The bool converts to 1 or 0.
  WriteInteger(_name, _value);
}

// A missing value returns 0 and leaves _buffer untouched, as an empty value also does, so 0 alone
// does not tell the two apart. Any other classic type, or data longer than _bufSize, raises.
int TRegistry::ReadBinaryData(const QString& _name, void* _buffer, int _bufSize) {
  uint32_t type = REG_NONE;
  QByteArray data;
  if (!GetData(_name, type, data))
    return 0;
  const TRegDataType regData = DataTypeToRegData(type);
  if ((regData != TRegDataType::rdBinary && regData != TRegDataType::rdUnknown) ||
      data.size() > _bufSize)
    ReadError(_name);
  if (!data.isEmpty())
    std::memcpy(_buffer, data.constData(), size_t(data.size()));
  return int(data.size());
}

// Same type rule as the buffer form, without a size limit; a missing value gives an empty array.
QByteArray TRegistry::ReadBinaryData(const QString& _name) {
  uint32_t type = REG_NONE;
  QByteArray data;
  if (!GetData(_name, type, data))
    return {};
  const TRegDataType regData = DataTypeToRegData(type);
  if (regData != TRegDataType::rdBinary && regData != TRegDataType::rdUnknown)
    ReadError(_name);
  return data;
}

void TRegistry::WriteBinaryData(const QString& _name, const void* _buffer, int _bufSize) {
  // A negative size, or a null buffer with bytes to write, raises the same error as a failed
  // write; a null buffer with size 0 writes an empty REG_BINARY value.
  if (_bufSize < 0 || (!_buffer && _bufSize > 0))
    throw ERegistryException(QStringLiteral("Failed to set data for '%1'").arg(_name));
  PutData(_name, REG_BINARY, QByteArrayView(static_cast<const char*>(_buffer), _bufSize));
}
