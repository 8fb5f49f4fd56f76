/*
 * Covers expansion of <Name params> references and %NAME% environment references. The cases cover
 * allowed and deferred variable sets, user values expanded again, limits on length and work, and
 * the text left after success or failure. The fixture installs MainHook, SourceHook and FileHook
 * so built-in variables get fixed values, and it clears the shared user variable list around each
 * test. Further tests check reference parsing, parameter lookup and rendering, the variable table,
 * id set arithmetic, integer text checks, and that no widget or GUI library is loaded.
 */
#include "engine/variables/Variables.h"

#include "engine/variables/UserVariables.h"
#include "foundation/KestUtilsPath.h"

#include <QFile>
#include <QSet>
#include <QStringList>
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

namespace {

// The fixed value every <Date> reference expands to here; expected results are built from it.
const QString Date = QStringLiteral("2024-05-06");

// Values of a few built-in variables, standing in for the script object's.
bool MainHook(const TVariableWithParams& _variable, QString& _value, QString& _errorText) {
  switch (_variable.ID) {
  case vaDate:
    _value = Date;
    return true;
  case vaTime:
    _value = QStringLiteral("10-30");
    return true;
  case vaDocuments: // a folder name may hold markers and percent signs on Linux
    _value = QStringLiteral("/home/u/a<b>%ZT_VARTEST%");
    return true;
  case vaExcludePath:
    _value = QStringLiteral("x<y");
    return true;
  // LongText relies on this: each <nl> becomes CR LF in the expected text.
  case vaNewLine:
    _value = QStringLiteral("\r\n");
    return true;
  // Both give an empty value; whether that is accepted depends on the variable, as the LogFile and
  // Registry cases show.
  case vaLogFile: // a run without log file
  case vaRegistry:
    _value.clear();
    return true;
  default:
    _errorText = VariableNotImplementedText(QStringLiteral("MainHook"), _variable);
    return false;
  }
}

// <SourceDir> gets the last component of the current source path, and any other id gets the
// current base source folder; in DestinationThenSourceStep, "/data/Docs" gives "Docs".
bool SourceHook(const TVariableWithParams& _variable, QString& _value, QString&) {
  _value =
      _variable.ID == vaSourceDir ? ExtractFileName(CurrentSourcePath()) : CurrentBaseSourceDir();
  return true;
}

// Splits the current file's name. <FileName> gets it without its extension, and any other id gets
// the extension without the dot, so report.txt gives report and txt.
bool FileHook(const TVariableWithParams& _variable, QString& _value, QString&) {
  const QString name = ExtractFileName(CurrentFileName());
  _value = _variable.ID == vaFileName ? RemoveFileExt(name) : ExtractFileExtWithoutDot(name);
  return true;
}

class VariablesTest : public ::testing::Test {
protected:
  void SetUp() override {
    UserVariableList().Clear();
    // ZT_VARTEST is the environment variable the cases expect to expand to "env".
    setenv("ZT_VARTEST", "env", 1);
  }
  void TearDown() override {
    UserVariableList().Clear();
    // ZT_VARBIG is set only by ExpansionEdgeCases, so it is removed after each test.
    unsetenv("ZT_VARBIG");
  }

  // Installs the three hooks while the fixture lives. A scope with no hooks, as in
  // CallbackFailureIsNeverSuccess, makes built-in variables fail.
  const TBuiltInVariableHooksScope FHooks{{MainHook, SourceHook, FileHook}};
};

struct TExpandCase {
  const char* Label;
  QString Text;
  // Stored in the shared list, in order, before the case is expanded.
  std::vector<std::pair<QString, QString>> UserVariables;
  // Which variables may appear, and which are left in place for a later step.
  TVariableSets Sets;
  bool Ok;
  QString Expected; // the result, or the error text on failure
};

// V0 to V11 each refer to the next one four times; V12 is the leaf. Shallow, no cycle, but the
// full expansion would hold 4^12 leaves.
std::vector<std::pair<QString, QString>> FanOut(const QString& _leaf) {
  std::vector<std::pair<QString, QString>> variables;
  variables.reserve(13);
  for (int i = 0; i < 12; ++i)
    variables.emplace_back(QStringLiteral("V%1").arg(i),
                           QStringLiteral("<V%1>").arg(i + 1).repeated(4));
  // The leaf holds no reference, so the chain ends and the nesting depth stays at 13.
  variables.emplace_back(QStringLiteral("V12"), _leaf);
  return variables;
}

TEST_F(VariablesTest, ExpansionEdgeCases) {
  // 25 characters replacing an 11-character reference; the last case uses this to push the text
  // over the length limit.
  setenv("ZT_VARBIG", "longer than its reference", 1);
  // Every variable allowed and none deferred.
  const TVariableSets all{AllVariableSet, NoVariableSet};
  // Text between the two mask characters: left alone without a reference, turned into dashes when
  // the text has one.
  const QString mask = QStringLiteral("\u25C4x\u25BA");
  // Worked numbers for the last three cases. FanOut with a 1000-character leaf would give 4^12 =
  // 16,777,216 leaves, far over 67,108,864 characters, and the error names the leaf <V12>. Empty
  // leaves keep the result empty, but the references still exceed the work limit. A text of
  // cMaxExpandedLength - 11 characters plus the 11-character %ZT_VARBIG% grows by 14 characters on
  // expansion.
  const std::vector<TExpandCase> cases = {
      {"no reference: masks survive", mask, {}, all, true, mask},
      {"masks become dashes next to a reference",
       mask + QStringLiteral("<Date>"),
       {},
       all,
       true,
       QStringLiteral("-x-") + Date},
      {"empty reference",
       QStringLiteral("<>"),
       {},
       all,
       false,
       QStringLiteral("unknown variable <>")},
      {"empty reference names a user variable",
       QStringLiteral("<>"),
       {{QString(), "E"}},
       all,
       true,
       QStringLiteral("E")},
      {"names are case-insensitive", QStringLiteral("<date>"), {}, all, true, Date},
      {"errors show the name as written",
       QStringLiteral("<DATE>"),
       {},
       {TVariableIdSet{vaTime}, NoVariableSet},
       false,
       QStringLiteral("variable <DATE> not allowed here")},
      {"two references", QStringLiteral("<Date>_<Time>"), {}, all, true, Date + "_10-30"},
      {"user variable value is expanded again",
       QStringLiteral("[<Stamp>]"),
       {{"stamp", "<Date>"}},
       all,
       true,
       "[" + Date + "]"},
      {"user variable may be empty", QStringLiteral("a<V>b"), {{"V", ""}}, all, true, "ab"},
      {"deferred reference stays as written",
       QStringLiteral("<SourceDir>\\<Date>"),
       {},
       MessageTextVariableSets,
       true,
       QStringLiteral("<SourceDir>\\") + Date},
      {"allowed is checked before deferred",
       QStringLiteral("/b/<RelativePath>"),
       {},
       DestinationDirVariableSets,
       false,
       QStringLiteral("variable <RelativePath> not allowed here")},
      {"start marker without end",
       QStringLiteral("a <Date"),
       {},
       all,
       false,
       QStringLiteral("unterminated variable - start marker '<' found but no matching end "
                      "marker (a <Date)")},
      {"end marker without start",
       QStringLiteral("1 > 0 <Date>"),
       {},
       all,
       false,
       QStringLiteral("unterminated variable - end marker '>' found but no matching start "
                      "marker (1 > 0 <Date>)")},
      {"unknown name",
       QStringLiteral("<Nope x=1>"),
       {},
       all,
       false,
       QStringLiteral("unknown variable <Nope>")},
      {"empty value where none is allowed",
       QStringLiteral("<LogFile>"),
       {},
       all,
       false,
       QStringLiteral("expanding variable <LogFile> failed - result is empty string")},
      {"empty value where allowed",
       QStringLiteral("[<Registry key=x>]"),
       {},
       all,
       true,
       QStringLiteral("[]")},
      {"built-in value is inserted literally",
       QStringLiteral("<Documents>/<Date>"),
       {},
       all,
       true,
       "/home/u/a<b>%ZT_VARTEST%/" + Date},
      {"user value with a stray marker fails",
       QStringLiteral("<V>"),
       {{"V", "a<b"}},
       all,
       false,
       QStringLiteral("unterminated variable - start marker '<' found but no matching end "
                      "marker (a<b)")},
      {"environment after the variables",
       QStringLiteral("%ZT_VARTEST%_<Date>_%ZT_NONE%"),
       {},
       all,
       true,
       "env_" + Date + "_%ZT_NONE%"},
      {"environment in user values",
       QStringLiteral("<V>"),
       {{"V", "%ZT_VARTEST%"}},
       all,
       true,
       "env"},
      {"user variable referring to itself",
       QStringLiteral("<A>"),
       {{"A", "x<A>"}},
       all,
       false,
       QStringLiteral("expanding variable <A> failed - user variables nested too deeply or "
                      "referring to themselves")},
      {"user variables referring to each other",
       QStringLiteral("<A>"),
       {{"A", "<B><B>"}, {"B", "<A>"}},
       all,
       false,
       QStringLiteral("expanding variable <A> failed - user variables nested too deeply or "
                      "referring to themselves")},
      {"variables that each refer to the next many times: result too long", QStringLiteral("<V0>"),
       FanOut(QString(1000, u'x')), all, false,
       QStringLiteral("expanding variable <V12> failed - result longer than 67108864 characters")},
      {"the same with empty leaves: too much work, not self-reference", QStringLiteral("<V0>"),
       FanOut(QString()), all, false,
       QStringLiteral("expanding variable <V12> failed - too many variable references to expand")},
      {"an environment reference that makes the result too long",
       QString(cMaxExpandedLength - 11, u'x') + QStringLiteral("%ZT_VARBIG%"),
       {},
       all,
       false,
       QStringLiteral("expanding environment variables failed - result longer than 67108864 "
                      "characters")},
  };
  for (const TExpandCase& c : cases) {
    SCOPED_TRACE(c.Label);
    // Each case sets its own user variables on an empty shared list.
    UserVariableList().Clear();
    for (const auto& [name, value] : c.UserVariables)
      UserVariableList().SetValue(name, value);
    QString result;
    QString error;
    EXPECT_EQ(ExpandVariables(c.Text, c.Sets, result, error), c.Ok);
    // Compared as std::string so gtest prints both texts readably on a mismatch.
    EXPECT_EQ((c.Ok ? result : error).toStdString(), c.Expected.toStdString());
    if (c.Ok) {
      EXPECT_TRUE(error.isEmpty());
    }
  }
}

// Lines of about the same length joined by <nl>, an environment reference in the first, and what
// they expand to.
struct TLongText {
  QString Text;
  QString Expanded;
};

// Worked example: 1,000,000 characters in 1,000 lines gives lines of 1000 minus the 4 characters
// of <nl>, that is 996. The first line is "%ZT_VARTEST% " plus 983 'a's, and each later line
// repeats the next letter. The expected text has "env" in the first line and CR LF between lines.
TLongText LongText(qsizetype _chars, int _lines) {
  const QString newLine = QStringLiteral("<nl>");
  QStringList lines;
  QStringList expandedLines;
  lines.reserve(_lines);
  expandedLines.reserve(_lines);
  // A single line has no <nl>, so it takes all the characters.
  const qsizetype lineLength = _chars / _lines - (_lines > 1 ? newLine.size() : 0);
  for (int i = 0; i < _lines; ++i) {
    QString line = i == 0 ? QStringLiteral("%ZT_VARTEST% ") : QString();
    line += QString(lineLength - line.size(), QChar(u'a' + i % 26));
    expandedLines.append(i == 0 ? QString(line).replace(QStringLiteral("%ZT_VARTEST%"), "env")
                                : line);
    lines.append(std::move(line));
  }
  return {lines.join(newLine), expandedLines.join(QStringLiteral("\r\n"))};
}

// Texts as long as the editor saves: every reference is one step, never the whole text again.
TEST_F(VariablesTest, LongTextsExpandWhole) {
  struct TCase {
    qsizetype Chars;
    int Lines;
    bool InUserVariable; // the text is the value of a user variable the message refers to
  };
  // The largest case holds 20,000,000 characters in 200,000 lines of 96 characters each.
  const TCase cases[] = {
      {100'000, 9'000, false},    {1'000'000, 1'000, false},    {2'000'000, 1, false},
      {4'000'000, 40'000, false}, {20'000'000, 200'000, false}, {4'000'000, 40'000, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Chars << " characters in " << c.Lines << " lines"
                                    << (c.InUserVariable ? " in a user variable" : ""));
    const TLongText text = LongText(c.Chars, c.Lines);
    // Set in every case, but referred to only when InUserVariable is true.
    UserVariableList().SetValue(QStringLiteral("Long"), text.Text);
    QString result;
    QString error;
    EXPECT_TRUE(ExpandVariables(c.InUserVariable ? QStringLiteral("<Long>") : text.Text,
                                MessageTextVariableSets, result, error))
        << error.left(200).toStdString();
    // Compared with == rather than EXPECT_EQ so a failure prints only the first 200 characters,
    // not the whole multi-megabyte text.
    EXPECT_TRUE(result == text.Expanded) << result.left(200).toStdString();
  }
}

TEST_F(VariablesTest, FailureKeepsReplacementsAndMasks) {
  QString result;
  QString error;
  // On failure the result keeps what was done before. <Date> is replaced, the deferred <SourceDir>
  // is left between the mask characters, and the unknown <Nope> stays as written.
  EXPECT_FALSE(ExpandVariables(QStringLiteral("<Date> <SourceDir> <Nope>"), MessageTextVariableSets,
                               result, error));
  EXPECT_EQ(result, Date + QStringLiteral(" \u25C4SourceDir\u25BA <Nope>"));
  EXPECT_EQ(error, QStringLiteral("unknown variable <Nope>"));
}

TEST_F(VariablesTest, CallbackFailureIsNeverSuccess) {
  QString result;
  QString error;
  // A callback that fails without setting any error text.
  const TExpandVariableCallback silent = [](const TVariableWithParams&, QString&, QString&) {
    return false;
  };
  EXPECT_FALSE(
      ExpandVariablesWithCallback("<Date>", AllVariableSet, NoVariableSet, silent, result, error));
  // The expansion still reports failure, with an error text of its own.
  EXPECT_FALSE(error.isEmpty());

  // No hooks installed, so <Date> reaches the not-implemented message.
  const TBuiltInVariableHooksScope none({});
  EXPECT_FALSE(ExpandVariables("<Date>", AllVariableSet, result, error));
  EXPECT_EQ(error, QStringLiteral("variable <Date> not implemented in ExpandMainVariablesCallback, "
                                  "please contact us if you see this"));
}

TEST_F(VariablesTest, DestinationThenSourceStep) {
  QString first;
  QString error;
  // <SourceDir> is deferred for destination folders, so this step replaces only <Date>.
  ASSERT_TRUE(ExpandVariables(QStringLiteral("/backup/<Date>/<SourceDir>"),
                              DestinationDirVariableSets, first, error))
      << error.toStdString();
  EXPECT_EQ(first, "/backup/" + Date + "/<SourceDir>");

  QString second;
  // The second step fills <SourceDir> from the source path "/data/Docs", giving "Docs".
  ASSERT_TRUE(ExpandSourceVariables(first, "/data/", "/data/Docs", second, error));
  EXPECT_EQ(second, "/backup/" + Date + "/Docs");

  // The source step does not allow <Date>, so one left in the text fails.
  EXPECT_FALSE(ExpandSourceVariables("<SourceDir>-<Date>", "/data/", "/data/Docs", second, error));
  EXPECT_EQ(error, QStringLiteral("variable <Date> not allowed here"));
}

TEST_F(VariablesTest, FileTemplateInTwoPasses) {
  QString result;
  QString error;
  // <FileName> and <FileExt> come from "/src/report.txt" through FileHook, and <Date> comes from
  // MainHook.
  ASSERT_TRUE(
      ExpandFileVariables("/src/report.txt", "<FileName>_<Date>.<FileExt>", 0, result, error))
      << error.toStdString();
  EXPECT_EQ(result, "report_" + Date + ".txt");

  // A first-pass value stays literal in the second pass; so does a file name with markers.
  ASSERT_TRUE(
      ExpandFileVariables("/src/a<b>.txt", "<ExcludePath \"/p/q\">-<FileName>", 0, result, error))
      << error.toStdString();
  EXPECT_EQ(result, QStringLiteral("x<y-a<b>"));

  // <Documents> is not among the variables a file template may use.
  EXPECT_FALSE(ExpandFileVariables("/src/a.txt", "<Documents>", 0, result, error));
  EXPECT_EQ(error, QStringLiteral("variable <Documents> not allowed here"));
}

TEST_F(VariablesTest, ParsesReferenceBodies) {
  struct TParam {
    QString Name;
    QStringList Values;
  };
  struct TCase {
    QString Body;
    TVariableId Id;
    QString Name;
    std::vector<TParam> Params;
  };
  // Parsing rules the cases show. The name is trimmed but keeps its case, and an empty body gives
  // vaUnknown. '|' splits values, and quotes around a value are removed, while a quoted parameter
  // without '=' keeps its quotes in its name. Empty values from '||' are dropped, a part starting
  // with '=' and no name is dropped, and 'b=' gives a parameter without values. Spaces around '|'
  // make it a parameter of its own.
  const std::vector<TCase> cases = {
      {"Date", vaDate, "Date", {}},
      {"  dAtE  ", vaDate, "dAtE", {}},
      {"", vaUnknown, "", {}},
      {"Drive type=removable|fixed", vaDrive, "Drive", {{"type", {"removable", "fixed"}}}},
      {"UserInput password confirm", vaUserInput, "UserInput", {{"password", {}}, {"confirm", {}}}},
      {R"(ExcludePath "D:\Data\My Files")",
       vaExcludePath,
       "ExcludePath",
       {{R"("D:\Data\My Files")", {}}}},
      {"Library name=Music|Pictures exclude=Music",
       vaLibrary,
       "Library",
       {{"name", {"Music", "Pictures"}}, {"exclude", {"Music"}}}},
      {R"(UserInput prompt="Your name:" default=Bob)",
       vaUserInput,
       "UserInput",
       {{"prompt", {"Your name:"}}, {"default", {"Bob"}}}},
      {R"(X a=" one "|"two"||x  =dropped b= )",
       vaUnknown,
       "X",
       {{"a", {" one ", "two", "x"}}, {"b", {}}}},
      {"X  a  b=1 | 2", vaUnknown, "X", {{"a", {}}, {"b", {"1"}}, {"|", {}}, {"2", {}}}},
      {R"(X p="a b"c"d)", vaUnknown, "X", {{"p", {R"(a b"c)"}}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Body.toStdString());
    const TVariableWithParams variable = ParseVariable(c.Body);
    EXPECT_EQ(variable.ID, c.Id);
    EXPECT_EQ(variable.Name, c.Name);
    ASSERT_EQ(variable.Params.size(), static_cast<qsizetype>(c.Params.size()));
    for (size_t i = 0; i < c.Params.size(); ++i) {
      EXPECT_EQ(variable.Params[i].Name, c.Params[i].Name);
      EXPECT_EQ(variable.Params[i].Values, c.Params[i].Values);
    }
  }
}

TEST_F(VariablesTest, ParameterLookupAndRendering) {
  // Parameters in order: Key, a, KEY=B, a=1 and value with two values; names repeat in different
  // case.
  const TVariableParams params = ParseVariable("Registry Key a KEY=B a=1 value=\"x y\"|z").Params;
  EXPECT_TRUE(HasVariableParam(params, "key"));
  EXPECT_EQ(GetVariableParamValue(params, "key"), "B"); // first occurrence with values
  EXPECT_EQ(GetVariableParamValue(params, "A"), "1");
  QStringList values;
  EXPECT_TRUE(GetVariableParamValues(params, "A", values)); // first occurrence itself
  EXPECT_TRUE(values.isEmpty());
  EXPECT_FALSE(GetVariableParamValues(params, "default", values));

  QString bad;
  // Names are compared ignoring case, and an unlisted name is put into bad.
  EXPECT_TRUE(ValidateVariableParams(params, {"KEY", "a", "Value"}, bad));
  EXPECT_FALSE(ValidateVariableParams(params, {"key", "value"}, bad));
  EXPECT_EQ(bad, "a");

  EXPECT_EQ(MakeVariableReferenceWithParams(vaDrive, {{"label", {"X"}}}), "<Drive label=X >");
  // Rendering writes the name, each parameter followed by a space, then '>', keeping quotes and
  // '|' as parsed.
  EXPECT_EQ(MakeVariableReferenceWithParams(vaRegistry, params),
            "<Registry Key a KEY=B a=1 value=\"x y\"|z >");
  EXPECT_EQ(MakeVariableReference(vaDate, QString()), "<Date>");
}

TEST_F(VariablesTest, ContainsAndInsideVariable) {
  // Both the variable name and the parameter match ignoring case.
  EXPECT_TRUE(ContainsVariable("a <Date> <userinput PASSWORD>", vaUserInput, "password"));
  EXPECT_TRUE(ContainsVariable("<UserInput prompt=x>", vaUserInput, QString()));
  EXPECT_FALSE(ContainsVariable("<UserInput prompt=x>", vaUserInput, "password"));
  // A stray '>' before the reference makes the text unterminated, so nothing is found.
  EXPECT_FALSE(ContainsVariable("1 > 0 <UserInput password>", vaUserInput, "password"));

  const QString text = "ab <Date x=1> cd <Time>";
  TFindVariableRec found;
  // '<' of <Date x=1> is the fourth character and the reference is 10 characters long, which
  // StartPos and Length report.
  ASSERT_TRUE(IsInsideVariable(text, 5, found));
  EXPECT_EQ(found.StartPos, 4);
  EXPECT_EQ(found.Length, 10);
  EXPECT_EQ(found.Variable.ID, vaDate);
  EXPECT_TRUE(IsInsideVariable(text, 13, found)); // on the ">"
  EXPECT_FALSE(IsInsideVariable(text, 4, found)); // before the "<"
  // Position 15 falls in " cd ", between the two references.
  EXPECT_FALSE(IsInsideVariable(text, 15, found));
  ASSERT_TRUE(IsInsideVariable(text, 20, found));
  EXPECT_EQ(found.Variable.ID, vaTime);
}

// Checks over the whole table. No id repeats, and no two names are equal once lowercased. Lookup
// by name ignores case, and every row has a name and help text.
TEST(VariableTableTest, EveryIdHasOneRowThatResolvesBack) {
  QSet<QString> names;
  TVariableIdSet seen;
  for (const TVariableRecord& record : VariableRecords()) {
    SCOPED_TRACE(record.Name);
    EXPECT_FALSE(seen.Contains(record.ID));
    seen.Include(record.ID);
    const QString name = QString::fromLatin1(record.Name);
    EXPECT_FALSE(names.contains(name.toLower()));
    names.insert(name.toLower());
    EXPECT_EQ(VariableIdByName(name.toUpper()), record.ID);
    EXPECT_EQ(GetVariableName(record.ID), name);
    EXPECT_FALSE(GetVariableHelpText(record.ID).isEmpty());
  }
  // Together the rows cover exactly AllVariableSet.
  EXPECT_EQ(seen, AllVariableSet);
  EXPECT_EQ(AllVariableSet.Count(), 79);
  EXPECT_EQ(DateVariableSet.Count(), 22);
  EXPECT_TRUE(GetVariableName(vaUnknown).isEmpty());
  EXPECT_FALSE(IsBuiltInVariableName("Total"));
  // UserInput may expand to empty text; BrowsePath may not.
  EXPECT_TRUE(VariableAllowsEmptyResult(vaUserInput));
  EXPECT_FALSE(VariableAllowsEmptyResult(vaBrowsePath));
  EXPECT_FALSE(VariableAllowsEmptyResult(vaUnknown));
}

TEST(VariableSetTest, SetOperations) {
  const TVariableIdSet a{vaDate, vaTime, vaFileName};
  const TVariableIdSet b{vaTime, vaUserInput};
  // + is union, - difference and * intersection.
  EXPECT_EQ(a + b, (TVariableIdSet{vaDate, vaTime, vaFileName, vaUserInput}));
  EXPECT_EQ(a - b, (TVariableIdSet{vaDate, vaFileName}));
  EXPECT_EQ(a * b, TVariableIdSet{vaTime});
  EXPECT_TRUE((a * TVariableIdSet{vaNewLine}).IsEmpty());
  EXPECT_TRUE(AllVariableSet.Contains(vaFileTime)); // bit 79, in the second word
  EXPECT_FALSE(AllVariableSet.Contains(vaUnknown));
}

TEST(IsIntegerValueTest, ClassicConversion) {
  struct TCase {
    const char* Text;
    bool AllowEmpty;
    bool Expected;
  };
  // Rules the cases show. Leading spaces are skipped, but trailing ones fail. '$', '0x' and 'X'
  // start hex digits, and a sign may come before '$'. Decimal text must fit int64, while hex may
  // use all 64 bits. Empty text passes only with AllowEmpty, and spaces alone fail even with it.
  const TCase cases[] = {
      {"", true, true},
      {"", false, false},
      {"123", false, true},
      {"  42", false, true},
      {"+7", false, true},
      {"-7", false, true},
      {"$1F", false, true},
      {"0x1f", false, true},
      {"X10", false, true},
      {"-$10", false, true},
      {"9223372036854775807", false, true},
      {"-9223372036854775808", false, true},
      {"9223372036854775808", false, false},
      {"$FFFFFFFFFFFFFFFF", false, true},
      {"$10000000000000000", false, false},
      {"12 ", false, false},
      {"1.5", false, false},
      {"1e3", false, false},
      {"abc", false, false},
      {"$", false, false},
      {"0x", false, false},
      {"-", false, false},
      {"  ", true, false},
      {"$G1", false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(IsIntegerValue(QString::fromLatin1(c.Text), c.AllowEmpty), c.Expected);
  }
  int64_t value = 0;
  ASSERT_TRUE(TryStrToInt64("-$10", value));
  EXPECT_EQ(value, -16);
  // All 64 bits set reads as the two's complement value -1.
  ASSERT_TRUE(TryStrToInt64("$FFFFFFFFFFFFFFFF", value));
  EXPECT_EQ(value, -1);
  ASSERT_TRUE(TryStrToInt64(" -9223372036854775808", value));
  EXPECT_EQ(value, INT64_MIN);
}

} // namespace

namespace {

// The console runner must run without a display: nothing of the engine may pull in widgets.
TEST(EngineLinkTest, NoWidgetsModuleIsLoaded) {
  // Reads the Linux list of files mapped into this test process, which includes every loaded
  // shared library.
  QFile maps(QStringLiteral("/proc/self/maps"));
  ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
  const QByteArray loaded = maps.readAll();
  // Core must be found, so the check really sees the Qt libraries.
  EXPECT_TRUE(loaded.contains("libQt6Core"));
  EXPECT_FALSE(loaded.contains("libQt6Widgets"));
  EXPECT_FALSE(loaded.contains("libQt6Gui"));
}

} // namespace
