/*
 * Wraps the zip engine for the copy task. Each TCompressor and TZipFileDirectory owns one engine
 * instance made by NewEngine, which throws ECompressor when the engine cannot be created. Compress
 * pushes every held setting into the engine, turns level, method and encryption into engine
 * numbers, runs one Zip and builds an error message with ResultMessage when the result fails.
 * ReadDirectory copies an archive's contents into owned entries and indexes them by name for
 * FindFile. The source file reader takes its buffers from engine memory.
 */
#include "engine/zip/Compressor.h"

namespace {

TZipEngine* NewEngine() {
  TZipHandle handle = nullptr;
  QString message;
  if (!CreateZipEngine(handle, message))
    throw ECompressor(message);
  return handle;
}

// The engine's text for a result, with what the system said about it.
QString ResultMessage(TZipHandle _handle, int _code) {
  QString text;
  ZipResultText(_handle, zkResult, _code, text);
  const QString& detail = _handle->ErrorDetail();
  // An abort (zrAborted) keeps only the engine's text; any other code with a non-empty detail
  // becomes "text (detail)".
  if (!detail.isEmpty() && _code != zrAborted)
    text += QStringLiteral(" (") + detail + QLatin1Char(')');
  return text;
}

} // namespace

// Maps to the engine's 0–9 scale: none 0, low 1, high 9; cclMedium and any unlisted value give 6.
int ZipLevelValue(TCompressionLevel _level) {
  switch (_level) {
  case cclNone:
    return 0;
  case cclLow:
    return 1;
  case cclHigh:
    return 9;
  default:
    return 6;
  }
}

// ccmDeflate and any unlisted value give 8.
int ZipMethodValue(TCompressionMethod _method) {
  switch (_method) {
  case ccmDeflate64:
    return 9;
  case ccmBZip2:
    return 12;
  case ccmBurrowWheeler:
    return 18;
  case ccmStore:
    return 0;
  default:
    return 8;
  }
}

// Only cemCompatible gives 0; every other method, WinZip AES included, gives 1.
int ZipEncryptionValue(TEncryptionMethod _method) {
  return _method == cemCompatible ? 0 : 1;
}

// ---- TCompressor ----

TCompressor::TCompressor() : FZipHandle(NewEngine()) {
  FZipHandle->SetEventsToTrigger(kCompressorDefaultEvents);
}

TCompressor::~TCompressor() = default;

bool TCompressor::Compress() {
  // Every setting is pushed again before each Zip, so a change made between calls takes effect on
  // the next call.
  FErrorMessage.clear();
  TZipEngine& engine = *FZipHandle;
  engine.SetZipFilename(FFileName);
  engine.SetTempFolder(FTempFolder);
  engine.SetBasePath(FBasePath);
  engine.SetPreservePaths(FPreservePaths);
  engine.SetDeleteZippedFiles(FDeleteSourceFiles);
  engine.SetNewArchiveOnly(FNewArchiveOnly);
  engine.SetCallback(FCallbackProc);
  engine.SetCompressionLevel(ZipLevelValue(FCompressionLevel));
  engine.SetCompressionMethod(ZipMethodValue(FCompressionMethod));
  engine.SetEncryptionMethod(ZipEncryptionValue(FEncryptionMethod));
  engine.SetEncryptionPassword(FEncryptionPassword);
  engine.SetTextEncoding(FUnicode ? 1 : 0);
  FErrorCode = engine.Zip();
  // The password is taken out of the engine right after the run, whatever the result;
  // FEncryptionPassword still holds it.
  engine.SetEncryptionPassword(QString());
  // Warnings count as success; ErrorCode still tells them apart from zrSuccess.
  if (FErrorCode == zrSuccess || FErrorCode == zrWarnings)
    return true;
  FErrorMessage = ResultMessage(Handle(), FErrorCode);
  return false;
}

void TCompressor::SetFilesToCompress(const QString& _fileName) {
  FZipHandle->SetFilesToProcess(_fileName);
}

void TCompressor::AddFilesToCompress(const QString& _fileName) {
  FZipHandle->AddFilesToProcess(_fileName);
}

void TCompressor::ClearFilesToProcess() {
  // An empty text leaves the engine with no files of its own to read.
  FZipHandle->SetFilesToProcess(QString());
}

void TCompressor::Abort() {
  FZipHandle->SetAbort(true);
}

// ---- TCompressorSourceFileReader ----

void TCompressorSourceFileReader::DoAllocateBuffer(void*& _buffer, uint32_t _size) {
  // Buffers come from engine memory and go back through ZipFree, so the reader and the engine
  // share one allocator.
  _buffer = ZipAlloc(_size);
}

void TCompressorSourceFileReader::DoDeallocateBuffer(void*& _buffer, uint32_t) {
  ZipFree(_buffer);
  // Nulled so the reader never keeps a freed pointer.
  _buffer = nullptr;
}

// ---- TZipFileDirectory ----

TZipFileDirectory::TZipFileDirectory() : hZip(NewEngine()) {}

TZipFileDirectory::~TZipFileDirectory() = default;

void TZipFileDirectory::Clear() {
  FIndex.clear();
  FItems.clear();
}

bool TZipFileDirectory::ReadDirectory(TTerminateCallback*) {
  FErrorCode = 0;
  FErrorMessage.clear();
  // The list is cleared before the read, so after a failure it is empty and FindFile finds
  // nothing.
  Clear();
  hZip->SetZipFilename(FZipFileName);
  std::vector<TZipItem> items;
  const int code = hZip->GetZipContents(items);
  if (code != zrSuccess) {
    FErrorCode = code;
    FErrorMessage = ResultMessage(hZip.get(), code);
    return false;
  }
  FItems.reserve(items.size());
  FIndex.reserve(static_cast<qsizetype>(items.size()));
  for (TZipItem& item : items) {
    auto entry = std::make_unique<TZipFileDirectoryEntry>();
    entry->FileName = std::move(item.FileName);
    entry->Comment = std::move(item.Comment);
    entry->Size = item.Size;
    entry->CompressedSize = item.CompressedSize;
    entry->CompressionRatio = item.CompressionRatio;
    entry->CompressionMethod = item.CompressionMethod;
    entry->Encrypted = item.Encrypted;
    entry->Attributes = item.Attributes;
    // The engine's CRC is kept bit for bit as a signed 32-bit value.
    entry->CRC = static_cast<int32_t>(item.Crc);
    entry->LastModified = item.LastModified;
    entry->LastAccessed = item.LastAccessed;
    entry->Created = item.Created;
    if (!FIndex.contains(entry->FileName)) // a repeated name finds its first entry
      FIndex.insert(entry->FileName, entry.get());
    // A file whose name is not UTF-8 finds the entry stored under its bytes.
    if (!item.ByteName.isEmpty() && !FIndex.contains(item.ByteName))
      FIndex.insert(item.ByteName, entry.get());
    FItems.push_back(std::move(entry));
  }
  return true;
}

bool TZipFileDirectory::FindFile(const QString& _relativeFilePath,
                                 const TZipFileDirectoryEntry*& _entry) const {
  _entry = nullptr;
  if (FItems.empty())
    return false;
  // The lookup is exact, so it also finds the byte-name keys that ReadDirectory added.
  _entry = FIndex.value(_relativeFilePath, nullptr);
  return _entry != nullptr;
}
