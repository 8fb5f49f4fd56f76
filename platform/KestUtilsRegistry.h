#pragma once

#include "platform/RegistryStore.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>

// Registry routines of the unit KestUtils: single values read and written by root and path, the
// names of the predefined roots, and thin Windows-shaped calls on the registry store. None of them
// raises; failure comes back as the result, and the checked ones also leave the Windows error as
// the thread's last error (see LastErrorText).

struct TRootNameRec {
  QStringView Name;
  HKEY HKey;
};

inline constexpr std::array<TRootNameRec, 7> RootNames{{
    {u"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {u"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {u"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {u"HKEY_USERS", HKEY_USERS},
    {u"HKEY_PERFORMANCE_DATA", HKEY_PERFORMANCE_DATA},
    {u"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
    {u"HKEY_DYN_DATA", HKEY_DYN_DATA},
}};

// --- Windows-shaped calls; each returns the Windows error code. -----------------------------

uint32_t RegOpenKeyEx(HKEY _key, const QString& _subKey, uint32_t _options, uint32_t _access,
                      HKEY* _result);
uint32_t RegCreateKeyEx(HKEY _key, const QString& _subKey, uint32_t _options, uint32_t _access,
                        HKEY* _result, uint32_t* _disposition = nullptr);
uint32_t RegCloseKey(HKEY _key);
// Without _data, *_size receives the data size. With a buffer too small, ERROR_MORE_DATA and the
// needed size in *_size. _type receives the value's type whenever the value exists.
uint32_t RegQueryValueEx(HKEY _key, const QString& _name, uint32_t* _type, void* _data,
                         uint32_t* _size);
uint32_t RegSetValueEx(HKEY _key, const QString& _name, uint32_t _type, const void* _data,
                       uint32_t _size);
uint32_t RegDeleteValue(HKEY _key, const QString& _name);
// Names come back whole: there is no name buffer to overflow.
uint32_t RegEnumKeyEx(HKEY _key, uint32_t _index, QString& _name);
uint32_t RegEnumValue(HKEY _key, uint32_t _index, QString& _name, uint32_t* _type = nullptr,
                      void* _data = nullptr, uint32_t* _size = nullptr);
uint32_t RegQueryInfoKey(HKEY _key, uint32_t* _subKeys, uint32_t* _maxSubKeyLen, uint32_t* _values,
                         uint32_t* _maxValueNameLen, uint32_t* _maxValueLen);

// --- Routines of the unit. -------------------------------------------------------------------

// Creates (with _create) or opens _keyPath below _root. True on success; otherwise the Windows
// error is the last error and _key is HKEY_NONE.
bool RegOpenKeyChecked(HKEY _root, const QString& _keyPath, bool _create, uint32_t _access,
                       HKEY& _key);
bool RegCloseKeyChecked(HKEY _key);

uint32_t RegSetValueData(HKEY _key, const QString& _valueName, uint32_t _type, const void* _data,
                         uint32_t _size);
// REG_SZ: the text with its terminating zero, 2 * (length + 1) bytes.
bool RegSetString(HKEY _key, const QString& _valueName, const QString& _value);
// REG_DWORD, 4 bytes.
bool RegSetInteger(HKEY _key, const QString& _valueName, int32_t _value);
bool RegSetBinary(HKEY _key, const QString& _valueName, const void* _data, uint32_t _size);

// Open or create the key, set the value, close the key.
bool RegWriteString(HKEY _root, const QString& _keyPath, const QString& _valueName,
                    const QString& _value);
bool RegWriteInteger(HKEY _root, const QString& _keyPath, const QString& _valueName,
                     int32_t _value);
bool RegWriteBinary(HKEY _root, const QString& _keyPath, const QString& _valueName,
                    const void* _data, uint32_t _size);
bool RegWriteBytes(HKEY _root, const QString& _keyPath, const QString& _valueName,
                   const QByteArray& _bytes);

bool RegDeleteValueChecked(HKEY _key, const QString& _valueName);
// Opens the existing key and deletes the value; false when the key cannot be opened.
bool RegRemoveValue(HKEY _root, const QString& _keyPath, const QString& _valueName);
// Deletes the key with all its sub-keys and values. An empty key path is refused with
// ERROR_INVALID_PARAMETER: it would wipe the whole root.
bool RegDeleteKeyTree(HKEY _root, const QString& _keyPath);

// The value as UTF-16 text up to its first zero character (or all of it), whatever its type;
// _default on every failure. _extraAccess is added to KEY_QUERY_VALUE when the key is opened.
QString RegReadString(HKEY _root, const QString& _keyPath, const QString& _valueName,
                      const QString& _default, uint32_t _extraAccess = 0);
// The value's data when it is exactly 4 bytes (whatever its type); _default otherwise.
int32_t RegReadInteger(HKEY _root, const QString& _keyPath, const QString& _valueName,
                       int32_t _default);

// The name of a predefined root; empty for any other value.
QString RootKeyToName(HKEY _root);
// The root whose full name begins _path (ignoring case) and is followed by "\" or the end of the
// text; HKEY_NONE when there is none.
HKEY RootKeyFromPath(const QString& _path);
