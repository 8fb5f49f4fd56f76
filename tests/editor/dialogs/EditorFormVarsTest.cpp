/*
 * Checks the dialog's non-widget rules: how each variable mode turns a stored value into editing
 * text and reads it back, the mode table of allowed variables and browse behaviour, and the
 * one-line help shown for a variable.
 */
#include "editor/dialogs/EditorFormVars.h"

#include "tests/common/PrintQString.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <vector>

namespace {

// Each stored value is turned into edit text, and that edit text is read back; ReadBack differs
// from Value wherever the mode normalises.
TEST(EditorFormVars, ValueAndEditTextConvertAsTheModeSays) {
  struct TCase {
    TVariableMode Mode;
    QString Value;    // as the option holds it
    QString EditText; // as the edit shows it
    QString ReadBack; // the value of the edit text
  };
  // List modes split on ';': "/a;/b c;;" gives four lines, the last two empty, and reading back
  // drops the empty ones. Upper-case "<NL>" is left alone in a text mode.
  const TCase cases[] = {
      // Lists: one item per line; blank lines and blanks around items go.
      {vmSourceDirs, QStringLiteral("/a;/b c;;"), QStringLiteral("/a\n/b c\n\n"),
       QStringLiteral("/a;/b c")},
      {vmExcludeFiles, QStringLiteral(" *.tmp ;   ;x"), QStringLiteral(" *.tmp \n   \nx"),
       QStringLiteral("*.tmp;x")},
      {vmEmailAttachment, QString(), QString(), QString()},
      // Texts: <nl> is a line break, nothing trimmed.
      {vmShowMsgText, QStringLiteral(" Hi<nl>there<nl> "), QStringLiteral(" Hi\nthere\n "),
       QStringLiteral(" Hi<nl>there<nl> ")},
      {vmEmailBody, QStringLiteral("a;b<NL>"), QStringLiteral("a;b<NL>"),
       QStringLiteral("a;b<NL>")},
      // One-line values: trimmed; a pasted line break cannot stay.
      {vmDestDir, QStringLiteral("  /dest/<Date>  "), QStringLiteral("  /dest/<Date>  "),
       QStringLiteral("/dest/<Date>")},
      {vmAll, QStringLiteral("a;b<nl>"), QStringLiteral("a;b<nl>"), QStringLiteral("a;b<nl>")},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(ValueToEditText(c.Mode, c.Value), c.EditText) << int(c.Mode);
    EXPECT_EQ(EditTextToValue(c.Mode, c.EditText), c.ReadBack) << int(c.Mode);
  }
  // In a one-line mode the inner line break becomes a space and the trailing one is trimmed away.
  EXPECT_EQ(EditTextToValue(vmProcessName, QStringLiteral("/usr/bin/\nrsync\n")),
            QStringLiteral("/usr/bin/ rsync"));
}

// Counts are written as 79 minus the refused ones, 79 being every variable, as the vmAll row
// shows.
TEST(EditorFormVars, ModeTableSpotChecks) {
  struct TCase {
    TVariableMode Mode;
    int AllowedCount;
    std::vector<TVariableId> Allowed;
    std::vector<TVariableId> Refused;
    bool BrowseButton;
    bool BrowsesDir;
    bool MultiLine;
  };
  const TCase cases[] = {
      {vmSourceDirs,
       79 - 10,
       {vaDate, vaDocuments, vaUserInput},
       {vaSourceDir, vaRelativePath, vaNewLine, vaFileName},
       true,
       true,
       true},
      {vmDestDir,
       79 - 6,
       {vaSourceDir, vaLibrary},
       {vaRelativePath, vaNewLine, vaFileTime},
       true,
       true,
       false},
      {vmExcludeFiles,
       79 - 14,
       {vaDrive, vaDate},
       {vaLibrary, vaBrowsePath, vaUserInput, vaSourceDrive},
       true,
       false,
       true},
      // The system directories are 27 variables; with BrowseFile, BrowsePath and Drive they are
      // the 30 that neither a zip comment nor a file name template takes.
      {vmZipComment,
       79 - 45,
       {vaNewLine, vaDate, vaComputerName},
       {vaSysPath, vaLibrary, vaDrive, vaLogFile, vaBackupSetName, vaBackupSetPath, vaUserInput},
       false,
       false,
       true},
      {vmZipPassword,
       79 - 44,
       {vaBackupSetName, vaUserInput},
       {vaTemp, vaNewLine, vaAppPath},
       true,
       false,
       false},
      {vmFileNamingTemplate,
       79 - 42,
       {vaFileName, vaFileExt, vaDate},
       {vaUserInput, vaNewLine, vaProfile, vaBackupSetName},
       false,
       false,
       false},
      {vmAll, 79, {vaSourceDir, vaFileName, vaNewLine}, {}, true, false, false},
  };
  for (const TCase& c : cases) {
    const TVariableModeRec& mode = VariableModeRec(c.Mode);
    // The count checks how many variables are allowed, while the id lists check samples on both
    // sides of the line.
    EXPECT_EQ(mode.Allowed.Count(), c.AllowedCount) << int(c.Mode);
    for (const TVariableId id : c.Allowed)
      EXPECT_TRUE(mode.Allowed.Contains(id)) << int(c.Mode) << " " << int(id);
    for (const TVariableId id : c.Refused)
      EXPECT_FALSE(mode.Allowed.Contains(id)) << int(c.Mode) << " " << int(id);
    EXPECT_EQ(mode.BrowseButton, c.BrowseButton) << int(c.Mode);
    EXPECT_EQ(mode.BrowsesDir, c.BrowsesDir) << int(c.Mode);
    EXPECT_EQ(mode.MultiLine, c.MultiLine) << int(c.Mode);
  }
}

// A help line is the variable's parameter template, then " - ", then its help text; an unknown id
// gives an empty line.
TEST(EditorFormVars, HelpLineShowsTheParameterTemplate) {
  EXPECT_TRUE(VariableHelpLine(vaRegistry)
                  .startsWith(QStringLiteral("<Registry key= value= [default= ]> - ")));
  EXPECT_EQ(VariableHelpLine(vaDate), QStringLiteral("<Date> - ") + GetVariableHelpText(vaDate));
  EXPECT_TRUE(VariableHelpLine(vaExcludePath)
                  .startsWith(QStringLiteral("<ExcludePath \"file or dir with full path\"> - ")));
  EXPECT_EQ(VariableHelpLine(vaUnknown), QString());
  // A new upper-case GUID with braces at every display.
  const QString first = VariableHelpLine(vaSysPath);
  EXPECT_TRUE(first.contains(QRegularExpression(QStringLiteral(
      "^<SysPath guid=\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"
      "\\}> - "))))
      << first.toStdString();
  // A second call gives a different GUID, so the line is built anew each time.
  EXPECT_NE(VariableHelpLine(vaSysPath), first);
}

} // namespace
