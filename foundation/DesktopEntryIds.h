#pragma once

// The ids of the desktop entries that the file-type registration installs (their file names below
// applications/). A program names the entry its windows belong to by the id without ".desktop".

#include <QString>

inline constexpr char RunEntryId[] = "zentavo.desktop";
inline constexpr char ConsoleEntryId[] = "zentavo-console.desktop";
inline constexpr char EditEntryId[] = "zentavo-editor.desktop";

// _entryId without ".desktop": the desktop file name a program gives the window system.
inline QString DesktopFileNameOf(const char* _entryId) {
  static constexpr char suffix[] = ".desktop";
  QString name = QString::fromLatin1(_entryId);
  name.chop(static_cast<qsizetype>(sizeof(suffix) - 1));
  return name;
}
