#include "engine/copy/TextFileQueueProcessor.h"

#include "engine/copy/ListedSourceFile.h"
#include "engine/core/TaskSharedSection.h"
#include "foundation/KestUtilsFiles.h"
#include "foundation/KestUtilsPath.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/FileNames.h"
#include "foundation/runtime/LastError.h"

#include <fcntl.h>

QString EncodingName(TEncoding _encoding) {
  switch (_encoding) {
  case TEncoding::Utf16LE:
    return QStringLiteral("UTF-16LE");
  case TEncoding::Ascii:
    return QStringLiteral("ASCII");
  default:
    return QStringLiteral("UTF-8");
  }
}

TTextFileQueueProcessor::~TTextFileQueueProcessor() = default;

void TTextFileQueueProcessor::BeginProcessing() {
  const QString& list = FCopyTask.ResolvedDestStep2();
  SetProgress(LangStringFmt(S_SAVING_FILE_LIST, list), QString(), -1);
  const TCopyDestOptions& options = FCopyTask.DestOptions();
  TAtomicFileOptions replacement;
  replacement.RunStart = FCopyTask.StartTimeAsFileTime();
  replacement.LeftoverRemoved = [this, folder = ExtractFilePath(list)](const QByteArray& _name) {
    FCopyTask.LogEvent(ltInfo, lpNormal,
                       LangStringFmt(S_COPY_TEMPORARY_REMOVED, folder + DecodeFileName(_name)),
                       liTaskOutput);
  };
  try {
    FTextFileWriter = std::make_unique<TextFileWriter::TTextFileWriter>(
        list, false, options.DestTextFileEncodingAsEncoding(), options.DestTextFilePreamble(),
        replacement);
  } catch (const EFCreateError&) {
    // "File not found" would send the user looking for the list, which is to be made: the
    // folder is what is missing (the list's folder is never made, as for the other writers).
    const uint32_t error = GetLastError();
    const QString folder = ExcludeTrailingPathDelimiter(ExtractFilePath(list));
    if ((error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) &&
        !DirectoryExistsQuiet(folder))
      throw EFCreateError(LangStringFmt(S_FILE_LIST_FOLDER_MISSING, list, folder));
    throw;
  }
}

void TTextFileQueueProcessor::EndProcessing() {
  // Without Close the old list stays: a list that could not be written (the failure has its
  // error line) or that a stop cut short is never saved in part.
  if (FWriteFailed || TaskSharedSection().Terminated()) {
    FTextFileWriter.reset();
    return;
  }
  // Closed first: a list that could not be written completely is not reported as saved.
  FTextFileWriter->Close();
  FCopyTask.LogEvent(ltInfo, lpLow,
                     LangStringFmt(S_FILE_LIST_SAVED, FCopyTask.SuccessfullyProcessedFiles(),
                                   FTextFileWriter->FileName(),
                                   EncodingName(FTextFileWriter->Encoding())),
                     liTaskOutput);
  FTextFileWriter.reset();
}

void TTextFileQueueProcessor::DeleteCopiedSourceFiles(int /*_last*/) {
  FCopyTask.LogEvent(ltInfo, lpLow, LoadString(S_FILE_LIST_KEEPS_SOURCES), liTaskOutput);
}

bool TTextFileQueueProcessor::StillListed(const TQueuedFile& _file) {
  const QByteArray& folder = _file.SourceFolder()->PathBytes;
  if (folder != FSourceFolderPath || !FSourceFolder.Valid()) {
    FSourceFolderPath = folder;
    FSourceFolder.Reset(
        FileOps::Open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
    if (!FSourceFolder.Valid()) {
      SetLastErrorFromErrno();
      return false;
    }
  }
  return TListedSourceFile::StillListed(FSourceFolder.Get(), _file,
                                        _file.SourceOptions->IncludeSymbolicLinks());
}

void TTextFileQueueProcessor::ProcessFile(TQueuedFile& _file) {
  // A file gone since the scan, or swapped for a link, FIFO or folder, is not listed: it gets
  // the line and the count a copy gives it. One saved anew under its name is listed.
  if (!StillListed(_file)) {
    AddProcessedFile(
        CopyFailed(_file, TFileOutcome::Listed, GetLastError(), FTextFileWriter->FileName()),
        _file.Size);
    FCopyTask.UpdateCopyProgress();
    return;
  }
  QString line = _file.SourceFileNameWithPath(false);
  if (FCopyTask.DestOptions().DestTextFileQuoted())
    line = u'"' + line + u'"';
  try {
    FTextFileWriter->WriteLine(line);
  } catch (...) {
    FWriteFailed = true;
    throw; // the walk ends with the error line
  }
  AddProcessedFile(TFileOutcome::Listed, _file.Size);
  FCopyTask.UpdateCopyProgress();
}
