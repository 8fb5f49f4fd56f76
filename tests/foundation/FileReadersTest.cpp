#include "foundation/FileReaders.h"

#include "foundation/runtime/LastError.h"
#include "platform/FileOps.h"
#include "tests/common/TestEnv.h"

#include <QByteArray>
#include <QFile>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

QByteArray Pattern(int _size) {
  QByteArray bytes(_size, Qt::Uninitialized);
  for (int i = 0; i < _size; ++i)
    bytes[i] = static_cast<char>('a' + i % 26);
  return bytes;
}

QString ErrnoText(int _errno) {
  SetLastErrorFromErrno(_errno);
  return LastErrorText();
}

struct TChunkCase {
  int FileSize;
  std::vector<uint32_t> Chunks; // sizes of the successful reads; Eof only after the last
};

void PrintTo(const TChunkCase& _case, std::ostream* _os) {
  *_os << _case.FileSize << " bytes";
}

class FileReaderChunks : public ::testing::TestWithParam<TChunkCase> {};

TEST_P(FileReaderChunks, ChunkSizesAndEndOfFile) {
  const TChunkCase& param = GetParam();
  const QString path = TestEnv::MakeTempDir() + QStringLiteral("/data.bin");
  const QByteArray content = Pattern(param.FileSize);
  TestEnv::WriteFile(path, content);

  TGenericFileReader reader(4);
  reader.SetFileName(path);
  QByteArray seen;
  for (size_t i = 0; i < param.Chunks.size(); ++i) {
    ASSERT_TRUE(reader.Read()) << i;
    EXPECT_EQ(reader.DataSize(), param.Chunks[i]) << i;
    EXPECT_EQ(reader.Eof(), i + 1 == param.Chunks.size()) << i;
    EXPECT_TRUE(reader.ErrorMessage().isEmpty());
    seen.append(static_cast<const char*>(reader.Data()), reader.DataSize());
  }
  EXPECT_EQ(seen, content);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FileReaderChunks,
                         ::testing::Values(TChunkCase{0, {0}}, TChunkCase{3, {3}},
                                           TChunkCase{8, {4, 4, 0}}, TChunkCase{10, {4, 4, 2}}),
                         [](const auto& _info) {
                           return "Bytes" + std::to_string(_info.param.FileSize);
                         });

// A pipe delivers what its writer has written so far: a short answer that is not the end.
TEST(FileReader, ShortReadsFillTheChunk) {
  const QString fifo = TestEnv::MakeTempDir() + QStringLiteral("/fifo");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QByteArray content = Pattern(21);
  // A reader that stops early must fail the test, not kill it.
  std::signal(SIGPIPE, SIG_IGN);
  std::thread writer([&] {
    const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_CLOEXEC);
    for (qsizetype at = 0; fd >= 0 && at < content.size(); at += 3) {
      if (::write(fd, content.constData() + at, 3) != 3)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::close(fd);
  });

  TGenericFileReader reader(8);
  reader.SetFileName(fifo);
  std::vector<uint32_t> sizes;
  QByteArray seen;
  while (!reader.Eof()) {
    ASSERT_TRUE(reader.Read()) << reader.ErrorMessage().toStdString();
    sizes.push_back(reader.DataSize());
    seen.append(static_cast<const char*>(reader.Data()), reader.DataSize());
  }
  writer.join();
  EXPECT_EQ(sizes, (std::vector<uint32_t>{8, 8, 5}));
  EXPECT_EQ(seen, content);
}

TEST(FileReader, FailuresReportTheSystemText) {
  TGenericFileReader missing(16);
  missing.SetFileName(TestEnv::MakeTempDir() + QStringLiteral("/missing.bin"));
  EXPECT_FALSE(missing.Read());
  EXPECT_EQ(missing.ErrorMessage(), ErrnoText(ENOENT));
  EXPECT_FALSE(missing.ErrorMessage().isEmpty());

  // A failed read leaves the file open: the next read goes on where the file stood.
  const QString path = TestEnv::MakeTempDir() + QStringLiteral("/data.bin");
  TestEnv::WriteFile(path, Pattern(6));
  TGenericFileReader reader(4);
  reader.SetFileName(path);
  {
    auto fault = FileOps::InjectFailure({FileOps::TOp::Read, "data.bin", 1, EIO, 1});
    EXPECT_FALSE(reader.Read());
    EXPECT_EQ(reader.ErrorMessage(), ErrnoText(EIO));
  }
  ASSERT_TRUE(reader.Read());
  EXPECT_TRUE(reader.ErrorMessage().isEmpty());
  EXPECT_EQ(QByteArray(static_cast<const char*>(reader.Data()), reader.DataSize()), "abcd");
}

TEST(FileReader, NewFileNameStartsAtTheBeginning) {
  const QString dir = TestEnv::MakeTempDir();
  TestEnv::WriteFile(dir + QStringLiteral("/a.bin"), "AAAAAAAA");
  TestEnv::WriteFile(dir + QStringLiteral("/b.bin"), "BBBBBB");
  TGenericFileReader reader(4);
  reader.SetFileName(dir + QStringLiteral("/a.bin"));
  ASSERT_TRUE(reader.Read());
  reader.SetFileName(dir + QStringLiteral("/b.bin"));
  ASSERT_TRUE(reader.Read());
  EXPECT_EQ(QByteArray(static_cast<const char*>(reader.Data()), reader.DataSize()), "BBBB");
  EXPECT_FALSE(reader.Eof());
}

// Counts what the allocator hands out and takes back.
class TCountingReader : public TAllocateEachChunkFileReader {
public:
  using TAllocateEachChunkFileReader::TAllocateEachChunkFileReader;
  int Allocated = 0;
  int Freed = 0;

protected:
  void DoAllocateBuffer(void*& _buffer, uint32_t _size) override {
    ++Allocated;
    TAllocateEachChunkFileReader::DoAllocateBuffer(_buffer, _size);
  }
  void DoDeallocateBuffer(void*& _buffer, uint32_t _size) override {
    ++Freed;
    TAllocateEachChunkFileReader::DoDeallocateBuffer(_buffer, _size);
  }
};

TEST(AllocateEachChunkFileReader, ChunksBelongToTheConsumer) {
  const QString path = TestEnv::MakeTempDir() + QStringLiteral("/data.bin");
  TestEnv::WriteFile(path, Pattern(10));
  TCountingReader reader(4);
  reader.SetFileName(path);
  std::vector<void*> chunks;
  QByteArray seen;
  while (!reader.Eof()) {
    ASSERT_TRUE(reader.Read());
    chunks.push_back(reader.Data());
    seen.append(static_cast<const char*>(reader.Data()), reader.DataSize());
  }
  EXPECT_EQ(seen, Pattern(10));
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_NE(chunks[0], chunks[1]); // the earlier chunk is still the consumer's
  EXPECT_EQ(reader.Freed, 0);
  for (void* chunk : chunks)
    reader.DeallocateChunk(chunk);
  EXPECT_EQ(reader.Allocated, 3);
  EXPECT_EQ(reader.Freed, 3);

  // A failed read frees its own buffer.
  TCountingReader missing(4);
  missing.SetFileName(path + QStringLiteral(".missing"));
  EXPECT_FALSE(missing.Read());
  EXPECT_EQ(missing.Allocated, 1);
  EXPECT_EQ(missing.Freed, 1);
  EXPECT_EQ(missing.Data(), nullptr);
}

} // namespace
