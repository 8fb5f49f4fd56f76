// The numbered lists and the defaults of docs/scripts.md, read off the page and checked against
// the engine: a user writes those numbers into script files, and a number that means another
// choice can cost files (a file list written as a mirror deletes), as can a default the page
// gets wrong (a task that ends the whole script when it fails). A list is written "`Key` ...:
// 0 `Name` what it does, 1 `Name` ..."; it belongs to the task type of its section's example
// (the script options when that task has no such option) and must name every choice of the
// option, each with the name the command line uses for it, at the number a script file stores
// for it. A default is written "`Key` (default `value`" (a few words may stand between the key
// and the parenthesis), the value as a script file stores it; it belongs to its section's task
// type or the script options as a list does, and one in the paragraph of the options every task
// has to every task type whose section does not give its own.

#include "engine/core/BackupSet.h"
#include "engine/core/GenericTask.h"
#include "engine/core/TaskTypeIds.h"
#include "foundation/KestOptionStore.h"
#include "foundation/KestOptionsTyped.h"
#include "foundation/runtime/IniFile.h"
#include "tests/common/FakeFrontEnd.h"
#include "tests/common/TestEnv.h"

#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace {

// A numbered list as the page writes it.
struct TDocList {
  int TaskType = 0; // of the section's example; 0 outside the examples
  QString Key;
  std::vector<std::pair<int, QString>> Choices; // number and name
  QString Where;                                // the heading above it
};

// A row of the task-type table: its numbers and the command-line groups it names.
struct TDocTaskTypeRow {
  QList<int> Types;
  QStringList Groups;
};

constexpr int EveryTaskType = -1;
const QString EveryTaskParagraph = QStringLiteral("**Options every task has:**");

// A default as the page gives it.
struct TDocDefault {
  int TaskType = 0; // of the section's example; 0 outside the examples; EveryTaskType
  QString Key;
  QString Value;
  QString Where;
};

struct TScriptsPage {
  std::vector<TDocList> Lists;
  std::vector<TDocDefault> Defaults;
  std::vector<TDocTaskTypeRow> TaskTypes;
};

const QRegularExpression DocListHead(QStringLiteral("`(\\w+)`[^`\\d:]{0,60}:\\s+(?=\\d+ `)"));
const QRegularExpression DocListChoice(QStringLiteral("(?<![\\w.=-])(\\d+) `([^`]+)`"));
const QRegularExpression DocDefault(QStringLiteral("`(\\w+)`[^`()]{0,30}\\(default `([^`]*)`"));
const QRegularExpression DocExampleType(QStringLiteral("^\\s+Type=(\\d+)\\s*$"));
const QRegularExpression
    DocTaskTypeRow(QStringLiteral("^\\| (\\d+(?:, \\d+)*) \\|[^|]*\\|([^|]*)\\|$"));

void ReadDocParagraph(const QString& _paragraph, int _taskType, const QString& _where,
                      TScriptsPage& _page) {
  QRegularExpressionMatchIterator heads = DocListHead.globalMatch(_paragraph);
  std::vector<QRegularExpressionMatch> found;
  while (heads.hasNext())
    found.push_back(heads.next());
  for (size_t i = 0; i < found.size(); ++i) {
    const qsizetype end = i + 1 < found.size() ? found[i + 1].capturedStart() : _paragraph.size();
    const QString body = _paragraph.mid(found[i].capturedEnd(), end - found[i].capturedEnd());
    TDocList list{_taskType, found[i].captured(1), {}, _where};
    QRegularExpressionMatchIterator choices = DocListChoice.globalMatch(body);
    while (choices.hasNext()) {
      const QRegularExpressionMatch choice = choices.next();
      list.Choices.emplace_back(choice.captured(1).toInt(), choice.captured(2));
    }
    _page.Lists.push_back(std::move(list));
  }
  QRegularExpressionMatchIterator defaults = DocDefault.globalMatch(_paragraph);
  while (defaults.hasNext()) {
    const QRegularExpressionMatch found = defaults.next();
    const int type = _paragraph.startsWith(EveryTaskParagraph) ? EveryTaskType : _taskType;
    _page.Defaults.push_back({type, found.captured(1), found.captured(2), _where});
  }
}

QString OwnerName(int _type) {
  if (_type == EveryTaskType)
    return QStringLiteral("every task");
  return _type == 0 ? QStringLiteral("the script") : QStringLiteral("task type %1").arg(_type);
}

// Paragraphs are runs of text lines; indented lines are examples, "|" lines tables.
TScriptsPage ReadScriptsPage(const QString& _text) {
  TScriptsPage page;
  QString where;
  int taskType = 0;
  QString paragraph;
  const auto flush = [&] {
    ReadDocParagraph(paragraph, taskType, where, page);
    paragraph.clear();
  };
  for (const QString& line : _text.split(u'\n')) {
    if (line.startsWith(u'#')) {
      flush();
      where = line;
      taskType = 0;
    } else if (line.startsWith(QLatin1String("    "))) {
      flush();
      // The examples of task types have sections of their own ("###"); the whole file shown
      // under "## The file" speaks for no task type.
      const QRegularExpressionMatch type = DocExampleType.match(line);
      if (type.hasMatch() && taskType == 0 && where.startsWith(QLatin1String("### ")) &&
          type.captured(1).toInt() != btaCopySource)
        taskType = type.captured(1).toInt();
    } else if (line.startsWith(u'|')) {
      flush();
      const QRegularExpressionMatch row = DocTaskTypeRow.match(line.trimmed());
      if (!row.hasMatch())
        continue;
      TDocTaskTypeRow typeRow;
      for (const QString& number : row.captured(1).split(QStringLiteral(", ")))
        typeRow.Types.append(number.toInt());
      static const QRegularExpression group(QStringLiteral("`/(\\w+)`"));
      QRegularExpressionMatchIterator groups = group.globalMatch(row.captured(2));
      while (groups.hasNext())
        typeRow.Groups.append(groups.next().captured(1));
      page.TaskTypes.push_back(typeRow);
    } else if (line.trimmed().isEmpty()) {
      flush();
    } else {
      paragraph += line + u' ';
    }
  }
  flush();
  return page;
}

class ScriptsDocTest : public ::testing::Test {
protected:
  void SetUp() override {
    QFile file(TestEnv::SourceDir() + QStringLiteral("/docs/scripts.md"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    FPage = ReadScriptsPage(QString::fromUtf8(file.readAll()));
  }

  // The option a list speaks of and the task type that has it (0: the script).
  std::pair<TCustomInheritingIntegerOption*, int> OptionOf(const TDocList& _list) {
    if (_list.TaskType != 0)
      if (TGenericTask* task = FSet.NewTask(static_cast<TTaskType>(_list.TaskType), -1))
        if (TCustomInheritingOption* option =
                task->UserOptions().OptionStore().FindByName(_list.Key))
          return {dynamic_cast<TCustomInheritingIntegerOption*>(option), _list.TaskType};
    return {dynamic_cast<TCustomInheritingIntegerOption*>(
                FSet.UserOptions().OptionStore().FindByName(_list.Key)),
            0};
  }

  // What the list gets wrong; empty when it names every choice at its number.
  QStringList Faults(const TDocList& _list, TCustomInheritingIntegerOption* _option) {
    const QString at = _list.Where + QStringLiteral(", `") + _list.Key + QStringLiteral("`: ");
    if (_option == nullptr || _option->ValueStringsCount() == 0)
      return {at + QStringLiteral("no option with numbered choices of that name")};
    QStringList faults;
    std::set<int> documented;
    for (const auto& [number, name] : _list.Choices) {
      documented.insert(number);
      // Read as a script file stores it.
      TMemIniFile ini = TMemIniFile::FromBytes(
          QStringLiteral("[S]\r\n%1=%2\r\n").arg(_list.Key).arg(number).toUtf8());
      _option->LoadFromIniFile(ini, QStringLiteral("S"));
      const QString meant = _option->GetCommandLineValue();
      if (meant.compare(name, Qt::CaseInsensitive) != 0)
        faults.append(
            at +
            QStringLiteral("%1 reads as `%2`, the page says `%3`").arg(number).arg(meant, name));
    }
    for (int i = 0; i < _option->ValueStringsCount(); ++i)
      if (documented.count(_option->ValueFromValueStringIndex(i)) == 0)
        faults.append(at + QStringLiteral("choice %1 (%2) is missing")
                               .arg(_option->ValueFromValueStringIndex(i))
                               .arg(_option->ValueString(i, QString())));
    return faults;
  }

  // The option of a task of _type (0: the script) that a default speaks of; the script's when the
  // task has none of that name.
  TCustomInheritingOption* FindOption(int _type, const QString& _key) {
    if (_type != 0)
      if (TGenericTask* task = FSet.NewTask(static_cast<TTaskType>(_type), -1))
        if (TCustomInheritingOption* option = task->UserOptions().OptionStore().FindByName(_key))
          return option;
    return FSet.UserOptions().OptionStore().FindByName(_key);
  }

  // What the default gets wrong on a new option: empty when the value, read as a script file
  // stores it, is what the option holds when the file leaves the key out.
  static QString DefaultFault(TCustomInheritingOption& _option, const TDocDefault& _default,
                              const QString& _owner) {
    const QString fresh = _option.GetValueAsText();
    TMemIniFile ini = TMemIniFile::FromBytes(
        QStringLiteral("[S]\r\n%1=%2\r\n").arg(_default.Key, _default.Value).toUtf8());
    _option.LoadFromIniFile(ini, QStringLiteral("S"));
    const QString documented = _option.GetValueAsText();
    if (documented == fresh)
      return {};
    return _default.Where + QStringLiteral(", `%1` of %2: the page says `%3` (%4), the engine %5")
                                .arg(_default.Key, _owner, _default.Value, documented, fresh);
  }

  TFakeFrontEnd FFrontEnd;
  const TFrontEndScope FFrontEndInstalled{FFrontEnd};
  TBackupSet FSet;
  TScriptsPage FPage;
};

TEST_F(ScriptsDocTest, NumberedChoicesAreTheEngines) {
  // The lists a script writer needs; the page may hold more, and those are checked too.
  const std::set<std::pair<int, QString>> needed = {
      {0, QStringLiteral("EndAction")},         {btaCopyFiles, QStringLiteral("Action")},
      {btaShowMessage, QStringLiteral("Icon")}, {btaProcess, QStringLiteral("Action")},
      {btaProcess, QStringLiteral("ProcType")}, {btaIfStatement, QStringLiteral("Cond")},
      {btaSetVariable, QStringLiteral("Op")},   {btaRegistry, QStringLiteral("Action")},
      {btaRegistry, QStringLiteral("DataType")}};
  QStringList faults;
  std::set<std::pair<int, QString>> seen;
  for (const TDocList& list : FPage.Lists) {
    const auto [option, owner] = OptionOf(list);
    seen.insert({owner, list.Key});
    faults += Faults(list, option);
  }
  for (const auto& [type, key] : needed)
    if (seen.count({type, key}) == 0)
      faults.append(QStringLiteral("no numbered list of `%1` (task type %2)").arg(key).arg(type));
  EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
}

TEST_F(ScriptsDocTest, DefaultsAreTheEngines) {
  // The defaults a script writer needs: a task that fails ends the script only where the page
  // says so.
  const std::set<std::pair<int, QString>> needed = {
      {EveryTaskType, QStringLiteral("TerminateOnFailure")},
      {btaCopyFiles, QStringLiteral("CopyEmptyDirs")}};
  QStringList faults;
  std::set<std::pair<int, QString>> seen;
  for (const TDocDefault& documented : FPage.Defaults)
    seen.insert({documented.TaskType, documented.Key});
  for (const TDocDefault& documented : FPage.Defaults) {
    std::vector<int> types{documented.TaskType};
    if (documented.TaskType == EveryTaskType) {
      types.clear();
      for (int type = btaCopyFiles; type <= btaRegistry; ++type)
        if (type != btaCopySource && seen.count({type, documented.Key}) == 0)
          types.push_back(type);
    }
    for (const int type : types) {
      const QString owner = OwnerName(type);
      TCustomInheritingOption* option = FindOption(type, documented.Key);
      if (option == nullptr)
        faults.append(
            documented.Where +
            QStringLiteral(", `%1`: no option of that name on %2").arg(documented.Key, owner));
      else if (const QString fault = DefaultFault(*option, documented, owner); !fault.isEmpty())
        faults.append(fault);
    }
  }
  for (const auto& [type, key] : needed)
    if (seen.count({type, key}) == 0)
      faults.append(QStringLiteral("no default of `%1` of %2").arg(key, OwnerName(type)));
  EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
}

TEST_F(ScriptsDocTest, TaskTypeTableIsTheEngines) {
  QStringList faults;
  std::set<int> seen;
  for (const TDocTaskTypeRow& row : FPage.TaskTypes) {
    for (qsizetype i = 0; i < row.Types.size(); ++i) {
      const int type = row.Types[i];
      seen.insert(type);
      // A group, where the row gives one, adds a task of that type.
      const char* id = nullptr;
      for (const TTaskTypeRec& rec : TaskTypeIDs)
        if (rec.TaskType == type && id == nullptr)
          id = rec.ID;
      const QString expected = id != nullptr ? QString::fromLatin1(id) : QString();
      const QString documented = i < row.Groups.size() ? row.Groups[i] : QString();
      if (documented != expected)
        faults.append(QStringLiteral("type %1: the page names the group \"%2\", the engine \"%3\"")
                          .arg(type)
                          .arg(documented, expected));
    }
  }
  for (int type = btaCopyFiles; type <= btaRegistry; ++type)
    if (type != btaCopySource && seen.count(type) == 0)
      faults.append(QStringLiteral("task type %1 is missing from the table").arg(type));
  EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
}

} // namespace
