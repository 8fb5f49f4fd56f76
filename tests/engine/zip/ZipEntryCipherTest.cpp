// Entries encrypted outside the engine: the key derivation against published values, and entries
// handed encrypted that libzip reads back with the password (and not without it), stored with
// the fields of the entries the engine encrypts itself.

#include "engine/zip/ZipEntryCipher.h"
#include "engine/zip/ZipDeflate.h"
#include "engine/zip/ZipEngine.h"

#include "tests/common/TestEnv.h"

#include <QByteArray>
#include <QFile>
#include <gtest/gtest.h>

#include <zip.h>

#include <memory>
#include <random>
#include <vector>

namespace {

struct TKdfCase {
  const char* Password;
  const char* Salt;
  int Iterations;
  const char* Hex;
};

TEST(ZipEntryCipher, KeyDerivationGivesThePublishedValues) {
  const QByteArray longPassword = QByteArray(100, 'p') + '!'; // longer than a SHA-1 block
  const TKdfCase cases[] = {
      {"password", "salt", 1, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
      {"password", "salt", 2, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
      {"password", "salt", 4096, "4b007901b765489abead49d926f721d065a429c1"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {longPassword.constData(), "0123456789abcdef", 1000,
       "29dcd2f052116862621ec8fbc9c585a600458aac575afb1f092299c3cc3bdf757c95646886a78e3d43b6ff"
       "14a6b5479ed854bc7c650a86cf53bfb2fd7a76b270ba02"},
  };
  for (const TKdfCase& c : cases) {
    const QByteArray expected = QByteArray::fromHex(c.Hex);
    QByteArray out(expected.size(), '\0');
    const QByteArray salt(c.Salt);
    ASSERT_TRUE(
        ZipPbkdf2Sha1(QByteArray(c.Password), reinterpret_cast<const uint8_t*>(salt.constData()),
                      static_cast<size_t>(salt.size()), c.Iterations,
                      reinterpret_cast<uint8_t*>(out.data()), static_cast<size_t>(out.size())));
    EXPECT_EQ(out.toHex(), expected.toHex()) << c.Password << " " << c.Iterations;
  }
}

// Reads every entry back through libzip with _password: name and content, or "fails".
std::vector<std::pair<QByteArray, QByteArray>> ReadBack(const QString& _archive,
                                                        const char* _password) {
  std::vector<std::pair<QByteArray, QByteArray>> entries;
  int error = 0;
  zip_t* archive = zip_open(QFile::encodeName(_archive).constData(), ZIP_RDONLY, &error);
  if (archive == nullptr)
    return entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    QByteArray content;
    zip_file_t* file = zip_fopen_index_encrypted(archive, index, 0, _password);
    zip_int64_t got = file != nullptr ? 1 : -1;
    char buffer[4096];
    while (got > 0 && (got = zip_fread(file, buffer, sizeof buffer)) > 0)
      content.append(buffer, static_cast<qsizetype>(got));
    if (file != nullptr)
      zip_fclose(file);
    entries.emplace_back(zip_get_name(archive, index, 0), got < 0 ? "fails" : content);
  }
  zip_discard(archive);
  return entries;
}

// The fields of every entry's local header and directory record but the data's size and where
// it lies: what tells how a reader takes the entry.
QByteArray Fields(const QString& _archive) {
  QFile file(_archive);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray d = file.readAll();
  const auto u16 = [&](qsizetype _at) {
    return static_cast<int>(static_cast<uint8_t>(d[_at]) | static_cast<uint8_t>(d[_at + 1]) << 8);
  };
  const auto u32 = [&](qsizetype _at) {
    return static_cast<qsizetype>(static_cast<uint32_t>(u16(_at) | u16(_at + 2) << 16));
  };
  QByteArray fields;
  const qsizetype end = d.lastIndexOf("PK\x05\x06");
  for (qsizetype p = u32(end + 16); p < end && d.mid(p, 4) == "PK\x01\x02";) {
    const qsizetype local = u32(p + 42);
    const int names = u16(p + 28);
    const int extra = u16(p + 30);
    // Central: made by to date, the CRC, the sizes but the compressed one, the name and extra
    // fields, the attributes.
    fields += d.mid(p + 4, 16).toHex() + ' ' + d.mid(p + 24, 4).toHex() + ' ' +
              d.mid(p + 46, names + extra).toHex() + ' ' + d.mid(p + 36, 6).toHex() + '\n';
    const int localExtra = u16(local + 28);
    fields += d.mid(local + 4, 14).toHex() + ' ' + d.mid(local + 22, 4).toHex() + ' ' +
              d.mid(local + 30, u16(local + 26) + localExtra).toHex() + '\n';
    p += 46 + names + extra + u16(p + 32);
  }
  return fields;
}

class ZipEntryCipherEngine : public ::testing::Test {
protected:
  void SetUp() override {
    FArchive = TestEnv::MakeTempDir(QStringLiteral("cipher")) + QStringLiteral("/a.zip");
    QString error;
    ASSERT_TRUE(CreateZipEngine(FEngine, error)) << error.toStdString();
    FEngine->SetZipFilename(FArchive);
    FEngine->SetEventsToTrigger(zebHandedFiles);
    FEngine->SetEncryptionMethod(1);
    FEngine->SetEncryptionPassword(QStringLiteral("s3cret"));
    std::mt19937 random(3);
    // Sizes around the counter's 16-byte blocks and the chunks the data comes in.
    for (const int size : {0, 1, 15, 16, 17, 19, 20, 4096, 70001, 300000}) {
      QByteArray data(size, '\0');
      for (int i = 0; i < size; ++i)
        data[i] = i % 3 == 0 ? static_cast<char>(random()) : "encrypted "[i % 10];
      FFiles.push_back(data);
    }
  }
  void TearDown() override { DestroyZipEngine(FEngine); }

  // Writes the files: with _cipher handed deflated and encrypted in chunks of varying size,
  // without it handed plain for the engine to compress and encrypt.
  int Write(const std::shared_ptr<const TZipEntryCipher>& _cipher) {
    QFile::remove(FArchive);
    size_t next = 0;
    // The engine asks for the files' data once every file is handed.
    std::vector<std::vector<TZipBuffer>> files;
    FEngine->SetCallback([&](int _event, TZipEvent& _record) {
      if (_event == zeQueryFile && next < FFiles.size()) {
        _record.FileName = QStringLiteral("f%1.dat").arg(next);
        _record.UserValue = static_cast<int64_t>(next);
        _record.LastModified = 133'000'000'000'000'000;
        _record.Deflated = _cipher != nullptr;
        _record.Cipher = _cipher;
        files.push_back(Chunks(FFiles[next], _cipher));
        ++next;
      } else if (_event == zeFileData) {
        const QByteArray& data = FFiles[static_cast<size_t>(_record.UserValue)];
        if (_cipher == nullptr) {
          _record.Buffer = ZipAlloc(static_cast<size_t>(data.size()));
          std::memcpy(_record.Buffer, data.constData(), static_cast<size_t>(data.size()));
          _record.BufferSize = static_cast<uint32_t>(data.size());
          _record.EndOfData = true;
          return;
        }
        std::vector<TZipBuffer>& chunks = files[static_cast<size_t>(_record.UserValue)];
        _record.BufferSize = chunks.front().Size();
        _record.Buffer = chunks.front().Release();
        chunks.erase(chunks.begin());
        _record.EndOfData = chunks.empty();
        if (_record.EndOfData) {
          _record.Crc = ZipCrc32(0, data.constData(), static_cast<size_t>(data.size()));
          _record.DataSize = data.size();
        }
      }
    });
    return FEngine->Zip();
  }

  // The data deflated and encrypted as a worker and the walk share it: the header and the
  // first piece encrypted in one buffer, the rest in pieces of odd sizes, the code at the end.
  static std::vector<TZipBuffer> Chunks(const QByteArray& _data,
                                        const std::shared_ptr<const TZipEntryCipher>& _cipher) {
    std::vector<TZipBuffer> chunks;
    if (_cipher == nullptr)
      return chunks;
    TZipBuffer stream;
    TRawDeflater deflater(6);
    EXPECT_TRUE(deflater.Deflate(_data.constData(), static_cast<size_t>(_data.size()), true, false,
                                 stream));
    const auto* bytes = static_cast<const char*>(stream.Data());
    TZipBuffer first;
    std::unique_ptr<TZipEntryEncrypter> encrypter = _cipher->Start(first);
    EXPECT_NE(encrypter, nullptr);
    uint32_t done = std::min<uint32_t>(stream.Size(), 7);
    first.Append(bytes, done);
    encrypter->Encrypt(first.Bytes() + first.Size() - done, done);
    chunks.push_back(std::move(first));
    for (uint32_t piece = 33; done < stream.Size(); piece = piece * 3 + 5) {
      TZipBuffer chunk;
      const uint32_t size = std::min(piece, stream.Size() - done);
      chunk.Append(bytes + done, size);
      encrypter->Encrypt(chunk.Bytes(), size);
      done += size;
      chunks.push_back(std::move(chunk));
    }
    EXPECT_TRUE(encrypter->Finish(chunks.back()));
    return chunks;
  }

  QString FArchive;
  TZipHandle FEngine = nullptr;
  std::vector<QByteArray> FFiles;
};

TEST_F(ZipEntryCipherEngine, EncryptedEntriesReadBackAsTheEngineOwnWouldWithTheirFields) {
  ASSERT_EQ(Write(nullptr), zrSuccess) << FEngine->ErrorDetail().toStdString();
  const QByteArray ownFields = Fields(FArchive);
  ASSERT_EQ(ownFields.count('\n'), 2 * static_cast<qsizetype>(FFiles.size()));
  const auto cipher = TZipEntryCipher::Create(1, "s3cret");
  ASSERT_NE(cipher, nullptr);
  ASSERT_EQ(Write(cipher), zrSuccess) << FEngine->ErrorDetail().toStdString();
  EXPECT_EQ(Fields(FArchive), ownFields);
  const auto entries = ReadBack(FArchive, "s3cret");
  ASSERT_EQ(entries.size(), FFiles.size());
  for (size_t i = 0; i < FFiles.size(); ++i) {
    EXPECT_EQ(entries[i].first, "f" + QByteArray::number(static_cast<qulonglong>(i)) + ".dat");
    EXPECT_TRUE(entries[i].second == FFiles[i]) << i;
  }
  for (const auto& [name, content] : ReadBack(FArchive, "S3cret"))
    EXPECT_EQ(content, "fails") << name.constData();
  // The salts differ: the same data twice gives other bytes.
  QFile file(FArchive);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray first = file.readAll();
  file.close();
  ASSERT_EQ(Write(cipher), zrSuccess);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_NE(file.readAll(), first);
}

TEST_F(ZipEntryCipherEngine, ACipherOtherThanTheEnginesIsRefused) {
  const struct {
    int Method;
    const char* Password;
  } others[] = {{1, "other"}, {1, "s3cre"}, {0, "s3cret"}};
  EXPECT_EQ(TZipEntryCipher::Create(0, "s3cret"), nullptr); // classic: the engine encrypts
  EXPECT_EQ(TZipEntryCipher::Create(1, ""), nullptr);
  for (const auto& other : others) {
    const auto cipher = TZipEntryCipher::Create(1, other.Password);
    ASSERT_NE(cipher, nullptr);
    FEngine->SetEncryptionMethod(other.Method);
    FEngine->SetEncryptionPassword(
        QString::fromLatin1(other.Method == 1 ? "s3cret" : other.Password));
    EXPECT_EQ(Write(cipher), zrInvalidSetting) << other.Password;
    EXPECT_FALSE(QFile::exists(FArchive));
  }
}

} // namespace
