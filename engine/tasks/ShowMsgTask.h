#pragma once

// The show-message task: shows a text with a choice of buttons and an icon through the program's
// front end, waits for the user, keeps the pressed button as the task's result text and fails
// when that button (or any, with "Always") is configured to mean failure. A console front end
// shows nothing: the task logs that it cannot ask and succeeds.

#include "engine/core/GenericTask.h"

#include <QString>

#include <cstdint>

// Script files store the ordinal.
enum TMsgTaskIcon : uint8_t { micNone, micInfo, micWarning, micError, micQuestion };

// Members of "Buttons".
inline constexpr uint32_t MsgButtonOk = 1;
inline constexpr uint32_t MsgButtonCancel = 2;
inline constexpr uint32_t MsgButtonYes = 3;
inline constexpr uint32_t MsgButtonNo = 4;

// Members of "FailTaskOn".
inline constexpr uint32_t MsgFailOnCancel = 1;
inline constexpr uint32_t MsgFailAlways = 2;
inline constexpr uint32_t MsgFailOnYes = 3;
inline constexpr uint32_t MsgFailOnNo = 4;

class TShowMsgTaskOptions final : public TGenericTaskOptions {
public:
  TShowMsgTaskOptions(TGenericTaskOptions* _parentOptions, TOptionStoreNotifyEvent _valueModified);

  TSetOptionValue Buttons() const;
  void SetButtons(const TSetOptionValue& _value);
  TSetOptionValue ErrorConditions() const;
  void SetErrorConditions(const TSetOptionValue& _value);
  // A number that no value string offers reads as micNone.
  TMsgTaskIcon Icon() const;
  void SetIcon(TMsgTaskIcon _value);
  QString Text() const;
  void SetText(const QString& _value);

private:
  TOptionRef<TSetOption> FButtons;
  TSetOption* FErrorConditions = nullptr;
  TOptionRef<TStringOption> FText;
  TOptionRef<TIntegerOption> FIcon;
};

class TShowMsgTask final : public TGenericTask {
public:
  TShowMsgTask(TGenericTaskOptions* _parentOptions, TLogDispatcher* _logDispatcher,
               TOptionStoreNotifyEvent _valueModified, int32_t _logTerminatedAs);

  TShowMsgTaskOptions& Options() { return FUserOptions; }
  const TShowMsgTaskOptions& Options() const { return FUserOptions; }

protected:
  QString DoGetTitle() const override;
  TTaskType GetTaskType() const override { return btaShowMessage; }
  TTaskExecuteResult DoExecute() override;
  TGenericTaskOptions& GetUserOptions() override { return FUserOptions; }

private:
  // Raises text 673 when the text does not expand.
  QString ExpandedText() const;
  TTaskExecuteResult ShowInConsole(const QString& _text);

  TShowMsgTaskOptions FUserOptions;
};
