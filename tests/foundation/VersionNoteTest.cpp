/*
 * Checks that the version numbers built into a program's ELF file are read back by
 * ReadVersionNote, GetFileVersionText and GetFileVersionNumbers. It also checks that plain text,
 * empty, truncated or header-damaged files give no version. Each damaged case is a copy of the
 * real helper program with one field of its 64-bit ELF header changed, written to a temporary
 * file.
 */
#include "foundation/VersionNote.h"

#include "foundation/Globals.h"
#include "foundation/KestUtilsFiles.h"
#include "tests/common/PrintQString.h"
#include "tests/common/TestEnv.h"

#include <QFile>
#include <gtest/gtest.h>

#include <elf.h>

namespace {

// Returns an empty array when the file can't be opened; the size assertion in the test then
// catches that.
QByteArray ReadAll(const QString& _path) {
  QFile file(_path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(VersionNote, ProgramsCarryTheirVersion) {
  const QString program = TestEnv::HelperDir() + QStringLiteral("/zentavo-con");
  std::array<uint32_t, 4> numbers{};
  ASSERT_TRUE(ReadVersionNote(program, numbers));
  EXPECT_EQ(numbers, (std::array<uint32_t, 4>{ProgramVersionMajor, ProgramVersionMinor,
                                              ProgramVersionRelease, ProgramVersionBuild}));
  EXPECT_EQ(GetFileVersionText(program), QStringLiteral("%1.%2.%3.%4")
                                             .arg(ProgramVersionMajor)
                                             .arg(ProgramVersionMinor)
                                             .arg(ProgramVersionRelease)
                                             .arg(ProgramVersionBuild));
}

TEST(VersionNote, OtherAndDamagedFilesHaveNone) {
  const QByteArray program = ReadAll(TestEnv::HelperDir() + QStringLiteral("/zentavo-con"));
  ASSERT_GT(program.size(), qsizetype(sizeof(Elf64_Ehdr)));
  // Copies the program and lets _change edit the header in the copy's bytes. The size assertion
  // above guarantees a whole header is present.
  const auto withHeader = [&](auto _change) {
    QByteArray bytes = program;
    auto* header = reinterpret_cast<Elf64_Ehdr*>(bytes.data());
    _change(*header);
    return bytes;
  };
  const struct {
    const char* Name;
    QByteArray Bytes;
  } cases[] = {
      {"text", "not a program"},
      {"empty", QByteArray()},
      {"header only", program.left(sizeof(Elf64_Ehdr))},
      {"cut in half", program.left(program.size() / 2)},
      {"32-bit class", withHeader([](Elf64_Ehdr& _h) { _h.e_ident[EI_CLASS] = ELFCLASS32; })},
      {"sections beyond the end", withHeader([](Elf64_Ehdr& _h) { _h.e_shoff = ~Elf64_Off(0); })},
      {"too many sections", withHeader([](Elf64_Ehdr& _h) { _h.e_shnum = 0xffff; })},
      {"odd section size", withHeader([](Elf64_Ehdr& _h) { _h.e_shentsize = 12; })},
  };
  const QString folder = TestEnv::MakeTempDir();
  for (const auto& c : cases) {
    const QString path = folder + QStringLiteral("/") + QString::fromLatin1(c.Name);
    TestEnv::WriteFile(path, c.Bytes);
    std::array<uint32_t, 4> numbers{};
    EXPECT_FALSE(ReadVersionNote(path, numbers)) << c.Name;
    // Each output starts at 7, so the zero-sum check fails if a failed read leaves any of them as
    // it was.
    int major = 7, minor = 7, release = 7, build = 7;
    EXPECT_FALSE(GetFileVersionNumbers(path, major, minor, release, build)) << c.Name;
    EXPECT_EQ(major + minor + release + build, 0) << c.Name;
  }
  std::array<uint32_t, 4> numbers{};
  // A path that does not exist also gives no version.
  EXPECT_FALSE(ReadVersionNote(folder + QStringLiteral("/missing"), numbers));
}

} // namespace
