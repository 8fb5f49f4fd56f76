/*
 * Helpers the editor window calls for decisions that need no widget. They build the launcher and
 * updater paths from the program folder and the data paths from the share folder above it, turn
 * argument lists into POSIX shell command lines, derive log, shortcut and caption texts, and pick
 * the editor an option's edit button opens. ShellQuoteArgument does the quoting for
 * ShellCommandLine. ChooseOptionEditor scans cNamedOptionEditors before it tests the option's
 * class. ScriptFileStamp gives the stamp the window compares with the one it stored when it last
 * read or wrote the script.
 */
#include "editor/window/EditorCommands.h"

#include "engine/core/BackupSet.h"
#include "foundation/Globals.h"
#include "foundation/KestOptions.h"
#include "foundation/KestOptionsSizeAge.h"
#include "foundation/KestUtilsPath.h"
#include "foundation/runtime/FileNames.h"
#include "platform/FileOps.h"

#include <QDir>

#include <algorithm>
#include <array>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// One row of the name table: an option whose name equals Name gets Editor, and Mode tells the
// variables editor which variables to offer.
struct TNamedOptionEditor {
  const char16_t* Name;
  TOptionEditor Editor;
  TVariableMode Mode;
};

// Text options whose edit button opens the variables editor, with the variables each allows,
// and the two registry options.
constexpr std::array<TNamedOptionEditor, 19> cNamedOptionEditors{{
    {u"SourceDir", TOptionEditor::Variables, vmSourceDirs},
    {u"DestDir", TOptionEditor::Variables, vmDestDir},
    {u"VersionDir", TOptionEditor::Variables, vmVersionDir},
    {u"ExclDirMask", TOptionEditor::Variables, vmExcludeDirs},
    {u"ExclFileMask", TOptionEditor::Variables, vmExcludeFiles},
    {u"RenameByTemplate", TOptionEditor::Variables, vmFileNamingTemplate},
    {u"ZipComment", TOptionEditor::Variables, vmZipComment},
    {u"ZipPwd", TOptionEditor::Variables, vmZipPassword},
    {u"LogFile", TOptionEditor::Variables, vmLogFileName},
    {u"ProcName", TOptionEditor::Variables, vmProcessName},
    {u"Var", TOptionEditor::Variables, vmAll},
    {u"Value", TOptionEditor::Variables, vmAll},
    {u"Text", TOptionEditor::Variables, vmShowMsgText},
    {u"EmailAttach", TOptionEditor::Variables, vmEmailAttachment},
    {u"EmailBody", TOptionEditor::Variables, vmEmailBody},
    {u"EmailSubject", TOptionEditor::Variables, vmEmailSubject},
    {u"Data", TOptionEditor::Variables, vmRegistryTask},
    {u"RegFile", TOptionEditor::RegistryFile, vmAll},
    {u"Key", TOptionEditor::RegistryEditor, vmAll},
}};

// Characters no POSIX shell (nor bash, which also expands "~" after "=" and ":") changes in a
// word that is not the command's name.
bool ShellLeavesAlone(QChar _ch) {
  // Apart from ASCII letters and digits, only these marks pass unquoted; any other character, a
  // blank or a non-ASCII letter included, makes ShellQuoteArgument quote the whole argument.
  static const QString cPlain = QStringLiteral("_@%+=:,./-");
  return (_ch >= u'a' && _ch <= u'z') || (_ch >= u'A' && _ch <= u'Z') ||
         (_ch >= u'0' && _ch <= u'9') || cPlain.contains(_ch);
}

// A path directly beside the program: the program folder, a '/' and _name, with no search in PATH
// and no check that the file exists.
QString ProgramFile(const QString& _name) {
  return GetProgramDir() + QLatin1Char('/') + _name;
}

} // namespace

QString LauncherFile() {
  return ProgramFile(QStringLiteral("zentavo"));
}

// Run leaves the switch and returns the script alone, so the launcher applies its own defaults; a
// value outside the three enumerators takes the same path.
QStringList RunScriptArguments(const QString& _fileName, TRunMode _mode) {
  switch (_mode) {
  case TRunMode::Run:
    break;
  case TRunMode::Console:
    return {_fileName, QStringLiteral("RunConsole=") + BoolToYN(true),
            QStringLiteral("KeepConsoleOpen=") + BoolToYN(true)};
  case TRunMode::Gui:
    return {_fileName, QStringLiteral("RunConsole=") + BoolToYN(false)};
  }
  return {_fileName};
}

// The empty argument is quoted as well, giving '' so the shell still reads one empty word.
// Example: it's becomes 'it'\''s', where the first quoted part closes, an escaped quote follows
// and a new quoted part opens.
QString ShellQuoteArgument(const QString& _argument) {
  if (!_argument.isEmpty() && std::all_of(_argument.cbegin(), _argument.cend(), ShellLeavesAlone))
    return _argument;
  // A copy, because QString::replace changes the string it is called on and _argument is const.
  QString quoted = _argument;
  return QLatin1Char('\'') + quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''")) +
         QLatin1Char('\'');
}

// Every argument, the last one included, is followed by a blank, so a non-empty line ends in a
// space; an empty list gives an empty string.
QString ShellCommandLine(const QStringList& _arguments) {
  QString line;
  for (const QString& argument : _arguments)
    line += ShellQuoteArgument(argument) + QLatin1Char(' ');
  return line;
}

QString UpdaterFile() {
  return ProgramFile(QStringLiteral("zentavo-updater"));
}

// cleanPath removes the "..", so a program folder ending in bin resolves to the share folder
// beside bin rather than to a path that still holds "..".
QString DataPath(const QString& _relative) {
  return QDir::cleanPath(GetProgramDir() + QStringLiteral("/../share/zentavo/") + _relative);
}

QString UserManualFile() {
  return DataPath(QStringLiteral("Zentavo.pdf"));
}

QString SampleScriptsFolder() {
  return DataPath(QStringLiteral("examples"));
}

QString GetScriptFileFilter(bool _withPredecessor) {
  return _withPredecessor ? QStringLiteral("Zentavo (*.zent *.zts)")
                          : QStringLiteral("Zentavo (*.zent)");
}

QString GetLogFileName(const QString& _fileName) {
  return RemoveFileExt(_fileName) + QStringLiteral(".log");
}

// Only the base name of the script is kept: folder "/d/" and script "/s/Daily.zent" give
// "/d/Daily.desktop".
QString ShortcutFileName(const QString& _folder, const QString& _scriptFile) {
  return IncludeTrailingPathDelimiter(_folder) + RemoveFileExt(ExtractFileName(_scriptFile)) +
         QStringLiteral(".desktop");
}

// An empty name returns none without calling statx. statx resolves a relative name against the
// current directory (AT_FDCWD), and any nonzero result, a missing file for instance, also gives
// none.
std::optional<TFileStamp> ScriptFileStamp(const QString& _fileName) {
  const QByteArray path = EncodeFileName(_fileName);
  struct statx st {};
  if (_fileName.isEmpty() ||
      FileOps::Statx(AT_FDCWD, path.constData(), 0, STATX_BASIC_STATS, &st) != 0)
    return std::nullopt;
  return FileStampOf(st);
}

// Trace: in "'don't' stays", the first quote opens because nothing precedes it, the apostrophe in
// don't neither opens nor closes because a letter follows it, and the quote after the t closes
// because a blank follows; both ends become double quotes. An opening that finds no closing quote
// stays single.
QString QuotedWithinQuotes(const QString& _text) {
  QString result = _text;
  qsizetype opening = -1;
  for (qsizetype i = 0; i < result.size(); ++i) {
    if (result[i] != u'\'')
      continue;
    // Opens where no word goes on into it, closes where no word follows it.
    const bool afterWord = i > 0 && result[i - 1].isLetterOrNumber();
    const bool beforeWord = i + 1 < result.size() && result[i + 1].isLetterOrNumber();
    if (opening < 0) {
      if (!afterWord)
        opening = i;
    } else if (!beforeWord) {
      result[opening] = u'"';
      result[i] = u'"';
      opening = -1;
    }
  }
  return result;
}

// The folder is added only when UserFileNameSpecified is true, with its trailing delimiter
// removed; the modified mark goes directly after the name.
QString EditorCaption(const TBackupSet& _backupSet) {
  QString caption = _backupSet.FriendlyFileName();
  if (_backupSet.Modified())
    caption += QLatin1Char('*');
  if (_backupSet.UserFileNameSpecified())
    caption += QStringLiteral(" [") +
               ExcludeTrailingPathDelimiter(ExtractFilePath(_backupSet.FileName())) +
               QLatin1Char(']');
  return caption + QStringLiteral(" - ") + GetProgramTitle(false, false) +
         QStringLiteral(" Editor");
}

QString EscapeWindowTitle(const QString& _caption) {
  QString title = _caption;
  return title.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
}

// Blanks and full stops go wherever they stand, not only at the ends: "Copy 1.a" becomes "Copy1a",
// and a name made only of them becomes empty.
QString CleanTaskName(const QString& _name) {
  QString name = _name;
  name.remove(QLatin1Char(' '));
  name.remove(QLatin1Char('.'));
  return name;
}

// The first table row whose name matches wins, before any class test, and the comparison is exact
// and case-sensitive. Without a match, the age class is tested before the size class; anything
// else gets the default choice, None with vmAll.
TOptionEditorChoice ChooseOptionEditor(const TCustomOption& _option) {
  for (const TNamedOptionEditor& entry : cNamedOptionEditors)
    if (_option.Name() == QStringView(entry.Name))
      return {entry.Editor, entry.Mode};
  if (dynamic_cast<const TInheritingAgeOption*>(&_option) != nullptr)
    return {TOptionEditor::Age, vmAll};
  if (dynamic_cast<const TInheritingSizeOption*>(&_option) != nullptr)
    return {TOptionEditor::Size, vmAll};
  return {};
}
