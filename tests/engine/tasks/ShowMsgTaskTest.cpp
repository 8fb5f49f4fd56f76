/*
 * Checks the show-message task against a fake front end that records each message request and
 * hands back queued button answers. Each test builds a task with MakeTask, adjusts its options and
 * queues the button to press in FFrontEnd.MessageAnswers. It then runs the task through the
 * fixture's Run and inspects the result, the recorded request, the user variable Answer and the
 * lines FWriter captured.
 */
#include "engine/tasks/ShowMsgTask.h"

#include "tests/common/FakeFrontEnd.h"
#include "tests/engine/tasks/TaskTestSupport.h"

namespace {

class ShowMsgTaskTest : public TaskTestBase {
protected:
  // Every task built here stores its outcome in the user variable Answer, which the tests read
  // back after Run.
  std::unique_ptr<TShowMsgTask> MakeTask(const QString& _text) {
    auto task = std::make_unique<TShowMsgTask>(nullptr, &FDispatcher, nullptr, 2);
    task->Options().SetText(_text);
    task->Options().SetResultVariable(QStringLiteral("Answer"));
    return task;
  }

  TFakeFrontEnd FFrontEnd;
  // Declared after FFrontEnd, so it is built after the fake and torn down before it; the other
  // order would install a front end not yet constructed.
  const TFrontEndScope FFrontEndInstalled{FFrontEnd};
};

TEST_F(ShowMsgTaskTest, PressedButtonAgainstFailTaskOn) {
  const TSetOptionValue allButtons =
      SetOptionValueOf({MsgButtonOk, MsgButtonCancel, MsgButtonYes, MsgButtonNo});
  struct TCase {
    TMessageButton Pressed; // Cancel also stands for the window's close button
    TSetOptionValue FailOn;
    const char* Word;
    TTaskExecuteResult Result;
  };
  // Each row pairs the pressed button with the fail-on set: the empty set lets even Cancel
  // succeed, and MsgFailAlways fails on any button, OK included.
  const TCase cases[] = {
      {TMessageButton::OK, SetOptionValueOf({MsgFailOnCancel}), "Ok", resSuccess},
      {TMessageButton::Cancel, SetOptionValueOf({MsgFailOnCancel}), "Cancel", resError},
      {TMessageButton::Yes, SetOptionValueOf({MsgFailOnNo}), "Yes", resSuccess},
      {TMessageButton::No, SetOptionValueOf({MsgFailOnNo}), "No", resError},
      {TMessageButton::Yes, SetOptionValueOf({MsgFailOnYes}), "Yes", resError},
      {TMessageButton::Cancel, {}, "Cancel", resSuccess},
      {TMessageButton::OK, SetOptionValueOf({MsgFailAlways}), "Ok", resError},
      {TMessageButton::No, SetOptionValueOf({MsgFailAlways}), "No", resError},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Word);
    // Cleared per case so the line lookups below see only this run's log.
    FWriter.Clear();
    auto task = MakeTask(QStringLiteral("Go on?"));
    task->Options().SetButtons(allButtons);
    task->Options().SetErrorConditions(c.FailOn);
    FFrontEnd.MessageAnswers.push_back(c.Pressed);
    EXPECT_EQ(Run(*task), c.Result);
    // The pressed button is the result text, whatever the outcome.
    EXPECT_EQ(UserVariableList().GetValueByName(QStringLiteral("Answer")),
              QString::fromLatin1(c.Word));
    const QString line = QStringLiteral("User pressed ") + QString::fromLatin1(c.Word);
    // The 'User pressed' line is logged as an error when the button failed the task and as info
    // otherwise, so the type checked follows the expected result.
    EXPECT_EQ(FWriter.TextsOfType(c.Result == resError ? ltError : ltInfo).contains(line), true);
  }
}

TEST_F(ShowMsgTaskTest, DialogGetsExpandedTextIconAndButtons) {
  UserVariableList().SetValue(QStringLiteral("Who"), QStringLiteral("Ann"));
  // <Who> is a user variable and expands, while the test expects <SourceDir> to stay as typed; the
  // title below keeps the raw text with both references.
  auto task = MakeTask(QStringLiteral("Hello <Who> from <SourceDir>"));
  task->Options().SetIcon(micQuestion);
  task->Options().SetButtons(SetOptionValueOf({MsgButtonYes, MsgButtonNo}));
  FFrontEnd.MessageAnswers.push_back(TMessageButton::Yes);
  EXPECT_EQ(Run(*task), resSuccess);
  ASSERT_EQ(FFrontEnd.Messages.size(), 1u);
  const TMessageRequest& request = FFrontEnd.Messages.front();
  EXPECT_EQ(request.Text, QStringLiteral("Hello Ann from <SourceDir>"));
  EXPECT_EQ(request.Kind, TMessageKind::Confirmation);
  EXPECT_EQ(request.Buttons, TMessageButtons(TMessageButton::Yes) | TMessageButton::No);
  EXPECT_TRUE(request.Attention);
  EXPECT_EQ(task->Title(), QStringLiteral("Show message 'Hello <Who> from <SourceDir>'"));

  // Defaults: an OK button; closing the window is Cancel, which fails.
  auto plain = MakeTask(QStringLiteral("Done"));
  EXPECT_EQ(plain->Options().Buttons(), SetOptionValueOf({MsgButtonOk}));
  EXPECT_TRUE(plain->Options().TerminateOnFailure());
  // No answer is queued for this run, and the test expects it to fail the same way as pressing
  // Cancel.
  EXPECT_EQ(Run(*plain), resError);
  EXPECT_EQ(FFrontEnd.Messages.back().Buttons, TMessageButtons(TMessageButton::OK));
  EXPECT_EQ(FFrontEnd.Messages.back().Kind, TMessageKind::Custom);
}

// The title holds the whole text: log lines and the progress name the task by its beginning and
// its end, while the box still shows every word.
TEST_F(ShowMsgTaskTest, ALongTextIsShortenedInTheTitleOfLogLinesAndProgress) {
  // Over a million characters, so a title that carried the whole text would break the line-length
  // bound checked below.
  const QString text = QStringLiteral("First words ") +
                       QStringLiteral("lorem ipsum ").repeated(90000) +
                       QStringLiteral("last words");
  auto task = MakeTask(text);
  FFrontEnd.MessageAnswers.push_back(TMessageButton::Cancel); // fails the task
  EXPECT_EQ(Run(*task), resError);
  ASSERT_EQ(FFrontEnd.Messages.size(), 1u);
  EXPECT_EQ(FFrontEnd.Messages.front().Text, text);

  const QString title = task->ShortTitle();
  // The short title is cut to exactly cShortTitleMaxChars and keeps both ends of the text, as the
  // two checks after it show.
  EXPECT_EQ(title.size(), cShortTitleMaxChars);
  EXPECT_TRUE(title.startsWith(QStringLiteral("Show message 'First words lorem")))
      << title.toStdString();
  EXPECT_TRUE(title.endsWith(QStringLiteral("ipsum last words'"))) << title.toStdString();
  const QStringList lines = FWriter.Texts();
  EXPECT_TRUE(lines.contains(QStringLiteral("Started task «") + title + u'»'))
      << lines.join(u'\n').toStdString();
  EXPECT_TRUE(lines.filter(QStringLiteral("FAILED"))
                  .value(0)
                  .startsWith(QStringLiteral("Task «") + title + QStringLiteral("» FAILED")));
  // Every log line, not only the ones checked above, must stay within the short title plus a
  // hundred characters of wording.
  for (const QString& line : lines)
    EXPECT_LE(line.size(), cShortTitleMaxChars + 100) << line.left(200).toStdString();
  const TTaskProgress progress = TaskSharedSection().CurrentTaskProgress();
  EXPECT_EQ(progress.Title, title);
  EXPECT_EQ(progress.Text1Simple, QStringLiteral("Finished task «") + title + u'»');
}

TEST_F(ShowMsgTaskTest, TextThatDoesNotExpandFailsWithoutDialog) {
  // A '>' with no opening '<' cannot be expanded, so the task fails before any dialog is shown.
  auto task = MakeTask(QStringLiteral("a > b"));
  EXPECT_EQ(Run(*task), resError);
  EXPECT_TRUE(FFrontEnd.Messages.empty());
  EXPECT_TRUE(FWriter.TextsOfType(ltError).value(0).startsWith(
      QStringLiteral("Failed to expand variables (unterminated variable - end marker '>'")));
}

TEST_F(ShowMsgTaskTest, ConsoleLogsInsteadOfAsking) {
  FFrontEnd.Console = true;
  UserVariableList().SetValue(QStringLiteral("Who"), QStringLiteral("Ann"));
  auto withVariable = MakeTask(QStringLiteral("Hello <Who>"));
  EXPECT_EQ(Run(*withVariable), resSuccess);
  // The match below is case-sensitive: this text is not 'Hello Ann', so the count of one sees only
  // the first task's expanded text.
  auto plain = MakeTask(QStringLiteral("HELLO ann"));
  EXPECT_EQ(Run(*plain), resSuccess);
  EXPECT_TRUE(FFrontEnd.Messages.empty());
  const QString notSupported =
      QStringLiteral("This functionality is not supported in console mode");
  const QStringList infos = FWriter.TextsOfType(ltInfo);
  EXPECT_EQ(infos.count(QStringLiteral("Hello Ann")), 1);
  EXPECT_EQ(infos.count(notSupported), 2);
  // No button was pressed: the result variable says only whether the task succeeded.
  EXPECT_EQ(UserVariableList().GetValueByName(QStringLiteral("Answer")), QStringLiteral("Yes"));
}

} // namespace
