#pragma once

// The e-mail task: sends one mail with a subject, a body and attachments from its options,
// variables expanded, through the mailer (engine/net). Server, account, sender and recipients are
// the e-mail options every script has; a task inherits them unless it sets its own.

#include "engine/core/CopyTaskOptions.h"
#include "engine/net/KestMailer.h"

#include <QString>

#include <cstdint>

class TEmailTaskOptions final : public TBasicCopyTaskOptions {
public:
  // _parentOptions are the script options.
  TEmailTaskOptions(TBasicCopyTaskOptions* _parentOptions, TOptionStoreNotifyEvent _valueModified);

  QString Subject() const;
  void SetSubject(const QString& _value);
  // ";"-separated file names.
  QString Attachments() const;
  void SetAttachments(const QString& _value);
  // A number that no value string offers reads as eprNormal.
  TEmailPriority Priority() const;
  void SetPriority(TEmailPriority _value);
  QString Body() const;
  void SetBody(const QString& _value);

private:
  TOptionRef<TIntegerOption> FPriority;
  TOptionRef<TStringOption> FSubject;
  TOptionRef<TStringOption> FBody;
  TOptionRef<TStringOption> FAttachments;
};

class TEmailTask final : public TGenericTask {
public:
  TEmailTask(TBasicCopyTaskOptions* _parentOptions, TLogDispatcher* _logDispatcher,
             TOptionStoreNotifyEvent _valueModified, int32_t _logTerminatedAs);

  TEmailTaskOptions& Options() { return FUserOptions; }
  const TEmailTaskOptions& Options() const { return FUserOptions; }

protected:
  QString DoGetTitle() const override;
  TTaskType GetTaskType() const override { return btaEmail; }
  TTaskExecuteResult DoExecute() override;
  TGenericTaskOptions& GetUserOptions() override { return FUserOptions; }

private:
  // _text expanded; on failure a warning and the partly expanded text.
  QString ExpandWithWarning(const QString& _text, bool _multiLine);
  // Sends with the run's own log file closed, so that it can be one of the attachments.
  void Send(const QString& _subject, const QString& _body, const QString& _attachments);

  TEmailTaskOptions FUserOptions;
};
