// Replays the seed corpus of every fuzz target (tests/fuzz/corpus/<target>/) through the
// target's function, as CI's quick check; tools/fuzz.sh runs the targets for real with libFuzzer.
// Each target's source is compiled here with its entry point renamed to Fuzz<target>.

#include "tests/common/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

// Lists each fuzz target once. The list is expanded below for the declarations and for the table,
// so adding a target takes one entry here plus its corpus folder.
#define ZT_FUZZ_TARGETS(X)                                                                         \
  X(CommandLine)                                                                                   \
  X(Format)                                                                                        \
  X(IniFile) X(LangFile) X(MountTable) X(ScriptFile) X(SizeAge) X(TranslexProject)                 \
      X(TranslexSourceGen) X(Variables) X(ZipLayout)

// Declares Fuzz<name> with C linkage, matching the renamed entry point of each compiled target.
#define ZT_DECLARE(name) extern "C" int Fuzz##name(const uint8_t*, size_t);
ZT_FUZZ_TARGETS(ZT_DECLARE)
#undef ZT_DECLARE

namespace {

struct TTarget {
  const char* Name;
  int (*Run)(const uint8_t*, size_t);
};

#define ZT_ENTRY(name) TTarget{#name, &Fuzz##name},
// Each entry pairs the target name, used for both the corpus folder and the test name, with its
// function.
const TTarget Targets[] = {ZT_FUZZ_TARGETS(ZT_ENTRY)};
#undef ZT_ENTRY

class FuzzReplayTest : public ::testing::TestWithParam<TTarget> {};

TEST_P(FuzzReplayTest, SeedCorpusRunsClean) {
  const QDir corpus(TestEnv::SourceDir() + QStringLiteral("/tests/fuzz/corpus/") +
                    QString::fromLatin1(GetParam().Name));
  // Files only, sorted by name, so the replay order is the same on every run.
  const QFileInfoList files = corpus.entryInfoList(QDir::Files, QDir::Name);
  // An empty or missing corpus folder fails the test.
  ASSERT_FALSE(files.isEmpty()) << corpus.path().toStdString();
  for (const QFileInfo& file : files) {
    SCOPED_TRACE(file.fileName().toStdString());
    QFile input(file.filePath());
    ASSERT_TRUE(input.open(QIODevice::ReadOnly));
    const QByteArray bytes = input.readAll();
    EXPECT_EQ(GetParam().Run(reinterpret_cast<const uint8_t*>(bytes.constData()),
                             static_cast<size_t>(bytes.size())),
              0);
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplayTest, ::testing::ValuesIn(Targets),
                         [](const ::testing::TestParamInfo<TTarget>& _info) {
                           // The target name becomes the parameter name, giving test names such as
                           // Targets/FuzzReplayTest.SeedCorpusRunsClean/Format.
                           return std::string(_info.param.Name);
                         });

} // namespace
