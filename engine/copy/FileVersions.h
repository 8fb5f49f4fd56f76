#pragma once

// File versions: before a destination file is replaced it is moved into a versions folder under
// a name that carries the run's time stamp, "<name> yymmdd-hhnnss-CS<.ext>" (".zip" after it
// for zipped versions); the oldest versions beyond the configured count are then deleted. An
// existing version is never replaced: when the name is taken, the version gets the next free
// number of its stamp, "<name> yymmdd-hhnnss_2-CS<.ext>" and so on.
// Versions are matched literally by their file's name and extension, never by a wildcard built
// from the name, and each versions folder is listed at most once per run; the clean-up's work
// follows the folder's size, however many files of one name share it.
// A versions folder given relative to the destination folder without ".." (the default
// "__Versions", or the destination folder itself) takes the versions of one folder's files, one
// file of each name: every version of a name there is that file's, whatever its record says. Any
// other versions folder may be shared by several destination folders, and there the clean-up of a
// file counts only the versions whose record names that file: the destination root as the kernel
// resolves it (a link to the destination, "./" and "//" in its spelling make no other file) and
// the file's path below it, or the file as the task spells it (an earlier release's record). The
// record is an extended attribute of the version; where the file system has none, a line in the
// versions folder's own record file (VersionRecordFile.h), read by its name. A version whose record
// is missing or cannot be read there (made by an earlier release, named just before a kill, its
// line lost or damaged) counts for no file and stays. Where no record can be written, the run says
// so once.
// Below the destination root the destination file and its versions folder are reached through their
// folders' descriptors (DestinationFolders.h): no version is moved, written, recorded or deleted
// through a link.

#include "engine/copy/DestinationFolders.h"
#include "engine/copy/MaskList.h"
#include "engine/zip/ZipArchiveFile.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <unordered_map>

#include <sys/stat.h>

class TCopyLevelOptions;
class TCopySourceOptions;
class TCopyTask;
class TQueuedFile;
class TVersionRecordFile;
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
  // The folder current for the next versions is made, when it is missing, before the first
  // version is stored there (one attempt per folder).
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
  // The versions of one name (a file's name and the suffix of its versions) in one folder.
  struct TNameVersions {
    // All of them, including those that count for no file.
    qsizetype Count = 0;
    // The highest number of a version under this run's stamp.
    int HighestOfStamp = 0;
    // In a folder of one destination folder's versions, all of them. Elsewhere those not sorted by
    // their records yet: records are read only for a name with more versions than are kept, once
    // per version and run.
    QStringList Unsorted;
    // By the destination file their record names.
    QHash<QByteArray, QStringList> ByOrigin;
  };
  // What the run knows of one versions folder.
  struct TFolderListing {
    // The folder was listed (for a clean-up; unlimited versions list nothing).
    bool Listed = false;
    // Every destination folder of the run that uses it gives it relative to itself without "..":
    // it holds the versions of one folder's files. Unknown until resolved, which counts as shared.
    bool Resolved = false;
    bool PerFolder = false;
    // By ListingKey: name + "\1" + suffix ("-CS.ext[.zip]").
    std::unordered_map<QString, TNameVersions> Names;
    // The destination files of the versions this run made that are not sorted yet.
    QHash<QString, QByteArray> Made;
    // The folder's record file, by version name: read by its name when a record is first looked
    // for there.
    bool RecordsRead = false;
    QHash<QByteArray, QByteArray> Recorded;
    // The listing found temporaries of the record file (a killed run may have left them).
    bool RecordTemporaries = false;
  };

  // Notes how a destination folder gave the versions folder _folder (_perFolder: relative, without
  // ".."); returns _folder.
  QString NoteLayout(const QString& _folder, bool _perFolder);
  const TMasks& MasksOf(const TCopySourceOptions& _options);
  // Whether _file's source versions it and the version masks take it.
  bool Versions(const TQueuedFile& _file);
  // Makes the versions folder ready for a version (created once per folder when missing); false,
  // with the error logged once, when it cannot be used.
  bool PrepareVersionsFolder(const QString& _folder);
  // _path as the file operations reach it: through the open destination or versions folder that
  // holds it, else as it stands.
  QString Reach(const QString& _path) const;
  // What the run knows of _folder; listed first when _list is set and it was not yet.
  TFolderListing& Listing(const QString& _folder, bool _list);
  // Reads the record file of _folder by its name, once per run, and writes it anew when most of
  // its lines are of versions that are gone (or a killed run left a temporary of it).
  void ReadRecordFile(const QString& _folder, TFolderListing& _listing);
  // The versions of _fileName in _folder.
  TNameVersions& VersionsOf(const QString& _folder, const QString& _fileName, bool _zip,
                            bool _list);
  // The number the next version of _fileName under this run's stamp starts from: one above the
  // highest that _folder holds, so that a number the clean-up freed is never taken again (it
  // would sort before the newer versions).
  int FirstVersionNumber(const QString& _folder, const QString& _fileName, bool _zip,
                         int32_t _count);
  // The destination file _destFile as its record names it: its destination root (else its folder)
  // as the kernel resolves it, and its path below that.
  QByteArray OriginOf(const QString& _destFile);
  // Records on the new version _versionFile (in _folder) that it was made from _origin.
  void RecordOrigin(const QString& _folder, const QString& _versionFile, const QByteArray& _origin);
  // Adds the version _versionFile this run made (with _number under its stamp) to what the run
  // knows of _folder.
  void NoteVersion(const QString& _folder, const QString& _fileName, bool _zip,
                   const QString& _versionFile, int _number, const QByteArray& _origin);
  // What the version _version of _folder was made from, as its record says; false when it has
  // no record that can be read.
  bool ReadRecord(const QString& _folder, TFolderListing& _listing, const QString& _version,
                  QByteArray& _origin);
  // Sorts the versions of a name by their records.
  void Sort(const QString& _folder, TFolderListing& _listing, TNameVersions& _versions);
  void DeleteExcessVersions(const QString& _destFile, const QByteArray& _origin,
                            const QString& _folder, const QString& _versionFile, bool _zip,
                            int32_t _count);

  TCopyTask& FTask;
  QString FStamp;
  bool FCreateVersionDir = false;
  const TDestinationFolders* FDestFolders = nullptr;
  // Versions folders below the destination root; only folders are made there, which need no
  // device.
  TDestinationFolders FVersionsFolders{false};
  QString FFailedVersionsFolder;
  std::unordered_map<const TCopySourceOptions*, TMasks> FMasks;
  // References stay valid while others are added.
  std::unordered_map<QString, TFolderListing> FListings;
  // The destination roots (or other folders) resolved so far, with a trailing "/", by their path.
  QHash<QByteArray, QByteArray> FResolvedFolders;
  // The record file of the versions folder last written to.
  std::unique_ptr<TVersionRecordFile> FRecordFile;
  QString FRecordFolder;
  bool FUnrecordedLogged = false;
};
