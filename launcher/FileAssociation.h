#pragma once

// Registering the script file type with the desktop: a MIME type for "*.zent" with an icon, three
// desktop entries (run, run in a console, edit) that file managers offer for it, and the run entry
// as the type's default application. As root the registration is for all users (the system data
// folder); otherwise for the calling user ($XDG_DATA_HOME).

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

inline constexpr char ScriptMimeType[] = "application/x-zentavo-script";

// Where a registration goes and what its entries start.
struct TFileAssociationPlaces {
  QString DataDir;      // holds mime/, icons/ and applications/
  QString LauncherPath; // started by the run and run-in-console entries
  QString EditorPath;   // started by the edit entry
  // The invoking user's own choices for the type (their mimeapps.list), removed after a
  // successful registration; empty: none to remove.
  QString UserMimeAppsList;
  // When set, the user's choices are removed by a child process running as this user (the
  // registration itself runs elevated).
  bool DropToUser = false;
  uid_t UserId = 0;
  // Folder of update-mime-database and update-desktop-database.
  QString ToolDir = QStringLiteral("/usr/bin");
};

// The places for this process: the system data folder when running as root (/usr/share for a
// launcher in /usr/bin, else /usr/local/share), $XDG_DATA_HOME otherwise; the programs beside the
// launcher; the mimeapps.list of the user who asked (under pkexec: PKEXEC_UID's).
TFileAssociationPlaces CurrentFileAssociationPlaces(const QString& _launcherPath);

// The content of mimeapps.list with _mimeType's default set to _entryId in [Default
// Applications]; every other line is kept as it stands (the section is added when missing).
QByteArray MergeDefaultApplication(const QByteArray& _content, const QString& _mimeType,
                                   const QString& _entryId);

// The content of mimeapps.list without any entry for _mimeType in [Default Applications],
// [Added Associations] and [Removed Associations]; every other line is kept.
QByteArray RemoveMimeTypeChoices(const QByteArray& _content, const QString& _mimeType);

// Writes every file, updates the MIME and desktop databases and, when all of that succeeded,
// removes the user's own choice for the type. Every step is attempted; each failure is reported
// in _errors. True when every step succeeded.
bool RegisterFileAssociation(const TFileAssociationPlaces& _places, QStringList& _errors);
