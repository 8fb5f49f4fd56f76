#include "foundation/GuiDisplay.h"

#include "foundation/LangString.h"
#include "foundation/StringIds.h"

#include <QStringList>

namespace {

bool EnvironmentSet(const char* _name) {
  return !qEnvironmentVariable(_name).isEmpty();
}

} // namespace

bool GuiDisplayAvailable() {
  const QString platforms = qEnvironmentVariable("QT_QPA_PLATFORM").trimmed();
  if (platforms.isEmpty())
    return EnvironmentSet("DISPLAY") || EnvironmentSet("WAYLAND_DISPLAY");
  // "wayland;xcb": the toolkit tries each in turn; "name:options" passes options to one.
  for (const QString& entry : platforms.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    const QString name = entry.section(QLatin1Char(':'), 0, 0).trimmed();
    if (name.isEmpty())
      continue;
    if (name != QLatin1String("xcb") || EnvironmentSet("DISPLAY"))
      return true;
  }
  return false;
}

QString NoDisplayMessage(const QString& _program) {
  return LangStringFmt(S_NO_DISPLAY, _program);
}

QString DisplayFailedMessage(const QString& _program) {
  return LangStringFmt(S_DISPLAY_FAILED, _program);
}
