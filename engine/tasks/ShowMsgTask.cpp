/*
 * Implements the show-message task. The options constructor first creates the "FailTaskOn" set
 * option in the base group. It then builds the ShowMsg group (Buttons, Icon, Text) from a shared
 * option table and sorts the store. DoExecute expands the text's variables, then either logs it on
 * a console front end or builds a message request for the graphical one. It turns the answer into
 * a result word and a "FailTaskOn" member, and decides failure from them. Expansion errors arrive
 * as Exception, are logged, and end the run as resError.
 */
#include "engine/tasks/ShowMsgTask.h"

#include "engine/core/FrontEnd.h"
#include "engine/variables/Variables.h"
#include "foundation/LangString.h"
#include "foundation/OptionTable.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/Exception.h"

#include <utility>

namespace {

// micNone falls out of the switch to Custom, as does any number outside the five enumerators.
TMessageKind KindOf(TMsgTaskIcon _icon) {
  switch (_icon) {
  case micInfo:
    return TMessageKind::Information;
  case micWarning:
    return TMessageKind::Warning;
  case micError:
    return TMessageKind::Error;
  case micQuestion:
    return TMessageKind::Confirmation;
  case micNone:
    break;
  }
  return TMessageKind::Custom;
}

// Each member is tested on its own, so buttons combine: the set {MsgButtonOk, MsgButtonCancel}
// gives OK|Cancel, and an empty set gives an empty TMessageButtons.
TMessageButtons ButtonsOf(const TSetOptionValue& _members) {
  TMessageButtons buttons;
  if (SetValueContainsAny(_members, {MsgButtonOk}))
    buttons |= TMessageButton::OK;
  if (SetValueContainsAny(_members, {MsgButtonCancel}))
    buttons |= TMessageButton::Cancel;
  if (SetValueContainsAny(_members, {MsgButtonYes}))
    buttons |= TMessageButton::Yes;
  if (SetValueContainsAny(_members, {MsgButtonNo}))
    buttons |= TMessageButton::No;
  return buttons;
}

// The result text of the pressed button and its "FailTaskOn" member (0: OK, which has none).
struct TPressed {
  QString Word;
  uint32_t FailMember;
};

// A button outside the four gives an empty word and member 0. Like OK, it can then fail only
// through "Always".
TPressed PressedOf(TMessageButton _button) {
  switch (_button) {
  case TMessageButton::OK:
    return {QStringLiteral("Ok"), 0};
  case TMessageButton::Cancel:
    return {QStringLiteral("Cancel"), MsgFailOnCancel};
  case TMessageButton::Yes:
    return {QStringLiteral("Yes"), MsgFailOnYes};
  case TMessageButton::No:
    return {QStringLiteral("No"), MsgFailOnNo};
  default:
    return {QString(), 0};
  }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Options

TShowMsgTaskOptions::TShowMsgTaskOptions(TGenericTaskOptions* _parentOptions,
                                         TOptionStoreNotifyEvent _valueModified)
    : TGenericTaskOptions(_parentOptions, std::move(_valueModified)) {
  using C = TShowMsgTaskOptions;
  using Def = TOptionDef<C>;
  MakeTerminateOnFailureDefault();
  // "FailTaskOn" belongs to the base group: the task's own group opens after it.
  FErrorConditions = FOptionStore->CreateSetOption(
      SetOptionValueOf({MsgFailOnCancel}), QStringLiteral("FailTaskOn"),
      LoadString(S_OPT_FAIL_TASK_ON), S_OPT_FAIL_TASK_ON_HELP);
  // The numbers given here are the MsgFail* constants that PressedOf returns, so a pressed button
  // can be looked up directly in this set. The last text is the name stored in script files.
  FErrorConditions->AddValueString(MsgFailOnCancel, LoadString(S_OPT_BUTTONS_CANCEL),
                                   QStringLiteral("Cancel"));
  FErrorConditions->AddValueString(MsgFailAlways, LoadString(S_OPT_FAIL_ALWAYS),
                                   QStringLiteral("Always"));
  FErrorConditions->AddValueString(MsgFailOnYes, LoadString(S_OPT_BUTTONS_YES),
                                   QStringLiteral("Yes"));
  FErrorConditions->AddValueString(MsgFailOnNo, LoadString(S_OPT_BUTTONS_NO), QStringLiteral("No"));
  // Static, so one TOptionTables object serves every instance of these options; the lambda
  // supplies the group definitions to it.
  static TOptionTables<C> tables;
  CreateOptionTable<C>(
      *FOptionStore, *this, nullptr, false, tables.Get([]() -> std::vector<TOptionGroupDef<C>> {
        // Buttons defaults to {Ok} and Icon to micNone. Text starts empty, is marked as required
        // and gets an edit button.
        return {{"ShowMsg",
                 S_GROUP_SHOW_MSG,
                 46,
                 false,
                 true,
                 {
                     Def(&C::FButtons, "Buttons", S_OPT_BUTTONS, S_OPT_BUTTONS_HELP,
                         SetOptionValueOf({MsgButtonOk}))
                         .WithValues({ValueText(MsgButtonOk, "Ok", S_OPT_BUTTONS_OK),
                                      ValueText(MsgButtonCancel, "Cancel", S_OPT_BUTTONS_CANCEL),
                                      ValueText(MsgButtonYes, "Yes", S_OPT_BUTTONS_YES),
                                      ValueText(MsgButtonNo, "No", S_OPT_BUTTONS_NO)}),
                     Def(&C::FIcon, "Icon", S_OPT_ICON, S_OPT_ICON_HELP, int32_t{micNone})
                         .WithValues({ValueText(micNone, "none", S_OPT_ICON_NONE),
                                      ValueText(micInfo, "info", S_OPT_ICON_INFO),
                                      ValueText(micWarning, "warning", S_OPT_ICON_WARNING),
                                      ValueText(micError, "error", S_OPT_ICON_ERROR),
                                      ValueText(micQuestion, "question", S_OPT_ICON_QUESTION)}),
                     Def(&C::FText, "Text", S_OPT_MSG_TEXT, S_OPT_MSG_TEXT_HELP, QString())
                         .WithFlags({flShowEditButton, flValueRequired}),
                 }}};
      }));
  // Sorting runs after both the hand-made "FailTaskOn" option and the table options exist, so all
  // of them are ordered together.
  FOptionStore->SortByName();
}

TSetOptionValue TShowMsgTaskOptions::Buttons() const {
  return FButtons->Value();
}
void TShowMsgTaskOptions::SetButtons(const TSetOptionValue& _value) {
  FButtons->SetValue(_value);
}
TSetOptionValue TShowMsgTaskOptions::ErrorConditions() const {
  return FErrorConditions->Value();
}
void TShowMsgTaskOptions::SetErrorConditions(const TSetOptionValue& _value) {
  FErrorConditions->SetValue(_value);
}
TMsgTaskIcon TShowMsgTaskOptions::Icon() const {
  return EnumOptionValue<TMsgTaskIcon>(*FIcon);
}
void TShowMsgTaskOptions::SetIcon(TMsgTaskIcon _value) {
  FIcon->SetValue(_value);
}
QString TShowMsgTaskOptions::Text() const {
  return FText->Value();
}
void TShowMsgTaskOptions::SetText(const QString& _value) {
  FText->SetValue(_value);
}

// ---------------------------------------------------------------------------------------------
// Task

TShowMsgTask::TShowMsgTask(TGenericTaskOptions* _parentOptions, TLogDispatcher* _logDispatcher,
                           TOptionStoreNotifyEvent _valueModified, int32_t _logTerminatedAs)
    : TGenericTask(_logDispatcher, _logTerminatedAs),
      FUserOptions(_parentOptions, std::move(_valueModified)) {}

// Uses the raw text, so variable references appear unexpanded in the title.
QString TShowMsgTask::DoGetTitle() const {
  return LangStringFmt(S_TITLE_SHOW_MESSAGE, FUserOptions.Text());
}

// Only the variables in MessageTextVariableSets are expanded. On failure the expander's error text
// is wrapped in an Exception, which DoExecute catches.
QString TShowMsgTask::ExpandedText() const {
  QString text;
  QString error;
  if (!ExpandVariables(FUserOptions.Text(), MessageTextVariableSets, text, error))
    throw Exception(LangStringFmt(S_EXPAND_VARIABLES_FAILED, error));
  return text;
}

// The expanded text is logged only when it differs from the raw text, ignoring case. The "not
// supported" notice always follows, and the run always succeeds. FResultString stays empty because
// DoExecute cleared it.
TTaskExecuteResult TShowMsgTask::ShowInConsole(const QString& _text) {
  if (_text.compare(FUserOptions.Text(), Qt::CaseInsensitive) != 0)
    LogEvent(ltInfo, lpNormal, _text, liTaskOutput);
  LogEvent(ltInfo, lpNormal, LoadString(S_NOT_SUPPORTED_IN_CONSOLE), liTaskOutput);
  return resSuccess;
}

TTaskExecuteResult TShowMsgTask::DoExecute() {
  // Cleared first, so a console run or an error leaves no word from an earlier run.
  FResultString.clear();
  try {
    const QString text = ExpandedText();
    TFrontEnd& frontEnd = FrontEnd();
    if (frontEnd.IsConsole())
      return ShowInConsole(text);
    TMessageRequest request;
    // The owner window comes from the variables context.
    request.Owner = VariablesOwnerWindow();
    request.Text = text;
    request.Kind = KindOf(FUserOptions.Icon());
    request.Buttons = ButtonsOf(FUserOptions.Buttons());
    request.Attention = true;
    // The front end answers Cancel for a dialog closed without a button.
    const TMessageButton answer = frontEnd.ShowMessage(request);
    // Stopped while the box was open: no button was pressed.
    if (Terminated())
      return resTerminatedByUser;
    // The word becomes the task's result text; the member is used in the failure check below.
    const TPressed pressed = PressedOf(answer);
    FResultString = pressed.Word;
    const TSetOptionValue failOn = FUserOptions.ErrorConditions();
    // "Always" fails whatever was pressed. Otherwise a button fails only when it has a member and
    // that member is configured. With the default {Cancel}, pressing Cancel gives member 1, which
    // is in the set, so the run ends with resError. Pressing Yes gives member 3, which is not in
    // the set, so the run succeeds.
    const bool failed =
        SetValueContainsAny(failOn, {MsgFailAlways}) ||
        (pressed.FailMember != 0 && SetValueContainsAny(failOn, {pressed.FailMember}));
    // The pressed-button line is logged at low priority, as an error when the run fails.
    LogEvent(failed ? ltError : ltInfo, lpLow, LangStringFmt(S_USER_PRESSED, pressed.Word),
             liTaskOutput);
    return failed ? resError : resSuccess;
  } catch (const Exception& e) {
    LogEvent(ltError, lpHigh, e.Message(), liTaskOutput);
    return resError;
  }
}
