/*
 * Gives Windows-style registry calls on top of RegistryStore. The Reg*Ex functions pass their
 * arguments to the store and return its results in the Windows forms: handles through
 * out-pointers, and data through the size protocol in CopyOut. Above them, the Checked forms
 * return bool and make sure the last error holds the failing code. The Write, Remove and Read
 * helpers open a key by path, do one thing and close it again. Root keys map to and from their
 * names through the RootNames table.
 */
#include "platform/KestUtilsRegistry.h"

#include "foundation/runtime/LastError.h"

#include <cstring>

namespace {

// The access every write helper, and RegRemoveValue, opens its key with.
constexpr uint32_t cWriteAccess = KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE;

// Hands data over the way the Windows calls do: sizes only, a full copy, or ERROR_MORE_DATA.
uint32_t CopyOut(uint32_t _rc, const QByteArray& _bytes, void* _data, uint32_t* _size) {
  // A store failure passes through unchanged, before any size or buffer is looked at.
  if (_rc != ERROR_SUCCESS)
    return _rc;
  // No size pointer: a buffer without a size is refused, and with neither pointer the call only
  // reports that the value exists.
  if (!_size)
    return _data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  const auto needed = uint32_t(_bytes.size());
  // Buffer too small: with *_size 4 and 10 bytes stored, *_size becomes 10, nothing is copied and
  // ERROR_MORE_DATA comes back; with _data null the same call just reports 10 with ERROR_SUCCESS.
  if (_data && needed > *_size) {
    *_size = needed;
    SetLastError(ERROR_MORE_DATA);
    return ERROR_MORE_DATA;
  }
  if (_data && needed > 0)
    std::memcpy(_data, _bytes.constData(), needed);
  *_size = needed;
  return ERROR_SUCCESS;
}

// The store has set the last error already, often with the database's own text; keep that.
bool Checked(uint32_t _rc) {
  // The last error is replaced only when it differs from _rc, so a text the store already set for
  // that code is kept.
  if (_rc != ERROR_SUCCESS && GetLastError() != _rc)
    SetLastError(_rc);
  return _rc == ERROR_SUCCESS;
}

// Opens the key, runs _body on it and closes it again; false when the key does not open.
template <class F>
bool WithKey(HKEY _root, const QString& _keyPath, bool _create, uint32_t _access, F&& _body) {
  HKEY key = HKEY_NONE;
  // RegOpenKeyChecked has set the last error on failure; _body does not run.
  if (!RegOpenKeyChecked(_root, _keyPath, _create, _access, key))
    return false;
  // The key is closed whether _body succeeded or not, and _body's result is returned unchanged.
  const bool ok = _body(key);
  RegCloseKey(key); // closing an open handle cannot fail, and leaves the last error alone
  return ok;
}

} // namespace

// The options argument is ignored. *_result gets whatever the store left in key, including on
// failure.
uint32_t RegOpenKeyEx(HKEY _key, const QString& _subKey, uint32_t, uint32_t _access,
                      HKEY* _result) {
  HKEY key = HKEY_NONE;
  const uint32_t rc = RegistryStore::OpenKey(_key, _subKey, _access, false, key);
  if (_result)
    *_result = key;
  return rc;
}

uint32_t RegCreateKeyEx(HKEY _key, const QString& _subKey, uint32_t, uint32_t _access,
                        HKEY* _result, uint32_t* _disposition) {
  HKEY key = HKEY_NONE;
  // The create form also reports through _disposition whether the key was new, if the store fills
  // it.
  const uint32_t rc = RegistryStore::OpenKey(_key, _subKey, _access, true, key, _disposition);
  if (_result)
    *_result = key;
  return rc;
}

uint32_t RegCloseKey(HKEY _key) {
  return RegistryStore::CloseKey(_key);
}

uint32_t RegQueryValueEx(HKEY _key, const QString& _name, uint32_t* _type, void* _data,
                         uint32_t* _size) {
  QByteArray bytes;
  const uint32_t rc = RegistryStore::QueryValue(_key, _name, _type, &bytes);
  return CopyOut(rc, bytes, _data, _size);
}

uint32_t RegSetValueEx(HKEY _key, const QString& _name, uint32_t _type, const void* _data,
                       uint32_t _size) {
  // Null data is accepted only with size 0, which stores an empty value.
  if (!_data && _size > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return ERROR_INVALID_PARAMETER;
  }
  return RegistryStore::SetValue(_key, _name, _type,
                                 QByteArrayView(static_cast<const char*>(_data), _size));
}

uint32_t RegDeleteValue(HKEY _key, const QString& _name) {
  return RegistryStore::DeleteValue(_key, _name);
}

uint32_t RegEnumKeyEx(HKEY _key, uint32_t _index, QString& _name) {
  return RegistryStore::EnumKey(_key, _index, _name);
}

uint32_t RegEnumValue(HKEY _key, uint32_t _index, QString& _name, uint32_t* _type, void* _data,
                      uint32_t* _size) {
  RegistryStore::TValue value;
  const uint32_t rc = RegistryStore::EnumValue(_key, _index, value);
  // Name and type are written only when the store found the value; the data then follows CopyOut,
  // so a buffer that is too small still yields the name and type along with ERROR_MORE_DATA.
  if (rc == ERROR_SUCCESS) {
    _name = value.Name;
    if (_type)
      *_type = value.Type;
  }
  return CopyOut(rc, value.Data, _data, _size);
}

uint32_t RegQueryInfoKey(HKEY _key, uint32_t* _subKeys, uint32_t* _maxSubKeyLen, uint32_t* _values,
                         uint32_t* _maxValueNameLen, uint32_t* _maxValueLen) {
  RegistryStore::TKeyInfo info;
  const uint32_t rc = RegistryStore::QueryInfo(_key, info);
  if (rc != ERROR_SUCCESS)
    return rc;
  // A null out-pointer is skipped, so a caller asks only for the counts it needs; on failure none
  // of them is touched.
  const auto put = [](uint32_t* _out, uint32_t _value) {
    if (_out)
      *_out = _value;
  };
  put(_subKeys, info.SubKeys);
  put(_maxSubKeyLen, info.MaxSubKeyLen);
  put(_values, info.Values);
  put(_maxValueNameLen, info.MaxValueNameLen);
  put(_maxValueLen, info.MaxValueLen);
  return ERROR_SUCCESS;
}

bool RegOpenKeyChecked(HKEY _root, const QString& _keyPath, bool _create, uint32_t _access,
                       HKEY& _key) {
  // REG_OPTION_NON_VOLATILE goes into the options slot, which RegCreateKeyEx ignores.
  const uint32_t rc = _create
                          ? RegCreateKeyEx(_root, _keyPath, REG_OPTION_NON_VOLATILE, _access, &_key)
                          : RegOpenKeyEx(_root, _keyPath, 0, _access, &_key);
  return Checked(rc);
}

bool RegCloseKeyChecked(HKEY _key) {
  return Checked(RegCloseKey(_key));
}

uint32_t RegSetValueData(HKEY _key, const QString& _valueName, uint32_t _type, const void* _data,
                         uint32_t _size) {
  return RegSetValueEx(_key, _valueName, _type, _data, _size);
}

bool RegSetString(HKEY _key, const QString& _valueName, const QString& _value) {
  // QString keeps a terminating zero after its characters.
  const auto size = uint32_t((_value.size() + 1) * sizeof(char16_t));
  // The size counts the terminator: "abc" is stored as (3 + 1) * 2 = 8 bytes.
  return Checked(RegSetValueData(_key, _valueName, REG_SZ, _value.utf16(), size));
}

bool RegSetInteger(HKEY _key, const QString& _valueName, int32_t _value) {
  // Stored as 4 bytes in the machine's byte order; RegReadInteger reads it back the same way.
  return Checked(RegSetValueData(_key, _valueName, REG_DWORD, &_value, sizeof(_value)));
}

bool RegSetBinary(HKEY _key, const QString& _valueName, const void* _data, uint32_t _size) {
  return Checked(RegSetValueData(_key, _valueName, REG_BINARY, _data, _size));
}

bool RegWriteString(HKEY _root, const QString& _keyPath, const QString& _valueName,
                    const QString& _value) {
  return WithKey(_root, _keyPath, true, cWriteAccess,
                 [&](HKEY _key) { return RegSetString(_key, _valueName, _value); });
}

bool RegWriteInteger(HKEY _root, const QString& _keyPath, const QString& _valueName,
                     int32_t _value) {
  return WithKey(_root, _keyPath, true, cWriteAccess,
                 [&](HKEY _key) { return RegSetInteger(_key, _valueName, _value); });
}

bool RegWriteBinary(HKEY _root, const QString& _keyPath, const QString& _valueName,
                    const void* _data, uint32_t _size) {
  return WithKey(_root, _keyPath, true, cWriteAccess,
                 [&](HKEY _key) { return RegSetBinary(_key, _valueName, _data, _size); });
}

bool RegWriteBytes(HKEY _root, const QString& _keyPath, const QString& _valueName,
                   const QByteArray& _bytes) {
  // The QByteArray size is cast to uint32_t for the binary write.
  return RegWriteBinary(_root, _keyPath, _valueName, _bytes.constData(), uint32_t(_bytes.size()));
}

bool RegDeleteValueChecked(HKEY _key, const QString& _valueName) {
  return Checked(RegDeleteValue(_key, _valueName));
}

bool RegRemoveValue(HKEY _root, const QString& _keyPath, const QString& _valueName) {
  // Opened without create, so removing a value from a key that does not exist fails at the open
  // and creates nothing.
  return WithKey(_root, _keyPath, false, cWriteAccess,
                 [&](HKEY _key) { return RegDeleteValueChecked(_key, _valueName); });
}

bool RegDeleteKeyTree(HKEY _root, const QString& _keyPath) {
  return Checked(RegistryStore::DeleteTree(_root, _keyPath));
}

QString RegReadString(HKEY _root, const QString& _keyPath, const QString& _valueName,
                      const QString& _default, uint32_t _extraAccess) {
  HKEY key = HKEY_NONE;
  // A key that cannot be opened yields _default; _extraAccess is added to the query access for
  // callers that need more.
  if (RegOpenKeyEx(_root, _keyPath, 0, KEY_QUERY_VALUE | _extraAccess, &key) != ERROR_SUCCESS)
    return _default;
  QString result = _default;
  QByteArray bytes;
  // The value's type is not checked. The characters run up to the first zero or to the end of the
  // data; an odd trailing byte is dropped, so 7 bytes give at most 3 characters.
  if (RegistryStore::QueryValue(key, _valueName, nullptr, &bytes) == ERROR_SUCCESS) {
    const auto* chars = reinterpret_cast<const char16_t*>(bytes.constData());
    const qsizetype count = bytes.size() / qsizetype(sizeof(char16_t));
    qsizetype length = 0;
    while (length < count && chars[length] != 0)
      ++length;
    result = QString::fromUtf16(chars, length);
  }
  RegCloseKey(key);
  return result;
}

int32_t RegReadInteger(HKEY _root, const QString& _keyPath, const QString& _valueName,
                       int32_t _default) {
  HKEY key = HKEY_NONE;
  if (RegOpenKeyEx(_root, _keyPath, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return _default;
  int32_t result = _default;
  QByteArray bytes;
  // Only a value of exactly 4 bytes is taken; any other size, 8 bytes for example, leaves
  // _default.
  if (RegistryStore::QueryValue(key, _valueName, nullptr, &bytes) == ERROR_SUCCESS &&
      bytes.size() == qsizetype(sizeof(result)))
    std::memcpy(&result, bytes.constData(), sizeof(result));
  RegCloseKey(key);
  return result;
}

QString RootKeyToName(HKEY _root) {
  // The first record whose handle matches gives the name; an unknown root gives an empty string.
  for (const TRootNameRec& rec : RootNames)
    if (rec.HKey == _root)
      return rec.Name.toString();
  return {};
}

HKEY RootKeyFromPath(const QString& _path) {
  for (const TRootNameRec& rec : RootNames) {
    // The prefix test ignores case, so a path that spells a root name in lower case still matches
    // that root.
    if (!_path.startsWith(rec.Name, Qt::CaseInsensitive))
      continue;
    // Only the whole name counts: HKEY_CURRENT_USERX is no root.
    if (_path.size() == rec.Name.size() || _path.at(rec.Name.size()) == QLatin1Char('\\'))
      return rec.HKey;
  }
  return HKEY_NONE;
}
