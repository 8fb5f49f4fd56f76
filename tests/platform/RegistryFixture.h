#pragma once

#include "platform/RegistryStore.h"
#include "tests/common/PrintQString.h"
#include "tests/common/TestEnv.h"

#include <QByteArray>
#include <QString>
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

// Every test gets fresh, empty user and machine hives in its own folder.
class RegistryFixture : public ::testing::Test {
protected:
  void SetUp() override {
    FDir = TestEnv::MakeTempDir(QStringLiteral("reg"));
    qputenv("ZENTAVO_USER_REGISTRY", (FDir + QStringLiteral("/user/user.db")).toLocal8Bit());
    qputenv("ZENTAVO_MACHINE_REGISTRY",
            (FDir + QStringLiteral("/machine/machine.db")).toLocal8Bit());
    RegistryStore::CloseAll();
  }
  void TearDown() override { RegistryStore::CloseAll(); }

  // Creates (or opens) a key with full access; fails the test otherwise.
  static HKEY Create(HKEY _root, const QString& _path) {
    HKEY key = HKEY_NONE;
    EXPECT_EQ(RegistryStore::OpenKey(_root, _path, KEY_ALL_ACCESS, true, key), 0u)
        << qPrintable(_path);
    return key;
  }

  QString FDir;
};

// The bytes Windows stores for a REG_SZ: UTF-16 LE with the terminating zero.
inline QByteArray Utf16z(const QString& _text) {
  return QByteArray(reinterpret_cast<const char*>(_text.utf16()), (_text.size() + 1) * 2);
}

inline QByteArray Dword(uint32_t _value) {
  return QByteArray(reinterpret_cast<const char*>(&_value), sizeof(_value));
}
