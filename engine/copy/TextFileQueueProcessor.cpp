#include "engine/copy/TextFileQueueProcessor.h"

#include "engine/core/TaskSharedSection.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"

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
  FTextFileWriter = std::make_unique<TextFileWriter::TTextFileWriter>(
      list, false, options.DestTextFileEncodingAsEncoding(), options.DestTextFilePreamble());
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

void TTextFileQueueProcessor::ProcessSourceStart(TQueuedSourceStartMarker& _marker) {
  TGenericQueueProcessor::ProcessSourceStart(_marker);
  FCanDeleteSourceFiles = false;
}

void TTextFileQueueProcessor::ProcessFile(TQueuedFile& _file) {
  QString line = _file.SourceFileNameWithPath(false);
  if (FCopyTask.DestOptions().DestTextFileQuoted())
    line = u'"' + line + u'"';
  try {
    FTextFileWriter->WriteLine(line);
  } catch (...) {
    FWriteFailed = true;
    throw; // the walk ends with the error line
  }
  AddProcessedFile(TFileOutcome::Nothing, _file.Size);
  FCopyTask.UpdateCopyProgress();
}
