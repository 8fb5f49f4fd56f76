#include "foundation/gui/DialogCloser.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>

namespace {

// Closes a dialog once the event loop has it: a dialog closed while it is being shown, before
// its modal loop runs, would leave that loop waiting for good.
void CloseLater(QDialog* _dialog) {
  QMetaObject::invokeMethod(
      _dialog,
      [dialog = QPointer<QDialog>(_dialog)] {
        if (dialog && dialog->isVisible())
          dialog->close();
      },
      Qt::QueuedConnection);
}

class TDialogCloser final : public QObject {
public:
  explicit TDialogCloser(QObject* _parent) : QObject(_parent) {}

protected:
  bool eventFilter(QObject* _watched, QEvent* _event) override {
    if (_event->type() == QEvent::Show)
      if (auto* dialog = qobject_cast<QDialog*>(_watched); dialog && dialog->isWindow())
        CloseLater(dialog);
    return false;
  }
};

} // namespace

void CloseAllDialogs() {
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr)
    return;
  // Once per application; it goes with the application.
  static QPointer<TDialogCloser> closer;
  if (closer.isNull()) {
    closer = new TDialogCloser(application);
    application->installEventFilter(closer);
  }
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible())
      CloseLater(dialog);
}
