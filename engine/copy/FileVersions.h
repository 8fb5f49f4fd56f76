#pragma once

// File versions: before a destination file is replaced it is moved into a versions folder under
// a name that carries the run's time stamp, "<name> yymmdd-hhnnss-CS<.ext>" (".zip" after it
// for zipped versions); the oldest versions beyond the configured count are then deleted. An
// existing version is never replaced: when the name is taken, the version gets the next free
// number of its stamp, "<name> yymmdd-hhnnss_2-CS<.ext>" and so on.
// Versions are matched literally by their file's name and extension, never by a wildcard built
// from the name, and each versions folder is listed at most once per run. Each version records
// the destination file it was made from (its path, in an extended attribute that copies of the
// versions folder keep), so that the clean-up of one file never counts the versions of another
// file of the same name in a folder that several folders share; a version without that record
// (made before versions were recorded, or on a file system without extended attributes) counts
// for every file of its name, as all did before. Below the destination root the destination file
// and its versions folder are reached through their folders' descriptors (DestinationFolders.h):
// no version is moved, written, recorded or deleted through a link.

#include "engine/copy/DestinationFolders.h"
#include "engine/copy/MaskList.h"
#include "engine/zip/ZipArchiveFile.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <unordered_map>

#include <sys/stat.h>

class TCopyLevelOptions;
class TCopySourceOptions;
class TCopyTask;
class TQueuedFile;
struct TZipEvent;

// The extended attribute of a version that holds the path of the destination file it was made
// from.
inline constexpr char cVersionOriginXattrName[] = "user.zentavo.version-of";

// A zipped version that a worker prepared ahead of the walk: the archive, finished as its
// temporary in the versions folder, from the destination file that had the status Listed.
struct TPreparedVersion {
  std::unique_ptr<TPreparedArchive> Archive;
  struct statx Listed {};
};

// The run's stamp in version names: the local start time as "yymmdd-hhnnss".
QString VersionStamp(const QDateTime& _startTime);
// _folder (with a trailing "/") + the name without its extension + " " + _stamp + "-CS" + the
// extension, and ".zip" when _zip is set. A _number above 1 follows the stamp as "_<number>":
// the later versions of one file under one stamp, which the clean-up orders after the first.
QString MakeVersionFileName(const QString& _folder, const QString& _fileName, bool _zip,
                            const QString& _stamp, int _number = 1);
// True for a name shaped like a version of some file: it holds " dddddd-dddddd-CS" or
// " dddddd-dddddd_N-CS".
bool LooksLikeVersionName(QStringView _name);
// False for a zip file or a natively compressed type (those are moved, not compressed).
bool ShouldZipVersion(const QString& _fileName, const TCopyLevelOptions& _options);

// The versions of one run of a copy task (runner thread).
class TFileVersions {
public:
  explicit TFileVersions(TCopyTask& _task);
  ~TFileVersions();
  TFileVersions(const TFileVersions&) = delete;
  TFileVersions& operator=(const TFileVersions&) = delete;

  // The versions folder of a destination folder, with a trailing "/": the folder itself for "."
  // or an empty text, a relative text below it, an absolute one as it stands. Variables are
  // expanded; on failure text 72 is logged and the destination folder is used.
  QString ResolveVersionsPath(const QString& _versionDirText, const QString& _sourcePath,
                              const QString& _baseSourceDir, const QString& _destPath);
  // The folder current for the next versions does not exist yet: it is created before the
  // first version is stored there (one attempt per folder).
  void SetCreateVersionDir(bool _value) { FCreateVersionDir = _value; }
  bool CreateVersionDir() const { return FCreateVersionDir; }
  // The open destination folders of the processor now walking the queue; nullptr when none.
  void SetDestinationFolders(const TDestinationFolders* _folders) { FDestFolders = _folders; }

  // Keeps the destination file of _file as a version when its source versions it and the
  // version masks take it. A failure is logged; the copy then replaces the file. _prepared (when
  // given) is the zipped version a worker made of the file, put in place when the file is still
  // the one it read; else the file is zipped here.
  void MakeFileVersion(TQueuedFile& _file, TPreparedVersion* _prepared = nullptr);
  // Moves (or zips) _destFile into _folder as this run's version and trims the older ones.
  bool CreateFileVersion(const QString& _destFile, const QString& _folder,
                         const TCopySourceOptions& _options, TPreparedVersion* _prepared = nullptr);

  // Where a worker may zip _file's version ahead of the walk: the versions folder when the version
  // would be zipped and that folder is open now, and the path (through it) that the archive is
  // first named. Folder is null when it may not; Later then says whether it may once the folder
  // is open. No system call.
  struct TZipAhead {
    TDestinationFolders::TFolderFd Folder;
    QString Target;
    bool Later = false;
  };
  TZipAhead ZipAheadOf(const TQueuedFile& _file);
  // The entry fields that a version's archive takes from the file at _path (reached as it stands).
  static void ReadVersionEntry(const QString& _path, TZipEvent& _entry);

private:
  struct TMasks {
    TMaskList Include;
    TMaskList Exclude;
  };
  // What a version was made from, as its record says.
  struct TOrigin {
    // False for a version without a record: it counts for every file of its name.
    bool Recorded = false;
    // The destination file's path; empty when the record could not be read (it counts for none).
    QByteArray Path;
  };
  // The versions found in one folder, by file: key name + "\1" + suffix ("-CS.ext[.zip]"); and
  // the origins of those versions read or recorded so far, by version name.
  struct TFolderListing {
    QHash<QString, QStringList> Versions;
    QHash<QString, TOrigin> Origins;
  };

  const TMasks& MasksOf(const TCopySourceOptions& _options);
  // Whether _file's source versions it and the version masks take it.
  bool Versions(const TQueuedFile& _file);
  // Makes the versions folder ready for a version (created once per folder when missing); false,
  // with the error logged once, when it cannot be used.
  bool PrepareVersionsFolder(const QString& _folder);
  // _path as the file operations reach it: through the open destination or versions folder that
  // holds it, else as it stands.
  QString Reach(const QString& _path) const;
  TFolderListing& Listing(const QString& _folder);
  // The versions of _fileName that the listing of _folder holds.
  QStringList& VersionsOf(const QString& _folder, const QString& _fileName, bool _zip);
  // The number the next version of _fileName under this run's stamp starts from: one above the
  // highest that _folder holds, so that a number the clean-up freed is never taken again (it
  // would sort before the newer versions).
  int FirstVersionNumber(const QString& _folder, const QString& _fileName, bool _zip,
                         int32_t _count);
  // Records on the new version _versionFile (in _folder) that it was made from _destFile.
  void RecordOrigin(const QString& _folder, const QString& _versionFile, const QString& _destFile);
  // Whether the version _version of _folder was made from the destination file _origin, or has
  // no record of what it was made from.
  bool CountsFor(const QString& _folder, const QString& _version, const QByteArray& _origin);
  void DeleteExcessVersions(const QString& _destFile, const QString& _folder,
                            const QString& _versionFile, bool _zip, int32_t _count);

  TCopyTask& FTask;
  QString FStamp;
  bool FCreateVersionDir = false;
  const TDestinationFolders* FDestFolders = nullptr;
  TDestinationFolders FVersionsFolders; // versions folders below the destination root
  QString FFailedVersionsFolder;
  std::unordered_map<const TCopySourceOptions*, TMasks> FMasks;
  QHash<QString, TFolderListing> FListings;
};
