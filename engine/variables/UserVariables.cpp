/*
 * Keeps the process-wide list of user variables behind one mutex, and expands the three
 * interactive variables by asking the user through the front end. Each public list method takes
 * the lock and then calls the unlocked IndexOf, which matches names with SameNameAscii, so a
 * lookup and the change that follows it happen under one lock. Each interactive expander turns
 * away a console front end and any parameter it does not know, builds a dialog request from the
 * parameters, and turns a cancel or an empty answer into an error text that names the reference.
 */
#include "engine/variables/UserVariables.h"

#include "engine/core/FrontEnd.h"
#include "foundation/KestUtilsFiles.h"
#include "foundation/KestUtilsPath.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/Format.h"

#include <QDir>

namespace {

const QString DialogCaption = QStringLiteral("Zentavo");

// Lengths are compared first. Only a to z are folded, by subtracting 32, so "Name" and "NAME"
// match while "ä" and "Ä" do not.
bool SameNameAscii(const QString& _a, const QString& _b) {
  if (_a.size() != _b.size())
    return false;
  for (qsizetype i = 0; i < _a.size(); ++i) {
    char16_t a = _a[i].unicode();
    char16_t b = _b[i].unicode();
    if (a >= u'a' && a <= u'z')
      a -= 32;
    if (b >= u'a' && b <= u'z')
      b -= 32;
    if (a != b)
      return false;
  }
  return true;
}

// The bare "<Name>" form without parameters, used in the console refusal and the cancel text.
QString PlainReference(TVariableId _id) {
  return EncloseInAngleBrackets(GetVariableName(_id));
}

// Stores the text and returns false, so callers can fail in a single return statement.
bool FailWith(QString& _errorText, QString _text) {
  _errorText = std::move(_text);
  return false;
}

// Text 61 when a parameter is not one of _names.
bool CheckParams(TVariableId _id, const TVariableParams& _params, const QStringList& _names,
                 QString& _errorText) {
  // On failure badName holds the first parameter name that is not in _names.
  QString badName;
  if (ValidateVariableParams(_params, _names, badName))
    return true;
  return FailWith(_errorText, LangStringFmt(S_VAR_UNKNOWN_PARAMETER, badName,
                                            MakeVariableReferenceWithParams(_id, _params)));
}

// The fixed refusal for a dialog variable under a console front end.
bool RefuseInConsole(TVariableId _id, QString& _errorText) {
  return FailWith(_errorText, LangStringFmt(S_VAR_NOT_IN_CONSOLE, PlainReference(_id)));
}

// The confirmation field must repeat a non-empty first entry.
bool UserInputCloseQuery(const QStringList& _values) {
  // A single-field query always passes. With a confirmation field, "abc" and "abc" pass, while
  // "abc" and "abd" fail, and so do "" and "". A failure shows an error box and returns false to
  // the query.
  if (_values.size() < 2 || (!_values[0].isEmpty() && _values[0] == _values[1]))
    return true;
  TMessageRequest message;
  message.Text = LoadString(S_PASSWORDS_DONT_MATCH);
  message.Kind = TMessageKind::Error;
  message.Buttons = TMessageButton::OK;
  message.Caption = DialogCaption;
  FrontEnd().ShowMessage(message);
  return false;
}

// An empty root accepts any path. Both sides go through QDir::cleanPath, so "/a/b/../c" compares
// as "/a/c". The "/" appended to the root keeps "/database" from counting as inside "/data". A
// root of "/" is used as it is, because "//" would match nothing.
bool IsInsideRoot(const QString& _path, const QString& _root) {
  if (_root.isEmpty())
    return true;
  const QString path = QDir::cleanPath(_path);
  const QString root = QDir::cleanPath(_root);
  return path == root || path.startsWith(root == u"/" ? root : root + u'/');
}

} // namespace

// ---- TUserVariableList ----

int TUserVariableList::IndexOf(const QString& _name) const {
  // The caller must hold FMutex. This method does not lock, because the public methods already
  // hold the non-recursive std::mutex. The scan is linear, and the first match wins.
  for (size_t i = 0; i < FList.size(); ++i)
    if (SameNameAscii(FList[i]->Name, _name))
      return static_cast<int>(i);
  return -1;
}

void TUserVariableList::Clear() {
  const std::lock_guard lock(FMutex);
  FList.clear();
}

int TUserVariableList::GetIndexByName(const QString& _name) const {
  const std::lock_guard lock(FMutex);
  return IndexOf(_name);
}

// The lookup and the read happen under one lock, so the value belongs to the index that was found.
bool TUserVariableList::GetValue(const QString& _name, QString& _value) const {
  const std::lock_guard lock(FMutex);
  const int index = IndexOf(_name);
  _value = index >= 0 ? FList[index]->Value : QString();
  return index >= 0;
}

// It cannot tell an absent name from an empty value. Use GetValue when that matters.
QString TUserVariableList::GetValueByName(const QString& _name) const {
  QString value;
  GetValue(_name, value);
  return value;
}

// The lookup and the append happen under one lock, so two threads that set the same new name still
// leave one item.
void TUserVariableList::SetValue(const QString& _name, const QString& _value) {
  const std::lock_guard lock(FMutex);
  const int index = IndexOf(_name);
  if (index >= 0)
    FList[index]->Value = _value;
  else
    FList.push_back(std::make_unique<TUserVariableListItem>(_name, _value));
}

int TUserVariableList::Count() const {
  const std::lock_guard lock(FMutex);
  return static_cast<int>(FList.size());
}

// A function-local static, built on the first call; C++ makes that first construction thread-safe.
TUserVariableList& UserVariableList() {
  static TUserVariableList list;
  return list;
}

// ---- Interactive variables ----

bool ExpandUserInputVariable(const TVariableParams& _params, QString& _value, QString& _errorText) {
  static const QStringList names{QStringLiteral("prompt"), QStringLiteral("default"),
                                 QStringLiteral("password"), QStringLiteral("confirm")};
  if (!CheckParams(vaUserInput, _params, names, _errorText))
    return false;
  TFrontEnd& frontEnd = FrontEnd();
  if (frontEnd.IsConsole())
    return RefuseInConsole(vaUserInput, _errorText);

  const QString prompt = GetVariableParamValue(_params, QStringLiteral("prompt"));
  const QString defaultValue = GetVariableParamValue(_params, QStringLiteral("default"));
  const bool password = HasVariableParam(_params, QStringLiteral("password"));
  const bool confirm = HasVariableParam(_params, QStringLiteral("confirm"));

  // There is one prompt, or two when confirm asks for a second field.
  QStringList prompts(confirm ? 2 : 1);
  // An explicit prompt labels the confirmation field with a single space. Without a prompt,
  // password brings the stock labels. With neither, the labels stay empty.
  if (!prompt.isEmpty()) {
    prompts[0] = prompt;
    if (confirm)
      prompts[1] = QStringLiteral(" ");
  } else if (password) {
    prompts[0] = LoadString(S_PASSWORD_PROMPT);
    if (confirm)
      prompts[1] = LoadString(S_CONFIRM_PASSWORD_PROMPT);
  }
  // With password, every label starts with InputPromptMask, the single-space confirmation label
  // too.
  if (password)
    for (QString& entry : prompts)
      entry.prepend(InputPromptMask);
  // Only the first field gets the default. A confirmation field starts empty, so a default
  // password must be typed again to pass UserInputCloseQuery.
  QStringList values(prompts.size());
  values[0] = defaultValue;

  TInputQueryRequest request;
  request.Owner = VariablesOwnerWindow();
  request.Caption = DialogCaption;
  request.Prompts = prompts;
  request.CloseQuery = UserInputCloseQuery;
  // Cancelling, or getting no values back, gives the cancel text with the bare reference.
  if (!frontEnd.InputQuery(request, values) || values.isEmpty())
    return FailWith(_errorText, LangStringFmt(S_VAR_INPUT_CANCELED, PlainReference(vaUserInput)));
  // Only the first field is the value. The second served only the match check.
  _value = values[0];
  return true;
}

bool ExpandBrowsePathVariable(const TVariableParams& _params, QString& _value,
                              QString& _errorText) {
  TFrontEnd& frontEnd = FrontEnd();
  if (frontEnd.IsConsole())
    return RefuseInConsole(vaBrowsePath, _errorText);
  static const QStringList names{QStringLiteral("prompt"), QStringLiteral("root")};
  if (!CheckParams(vaBrowsePath, _params, names, _errorText))
    return false;

  // With no root parameter, Root is empty, which IsInsideRoot accepts for any folder.
  TBrowseFolderRequest request;
  request.Owner = VariablesOwnerWindow();
  request.Title = GetVariableParamValue(_params, QStringLiteral("prompt"));
  request.Root = GetVariableParamValue(_params, QStringLiteral("root"));
  QString path;
  // The dialog enforces the same; a folder that vanished meanwhile fails here too.
  if (!frontEnd.BrowseForFolder(request, path) || path.isEmpty() || !DirectoryExistsQuiet(path) ||
      !IsInsideRoot(path, request.Root))
    return FailWith(_errorText,
                    LangStringFmt(S_VAR_NO_DIRECTORY_SELECTED,
                                  MakeVariableReferenceWithParams(vaBrowsePath, _params)));
  _value = ExcludeTrailingPathDelimiter(path);
  return true;
}

bool ExpandBrowseFileVariable(const TVariableParams& _params, QString& _value,
                              QString& _errorText) {
  TFrontEnd& frontEnd = FrontEnd();
  if (frontEnd.IsConsole())
    return RefuseInConsole(vaBrowseFile, _errorText);
  static const QStringList names{QStringLiteral("title"), QStringLiteral("dir"),
                                 QStringLiteral("filename"), QStringLiteral("ext"),
                                 QStringLiteral("owprompt")};
  if (!CheckParams(vaBrowseFile, _params, names, _errorText))
    return false;

  const QString ext = GetVariableParamValue(_params, QStringLiteral("ext"));
  TBrowseFileRequest request;
  request.Owner = VariablesOwnerWindow();
  request.Title = GetVariableParamValue(_params, QStringLiteral("title"));
  request.InitialDir = GetVariableParamValue(_params, QStringLiteral("dir"));
  request.FileName = GetVariableParamValue(_params, QStringLiteral("filename"));
  request.OverwritePrompt = HasVariableParam(_params, QStringLiteral("owprompt"));
  // The filter repeats the extension in both halves: ext "zip" gives "*.zip|*.zip". Without ext
  // there is no filter.
  if (!ext.isEmpty())
    request.Filter = Format(QStringLiteral("*.%s|*.%s"), ext, ext);
  QString fileName;
  // A cancel or an empty name fails with the same no-directory text that BrowsePath uses.
  if (!frontEnd.BrowseForSaveFile(request, fileName) || fileName.isEmpty())
    return FailWith(_errorText,
                    LangStringFmt(S_VAR_NO_DIRECTORY_SELECTED,
                                  MakeVariableReferenceWithParams(vaBrowseFile, _params)));
  // The extension is compared without regard to case. With ext "zip", "backup" becomes
  // "backup.zip" and "backup.ZIP" stays as it is, while "backup.tar" becomes "backup.tar.zip".
  if (!ext.isEmpty() && ExtractFileExt(fileName).compare(u'.' + ext, Qt::CaseInsensitive) != 0)
    fileName += u'.' + ext;
  _value = fileName;
  return true;
}
