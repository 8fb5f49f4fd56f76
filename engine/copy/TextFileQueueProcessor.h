#pragma once

// The processor of the destination type "file list": the full live path of every queued file,
// one a line in queue order, in one text file for the whole task. The list replaces the old one
// only once it is complete: a kill, a full disk or a stop leaves the old list. A symbolic link,
// FIFO or device at the list's name is refused. Nothing is stored, so the files of a source are
// never deleted after a listing.

#include "engine/copy/QueueProcessor.h"
#include "foundation/TextFileWriters.h"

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
  std::unique_ptr<TextFileWriter::TTextFileWriter> FTextFileWriter;
  bool FWriteFailed = false;
};

// The name of an encoding in the line that reports the saved list.
QString EncodingName(TEncoding _encoding);
