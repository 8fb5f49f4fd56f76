/*
 * Checks the editor's command helpers as plain functions, with no window: the launcher's argument
 * lists for each run mode, which editor an option's edit button opens, the window caption, derived
 * names and file filters, and two quoting rules, one for titles inside questions and one for shell
 * command lines. Most tests are table-driven, and the value streamed after each expectation names
 * the failing row. Only the caption test touches the disk, through a temporary folder of its own.
 */
#include "editor/window/EditorCommands.h"

#include "engine/core/BackupSet.h"
#include "foundation/Globals.h"
#include "foundation/KestOptionStore.h"
#include "foundation/KestOptionsSizeAge.h"
#include "foundation/KestOptionsTyped.h"
#include "tests/common/PrintQString.h"
#include "tests/common/TestEnv.h"

#include <gtest/gtest.h>

namespace {

TEST(EditorCommands, RunModesGiveTheLaunchersArgumentVectors) {
  // A path with blanks and quotes stays one argument: nothing is quoted or joined.
  const QString script = QStringLiteral("/home/ann/My \"daily\" scripts/a b.zent");
  // One row per run mode: Run passes the script alone, Console adds two switches and Gui adds one.
  struct TCase {
    TRunMode Mode;
    QStringList Arguments;
  };
  const TCase cases[] = {
      {TRunMode::Run, {script}},
      {TRunMode::Console,
       {script, QStringLiteral("RunConsole=Y"), QStringLiteral("KeepConsoleOpen=Y")}},
      {TRunMode::Gui, {script, QStringLiteral("RunConsole=N")}},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(RunScriptArguments(script, c.Mode), c.Arguments) << int(c.Mode);
  // The launcher and the updater are the program folder's, never looked up in PATH.
  EXPECT_EQ(LauncherFile(), GetProgramDir() + QStringLiteral("/zentavo"));
  EXPECT_EQ(UpdaterFile(), GetProgramDir() + QStringLiteral("/zentavo-updater"));
}

TEST(EditorCommands, EditButtonDispatchGoesByExactNameThenByClass) {
  // A fresh store whose options exist only to carry a name and a class into ChooseOptionEditor.
  TOptionStore store;
  // Each row made through this lambda is a string option, so only its name can pick the editor.
  const auto text = [&store](const char* _name) -> TCustomOption& {
    return *store.CreateStringOption(QString(), QString::fromLatin1(_name), QString(), 0);
  };
  struct TCase {
    TCustomOption* Option;
    TOptionEditor Editor;
    TVariableMode Mode;
  };
  const TCase cases[] = {
      {&text("SourceDir"), TOptionEditor::Variables, vmSourceDirs},
      {&text("DestDir"), TOptionEditor::Variables, vmDestDir},
      {&text("VersionDir"), TOptionEditor::Variables, vmVersionDir},
      {&text("ExclDirMask"), TOptionEditor::Variables, vmExcludeDirs},
      {&text("ExclFileMask"), TOptionEditor::Variables, vmExcludeFiles},
      {&text("RenameByTemplate"), TOptionEditor::Variables, vmFileNamingTemplate},
      {&text("ZipComment"), TOptionEditor::Variables, vmZipComment},
      {&text("ZipPwd"), TOptionEditor::Variables, vmZipPassword},
      {&text("LogFile"), TOptionEditor::Variables, vmLogFileName},
      {&text("ProcName"), TOptionEditor::Variables, vmProcessName},
      {&text("Var"), TOptionEditor::Variables, vmAll},
      {&text("Value"), TOptionEditor::Variables, vmAll},
      {&text("Text"), TOptionEditor::Variables, vmShowMsgText},
      {&text("EmailAttach"), TOptionEditor::Variables, vmEmailAttachment},
      {&text("EmailBody"), TOptionEditor::Variables, vmEmailBody},
      {&text("EmailSubject"), TOptionEditor::Variables, vmEmailSubject},
      {&text("Data"), TOptionEditor::Variables, vmRegistryTask},
      {&text("RegFile"), TOptionEditor::RegistryFile, vmAll},
      {&text("Key"), TOptionEditor::RegistryEditor, vmAll},
      // Names compare exactly.
      {&text("value"), TOptionEditor::None, vmAll},
      {&text("SourceDirs"), TOptionEditor::None, vmAll},
      // Any other name: by class.
      {store.CreateAgeOption(QStringLiteral("1d"), QStringLiteral("MaxAge"), QString(), 0),
       TOptionEditor::Age, vmAll},
      {store.CreateSizeOption(QStringLiteral("1MB"), QStringLiteral("MaxSize"), QString(), 0),
       TOptionEditor::Size, vmAll},
      {store.CreateIntegerOption(5, QStringLiteral("Retries"), QString(), 0), TOptionEditor::None,
       vmAll},
      {store.CreateBooleanOption(true, QStringLiteral("Enabled"), QString(), 0),
       TOptionEditor::None, vmAll},
  };
  for (const TCase& c : cases) {
    const TOptionEditorChoice choice = ChooseOptionEditor(*c.Option);
    EXPECT_EQ(choice.Editor, c.Editor) << c.Option->Name().toStdString();
    // The mode is compared only for Variables rows; the vmAll in the other rows is never checked.
    if (c.Editor == TOptionEditor::Variables) {
      EXPECT_EQ(choice.Mode, c.Mode) << c.Option->Name().toStdString();
    }
  }
  // A name in the table wins over the class: an age option named "Value" edits as text.
  EXPECT_EQ(
      ChooseOptionEditor(*store.CreateAgeOption(QString(), QStringLiteral("Value"), QString(), 0))
          .Editor,
      TOptionEditor::Variables);
}

TEST(EditorCommands, CaptionShowsNameModifiedMarkAndFolderOnceNamed) {
  TBackupSet script;
  // A new file has no user file name, so the caption shows Untitled and has no folder part.
  script.NewFile(true);
  EXPECT_EQ(EditorCaption(script), QStringLiteral("Untitled - Zentavo Editor"));
  script.SetModified(true);
  // Never saved: no folder part.
  EXPECT_EQ(EditorCaption(script), QStringLiteral("Untitled* - Zentavo Editor"));

  const QString folder = TestEnv::MakeTempDir(QStringLiteral("caption"));
  // Once saved, the caption shows the base name without its extension and the folder in brackets:
  // Daily.zent in F becomes "Daily [F]".
  script.SaveFileAs(folder + QStringLiteral("/Daily.zent"));
  EXPECT_EQ(EditorCaption(script),
            QStringLiteral("Daily [") + folder + QStringLiteral("] - Zentavo Editor"));
  // The first named caption has no mark, so the save cleared the modified flag; it is set again to
  // see the mark together with the folder.
  script.SetModified(true);
  EXPECT_EQ(EditorCaption(script),
            QStringLiteral("Daily* [") + folder + QStringLiteral("] - Zentavo Editor"));
}

TEST(EditorCommands, NamesTheCommandsDerive) {
  // Qt reads "[*]" as the place of the modified mark: a literal one is doubled.
  EXPECT_EQ(EscapeWindowTitle(QStringLiteral("a[*]b [/x[*]] - Zentavo Editor")),
            QStringLiteral("a[*][*]b [/x[*][*]] - Zentavo Editor"));
  // Blanks and dots are removed, not replaced: "My task.old" loses one blank and one dot.
  EXPECT_EQ(CleanTaskName(QStringLiteral("My task.old")), QStringLiteral("Mytaskold"));
  // A name made only of blanks and dots comes back empty.
  EXPECT_EQ(CleanTaskName(QStringLiteral(" . ")), QString());
  // Only the extension of the file's own name is replaced; in the next row the dot in the folder
  // "s.d" is left alone and .log is appended.
  EXPECT_EQ(GetLogFileName(QStringLiteral("/s/Daily.zent")), QStringLiteral("/s/Daily.log"));
  EXPECT_EQ(GetLogFileName(QStringLiteral("/s.d/Daily")), QStringLiteral("/s.d/Daily.log"));
  // Only the last extension goes: a.b.zent becomes a.b.desktop, placed in the given folder.
  EXPECT_EQ(ShortcutFileName(QStringLiteral("/home/ann/Desktop"), QStringLiteral("/s/a.b.zent")),
            QStringLiteral("/home/ann/Desktop/a.b.desktop"));
  // With true the older *.zts pattern is added; the GUI tests show Open using it and Save As not.
  EXPECT_EQ(GetScriptFileFilter(false), QStringLiteral("Zentavo (*.zent)"));
  EXPECT_EQ(GetScriptFileFilter(true), QStringLiteral("Zentavo (*.zent *.zts)"));
}

// A title quoted in a question that quotes it: its own quotes turn double, its apostrophes stay.
TEST(EditorCommands, QuotesWithinQuotesTurnDouble) {
  // An apostrophe inside a word stays, a pair around a path turns double even when the path holds
  // an apostrophe, and a lone or trailing one is left as it is.
  const std::pair<const char*, const char*> cases[] = {
      {"Copy files to '/home/ann/d1'", "Copy files to \"/home/ann/d1\""},
      {"Copy files to ''", "Copy files to \"\""},
      {"Mirror to '/mnt/Bob's disk/x'", "Mirror to \"/mnt/Bob's disk/x\""},
      {"From '/a' to '/b'", "From \"/a\" to \"/b\""},
      {"Ann's backup", "Ann's backup"},
      {"The users' files", "The users' files"},
      {"'quoted' first", "\"quoted\" first"},
      {"Unclosed 'quote", "Unclosed 'quote"},
      {"No quotes", "No quotes"},
  };
  for (const auto& [title, quoted] : cases)
    EXPECT_EQ(QuotedWithinQuotes(QString::fromUtf8(title)), QString::fromUtf8(quoted)) << title;
}

TEST(EditorCommands, ShellQuotingLeavesPlainWordsAndQuotesTheRest) {
  // Characters from the set in the third row pass unquoted. Anything else, the empty string
  // included, puts the whole argument in single quotes, and an apostrophe inside becomes '\''
  // (close the quote, an escaped apostrophe, open again).
  const std::pair<const char*, const char*> cases[] = {
      {"RunConsole=Y", "RunConsole=Y"},
      {"/DEST", "/DEST"},
      {"Dest=/m/a-b_c.d,e:f@g%h+i", "Dest=/m/a-b_c.d,e:f@g%h+i"},
      {"", "''"},
      {"Var=<Stamp>", "'Var=<Stamp>'"},
      {"Dest=~/x", "'Dest=~/x'"},
      {"Text=\"it's\"", "'Text=\"it'\\''s\"'"},
      {"'", "''\\'''"},
      {"Name=\xC3\xA9", "'Name=\xC3\xA9'"},
  };
  for (const auto& [argument, quoted] : cases)
    EXPECT_EQ(ShellQuoteArgument(QString::fromUtf8(argument)), QString::fromUtf8(quoted))
        << argument;
  // Each argument is quoted this way and followed by a blank, so the line ends in a space; an
  // empty list gives an empty string.
  EXPECT_EQ(ShellCommandLine({QStringLiteral("/IF"), QStringLiteral("Var=<x>")}),
            QStringLiteral("/IF 'Var=<x>' "));
  EXPECT_EQ(ShellCommandLine({}), QString());
}

} // namespace
