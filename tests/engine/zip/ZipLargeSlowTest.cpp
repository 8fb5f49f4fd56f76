#include "engine/zip/Compressor.h"

#include "tests/common/TestEnv.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A file over 4 GiB needs the Zip64 extensions: its entry must list its whole 64-bit size, and
// Info-ZIP must accept the archive. The source is a sparse file, so the data costs no disk space.
TEST(ZipLargeSlowTest, FileOverFourGibibytesIsStoredWithZip64) {
  const qint64 size = 4608LL * 1024 * 1024 + 123; // 4.5 GiB and a little
  const QString folder = TestEnv::MakeTempDir();
  const QString source = folder + QStringLiteral("/large.bin");
  const int fd = ::open(QFile::encodeName(source).constData(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);

  const QString archive = folder + QStringLiteral("/large.zip");
  TCompressor compressor;
  compressor.SetFileName(archive);
  compressor.SetTempFolder(folder);
  compressor.SetCompressionLevel(cclLow);
  compressor.Handle()->SetEventsToTrigger(kZipProcessorEvents);
  TCompressorSourceFileReader reader(65536);
  bool handed = false;
  compressor.SetCallbackProc([&](int _event, TZipEvent& _record) {
    if (_event == zeQueryFile && !handed) {
      handed = true;
      _record.FileName = QStringLiteral("large.bin");
      _record.Size = size;
      reader.SetFileName(source);
    } else if (_event == zeFileData && reader.Read()) {
      _record.Buffer = reader.Data();
      _record.BufferSize = reader.DataSize();
      _record.EndOfData = reader.Eof();
    }
  });
  ASSERT_TRUE(compressor.Compress()) << compressor.ErrorMessage().toStdString();

  TZipFileDirectory directory;
  directory.SetZipFileName(archive);
  ASSERT_TRUE(directory.ReadDirectory(nullptr));
  const TZipFileDirectoryEntry* entry = nullptr;
  ASSERT_TRUE(directory.FindFile(QStringLiteral("large.bin"), entry));
  EXPECT_EQ(entry->Size, size);
  EXPECT_LT(entry->CompressedSize, size / 100);

  QProcess unzip;
  unzip.start(QStringLiteral("unzip"), {QStringLiteral("-l"), archive});
  ASSERT_TRUE(unzip.waitForFinished(TestEnv::ScaledMs(60000)));
  EXPECT_EQ(unzip.exitCode(), 0);
  EXPECT_TRUE(unzip.readAll().contains(QByteArray::number(size)));
}

} // namespace
