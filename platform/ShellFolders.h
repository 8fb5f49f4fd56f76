#pragma once

// Special folders and shell libraries. The special folders of the system's variables are the XDG
// user folders of the user ($XDG_CONFIG_HOME/user-dirs.dirs, with the usual defaults below the
// home folder when a folder is not configured). The web cache folder is the user's cache folder
// ($XDG_CACHE_HOME, default ~/.cache), where web and application caches live on this system. A
// folder without a Linux meaning (the Windows folder, program files, cookies and history, the
// all-users folders...) has no path: the routines fail and the variables report that the folder
// is not supported.
//
// In an elevated program (PKEXEC_UID set) the folders are those of the user who asked for the
// elevation: that user's home from the password database and the XDG defaults below it; the
// environment of the elevated program (HOME, XDG_*) belongs to the superuser and is not used.
//
// The libraries are four: Documents, Music, Pictures and Videos, each holding its XDG folder.
// Nothing here raises; failure is the result, with the thread's last error set.

#include "foundation/runtime/SeamScope.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <sys/types.h>
#include <vector>

// Special folder identifiers, numbered as the system's callers know them.
inline constexpr int CSIDL_DESKTOP = 0x0000;
inline constexpr int CSIDL_PERSONAL = 0x0005;
inline constexpr int CSIDL_FAVORITES = 0x0006;
inline constexpr int CSIDL_MYMUSIC = 0x000d;
inline constexpr int CSIDL_MYVIDEO = 0x000e;
inline constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;
inline constexpr int CSIDL_FONTS = 0x0014;
inline constexpr int CSIDL_TEMPLATES = 0x0015;
inline constexpr int CSIDL_COMMON_DESKTOPDIRECTORY = 0x0019;
inline constexpr int CSIDL_APPDATA = 0x001a;
inline constexpr int CSIDL_LOCAL_APPDATA = 0x001c;
inline constexpr int CSIDL_COMMON_FAVORITES = 0x001f;
inline constexpr int CSIDL_INTERNET_CACHE = 0x0020;
inline constexpr int CSIDL_COOKIES = 0x0021;
inline constexpr int CSIDL_HISTORY = 0x0022;
inline constexpr int CSIDL_COMMON_APPDATA = 0x0023;
inline constexpr int CSIDL_WINDOWS = 0x0024;
inline constexpr int CSIDL_SYSTEM = 0x0025;
inline constexpr int CSIDL_PROGRAM_FILES = 0x0026;
inline constexpr int CSIDL_MYPICTURES = 0x0027;
inline constexpr int CSIDL_PROFILE = 0x0028;
inline constexpr int CSIDL_COMMON_DOCUMENTS = 0x002e;
inline constexpr int CSIDL_COMMON_MUSIC = 0x0035;
inline constexpr int CSIDL_COMMON_PICTURES = 0x0036;
inline constexpr int CSIDL_COMMON_VIDEO = 0x0037;

// The folder of a special-folder number, without a trailing delimiter, whether it exists or
// not:
//   desktop (both numbers)  XDG_DESKTOP_DIR     ~/Desktop
//   personal                XDG_DOCUMENTS_DIR   ~/Documents
//   my music                XDG_MUSIC_DIR       ~/Music
//   my pictures             XDG_PICTURES_DIR    ~/Pictures
//   my video                XDG_VIDEOS_DIR      ~/Videos
//   templates               XDG_TEMPLATES_DIR   ~/Templates
//   profile                 the home folder
//   app data                $XDG_CONFIG_HOME    ~/.config
//   local app data          $XDG_DATA_HOME      ~/.local/share
//   fonts                   $XDG_DATA_HOME/fonts
// False for every other number, and for a folder that user-dirs.dirs switches off (by pointing
// it at the home folder itself); _path is then left as it is.
bool GetSpecialFolderPath(int _csidl, QString& _path);

// The same for a known-folder id (the ids of Desktop, Documents, Downloads, Music, Pictures,
// Videos, Templates, Public, Profile, RoamingAppData, LocalAppData and Fonts have a folder;
// Downloads and Public are XDG_DOWNLOAD_DIR and XDG_PUBLICSHARE_DIR).
bool GetKnownFolderPath(const QUuid& _folderId, QString& _path);

// A library: a name and its folders in order.
class TShellLibrary {
public:
  TShellLibrary() = default;
  explicit TShellLibrary(QString _name) : FName(std::move(_name)) {}

  const QString& Name() const { return FName; }
  void SetName(const QString& _name) { FName = _name; }
  void AddFolder(const QString& _path) { FFolderArray.append(_path); }
  int FolderCount() const { return static_cast<int>(FFolderArray.size()); }
  const QString& GetFolder(int _index) const { return FFolderArray.at(_index); }
  // The folders joined with ";" (empty without folders).
  QString GetAllFolders() const { return FFolderArray.join(QLatin1Char(';')); }

private:
  QString FName;
  QStringList FFolderArray;
};

// The libraries as they were when Populate ran; never refreshed by itself.
class TShellLibraryList {
public:
  TShellLibraryList() = default;
  TShellLibraryList(const TShellLibraryList&) = delete;
  TShellLibraryList& operator=(const TShellLibraryList&) = delete;

  void Clear() { FInternalList.clear(); }
  // Reads the four libraries. A library holds its folder only when the folder is known and
  // exists; otherwise it holds none.
  void Populate();
  // Adds a library (Populate's building block; tests use it for lists of their own).
  TShellLibrary& Add(const QString& _name);

  // The first library of that name, compared without regard to case.
  bool FindByName(const QString& _name, const TShellLibrary*& _library) const;
  // The folders of every library whose name is none of _excludeNames (without regard to case),
  // in list order, joined with ";". Libraries without folders add nothing, not even a ";".
  QString GetAllFolders(const QStringList& _excludeNames) const;

  const TShellLibrary& GetLibrary(int _index) const { return *FInternalList.at(_index); }
  int Count() const { return static_cast<int>(FInternalList.size()); }
  bool Populated() const { return FPopulated; }

private:
  std::vector<std::unique_ptr<TShellLibrary>> FInternalList;
  bool FPopulated = false;
};

namespace ShellFoldersTesting {
// Replaces the password-database look-up of a user's home folder while it lives (an empty
// answer: no such user).
using THomeLookup = std::function<QString(uid_t)>;
class THomeLookupScope final : public TSeamScope<THomeLookup> {
public:
  explicit THomeLookupScope(THomeLookup _lookup);
};
} // namespace ShellFoldersTesting
