/*
 * Tests the logging pieces. TLogEvent formats one entry, TLogBuffer keeps events in memory, and
 * TLogDispatcher counts events and passes each one to its registered writers. TTxtLogWriter
 * appends run blocks to a text file and trims the file to a maximum size. The fixture fixes the
 * clock and the date and time formats, so every event time reads 14:07:09 and the start and finish
 * lines are known bytes. A writer is initialised when the dispatcher registers it, and it is
 * unregistered before Finalize writes the finish line and trims.
 */
#include "foundation/LogBuffer.h"
#include "foundation/LogDispatcher.h"
#include "foundation/LogEvent.h"
#include "foundation/LogWriter.h"

#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/DateTime.h"
#include "foundation/runtime/LastError.h"
#include "platform/FileOps.h"
#include "tests/common/ManualClock.h"
#include "tests/common/RecordingLogWriter.h"
#include "tests/common/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

// The UTF-8 byte order mark, which appears once at the start of a log file and not once per run.
const QByteArray KBom("\xEF\xBB\xBF");
// What the fixed clock and settings give for "tt" and "dddddd tt".
const QString KTime = QStringLiteral("14:07:09");
const QByteArray KStartLine =
    "--- Started Tuesday, March 5, 2024 14:07:09 ---------------------------------------\n";
const QByteArray KFinishLine =
    "--- Finished Tuesday, March 5, 2024 14:07:09 ---------------------------------------\n";

// Fixes the clock and the format settings (en_US with fixed long formats) for every test.
class LogTest : public ::testing::Test {
protected:
  // en_US with both long formats set explicitly, so the start and finish lines do not depend on
  // the system's locale data.
  static TFormatSettings Settings() {
    TFormatSettings settings =
        TFormatSettings::FromLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    settings.LongDateFormat = QStringLiteral("dddd, mmmm d, yyyy");
    settings.LongTimeFormat = QStringLiteral("hh:nn:ss");
    return settings;
  }

  QString LogPath() const { return FDir + QStringLiteral("/run.log"); }

  // Members are built in declaration order, so the settings and the clock are in place before the
  // temporary folder is made and before any test body runs.
  const TFormatSettingsScope FSettings{Settings()};
  const TClockScope FClock{
      std::make_shared<TManualClock>(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)))};
  const QString FDir = TestEnv::MakeTempDir(QStringLiteral("log"));
};

// A writer that cannot open.
class TFailingWriter : public TGenericLogWriter {
public:
  QString ClassName() const override { return QStringLiteral("TFailingWriter"); }
  // Always throws, so the dispatcher's handling of a writer that fails to initialise can be
  // observed.
  void Initialize() override { throw ELogWriterError(QStringLiteral("boom")); }
  bool Write(const std::shared_ptr<TLogEvent>&) override {
    // Counts calls so a test can show that no event reached it after its failed registration.
    ++Written;
    return true;
  }
  int Written = 0;
};

std::shared_ptr<TLogEvent> MakeEvent(TLogEventType _type, const QString& _text = {}) {
  auto event = std::make_shared<TLogEvent>();
  event->SetEventType(_type);
  event->SetText(_text);
  return event;
}

// --- events ---------------------------------------------------------------------------------

TEST_F(LogTest, EventDefaultsAndSubstitution) {
  const TLogEvent fresh;
  EXPECT_EQ(fresh.EventType(), ltInfo);
  EXPECT_EQ(fresh.Invoker(), liTaskOutput);
  EXPECT_EQ(fresh.TaskID(), -1);
  EXPECT_EQ(fresh.TimeAsText(), KTime);

  struct TCase {
    const char* text;
    const char* source;
    const char* dest;
    const char* shown;
  };
  // Placeholders are matched in any case, an empty source removes its placeholder, and partial
  // names such as #sr, #des or a lone # are left as they are.
  const TCase cases[] = {
      {"Copy \"#SRC\" --> \"#dest\"", "/a/x", "/b/x", "Copy \"/a/x\" --> \"/b/x\""},
      {"Skipped #Src", "", "/b", "Skipped "},
      // A path holding a placeholder is not rewritten by the second replacement.
      {"#src -> #dest", "/odd/#dest", "/b", "/odd/#dest -> /b"},
      {"#sr #des #", "/a", "/b", "#sr #des #"},
  };
  for (const TCase& c : cases) {
    TLogEvent event;
    event.SetText(QString::fromUtf8(c.text));
    event.SetSource(QString::fromUtf8(c.source));
    event.SetDest(QString::fromUtf8(c.dest));
    EXPECT_EQ(event.DisplayText(), QString::fromUtf8(c.shown)) << c.text;
  }
}

TEST_F(LogTest, EventTextFormsAndOwnership) {
  auto error = MakeEvent(ltError, QStringLiteral("failed"));
  error->SetIndent(1);
  // A line is the time, a space, a two-character type mark, a space, then two spaces per indent
  // level; indent 1 puts three spaces between !E and the text.
  EXPECT_EQ(error->AsText(), KTime + QStringLiteral(" !E   failed"));
  EXPECT_EQ(error->AsTextWithoutEventType(), KTime + QStringLiteral("    failed"));
  EXPECT_EQ(MakeEvent(ltWarning, QStringLiteral("w"))->AsText(), KTime + QStringLiteral(" !W w"));

  const auto info = MakeEvent(ltInfo, QStringLiteral("note"));
  EXPECT_EQ(info->AsText(), KTime + QStringLiteral("    note"));
  // Info has a blank two-character mark, so dropping the type removes exactly two characters.
  EXPECT_EQ(info->AsText().size() - info->AsTextWithoutEventType().size(), 2);

  info->SetOwnedByWriter(true);
  // Once set, ownership is not cleared by passing false.
  info->SetOwnedByWriter(false);
  EXPECT_TRUE(info->OwnedByWriter());
}

// --- buffer ---------------------------------------------------------------------------------

TEST_F(LogTest, BufferFindsWarningsAndErrorsWrappingOnce) {
  TLogBuffer buffer;
  EXPECT_EQ(buffer.FindNextWarningOrError(0), -1);
  for (int i = 0; i < 5; ++i)
    buffer.Add(MakeEvent(i == 2 ? ltWarning : ltInfo));
  // Indexes out of range give null rather than failing.
  EXPECT_EQ(buffer.GetEvent(-1), nullptr);
  EXPECT_EQ(buffer.GetEvent(buffer.Count()), nullptr);
  ASSERT_NE(buffer.GetEvent(4), nullptr);

  // The search includes the start index and wraps to the beginning; starts below 0 or past the end
  // begin at 0, so the only warning, at index 2, is found from every start.
  for (const int start : {0, 2, 3, 4, -1, 10})
    EXPECT_EQ(buffer.FindNextWarningOrError(start), 2) << start;

  buffer.Add(MakeEvent(ltError));
  // From 3, the error at 5 is reached before the search wraps round to the warning at 2.
  EXPECT_EQ(buffer.FindNextWarningOrError(3), 5);
  EXPECT_EQ(buffer.FindNextWarningOrError(6), 2); // 6 is beyond the end: scans from 0

  TLogBuffer quiet;
  quiet.Add(MakeEvent(ltInfo));
  quiet.Add(MakeEvent(ltInfo));
  EXPECT_EQ(quiet.FindNextWarningOrError(1), -1);

  // A reader's reference outlives Clear.
  const auto held = buffer.GetEvent(2);
  buffer.Clear();
  EXPECT_EQ(buffer.Count(), 0);
  EXPECT_EQ(held->EventType(), ltWarning);
}

// --- dispatcher -----------------------------------------------------------------------------

TEST_F(LogTest, DispatcherCountsAllButKeepsFirstHundredTexts) {
  TLogDispatcher dispatcher;
  TRecordingLogWriter writer;
  dispatcher.InitializeAndRegisterWriter(&writer);
  for (int i = 0; i < 150; ++i)
    dispatcher.LogEvent(ltError, lpNormal, QStringLiteral("e%1").arg(i), liTaskOutput, 1);
  dispatcher.LogEvent(ltWarning, lpNormal, QStringLiteral("late warning"), liTaskOutput, 1);
  dispatcher.LogEvent(ltInfo, lpNormal, QStringLiteral("info"), liTaskOutput, 1);

  EXPECT_EQ(dispatcher.ErrorsCount(), 150);
  EXPECT_EQ(dispatcher.WarningCount(), 1);
  // Only the first 100 error and warning texts are kept, so e100 to e149 and the late warning are
  // counted but are not in the list.
  const QStringList kept = dispatcher.ErrorsAndWarnings();
  ASSERT_EQ(kept.size(), 100);
  EXPECT_EQ(kept.front(), KTime + QStringLiteral(" !E e0"));
  EXPECT_EQ(kept.back(), KTime + QStringLiteral(" !E e99"));
  // The writer gets every event: 150 errors, one warning and one info.
  EXPECT_EQ(writer.Lines().size(), 152u);

  dispatcher.Reset();
  EXPECT_EQ(dispatcher.ErrorsCount(), 0);
  EXPECT_TRUE(dispatcher.ErrorsAndWarnings().isEmpty());
  dispatcher.LogEvent(ltInfo, lpNormal, QStringLiteral("after reset"), liTaskOutput, -1);
  EXPECT_EQ(writer.Lines().size(), 152u); // Reset forgets the writers
}

TEST_F(LogTest, DispatcherIndent) {
  TLogDispatcher dispatcher;
  TRecordingLogWriter writer;
  dispatcher.InitializeAndRegisterWriter(&writer);
  dispatcher.DecreaseIndent();
  EXPECT_EQ(dispatcher.Indent(), 0);
  dispatcher.IncreaseIndent();
  dispatcher.IncreaseIndent();
  dispatcher.LogEvent(ltError, lpHigh, QStringLiteral("deep"), liProgramFlow, -1);
  ASSERT_EQ(writer.Lines().size(), 1u);
  EXPECT_EQ(writer.Lines()[0].Indent, 2);
  EXPECT_EQ(writer.Lines()[0].AsText, KTime + QStringLiteral(" !E     deep"));
}

TEST_F(LogTest, DispatcherRegistration) {
  TLogDispatcher dispatcher;
  TLogBuffer buffer;
  buffer.Add(MakeEvent(ltInfo, QStringLiteral("previous run")));
  TMemLogWriter memWriter(&buffer);
  // A null writer is ignored.
  dispatcher.InitializeAndRegisterWriter(nullptr);
  dispatcher.InitializeAndRegisterWriter(&memWriter);
  EXPECT_EQ(buffer.Count(), 0); // initialising the memory writer clears its buffer

  TFailingWriter failing;
  dispatcher.InitializeAndRegisterWriter(&failing);
  // The failure is logged as an event to the writers already registered, here the memory writer.
  ASSERT_EQ(buffer.Count(), 1);
  const auto failure = buffer.GetEvent(0);
  EXPECT_EQ(failure->EventType(), ltError);
  EXPECT_EQ(failure->Priority(), lpHigh);
  EXPECT_EQ(failure->Invoker(), liProgramFlow);
  EXPECT_EQ(failure->Text(),
            QStringLiteral("Failed to initialize log writer TFailingWriter (boom)"));
  EXPECT_TRUE(failure->OwnedByWriter());
  EXPECT_EQ(dispatcher.ErrorsCount(), 1);

  dispatcher.LogEvent(ltInfo, lpNormal, QStringLiteral("next"), liTaskOutput, -1);
  EXPECT_EQ(failing.Written, 0); // the failed writer was not registered
  // The new event reached only the memory writer.
  EXPECT_EQ(buffer.Count(), 2);

  dispatcher.UnregisterWriter(&memWriter);
  dispatcher.LogEvent(ltInfo, lpNormal, QStringLiteral("unseen"), liTaskOutput, -1);
  EXPECT_EQ(buffer.Count(), 2);

  TMemLogWriter noBuffer(nullptr);
  // Without a buffer the memory writer reports that it stored nothing.
  EXPECT_FALSE(noBuffer.Write(MakeEvent(ltInfo)));
}

// --- log file -------------------------------------------------------------------------------

void RunOnce(const QString& _path, int64_t _maxFileSize, const QStringList& _texts) {
  TLogDispatcher dispatcher;
  TTxtLogWriter writer(_path, _maxFileSize);
  dispatcher.InitializeAndRegisterWriter(&writer);
  // ASSERT in a helper returns only from the helper; the caller's checks still run.
  ASSERT_TRUE(writer.IsOpen());
  for (const QString& text : _texts)
    dispatcher.LogEventEx(ltWarning, lpNormal, text, QStringLiteral("/src/ä"), QString(), loOther,
                          0, 3, liTaskOutput);
  dispatcher.UnregisterWriter(&writer);
  writer.Finalize();
}

TEST_F(LogTest, TwoRunsAppendBlocksWithOneByteOrderMark) {
  RunOnce(LogPath(), 0, {QStringLiteral("one #src"), QStringLiteral("two\r\nlines")});
  RunOnce(LogPath(), 0, {QStringLiteral("three")});
  // Each run adds a blank line, its start line, its events and its finish line, and the BOM
  // appears only before the first run. The line break inside an event is written as escape text,
  // so the event stays on one line.
  const QByteArray expected = KBom + "\n" + KStartLine +
                              "14:07:09 !W one /src/\xC3\xA4\n"
                              "14:07:09 !W two\\r\\nlines\n" + // one event, one line
                              KFinishLine + "\n" + KStartLine + "14:07:09 !W three\n" + KFinishLine;
  EXPECT_EQ(TestEnv::ReadFile(LogPath()), expected);
}

TEST_F(LogTest, TrimKeepsWholeLinesBelowMaximum) {
  const QByteArray runBlock = "\n" + KStartLine + KFinishLine;
  constexpr int64_t KMax = 400;
  // The cut falls exactly on the line feed ending the head, or inside the head; either way the
  // kept part begins with the first filler line.
  for (const int inside : {0, 3}) {
    SCOPED_TRACE(inside);
    const QString path = FDir + QStringLiteral("/trim%1.log").arg(inside);
    QByteArray filler;
    for (int i = 0; filler.size() < KMax; ++i)
      filler += QByteArray("kept line ") + QByteArray::number(i) + "\n";
    // Cut so that filler plus the run block is 399 bytes minus the offset, with the last byte made
    // a line feed, so the filler ends on a whole line.
    filler.truncate(KMax - 1 - runBlock.size() - inside);
    filler.back() = '\n';
    // The head is the BOM at bytes 0–2, 600 bytes of h at 3–602 and a line feed at 603. With
    // offset 0 the file is 604 + 399 = 1003 bytes, and its last 400 bytes begin at 603, on that
    // line feed. Offset 3 moves that start 3 bytes back into the h's.
    const QByteArray head = KBom + QByteArray(600, 'h') + "\n";
    TestEnv::WriteFile(path, head + filler);
    // An unusual mode of 0640, so the test can see that the rewritten file takes over the log's
    // permissions.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);

    RunOnce(path, KMax, {});

    const QByteArray note =
        ("--- " +
         LangStringFmt(S_LOG_TRUNCATED, QStringLiteral("400 bytes"), LoadString(S_LOG_MAX_SIZE)) +
         "\n")
            .toUtf8();
    EXPECT_TRUE(note.contains("400 bytes"));
    EXPECT_TRUE(note.contains("'Log file maximum size'"));
    // The head is dropped whole, and the note naming the maximum takes its place after the BOM.
    EXPECT_EQ(TestEnv::ReadFile(path), KBom + note + filler + runBlock);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u); // the new file keeps the log's permissions
  }
  // Nothing is left beside the log.
  EXPECT_EQ(QDir(FDir).entryList(QDir::Files).size(), 2);
}

TEST_F(LogTest, FailedTrimRaisesFromFinalizeOnly) {
  const QString dir = TestEnv::MakeTempDir(QStringLiteral("gone"));
  const QString path = dir + QStringLiteral("/gone.log");
  {
    // A 10-byte maximum, so Finalize has to trim.
    TTxtLogWriter writer(path, 10);
    writer.Initialize();
    // With the folder gone the kept tail has nowhere to go.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().rmdir(dir));
    // Initialize succeeded, so the trim's failure shows only at Finalize, which also leaves the
    // writer closed.
    EXPECT_THROW(writer.Finalize(), ELogWriterError);
    EXPECT_FALSE(writer.IsOpen());
  }
  {
    TestEnv::WriteFile(path, QByteArray(100, 'x'));
    // Held in a unique_ptr so its destruction can run inside EXPECT_NO_THROW.
    auto writer = std::make_unique<TTxtLogWriter>(path, 10);
    writer->Initialize();
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().rmdir(dir));
    EXPECT_NO_THROW(writer.reset()); // the destructor swallows the same failure
  }
}

// The trim's new file goes through the file-operations seam: when its rename fails, Finalize
// reports it and the log keeps every line.
TEST_F(LogTest, TrimFailingThroughTheFaultSeamKeepsTheWholeLog) {
  TestEnv::WriteFile(LogPath(), KBom + QByteArray(100, 'x') + "\n");
  TTxtLogWriter writer(LogPath(), 10);
  writer.Initialize();
  const FileOps::TFaultScope faults =
      FileOps::InjectFailure({FileOps::TOp::Rename, "run.log", 1, EIO, 0});
  EXPECT_THROW(writer.Finalize(), ELogWriterError);
  // The original content plus this run's block, untouched by the failed trim.
  EXPECT_EQ(TestEnv::ReadFile(LogPath()),
            KBom + QByteArray(100, 'x') + "\n\n" + KStartLine + KFinishLine);
  EXPECT_EQ(QDir(FDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("run.log")});
}

TEST_F(LogTest, SecondWriterOnSameFileFails) {
  TTxtLogWriter first(LogPath(), 0);
  // The first writer holds the log open, so a second writer on the same path is refused.
  first.Initialize();

  TLogDispatcher dispatcher;
  TLogBuffer buffer;
  TMemLogWriter memWriter(&buffer);
  dispatcher.InitializeAndRegisterWriter(&memWriter);
  TTxtLogWriter second(LogPath(), 0);
  try {
    second.Initialize();
    ADD_FAILURE() << "second writer opened a locked log";
  } catch (const ELogWriterError& e) {
    // The refusal sets the last error to a sharing violation and puts its system text in the
    // message.
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_TRUE(e.Message().contains(SysErrorMessage(ERROR_SHARING_VIOLATION)));
  }
  dispatcher.InitializeAndRegisterWriter(&second);
  // Only the failure event is there, because registering the memory writer cleared its buffer
  // first.
  ASSERT_EQ(buffer.Count(), 1);
  EXPECT_TRUE(buffer.GetEvent(0)->Text().startsWith(
      QStringLiteral("Failed to initialize log writer TTxtLogWriter (")));
  const QByteArray before = TestEnv::ReadFile(LogPath());
  EXPECT_NO_THROW(second.Finalize()); // never opened: writes nothing
  EXPECT_EQ(TestEnv::ReadFile(LogPath()), before);

  // Closing the stream releases the file; reopening takes it back.
  first.CloseStream();
  TTxtLogWriter third(LogPath(), 0);
  EXPECT_NO_THROW(third.Initialize());
  // While the third writer holds the file, the first cannot take it back.
  EXPECT_THROW(first.ReopenStream(), ELogWriterError);
  third.Finalize();
  first.ReopenStream();
  EXPECT_TRUE(first.IsOpen());
}

TEST_F(LogTest, OnlyARegularFileAtTheLogsOwnNameIsWritten) {
  // Another user's link in a shared log folder must not make our run append to, and then trim,
  // the file it points to; a FIFO there must not block the run.
  const QString victim = FDir + QStringLiteral("/private.txt");
  // 500 bytes plus a line feed, more than the 10-byte maximum, so any write through the link would
  // append to the file and then trim it.
  const QByteArray content = QByteArray(500, 'p') + "\n";
  TestEnv::WriteFile(victim, content);
  const QString link = FDir + QStringLiteral("/link.log");
  ASSERT_TRUE(QFile::link(victim, link));
  const QString dangling = FDir + QStringLiteral("/dangling.log");
  // The link points to a file that does not exist, and opening through it must not create that
  // file.
  ASSERT_TRUE(QFile::link(FDir + QStringLiteral("/new.txt"), dangling));
  const QString fifo = FDir + QStringLiteral("/fifo.log");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  // Links, dangling or not, get the link message; a FIFO and a folder get the not-regular message.
  const struct {
    QString Path;
    uint32_t Text;
  } cases[] = {{link, S_LOG_FILE_IS_LINK},
               {dangling, S_LOG_FILE_IS_LINK},
               {fifo, S_LOG_FILE_NOT_REGULAR},
               {FDir, S_LOG_FILE_NOT_REGULAR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path.toStdString());
    TTxtLogWriter writer(c.Path, 10);
    try {
      writer.Initialize();
      ADD_FAILURE() << "opened";
    } catch (const ELogWriterError& e) {
      EXPECT_TRUE(e.Message().contains(LoadString(c.Text))) << e.what();
    }
    EXPECT_FALSE(writer.IsOpen());
    // Finalize on a writer that never opened writes nothing and raises nothing.
    EXPECT_NO_THROW(writer.Finalize());
  }
  EXPECT_EQ(TestEnv::ReadFile(victim), content);
  EXPECT_FALSE(QFileInfo::exists(FDir + QStringLiteral("/new.txt")));
}

TEST_F(LogTest, ClosedStreamDropsEventsForTheFileOnly) {
  TLogDispatcher dispatcher;
  TLogBuffer buffer;
  TMemLogWriter memWriter(&buffer);
  TTxtLogWriter writer(LogPath(), 0);
  dispatcher.InitializeAndRegisterWriter(&memWriter);
  dispatcher.InitializeAndRegisterWriter(&writer);
  dispatcher.LogEvent(ltInfo, lpNormal, QStringLiteral("before"), liTaskOutput, -1);
  // While the stream is closed the file writer drops events, but the memory writer still receives
  // them.
  dispatcher.CloseLogFileStream();
  dispatcher.LogEvent(ltInfo, lpNormal, QStringLiteral("while mailing"), liTaskOutput, -1);
  dispatcher.ReopenLogFileStream();
  dispatcher.LogEvent(ltInfo, lpNormal, QStringLiteral("after"), liTaskOutput, -1);
  dispatcher.UnregisterWriter(&writer);
  writer.Finalize();

  // All three events reached memory, while the file holds only "before" and "after".
  EXPECT_EQ(buffer.Count(), 3);
  EXPECT_EQ(TestEnv::ReadFile(LogPath()),
            KBom + "\n" + KStartLine + "14:07:09    before\n14:07:09    after\n" + KFinishLine);
}

TEST_F(LogTest, ConcurrentLoggingWritesWholeLines) {
  constexpr int KThreads = 8;
  constexpr int KEvents = 200;
  TLogDispatcher dispatcher;
  TLogBuffer buffer;
  TMemLogWriter memWriter(&buffer);
  TTxtLogWriter writer(LogPath(), 0);
  dispatcher.InitializeAndRegisterWriter(&memWriter);
  dispatcher.InitializeAndRegisterWriter(&writer);
  {
    // The jthreads join when this block ends, so every event is logged before the writer is
    // unregistered.
    std::vector<std::jthread> threads;
    threads.reserve(KThreads);
    for (int t = 0; t < KThreads; ++t)
      threads.emplace_back([&dispatcher, t] {
        // Odd-numbered events are errors, so 800 of the 1600 events count as errors.
        for (int i = 0; i < KEvents; ++i)
          dispatcher.LogEvent(i % 2 ? ltError : ltInfo, lpNormal,
                              QStringLiteral("thread %1 event %2 ").arg(t).arg(i) +
                                  QString(40, u'x'),
                              liTaskOutput, static_cast<int16_t>(t));
      });
  }
  dispatcher.UnregisterWriter(&writer);
  writer.Finalize();

  EXPECT_EQ(buffer.Count(), KThreads * KEvents);
  EXPECT_EQ(dispatcher.ErrorsCount(), KThreads * KEvents / 2);
  const QStringList lines = QString::fromUtf8(TestEnv::ReadFile(LogPath())).split(u'\n');
  // Each line must be one whole event: one time, one type mark, the thread and event text, and
  // exactly 40 x's, so two writes mixed into one line fail the match.
  const QRegularExpression wholeLine(
      QStringLiteral("^14:07:09(    | !E )thread [0-7] event \\d+ x{40}$"));
  int events = 0;
  for (const QString& line : lines)
    if (line.contains(QStringLiteral("thread"))) {
      EXPECT_TRUE(wholeLine.match(line).hasMatch()) << line.toStdString();
      ++events;
    }
  // Every event became exactly one line.
  EXPECT_EQ(events, KThreads * KEvents);
}

} // namespace
