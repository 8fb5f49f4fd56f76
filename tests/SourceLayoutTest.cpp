// The folders' include rules, read off the sources, so the layers stay one-way.
// - Every layer includes only itself and the layers above it in the table of
//   docs/architecture.md: foundation/runtime/, platform/, foundation/, foundation/gui/, engine/,
//   engine/gui/, widgets/, then the programs' folders.
// - engine/core/ and engine/variables/ are the base the task types build on: nothing of tasks/,
//   copy/, zip/ or net/. The only ways down are the runner (it builds the if/else tree), the task
//   list (it calls the task-type table) and the script object's task-creating methods.
// - widgets/ serves both GUI programs: nothing of any program's folder.
// - editor/ is a program of its own: nothing of the other programs' folders. Its subfolders go
//   grid/, dialogs/, translex/, window/, each including only those before it; at its top only the
//   program's start includes a subfolder (the main window).

#include "tests/common/TestEnv.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace {

// A file allowed to include one of its rule's forbidden folders.
struct TLayoutException {
  const char* File;
  const char* Folder;
};

struct TLayoutRule {
  const char* Name;
  std::vector<const char*> Folders; // scanned with their subfolders, unless TopOnly
  bool TopOnly;
  std::vector<const char*> Forbidden; // folders whose files may not be included
  std::vector<TLayoutException> Exceptions;
};

const char* const cEngineAbove[] = {"engine/tasks/", "engine/copy/", "engine/zip/", "engine/net/"};

const TLayoutRule LayoutRules[] = {
    {"EngineCoreAndVariables",
     {"engine/core", "engine/variables"},
     false,
     {std::begin(cEngineAbove), std::end(cEngineAbove)},
     {{"engine/core/TaskRunner.cpp", "engine/tasks/"},
      {"engine/core/TaskList.cpp", "engine/tasks/"},
      {"engine/core/BackupSetFile.cpp", "engine/tasks/"},
      {"engine/core/BackupSetFile.cpp", "engine/copy/"},
      {"engine/core/BackupSetImport.cpp", "engine/tasks/"},
      {"engine/core/BackupSetImport.cpp", "engine/copy/"}}},
    {"Widgets", {"widgets"}, false, {"runner-gui/", "editor/", "launcher/", "runner-console/"}, {}},
    {"Editor", {"editor"}, false, {"runner-gui/", "launcher/", "runner-console/"}, {}},
    {"EditorGrid",
     {"editor/grid"},
     false,
     {"editor/dialogs/", "editor/translex/", "editor/window/"},
     {}},
    {"EditorDialogs", {"editor/dialogs"}, false, {"editor/translex/", "editor/window/"}, {}},
    {"EditorTranslex", {"editor/translex"}, false, {"editor/window/"}, {}},
    {"EditorTop",
     {"editor"},
     true,
     {"editor/grid/", "editor/dialogs/", "editor/translex/", "editor/window/"},
     {{"editor/EditorProgram.cpp", "editor/window/"}}},
};

// A failure names the rule, not its bytes.
void PrintTo(const TLayoutRule& _rule, std::ostream* _out) {
  *_out << _rule.Name;
}

bool Excepted(const TLayoutRule& _rule, const QString& _file, const char* _folder) {
  for (const TLayoutException& e : _rule.Exceptions)
    if (_file == QLatin1String(e.File) && qstrcmp(_folder, e.Folder) == 0)
      return true;
  return false;
}

// The project headers a folder's files include, each with where: "file:line: text".
struct TInclude {
  QString File;   // relative to the top of the tree
  QString Header; // as written
  QString Where;
};

// Every project include of the .h and .cpp files below _folder (only those directly in it when
// _topOnly); _scanned counts the files read.
std::vector<TInclude> IncludesBelow(const char* _folder, bool _topOnly, int& _scanned) {
  static const QRegularExpression include(QStringLiteral(R"re(^\s*#\s*include\s*"([^"]+)")re"));
  const QDir root(TestEnv::SourceDir());
  std::vector<TInclude> includes;
  QDirIterator it(root.filePath(QLatin1String(_folder)),
                  {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                  _topOnly ? QDirIterator::NoIteratorFlags : QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QString relative = root.relativeFilePath(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
      ADD_FAILURE() << path.toStdString();
      continue;
    }
    ++_scanned;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
      const QRegularExpressionMatch match = include.match(lines[i]);
      if (match.hasMatch())
        includes.push_back({relative, match.captured(1),
                            relative + QLatin1Char(':') + QString::number(i + 1) +
                                QStringLiteral(": ") + lines[i].trimmed()});
    }
  }
  return includes;
}

class SourceLayoutTest : public ::testing::TestWithParam<TLayoutRule> {};

TEST_P(SourceLayoutTest, AFolderIncludesNothingItsRuleForbids) {
  const TLayoutRule& rule = GetParam();
  QStringList offenders;
  int scanned = 0;
  for (const char* base : rule.Folders) {
    ASSERT_TRUE(QDir(TestEnv::SourceDir()).exists(QLatin1String(base)))
        << base << " in " << TestEnv::SourceDir().toStdString();
    for (const TInclude& include : IncludesBelow(base, rule.TopOnly, scanned))
      for (const char* folder : rule.Forbidden)
        if (include.Header.startsWith(QLatin1String(folder)) &&
            !Excepted(rule, include.File, folder))
          offenders << include.Where;
  }
  EXPECT_GT(scanned, 0);
  EXPECT_TRUE(offenders.isEmpty()) << offenders.join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Folders, SourceLayoutTest, ::testing::ValuesIn(LayoutRules),
                         [](const auto& _info) { return std::string(_info.param.Name); });

// The layers in the order of the table of docs/architecture.md. A file's layer, and a header's,
// is the longest of these folders that holds it.
const char* const cLayers[] = {"foundation/runtime/",
                               "platform/",
                               "foundation/",
                               "foundation/gui/",
                               "engine/",
                               "engine/gui/",
                               "widgets/",
                               "runner-console/",
                               "runner-gui/",
                               "launcher/",
                               "editor/"};

// The index of the path's layer in cLayers; -1 for a path in none (a generated header's name
// still starts with its layer's folder).
int LayerOf(const QString& _path) {
  int layer = -1;
  for (int i = 0; i < static_cast<int>(std::size(cLayers)); ++i)
    if (_path.startsWith(QLatin1String(cLayers[i])) &&
        (layer < 0 || qstrlen(cLayers[i]) > qstrlen(cLayers[layer])))
      layer = i;
  return layer;
}

TEST(SourceLayers, AFileIncludesOnlyItsOwnLayerAndTheLayersAboveIt) {
  QStringList offenders;
  int scanned = 0;
  for (const char* top : {"foundation", "platform", "engine", "widgets", "runner-console",
                          "runner-gui", "launcher", "editor"})
    for (const TInclude& include : IncludesBelow(top, false, scanned))
      if (LayerOf(include.Header) > LayerOf(include.File))
        offenders << include.Where;
  EXPECT_GT(scanned, 0);
  EXPECT_TRUE(offenders.isEmpty()) << offenders.join(QLatin1Char('\n')).toStdString();
}

} // namespace
