/*
 * Resolves the current user's special folders, asked for by a CSIDL number or a known-folder id,
 * to paths under the XDG rules. Both entry points map their key to a TFolder and pass it to
 * FolderPath, which gathers home, config, data and cache folders from the environment (or, under
 * pkexec, from the invoking user's password entry) and, for the desktop-type folders, reads
 * user-dirs.dirs. TShellLibraryList builds named libraries from those folders. Tests swap the home
 * lookup through THomeLookupScope, guarded by gLookupMutex.
 */
#include "platform/ShellFolders.h"

#include "foundation/runtime/LastError.h"
#include "foundation/runtime/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <mutex>
#include <optional>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

std::mutex gLookupMutex;
// When set, replaces the password database lookup in HomeOfUser; empty means the real lookup.
std::function<QString(uid_t)> gHomeLookup;

QString PasswordDatabaseHome(uid_t _uid) {
  // A fixed 16384-byte buffer for the entry's strings; any getpwuid_r error, including a buffer
  // too small, or a missing entry or home gives an empty text.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(_uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr)
    return {};
  return QFile::decodeName(found->pw_dir);
}

QString HomeOfUser(uid_t _uid) {
  std::function<QString(uid_t)> lookup;
  {
    std::lock_guard lock(gLookupMutex);
    // The lookup is copied under the lock and called outside it, so a swap during the call does
    // not affect it and the lock is not held for the lookup.
    lookup = gHomeLookup;
  }
  return lookup ? lookup(_uid) : PasswordDatabaseHome(_uid);
}

// Only absolute paths count; the XDG rules say to ignore relative ones.
QString AbsoluteEnv(const char* _name) {
  const QString value = qEnvironmentVariable(_name);
  return QDir::isAbsolutePath(value) ? QDir::cleanPath(value) : QString();
}

// Where the user's folders are: the home, config and data folders.
struct TUserPlaces {
  QString Home;
  QString ConfigHome;
  QString DataHome;
  QString CacheHome;
};

std::optional<TUserPlaces> CurrentUserPlaces() {
  TUserPlaces places;
  if (qEnvironmentVariableIsSet("PKEXEC_UID")) {
    // Elevated: the environment is the superuser's; the folders are the invoking user's.
    bool ok = false;
    const QString text = qEnvironmentVariable("PKEXEC_UID");
    const uint uid = text.toUInt(&ok, 10);
    // Only plain decimal digits count: "1000" passes, while "", "+1000" or " 1000" fail with
    // ERROR_INVALID_DATA. Under pkexec the XDG variables are not read, so the defaults below the
    // invoking user's home apply.
    if (!ok || text.isEmpty() || !text.at(0).isDigit()) {
      SetLastError(ERROR_INVALID_DATA);
      return std::nullopt;
    }
    places.Home = HomeOfUser(static_cast<uid_t>(uid));
  } else {
    places.Home = AbsoluteEnv("HOME");
    if (places.Home.isEmpty())
      places.Home = HomeOfUser(::getuid());
    places.ConfigHome = AbsoluteEnv("XDG_CONFIG_HOME");
    places.DataHome = AbsoluteEnv("XDG_DATA_HOME");
    places.CacheHome = AbsoluteEnv("XDG_CACHE_HOME");
  }
  // An empty home from a failed lookup is not absolute and ends here with ERROR_PATH_NOT_FOUND.
  if (!QDir::isAbsolutePath(places.Home)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return std::nullopt;
  }
  places.Home = QDir::cleanPath(places.Home);
  // Unset or relative XDG folders fall back below home: home /home/u gives /home/u/.config,
  // /home/u/.local/share and /home/u/.cache.
  if (places.ConfigHome.isEmpty())
    places.ConfigHome = QDir::cleanPath(places.Home + QStringLiteral("/.config"));
  if (places.DataHome.isEmpty())
    places.DataHome = QDir::cleanPath(places.Home + QStringLiteral("/.local/share"));
  if (places.CacheHome.isEmpty())
    places.CacheHome = QDir::cleanPath(places.Home + QStringLiteral("/.cache"));
  return places;
}

// Only a value in double quotes is unquoted; a backslash keeps the next character, so the quoted
// value $HOME/A\"B becomes $HOME/A"B, and a lone trailing backslash is kept.
QString UnquoteShellValue(const QString& _value) {
  if (_value.size() < 2 || !_value.startsWith(QLatin1Char('"')) ||
      !_value.endsWith(QLatin1Char('"')))
    return _value;
  QString result;
  const QString inner = _value.mid(1, _value.size() - 2);
  for (qsizetype i = 0; i < inner.size(); ++i) {
    if (inner.at(i) == QLatin1Char('\\') && i + 1 < inner.size())
      ++i;
    result += inner.at(i);
  }
  return result;
}

// The folders user-dirs.dirs configures, by name ("DOCUMENTS"). A folder pointed at the home
// folder itself is switched off and maps to an empty text.
QHash<QString, QString> ReadUserDirs(const TUserPlaces& _places) {
  QHash<QString, QString> dirs;
  QByteArray bytes;
  // A missing or unreadable file gives an empty map, so every folder takes its default.
  if (ReadRegularFile(_places.ConfigHome + QStringLiteral("/user-dirs.dirs"), bytes) != 0)
    return dirs;
  const QString content = QString::fromUtf8(bytes);
  for (const QString& rawLine : content.split(QLatin1Char('\n'))) {
    const QString line = rawLine.trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
      continue;
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0)
      continue;
    const QString key = line.left(eq).trimmed();
    if (!key.startsWith(QStringLiteral("XDG_")) || !key.endsWith(QStringLiteral("_DIR")))
      continue;
    // Strips "XDG_" and "_DIR": XDG_DOCUMENTS_DIR has 17 characters, and mid(4, 9) gives
    // DOCUMENTS.
    const QString name = key.mid(4, key.size() - 8);
    const QString value = UnquoteShellValue(line.mid(eq + 1).trimmed());
    static const QString cHome = QStringLiteral("$HOME");
    // "$HOME" or "$HOME/" switches the folder off, "$HOME/Docs" gives home + "/Docs", and text
    // like "$HOMEX" or any relative value is skipped, leaving the default.
    if (value.startsWith(cHome)) {
      const QString rest = value.mid(cHome.size());
      if (rest.isEmpty() || rest == QStringLiteral("/"))
        dirs.insert(name, QString());
      else if (rest.startsWith(QLatin1Char('/')))
        dirs.insert(name, QDir::cleanPath(_places.Home + rest));
    } else if (QDir::isAbsolutePath(value)) {
      const QString path = QDir::cleanPath(value);
      dirs.insert(name, path == _places.Home ? QString() : path);
    }
  }
  return dirs;
}

enum class TFolder {
  None,
  Desktop,
  Documents,
  Downloads,
  Music,
  Pictures,
  Videos,
  Templates,
  PublicShare,
  Profile,
  ConfigHome,
  DataHome,
  CacheHome,
  Fonts
};

struct TXdgDir {
  TFolder Folder;
  const char* Name;    // in user-dirs.dirs
  const char* Default; // below the home folder
};

// Only these eight folders read user-dirs.dirs; Downloads and PublicShare have no CSIDL and are
// reached only through known-folder ids.
constexpr TXdgDir cXdgDirs[] = {
    {TFolder::Desktop, "DESKTOP", "Desktop"},       {TFolder::Documents, "DOCUMENTS", "Documents"},
    {TFolder::Downloads, "DOWNLOAD", "Downloads"},  {TFolder::Music, "MUSIC", "Music"},
    {TFolder::Pictures, "PICTURES", "Pictures"},    {TFolder::Videos, "VIDEOS", "Videos"},
    {TFolder::Templates, "TEMPLATES", "Templates"}, {TFolder::PublicShare, "PUBLICSHARE", "Public"},
};

bool FolderPath(TFolder _folder, QString& _path) {
  if (_folder == TFolder::None) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  const std::optional<TUserPlaces> places = CurrentUserPlaces();
  if (!places)
    return false;
  QString path;
  switch (_folder) {
  case TFolder::Profile:
    path = places->Home;
    break;
  case TFolder::ConfigHome:
    path = places->ConfigHome;
    break;
  case TFolder::DataHome:
    path = places->DataHome;
    break;
  case TFolder::CacheHome:
    path = places->CacheHome;
    break;
  case TFolder::Fonts:
    path = places->DataHome + QStringLiteral("/fonts");
    break;
  default:
    for (const TXdgDir& dir : cXdgDirs) {
      if (dir.Folder != _folder)
        continue;
      const QHash<QString, QString> configured = ReadUserDirs(*places);
      const QString name = QLatin1String(dir.Name);
      // A configured empty text from a switched-off folder wins over the default and leads to
      // ERROR_PATH_NOT_FOUND below.
      path = configured.contains(name)
                 ? configured.value(name)
                 : places->Home + QLatin1Char('/') + QLatin1String(dir.Default);
    }
    break;
  }
  if (path.isEmpty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  _path = QDir::cleanPath(path);
  return true;
}

// Both desktop numbers give the same folder; any number not listed maps to None, which FolderPath
// rejects with ERROR_NOT_SUPPORTED.
TFolder FolderOfCsidl(int _csidl) {
  switch (_csidl) {
  case CSIDL_DESKTOP:
  case CSIDL_DESKTOPDIRECTORY:
    return TFolder::Desktop;
  case CSIDL_PERSONAL:
    return TFolder::Documents;
  case CSIDL_MYMUSIC:
    return TFolder::Music;
  case CSIDL_MYPICTURES:
    return TFolder::Pictures;
  case CSIDL_MYVIDEO:
    return TFolder::Videos;
  case CSIDL_TEMPLATES:
    return TFolder::Templates;
  case CSIDL_PROFILE:
    return TFolder::Profile;
  case CSIDL_APPDATA:
    return TFolder::ConfigHome;
  case CSIDL_LOCAL_APPDATA:
    return TFolder::DataHome;
  case CSIDL_FONTS:
    return TFolder::Fonts;
  case CSIDL_INTERNET_CACHE: // where web and application caches live on this system
    return TFolder::CacheHome;
  default:
    return TFolder::None;
  }
}

struct TKnownFolderId {
  const char* Id;
  TFolder Folder;
};

// Ids are parsed from text on each lookup and compared as QUuid values; CacheHome has no id here.
constexpr TKnownFolderId cKnownFolders[] = {
    {"{B4BFCC3A-DB2C-424C-B029-7FE99A87C641}", TFolder::Desktop},
    {"{FDD39AD0-238F-46AF-ADB4-6C85480369C7}", TFolder::Documents},
    {"{374DE290-123F-4565-9164-39C4925E467B}", TFolder::Downloads},
    {"{4BD8D571-6D19-48D3-BE97-422220080E43}", TFolder::Music},
    {"{33E28130-4E1E-4676-835A-98395C3BC3BB}", TFolder::Pictures},
    {"{18989B1D-99B5-455B-841C-AB7C74E4DDFC}", TFolder::Videos},
    {"{A63293E8-664E-48DB-A079-DF759E0509F7}", TFolder::Templates},
    {"{DFDF76A2-C82A-4D63-906A-5644AC457385}", TFolder::PublicShare},
    {"{5E6C858F-0E22-4760-9AFE-EA3317B67173}", TFolder::Profile},
    {"{3EB685DB-65F9-4CF6-A03A-E3EF65729F3D}", TFolder::ConfigHome},
    {"{F1B32785-6FBA-4FCF-9D55-7B8E7F157091}", TFolder::DataHome},
    {"{FD228CB7-AE11-4AE3-864C-16F3910AB8FE}", TFolder::Fonts},
};

} // namespace

bool GetSpecialFolderPath(int _csidl, QString& _path) {
  return FolderPath(FolderOfCsidl(_csidl), _path);
}

bool GetKnownFolderPath(const QUuid& _folderId, QString& _path) {
  // The first matching id decides; an unknown id fails with ERROR_NOT_SUPPORTED.
  for (const TKnownFolderId& known : cKnownFolders)
    if (QUuid::fromString(QLatin1String(known.Id)) == _folderId)
      return FolderPath(known.Folder, _path);
  SetLastError(ERROR_NOT_SUPPORTED);
  return false;
}

TShellLibrary& TShellLibraryList::Add(const QString& _name) {
  // Libraries are held by unique_ptr, so the returned reference stays valid as the list grows.
  FInternalList.push_back(std::make_unique<TShellLibrary>(_name));
  return *FInternalList.back();
}

void TShellLibraryList::Populate() {
  // Clears first so repeated calls do not duplicate libraries; all four are added even when their
  // folder is missing, and then hold no folder.
  Clear();
  FPopulated = true;
  static constexpr struct {
    const char* Name;
    int Csidl;
  } cLibraries[] = {{"Documents", CSIDL_PERSONAL},
                    {"Music", CSIDL_MYMUSIC},
                    {"Pictures", CSIDL_MYPICTURES},
                    {"Videos", CSIDL_MYVIDEO}};
  for (const auto& library : cLibraries) {
    TShellLibrary& added = Add(QLatin1String(library.Name));
    QString path;
    if (GetSpecialFolderPath(library.Csidl, path) && QFileInfo(path).isDir())
      added.AddFolder(path);
  }
}

bool TShellLibraryList::FindByName(const QString& _name, const TShellLibrary*& _library) const {
  for (const auto& library : FInternalList) {
    // Case-insensitive, and the first match wins; _library is left untouched when nothing matches.
    if (library->Name().compare(_name, Qt::CaseInsensitive) == 0) {
      _library = library.get();
      return true;
    }
  }
  return false;
}

QString TShellLibraryList::GetAllFolders(const QStringList& _excludeNames) const {
  QStringList parts;
  for (const auto& library : FInternalList) {
    if (_excludeNames.contains(library->Name(), Qt::CaseInsensitive))
      continue;
    const QString folders = library->GetAllFolders();
    if (!folders.isEmpty())
      parts.append(folders);
  }
  // Libraries with no folders add nothing, so no empty parts appear between the ";" separators.
  return parts.join(QLatin1Char(';'));
}

namespace ShellFoldersTesting {

namespace {

THomeLookup ExchangeHomeLookup(THomeLookup _lookup) {
  // Swaps under the lock and returns the lookup that was in place.
  std::lock_guard lock(gLookupMutex);
  std::swap(gHomeLookup, _lookup);
  return _lookup;
}

} // namespace

THomeLookupScope::THomeLookupScope(THomeLookup _lookup)
    : TSeamScope(&ExchangeHomeLookup, std::move(_lookup)) {}

} // namespace ShellFoldersTesting
