#pragma once

// What the editor's commands decide without the window: the launcher's argument vectors, the
// editor an option's edit button opens, the files and programs of the installation the Help
// commands open, the window caption and the names the file commands derive.

#include "editor/dialogs/EditorFormVars.h"
#include "foundation/runtime/RegularFile.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

class TBackupSet;
class TCustomOption;

// The run commands' modes, numbered as the editor passes them to RunScript.
enum class TRunMode : uint8_t { Run = 0, Console = 1, Gui = 2 };

// The launcher beside the editor's own program file (never looked up in PATH).
QString LauncherFile();
// The launcher's arguments for a run: the script, then for the console RunConsole=Y and
// KeepConsoleOpen=Y, for the GUI RunConsole=N; the launcher hands them to the runner unchanged.
QStringList RunScriptArguments(const QString& _fileName, TRunMode _mode);

// An argument written for a POSIX shell: as it stands when a shell reads it back unchanged (only
// letters, digits and "_@%+=:,./-"), else in single quotes, a single quote inside written '\''.
QString ShellQuoteArgument(const QString& _argument);
// The arguments written for a POSIX shell, each followed by a blank: pasted after a program, the
// line gives that program exactly these arguments.
QString ShellCommandLine(const QStringList& _arguments);

// The outside update program beside the editor.
QString UpdaterFile();
// A file or folder of the installation's data (share/zentavo/ beside the program's bin/).
QString DataPath(const QString& _relative);
// The Help menu's printable manual and sample scripts folder.
QString UserManualFile();
QString SampleScriptsFolder();

// The filter of the script file dialogs; with the predecessor's files for opening.
QString GetScriptFileFilter(bool _withPredecessor);
// The file name with its extension replaced by ".log" (added when it has none).
QString GetLogFileName(const QString& _fileName);
// The desktop entry Create shortcut writes into _folder for the script.
QString ShortcutFileName(const QString& _folder, const QString& _scriptFile);

// The stamp of the file at _fileName now (a link followed), to compare with the one the script
// took when it read or wrote its file; none when it cannot be examined.
std::optional<TFileStamp> ScriptFileStamp(const QString& _fileName);

// "Daily* [/home/ann/Scripts] - Zentavo Editor": the script's friendly name, "*" while it is
// modified, its folder once the user gave it a name, and the program.
QString EditorCaption(const TBackupSet& _backupSet);
// A caption as QWidget::setWindowTitle reads it: "[*]" is Qt's placeholder for the modified mark,
// so one that belongs to a file or folder name is doubled to be shown as written.
QString EscapeWindowTitle(const QString& _caption);

// A text to be quoted inside a text that puts it between single quotes, such as a task's title in
// the question whether to delete the task: its own quoted parts, 'like this', go between double
// quotes, so the quotes do not nest. An apostrophe within or at the end of a word stays.
QString QuotedWithinQuotes(const QString& _text);

// A task name as the editor stores it: without blanks and full stops (the name is used in
// command lines and variable references).
QString CleanTaskName(const QString& _name);

// Which editor the edit button of an option opens, chosen by the option's name (exactly, in the
// order of the table in EditorCommands.cpp) and then by its class.
enum class TOptionEditor : uint8_t { None, Variables, RegistryFile, RegistryEditor, Age, Size };
struct TOptionEditorChoice {
  TOptionEditor Editor = TOptionEditor::None;
  TVariableMode Mode = vmAll; // for TOptionEditor::Variables
};
TOptionEditorChoice ChooseOptionEditor(const TCustomOption& _option);
