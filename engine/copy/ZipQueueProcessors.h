#pragma once

// The processors of the archive destination types. The combined types put the files of a source
// (or of one first-level subfolder) into one archive that is updated in place: entries the run
// does not touch stay as they are, and the archive is replaced in one step only when it is
// complete. Separate archives hold one file each, where its copy would be. Files reach the zip
// engine through its events, chunk by chunk, read by our own reader, so snapshots, progress,
// pause and terminate work inside large files.
//
// A file is read only as a regular file at the name the finder listed (TListedSourceFile: no link
// followed, no FIFO or device); one that cannot be opened as such (gone since the scan, or a
// link in its place) fails with the line a plain copy gives it. A file saved under the name since
// the scan is stored as it is now: its entry, handed with the listed file's status, is given up
// and handed again with its own, as for a file that changed. Its entry counts only when the
// file ended the read as it began it: an entry whose file changed meanwhile is given up (an
// existing entry stays as it was) and the file is compressed again once; if it changed again it
// fails with a line.
//
// With enough to do, the files are read and deflated ahead on worker threads (ZipFeedAhead.h)
// and handed to the engine compressed, in queue order; everything the walk does for a file (its
// lines, counts, progress, pause and terminate) stays on the walk's thread in the same order.
// The walk keeps the feed filled only a window ahead of the file it reads (the engine asks for
// every file of a combined archive before it reads the first), so that the feed holds a bounded
// number of files, folders and descriptors whatever the tree.
// Separate archives of small files are even written and flushed by the workers, as temporaries
// beside their names; the walk only puts each in place, in queue order.

#include "engine/copy/ListedSourceFile.h"
#include "engine/copy/QueueProcessor.h"
#include "engine/copy/ZipFeedAhead.h"
#include "engine/zip/Compressor.h"
#include "platform/FileOps.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class TGenericZipQueueProcessor : public TGenericCopyQueueProcessor {
public:
  TGenericZipQueueProcessor(TFileQueue& _fileQueue, TCopyTask& _copyTask);
  ~TGenericZipQueueProcessor() override;

  const QString& BaseDir() const { return FBaseDir; }
  TCompressor& Compressor() { return *FCompressor; }
  int ItemsCount() const { return FFileQueue.Count(); }
  TQueueItem* GetItem(int _index) const { return FFileQueue.GetItem(_index); }
  int GetNextFileIndex(int _start) const { return FFileQueue.GetNextFileIndex(_start); }

  // The entry name of a file: with ZipStoreFullPaths its live path without the leading "/";
  // else its name alone (separate archives) or its path below BaseDir (combined archives).
  QString GetZipEntryName(const TQueuedFile& _file, bool _separate) const;
  // Empty (the engine builds the new archive in the local temporary folder) for the
  // destination drive types that ZipLocalTemp selects; else the archive's own folder.
  static QString GetTempFolder(const QString& _zipFile, TDriveType _destDriveType,
                               const TCopyLevelOptions& _options);
  // The deflate level at which _options' files go to the engine (0: stored or another method).
  static int DeflateLevelOf(const TCopySourceOptions& _options, bool _store);

protected:
  // Prepares the compressor for one archive of files of _options' source.
  void SetUpCompressor(const QString& _zipFile, TDriveType _destDriveType,
                       const TCopySourceOptions& _options, bool _store);
  // The path the file is read from: through the source's snapshot when there is one.
  QString ReadPathOf(TQueuedFile& _file);
  // The engine's events during Compress; pause and terminate are honoured after each.
  void OnZipEvent(int _event, TZipEvent& _record);

  // The next file to hand to the engine; -1 ends the archive.
  virtual int NextFileIndex() = 0;
  // A file whose entry name cannot be stored: true goes on with the next file.
  virtual bool EntryNameRefused(TQueuedFile& _file, const QString& _name) = 0;
  // A file handed over: false leaves it out (the next file is asked for).
  virtual bool Handing(TQueuedFile& /*_file*/, const QString& /*_name*/) { return true; }
  // Whether the file handed now goes to the engine deflated at _level, from the feed ahead (or
  // by this thread where no worker took it).
  virtual bool DeflatedAhead(TQueuedFile& _file, int _level) = 0;
  // The walk starts to read the file of _index deflated: the feed gets the files after it.
  virtual void KeepAheadFilled(int /*_index*/) {}
  // Every byte of the file was handed over.
  virtual void FileRead(TQueuedFile& _file) = 0;
  // Reading the file failed (logged).
  virtual void ReadFailed(TQueuedFile& _file) = 0;
  // The file changed while it was read, the first time: its entry is given up, and the file is
  // to be compressed again (with FRetrying set).
  virtual void FileChanged(TQueuedFile& _file) = 0;

  QString FBaseDir;
  std::unique_ptr<TCompressor> FCompressor;
  TCompressorSourceFileReader FReader;
  int FReaderIndex = -1;  // the queue index of the file open in the reader
  int FFileIndex = -1;    // the queue index of the file handed last
  int64_t FFileBytes = 0; // read of the file open in the reader
  int64_t FDoneBytes = 0; // of the files read completely for this archive, not yet counted
  bool FSeparate = false; // one archive per file
  const TCopySourceOptions* FOptions = nullptr;
  bool FRetrying = false; // compressing files again that changed while they were read

  // Lets go of the file open in the reader.
  void CloseSource();

  // Whether _file, deflated at _level, may be read and deflated ahead.
  bool AheadCandidate(const TQueuedFile& _file, int _level) const;
  // Adds _file to the feed ahead, to be deflated at _level (and encrypted, with a cipher for its
  // options, and finished with _finish, see TZipFeedAhead::Add); false when it cannot be.
  bool AddAhead(const TQueuedFile& _file, int _level, TZipFeedAhead::TFinish _finish = {});
  // The cipher that encrypts deflated files of _options' entries outside the engine, as the
  // engine would (null: the engine encrypts, or nothing is encrypted).
  std::shared_ptr<const TZipEntryCipher> CipherOf(const TCopySourceOptions& _options);

  // Reads and deflates files ahead while it exists.
  std::unique_ptr<TZipFeedAhead> FAhead;

private:
  void HandNextFile(TZipEvent& _record);
  void FeedData(TZipEvent& _record);
  // The next chunk of a file read on this thread, deflated when _deflated.
  void FeedRead(TQueuedFile& _file, TZipEvent& _record, bool _deflated);
  // The next block of a file deflated ahead.
  void FeedAhead(TQueuedFile& _file, TZipEvent& _record);
  // _chunk of the reader deflated onto the end of the entry's stream, handed in _record.
  bool HandDeflated(void* _chunk, uint32_t _size, bool _last, TZipEvent& _record);
  // Opens the listed file in the reader. False with the last error set.
  bool OpenSource(TQueuedFile& _file);
  // The file cannot be stored: the error line with _reason, then ReadFailed.
  void GiveUpFile(TQueuedFile& _file, const QString& _reason);
  // The file could not be opened for _error: the line of a copy that failed, then ReadFailed.
  void OpenFailed(TQueuedFile& _file, uint32_t _error);

  TListedSourceFile FSource; // the file open in the reader
  FileOps::TFd FSourceDir;   // the folder it was opened in
  QByteArray FSourceDirPath;

  QSet<int> FDeflatedFiles;                         // handed Deflated in this compression
  std::shared_ptr<TZipFeedAhead::TFile> FAheadFile; // the file handed from ahead
  std::unique_ptr<TRawDeflater> FDeflater;          // for deflated files read on this thread
  int FDeflaterLevel = 0;
  std::shared_ptr<const TZipEntryCipher> FCipher;  // of this compression's deflated files
  std::shared_ptr<const TZipEntryCipher> FCiphers; // the last one CipherOf made
  std::unique_ptr<TZipEntryEncrypter> FEncrypter;  // of the deflated file read on this thread
  TZipBuffer FEntryHeader;                         // its header, handed before its data
  uint32_t FCrc = 0;                               // of the data of the file handed so far
  QByteArray FAheadFolderPath;
  TZipFeedAhead::TFolderFd FAheadFolder;
};

// One archive per source, or per first-level subfolder of a source.
class TCombinedZipQueueProcessor final : public TGenericZipQueueProcessor {
public:
  using TGenericZipQueueProcessor::TGenericZipQueueProcessor;

protected:
  void ProcessSourceStart(TQueuedSourceStartMarker& _marker) override;
  // An archive needs no destination folders.
  void ProcessDirectory(TQueuedDir& /*_dir*/) override {}

  int NextFileIndex() override;
  bool EntryNameRefused(TQueuedFile& _file, const QString& _name) override;
  bool Handing(TQueuedFile& _file, const QString& _name) override;
  bool DeflatedAhead(TQueuedFile& _file, int _level) override;
  void KeepAheadFilled(int _index) override;
  void FileRead(TQueuedFile& _file) override;
  void ReadFailed(TQueuedFile& _file) override;
  void FileChanged(TQueuedFile& _file) override;

private:
  bool PrepareZipFile(const QString& _zipFile, const TCopySourceOptions& _options);
  // One compression into the archive _zipFile, with its counting and its error line.
  void CompressSource(const QString& _zipFile);
  // Starts the feed ahead for the source of _marker when it is worth it.
  void StartAhead(const TQueuedSourceStartMarker& _marker);
  // Counts the files handed to the engine: read completely and committed as new or updated,
  // else as failed (a read failure is counted when it happens; a file to compress again is
  // left for that when the archive was committed).
  void CountHandedFiles(bool _committed);
  enum class TState : uint8_t { Handed, Read, Counted, Again };
  struct THanded {
    int Index;
    TState State;
    bool Ahead; // deflated by the feed ahead
  };
  THanded* HandedFile(int _index);

  // Entry names stored by this run, per archive: a later source of the run must not replace an
  // entry that an earlier one wrote.
  QHash<QString, QSet<QString>> FStoredNames;
  QSet<QString>* FArchiveNames = nullptr;
  std::vector<THanded> FHandedFiles; // of the archive being written
  size_t FHandedCursor = 0;          // where the file read last was found
  size_t FAheadCursor = 0;           // the next handed file to consider for the feed ahead
  std::vector<int> FAgain;           // files to compress again
  size_t FAgainCursor = 0;
};

// One archive per file, named after the file with ".zip" appended.
class TSeparateZipQueueProcessor final : public TGenericZipQueueProcessor {
public:
  TSeparateZipQueueProcessor(TFileQueue& _fileQueue, TCopyTask& _copyTask)
      : TGenericZipQueueProcessor(_fileQueue, _copyTask) {
    FSeparate = true;
  }

protected:
  void ProcessQueue() override;
  void ProcessFile(TQueuedFile& _file) override;

  int NextFileIndex() override;
  bool EntryNameRefused(TQueuedFile& _file, const QString& _name) override;
  bool DeflatedAhead(TQueuedFile& _file, int /*_level*/) override {
    return FAheadAdded.remove(_file.Index);
  }
  void FileRead(TQueuedFile& /*_file*/) override {}
  void ReadFailed(TQueuedFile& _file) override;
  void FileChanged(TQueuedFile& _file) override;

private:
  TFileOutcome ZipFile(TQueuedFile& _file);
  // Keeps the feed ahead filled with the files after _index, up to the end of their folder.
  void FillAhead(int _index);
  // The step that writes _file's archive on a worker, for a file whose archive can be prepared
  // there (written beside its name in a destination folder open now); empty otherwise.
  TZipFeedAhead::TFinish ArchiveAhead(const TQueuedFile& _file, const QString& _comment);
  // The archive a worker prepared for _file, or null: the walk then writes it itself.
  std::unique_ptr<TPreparedArchive> TakePrepared(const TQueuedFile& _file);
  // Flushes the folder of the archives committed last (once for all of them).
  void FlushCommitted();

  int FAheadNext = 0;                        // the next queue index to consider for the feed ahead
  QSet<int> FAheadAdded;                     // the files the feed ahead holds
  QSet<int> FArchivesAhead;                  // the files whose archives workers prepare
  TZipFeedAhead::TFolderFd FUnflushedFolder; // holds committed archives not yet flushed

  bool FHanded = false;
  bool FChanged = false; // the file changed while it was read: compressed again
};

// What a worker needs to write the archive of one file from its compressed block, ahead of the
// walk (TZipEngine::SetPrepareOnly), taken on the walk's thread: the worker touches no task state.
struct TArchiveAhead {
  TZipFeedAhead::TFolderFd Folder; // keeps the archive's folder open for the worker
  QString Target;                  // the archive's name, through Folder
  QString Comment;
  QString Password;
  TZipEvent Entry; // the file as the walk hands it
  // Reads the rest of the entry on the worker, from the file as it is there (or nothing).
  std::function<void(TZipEvent& _entry)> ReadEntry;
  TCompressionLevel Level = cclMedium;
  TCompressionMethod Method = ccmDeflate;
  TEncryptionMethod Encryption = cemWinZipAES;
  // The feed's cipher of the file, which encrypted its block; null when the engine encrypts.
  std::shared_ptr<const TZipEntryCipher> Cipher;
  bool Unicode = true;
};
// The feed's finishing step that writes _plan's archive on a worker, finished and flushed as its
// temporary beside its name; nothing on any failure or warning (the walk then writes it).
TZipFeedAhead::TFinish PrepareArchiveStep(std::shared_ptr<const TArchiveAhead> _plan);

// The zip options as the engine's values.
TCompressionLevel CompressionLevelOf(TZipCompressionLevel _level);
TCompressionMethod CompressionMethodOf(TZipCompressionMethod _method);
TEncryptionMethod EncryptionMethodOf(TZipEncryptionMethod _method);

// True when _path cannot be a path here: longer than 4095 bytes, or a name in it longer than
// 255 bytes.
bool PathTooLong(const QString& _path);
