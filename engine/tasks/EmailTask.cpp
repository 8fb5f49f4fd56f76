/*
 * Defines the options and the run of the task that sends one e-mail. The options constructor hides
 * the inherited copy-related groups and shows the default e-mail group. It then adds one group of
 * four options from a table kept in a static object. At run time DoExecute expands variables in
 * the attachments, subject and body. Send closes the log file, mails and reopens it. Any Exception
 * becomes a logged error and resError.
 */
#include "engine/tasks/EmailTask.h"

#include "engine/variables/Variables.h"
#include "foundation/LangString.h"
#include "foundation/LogDispatcher.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/Exception.h"

#include <QScopeGuard>

#include <utility>

// ---------------------------------------------------------------------------------------------
// Options

TEmailTaskOptions::TEmailTaskOptions(TBasicCopyTaskOptions* _parentOptions,
                                     TOptionStoreNotifyEvent _valueModified)
    : TBasicCopyTaskOptions(_parentOptions, std::move(_valueModified)) {
  using C = TEmailTaskOptions;
  using Def = TOptionDef<C>;
  // Besides the options of every task only e-mail options show.
  for (const char* group : {"CopyOptions", "RenamingOptions", "FilteringOptions", "ZipOptions",
                            "VersioningOptions", "LoggingOptions"})
    FOptionStore->SetGroupVisible(QString::fromLatin1(group), false);
  FOptionStore->SetGroupVisible(QStringLiteral("EmailDefaultOptions"), true);
  // Static, so one table object serves the options of every e-mail task.
  static TOptionTables<C> tables;
  CreateOptionTable<C>(
      *FOptionStore, *this, nullptr, false, tables.Get([]() -> std::vector<TOptionGroupDef<C>> {
        return {
            {"EmailTaskOptions",
             S_GROUP_EMAIL,
             43,
             false,
             true,
             {
                 Def(&C::FPriority, "EmailPriority", S_OPT_EMAIL_PRIORITY, 0, int32_t{eprNormal})
                     .WithValues({ValueText(eprLow, "Low", S_OPT_EMAIL_PRIORITY_LOW),
                                  ValueText(eprNormal, "Normal", S_OPT_EMAIL_PRIORITY_NORMAL),
                                  ValueText(eprHigh, "High", S_OPT_EMAIL_PRIORITY_HIGH)}),
                 Def(&C::FSubject, "EmailSubject", S_OPT_EMAIL_SUBJECT, 0, QString())
                     .WithFlags({flShowEditButton}),
                 Def(&C::FBody, "EmailBody", S_OPT_EMAIL_BODY, 0, QString())
                     .WithFlags({flShowEditButton}),
                 Def(&C::FAttachments, "EmailAttach", S_OPT_EMAIL_ATTACH, S_OPT_EMAIL_ATTACH_HELP,
                     QString())
                     .WithFlags({flShowEditButton}),
             }}};
      }));
  // Sorting comes after creation so it also orders the options just added.
  FOptionStore->SortByName();
}

QString TEmailTaskOptions::Subject() const {
  return FSubject->Value();
}
void TEmailTaskOptions::SetSubject(const QString& _value) {
  FSubject->SetValue(_value);
}
QString TEmailTaskOptions::Attachments() const {
  return FAttachments->Value();
}
void TEmailTaskOptions::SetAttachments(const QString& _value) {
  FAttachments->SetValue(_value);
}
TEmailPriority TEmailTaskOptions::Priority() const {
  return EnumOptionValue<TEmailPriority>(*FPriority);
}
void TEmailTaskOptions::SetPriority(TEmailPriority _value) {
  FPriority->SetValue(_value);
}
QString TEmailTaskOptions::Body() const {
  return FBody->Value();
}
void TEmailTaskOptions::SetBody(const QString& _value) {
  FBody->SetValue(_value);
}

// ---------------------------------------------------------------------------------------------
// Task

TEmailTask::TEmailTask(TBasicCopyTaskOptions* _parentOptions, TLogDispatcher* _logDispatcher,
                       TOptionStoreNotifyEvent _valueModified, int32_t _logTerminatedAs)
    : TGenericTask(_logDispatcher, _logTerminatedAs),
      FUserOptions(_parentOptions, std::move(_valueModified)) {}

QString TEmailTask::DoGetTitle() const {
  // Surrounding spaces are dropped; a blank subject shows as the not-specified text in
  // parentheses.
  QString subject = FUserOptions.Subject().trimmed();
  if (subject.isEmpty())
    subject = u'(' + LoadString(S_NOT_SPECIFIED) + u')';
  return LangStringFmt(S_TITLE_SEND_EMAIL, subject);
}

QString TEmailTask::ExpandWithWarning(const QString& _text, bool _multiLine) {
  QString result;
  QString error;
  // Subject and attachments use the single-line variable sets, the body the multi-line ones. A
  // failed expansion only warns, and the partial text is still sent.
  if (!ExpandVariables(_text, _multiLine ? MultiLineVariableSets : SingleLineVariableSets, result,
                       error))
    LogEvent(ltWarning, lpNormal, error, liTaskOutput);
  return result;
}

void TEmailTask::Send(const QString& _subject, const QString& _body, const QString& _attachments) {
  TLogDispatcher* dispatcher = LogDispatcher();
  // Closing the stream first releases the run's log file so the mailer can read it.
  if (dispatcher != nullptr)
    dispatcher->CloseLogFileStream();
  // Lines logged while the mail goes out reach the other writers only.
  auto reopen = qScopeGuard([dispatcher] {
    if (dispatcher != nullptr)
      dispatcher->ReopenLogFileStream();
  });
  try {
    SendMail(FUserOptions, _subject, _body, FUserOptions.Priority(), _attachments);
  } catch (...) {
    // The send's failure is the one to report; the log must come back all the same.
    reopen.dismiss();
    if (dispatcher != nullptr) {
      try {
        dispatcher->ReopenLogFileStream();
      } catch (const Exception& e) {
        LogError(e.Message());
      }
    }
    // The original exception continues to DoExecute, which turns an Exception into resError.
    throw;
  }
}

TTaskExecuteResult TEmailTask::DoExecute() {
  SetProgress(LoadString(S_SENDING_EMAIL), QString(), TaskProgressIndeterminate, QString(),
              QString());
  try {
    // All three expansions, and their warnings, happen before anything is sent.
    const QString attachments = ExpandWithWarning(FUserOptions.Attachments(), false);
    const QString subject = ExpandWithWarning(FUserOptions.Subject(), false);
    const QString body = ExpandWithWarning(FUserOptions.Body(), true);
    Send(subject, body, attachments);
    return resSuccess;
  } catch (const Exception& e) {
    LogError(e.Message());
    // On failure the error text replaces the sending message, with progress 0.
    SetProgress(e.Message(), QString(), 0, QString(), QString());
    return resError;
  }
}
