// Shows the option grid over a real copy task's options and saves pictures of it, so people can
// look at it without a desktop: every group open with a row selected, the value list open on a set
// option and on a Boolean, a long text of many lines in its row and selected, a disabled option, a
// secret option and a narrow grid; each on a light and on a dark palette.
//
// The secret option is shown in its row (masked) and in the field (password echo).
//
// Usage: zt-grid-screenshots <output folder>

#include "editor/grid/KestOptionsList.h"
#include "editor/grid/KestOptionsListEditor.h"
#include "engine/core/BackupSet.h"
#include "engine/core/TaskList.h"
#include "foundation/KestOptionStore.h"
#include "tools/screenshots/ScreenshotFolder.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

using Screenshots::GSaved;
using Screenshots::Save;

QPalette DarkPalette() {
  QPalette palette;
  const QColor window(58, 58, 60);
  const QColor base(36, 36, 38);
  const QColor text(225, 225, 225);
  palette.setColor(QPalette::Window, window);
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Base, base);
  palette.setColor(QPalette::AlternateBase, window);
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::Button, QColor(62, 62, 66));
  palette.setColor(QPalette::ButtonText, text);
  palette.setColor(QPalette::Highlight, QColor(42, 130, 218));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::Mid, QColor(100, 100, 105));
  palette.setColor(QPalette::Dark, QColor(25, 25, 25));
  palette.setColor(QPalette::Light, QColor(80, 80, 85));
  palette.setColor(QPalette::Shadow, Qt::black);
  palette.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 120, 120));
  palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 120));
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(120, 120, 120));
  return palette;
}

// Selects the row of the option named _name, scrolled to the middle of the view.
void SelectOption(TkOptionList& _grid, const QString& _name) {
  const int row = _grid.DisplayList().FindByName(_name);
  if (row < 0) {
    std::fprintf(stderr, "no option %s\n", qPrintable(_name));
    return;
  }
  _grid.SetTopIndex(std::max(row - _grid.VisibleRows() / 2, 0));
  _grid.Select(row, true);
  QTest::qWait(50);
}

QString FirstOption(TCustomOptionStore& _store,
                    const std::function<bool(const TCustomInheritingOption&)>& _wanted) {
  for (int i = 0; i < _store.OptionCount(); ++i)
    if (_wanted(*_store.GetItem(i)))
      return _store.GetItem(i)->Name();
  return {};
}

void SavePictures(const QString& _prefix) {
  TBackupSet script;
  script.NewFile(true);
  TCustomOptionStore& store = script.TaskList().Items(0)->UserOptions().OptionStore();

  TkOptionList grid;
  grid.setWindowTitle(QStringLiteral("Option grid"));
  grid.resize(620, 640);
  grid.show();
  static_cast<void>(QTest::qWaitForWindowExposed(&grid));
  grid.activateWindow();
  grid.SetSplitterPosition(grid.viewport()->width() / 3);
  grid.SetOptionStore(&store);
  grid.ExpandGroups(true);
  grid.setFocus();
  QTest::qWait(50);

  // A changed value (bold, its group starred) and the first option selected.
  const QString text = FirstOption(store, [](const TCustomInheritingOption& _option) {
    return dynamic_cast<const TCustomInheritingStringOption*>(&_option) != nullptr &&
           _option.HasFlag(flShowEditButton) && !_option.InheritValue();
  });
  if (auto* option = store.FindByName(text))
    option->SetValueAsText(QStringLiteral("/media/backup/<Date>/documents"));
  grid.Select(1, true);
  Save(grid, _prefix + "copy-task");

  SelectOption(grid, QStringLiteral("ZipLocalTemp"));
  grid.ShowPopup();
  Save(grid, _prefix + "list-set");
  grid.HidePopup();

  const QString boolean = FirstOption(store, [](const TCustomInheritingOption& _option) {
    return dynamic_cast<const TCustomInheritingBooleanOption*>(&_option) != nullptr &&
           _option.CanInherit();
  });
  SelectOption(grid, boolean);
  grid.ShowPopup();
  Save(grid, _prefix + "list-boolean");
  grid.HidePopup();

  // A long text of many lines: one line in its row, and shortened in the read-only field.
  QString comment;
  for (int line = 1; comment.size() < 200000; ++line)
    comment += QStringLiteral("Line %1 of the archive's comment, written by the nightly job.\r\n")
                   .arg(line);
  TCustomInheritingOption* zipComment = store.FindByName(QStringLiteral("ZipComment"));
  zipComment->SetInheritValue(false);
  zipComment->SetValueAsText(comment);
  SelectOption(grid, QStringLiteral("ZipMethod"));
  Save(grid, _prefix + "long-text");
  SelectOption(grid, QStringLiteral("ZipComment"));
  Save(grid, _prefix + "long-text-selected");

  // The secret: masked in its row, behind password echo in the field.
  TCustomInheritingOption* password = store.FindByName(QStringLiteral("ZipPwd"));
  password->SetInheritValue(false);
  password->SetValueAsText(QStringLiteral("secret words"));
  SelectOption(grid, QStringLiteral("ZipMethod"));
  Save(grid, _prefix + "secret");
  SelectOption(grid, QStringLiteral("ZipPwd"));
  Save(grid, _prefix + "secret-editing");

  // The zip options disabled as a group, the way the editor turns off what does not apply.
  for (int i = 0; i < store.GroupCount(); ++i)
    if (store.GetGroup(i)->ID() == password->GroupID())
      store.GetGroup(i)->SetEnabled(false);
  SelectOption(grid, QStringLiteral("ZipMethod"));
  Save(grid, _prefix + "disabled");

  grid.resize(240, 400);
  SelectOption(grid, text);
  Save(grid, _prefix + "narrow");
  grid.SetOptionStore(nullptr);
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) { // tools/screenshots.sh also passes a script, which the grid does not need
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  int toolkitArgc = 1;
  QApplication application(toolkitArgc, argv);
  Screenshots::SetOutput(argv[1]);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  const QPalette light = QApplication::style()->standardPalette();
  QApplication::setPalette(light);
  SavePictures(QStringLiteral("grid-light-"));
  QApplication::setPalette(DarkPalette());
  SavePictures(QStringLiteral("grid-dark-"));
  std::printf("%d pictures\n", GSaved);
  return GSaved == 18 ? 0 : 1;
}
