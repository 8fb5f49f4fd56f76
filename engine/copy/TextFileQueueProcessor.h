#pragma once

// The processor of the destination type "file list": the full live path of every queued file,
// one a line in queue order, in one text file for the whole task. A file that is no longer the
// one the scan listed (gone, or a link or another file in its place) is left out with the line
// a copy gives it. The list replaces the old one
// only once it is complete: a kill, a full disk or a stop leaves the old list. A symbolic link,
// FIFO or device at the list's name is refused. Nothing is stored, so the files of a source are
// never deleted after a listing.

#include "engine/copy/QueueProcessor.h"
#include "foundation/TextFileWriters.h"
#include "platform/FileOps.h"

#include <QByteArray>

#include <memory>

class TTextFileQueueProcessor final : public TGenericQueueProcessor {
public:
  using TGenericQueueProcessor::TGenericQueueProcessor;
  ~TTextFileQueueProcessor() override;

protected:
  // Starts the new list; a folder that does not exist is not made (the error ends the run).
  void BeginProcessing() override;
  void EndProcessing() override;
  void ProcessFile(TQueuedFile& _file) override;
  void ProcessDirectory(TQueuedDir& /*_dir*/) override {}
  // A listing stores nothing, so it never deletes a source's files: it says so instead.
  void DeleteCopiedSourceFiles(int /*_last*/) override;

private:
  // Whether _file's name still holds a file to list (TListedSourceFile::StillListed); false with
  // the last error set.
  bool StillListed(const TQueuedFile& _file);

  std::unique_ptr<TextFileWriter::TTextFileWriter> FTextFileWriter;
  FileOps::TFd FSourceFolder; // the folder of the file listed last
  QByteArray FSourceFolderPath;
  bool FWriteFailed = false;
};

// The name of an encoding in the line that reports the saved list.
QString EncodingName(TEncoding _encoding);
