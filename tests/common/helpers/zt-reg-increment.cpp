// Adds 1 to a REG_DWORD of the current user's hive, again and again, each time as one
// read-modify-write transaction; several copies run at once show that no increment is lost.
//   zt-reg-increment <key path> <value name> <count>
// Exit code 0 when every increment was stored, 1 on bad arguments, 2 on a registry error.
#include "foundation/runtime/LastError.h"
#include "platform/RegistryStore.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstring>

namespace {

int Fail(const char* _what) {
  std::fprintf(stderr, "zt-reg-increment: %s: %s\n", _what, qPrintable(LastErrorText()));
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: zt-reg-increment <key path> <value name> <count>\n");
    return 1;
  }
  const QString keyPath = QString::fromLocal8Bit(argv[1]);
  const QString valueName = QString::fromLocal8Bit(argv[2]);
  bool ok = false;
  const int count = QByteArray(argv[3]).toInt(&ok);
  if (!ok || count < 0)
    return 1;

  HKEY key = HKEY_NONE;
  if (RegistryStore::OpenKey(HKEY_CURRENT_USER, keyPath, KEY_ALL_ACCESS, true, key) != 0)
    return Fail("open");
  for (int i = 0; i < count; ++i) {
    RegistryStore::TTransaction transaction(key);
    if (transaction.Result() != ERROR_SUCCESS)
      return Fail("begin");
    QByteArray data;
    uint32_t type = REG_NONE;
    uint32_t value = 0;
    const uint32_t rc = RegistryStore::QueryValue(key, valueName, &type, &data);
    if (rc == ERROR_SUCCESS && type == REG_DWORD && data.size() == sizeof(value))
      std::memcpy(&value, data.constData(), sizeof(value));
    else if (rc != ERROR_FILE_NOT_FOUND)
      return Fail("read");
    ++value;
    if (RegistryStore::SetValue(
            key, valueName, REG_DWORD,
            QByteArrayView(reinterpret_cast<const char*>(&value), sizeof(value))) != ERROR_SUCCESS)
      return Fail("write");
    if (transaction.Commit() != ERROR_SUCCESS)
      return Fail("commit");
  }
  RegistryStore::CloseKey(key);
  return 0;
}
