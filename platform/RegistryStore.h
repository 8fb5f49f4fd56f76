#pragma once

#include "foundation/runtime/SeamScope.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

// The registry store: the system's stand-in for the Windows registry. Each hive is one SQLite
// database; key and value names are case-insensitive (Unicode case folding) and keep the case they
// were created with; any UTF-16 text without NUL is a name (lone surrogates included) and comes
// back exactly; every value is a type number plus raw bytes, exactly as the Windows API hands
// them over. Every routine returns a Windows error code and, on failure, also sets it as the
// calling thread's last error.

// Handle of a registry key: one of the predefined roots below, or a key opened through the store.
enum class HKEY : uint32_t {};

inline constexpr HKEY HKEY_NONE{0};
inline constexpr HKEY HKEY_CLASSES_ROOT{0x80000000u};
inline constexpr HKEY HKEY_CURRENT_USER{0x80000001u};
inline constexpr HKEY HKEY_LOCAL_MACHINE{0x80000002u};
inline constexpr HKEY HKEY_USERS{0x80000003u};
inline constexpr HKEY HKEY_PERFORMANCE_DATA{0x80000004u};
inline constexpr HKEY HKEY_CURRENT_CONFIG{0x80000005u};
inline constexpr HKEY HKEY_DYN_DATA{0x80000006u};

// Value types.
inline constexpr uint32_t REG_NONE = 0;
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_EXPAND_SZ = 2;
inline constexpr uint32_t REG_BINARY = 3;
inline constexpr uint32_t REG_DWORD = 4;
inline constexpr uint32_t REG_DWORD_LITTLE_ENDIAN = 4;
inline constexpr uint32_t REG_DWORD_BIG_ENDIAN = 5;
inline constexpr uint32_t REG_LINK = 6;
inline constexpr uint32_t REG_MULTI_SZ = 7;
inline constexpr uint32_t REG_RESOURCE_LIST = 8;
inline constexpr uint32_t REG_FULL_RESOURCE_DESCRIPTOR = 9;
inline constexpr uint32_t REG_RESOURCE_REQUIREMENTS_LIST = 10;
inline constexpr uint32_t REG_QWORD = 11;
inline constexpr uint32_t REG_QWORD_LITTLE_ENDIAN = 11;

// Access rights of an opened key.
inline constexpr uint32_t KEY_QUERY_VALUE = 0x0001;
inline constexpr uint32_t KEY_SET_VALUE = 0x0002;
inline constexpr uint32_t KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr uint32_t KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr uint32_t KEY_NOTIFY = 0x0010;
inline constexpr uint32_t KEY_CREATE_LINK = 0x0020;
inline constexpr uint32_t KEY_WOW64_64KEY = 0x0100; // accepted and ignored: there is one view
inline constexpr uint32_t KEY_WOW64_32KEY = 0x0200;
inline constexpr uint32_t KEY_WOW64_RES = 0x0300;
inline constexpr uint32_t STANDARD_RIGHTS_READ = 0x00020000;
inline constexpr uint32_t STANDARD_RIGHTS_WRITE = 0x00020000;
inline constexpr uint32_t STANDARD_RIGHTS_ALL = 0x001F0000;
inline constexpr uint32_t KEY_READ =
    STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY;
inline constexpr uint32_t KEY_WRITE = STANDARD_RIGHTS_WRITE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
inline constexpr uint32_t KEY_EXECUTE = KEY_READ;
inline constexpr uint32_t KEY_ALL_ACCESS = 0x000F003F;

inline constexpr uint32_t REG_OPTION_NON_VOLATILE = 0;
inline constexpr uint32_t REG_CREATED_NEW_KEY = 1;
inline constexpr uint32_t REG_OPENED_EXISTING_KEY = 2;

// Limits the Windows registry has and callers rely on (export buffers, for example).
inline constexpr int cMaxKeyNameLength = 255;
inline constexpr int cMaxValueNameLength = 16383;

namespace RegistryStore {

struct TKeyInfo {
  uint32_t SubKeys = 0;
  uint32_t MaxSubKeyLen = 0; // characters, without a terminating zero
  uint32_t Values = 0;
  uint32_t MaxValueNameLen = 0; // characters, without a terminating zero
  uint32_t MaxValueLen = 0;     // bytes
};

struct TValue {
  QString Name;
  uint32_t Type = REG_NONE;
  QByteArray Data;
};

// Opens (or, with _create, creates) _subKey below _base. The sub-key is a path with "\" between
// its names; leading and trailing delimiters are ignored and an empty path opens _base itself.
// Creating needs KEY_CREATE_SUB_KEY on _base and a writable hive. _disposition receives
// REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY.
uint32_t OpenKey(HKEY _base, const QString& _subKey, uint32_t _access, bool _create, HKEY& _result,
                 uint32_t* _disposition = nullptr);
// Closing a predefined root is allowed and does nothing.
uint32_t CloseKey(HKEY _key);

// An empty name is the key's default value. Overwriting keeps the value's place and spelling.
uint32_t SetValue(HKEY _key, const QString& _name, uint32_t _type, QByteArrayView _data);
uint32_t QueryValue(HKEY _key, const QString& _name, uint32_t* _type, QByteArray* _data);
uint32_t DeleteValue(HKEY _key, const QString& _name);

// Deletes _subKey of _key with all its sub-keys and values in one transaction. An empty
// _subKey is refused with ERROR_INVALID_PARAMETER: it would wipe the key (or a whole hive).
uint32_t DeleteTree(HKEY _key, const QString& _subKey);

uint32_t QueryInfo(HKEY _key, TKeyInfo& _info);

// Enumeration by index. Sub-keys come in case-insensitive name order, values in creation order.
// Each handle keeps a snapshot taken at index 0 (or at its first enumeration), renewed after a
// change made through that handle, so indexes stay stable while other programs change the key.
uint32_t EnumKey(HKEY _key, uint32_t _index, QString& _name);
uint32_t EnumValue(HKEY _key, uint32_t _index, TValue& _value);

namespace Detail {
class THive;
}

// A read-modify-write on one hive as a single transaction: other threads of this process wait for
// it, other programs' changes are held off (BEGIN IMMEDIATE). Store calls made by this thread
// inside it join it. Rolls back unless committed.
class TTransaction {
public:
  explicit TTransaction(HKEY _key);
  ~TTransaction();
  TTransaction(const TTransaction&) = delete;
  TTransaction& operator=(const TTransaction&) = delete;

  // ERROR_SUCCESS when the transaction began.
  uint32_t Result() const { return FResult; }
  uint32_t Commit();

private:
  std::shared_ptr<Detail::THive> FHive;
  std::unique_lock<std::recursive_mutex> FLock;
  uint32_t FResult;
  bool FOpen = false;
};

// The database file of a root's hive as it would be opened now (empty for roots without one).
QString HivePath(HKEY _root);

// Closes every cached hive connection and forgets all opened handles, so that the next call
// re-reads the hive locations. For tests and for programs that change the location variables.
void CloseAll();

// Decides, while it lives, whether a hive's database file may be written, in place of the
// default (its folder, and the file when it exists, are writable). For tests.
using TWritableProbe = std::function<bool(const QString& _dbFile)>;
class TWritableProbeScope final : public TSeamScope<TWritableProbe> {
public:
  explicit TWritableProbeScope(TWritableProbe _probe);
};

} // namespace RegistryStore
