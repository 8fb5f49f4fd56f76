#pragma once

#include "foundation/runtime/Exception.h"
#include "platform/RegistryStore.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

// Raised by TRegistry when a value cannot be read as the asked type or cannot be written.
ZT_DECLARE_EXCEPTION(ERegistryException, Exception);

enum class TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

struct TRegDataInfo {
  TRegDataType RegData = TRegDataType::rdUnknown;
  int DataSize = 0;
};

// The registry object of the classic run-time library: one root, at most one open key.
//
// Key paths beginning with "\" are absolute (below RootKey); others are relative to the open key,
// or to RootKey when none is open. Opening and closing, key and value queries and deletions
// report failure by their result (the Windows error is the last error). Reads and writes of
// values raise ERegistryException, with the classic exceptions: ReadString of a missing value
// gives the empty text, ReadBinaryData of a missing value gives 0, GetDataSize -1 and
// GetDataType rdUnknown. ReadInteger and ReadBool raise for a missing value.
class TRegistry {
public:
  TRegistry(); // HKEY_CURRENT_USER, KEY_ALL_ACCESS
  explicit TRegistry(uint32_t _access);
  ~TRegistry();
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  HKEY RootKey() const { return FRootKey; }
  // Closes the open key when the root changes.
  void SetRootKey(HKEY _rootKey);
  uint32_t Access() const { return FAccess; }
  void SetAccess(uint32_t _access) { FAccess = _access; }
  HKEY CurrentKey() const { return FCurrentKey; }
  // The open key's path below RootKey, without leading or trailing "\"; empty when none is open.
  const QString& CurrentPath() const { return FCurrentPath; }

  bool OpenKey(const QString& _key, bool _canCreate);
  // Opens with KEY_READ and, when the key opened, leaves Access at KEY_READ, so writes through
  // the key fail. A failed attempt keeps Access as it was.
  bool OpenKeyReadOnly(const QString& _key);
  void CloseKey();
  bool KeyExists(const QString& _key);
  // Deletes the key with all its sub-keys. An empty path is refused (it names the open key or
  // the root itself).
  bool DeleteKey(const QString& _key);

  bool ValueExists(const QString& _name);
  bool DeleteValue(const QString& _name);
  bool GetDataInfo(const QString& _name, TRegDataInfo& _info);
  int GetDataSize(const QString& _name);
  TRegDataType GetDataType(const QString& _name);
  QStringList GetKeyNames();
  QStringList GetValueNames();

  // REG_SZ or REG_EXPAND_SZ, up to the first zero character.
  QString ReadString(const QString& _name);
  void WriteString(const QString& _name, const QString& _value);
  void WriteExpandString(const QString& _name, const QString& _value);
  // REG_DWORD.
  int32_t ReadInteger(const QString& _name);
  void WriteInteger(const QString& _name, int32_t _value);
  bool ReadBool(const QString& _name);
  void WriteBool(const QString& _name, bool _value);
  // REG_BINARY (or a type without a classic equivalent). Returns the size read; raises when the
  // data is larger than _bufSize.
  int ReadBinaryData(const QString& _name, void* _buffer, int _bufSize);
  QByteArray ReadBinaryData(const QString& _name);
  void WriteBinaryData(const QString& _name, const void* _buffer, int _bufSize);

private:
  bool IsRelative(const QString& _key) const;
  HKEY BaseKey(bool _relative) const;
  QString JoinedPath(bool _relative, const QString& _key) const;
  HKEY GetKey(const QString& _key, uint32_t _access);
  void ChangeKey(HKEY _key, const QString& _path);
  bool GetData(const QString& _name, uint32_t& _type, QByteArray& _data);
  void PutData(const QString& _name, uint32_t _type, QByteArrayView _data);

  HKEY FRootKey = HKEY_CURRENT_USER;
  HKEY FCurrentKey = HKEY_NONE;
  QString FCurrentPath;
  uint32_t FAccess = KEY_ALL_ACCESS;
};
