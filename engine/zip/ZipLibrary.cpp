/*
 * Loads libzip at run time and fills a TZipLibrary table with each function the zip engine calls.
 * LoadZipLibrary reads the current name from gLibraryName. The default name is loaded once into a
 * function-local static, and every later call gets that same outcome, failure included. Any other
 * name, set by TZipLibraryNameScope in tests, is loaded anew on each call and kept in a list.
 * ZipLib turns a failed load into an Exception that carries the loader's error text.
 */
#include "engine/zip/ZipLibrary.h"

#include "foundation/runtime/Exception.h"
#include "platform/SharedLibrary.h"

#include <atomic>
#include <cstring>
#include <list>
#include <mutex>

namespace {

// The ABI name of libzip 1.x: the one the build's headers describe.
constexpr const char* DefaultLibraryName = "libzip.so.4";

// Atomic, so a test scope's exchange and the read in LoadZipLibrary cannot race. Only the pointer
// is stored, so the string it names must outlive every load that reads it.
std::atomic<const char*> gLibraryName{DefaultLibraryName};

// Ok becomes true only after the library opened and every function resolved. When it is false,
// Library may hold a mix of resolved pointers and nulls, and it is never handed out.
struct TLoaded {
  TZipLibrary Library;
  QString ErrorText;
  bool Ok = false;
};

// The && chain stops at the first function the library lacks, which leaves that field and all
// later fields null.
bool ResolveAll(void* _handle, TZipLibrary& _library) {
  return ResolveFunction(_handle, "zip_close", _library.Close) &&
         ResolveFunction(_handle, "zip_delete", _library.Delete) &&
         ResolveFunction(_handle, "zip_discard", _library.Discard) &&
         ResolveFunction(_handle, "zip_error_code_system", _library.ErrorCodeSystem) &&
         ResolveFunction(_handle, "zip_error_code_zip", _library.ErrorCodeZip) &&
         ResolveFunction(_handle, "zip_error_fini", _library.ErrorFini) &&
         ResolveFunction(_handle, "zip_error_init", _library.ErrorInit) &&
         ResolveFunction(_handle, "zip_error_init_with_code", _library.ErrorInitWithCode) &&
         ResolveFunction(_handle, "zip_error_set", _library.ErrorSet) &&
         ResolveFunction(_handle, "zip_error_strerror", _library.ErrorStrerror) &&
         ResolveFunction(_handle, "zip_error_system_type", _library.ErrorSystemType) &&
         ResolveFunction(_handle, "zip_error_to_data", _library.ErrorToData) &&
         ResolveFunction(_handle, "zip_file_add", _library.FileAdd) &&
         ResolveFunction(_handle, "zip_file_extra_field_get_by_id",
                         _library.FileExtraFieldGetById) &&
         ResolveFunction(_handle, "zip_file_extra_field_set", _library.FileExtraFieldSet) &&
         ResolveFunction(_handle, "zip_file_get_comment", _library.FileGetComment) &&
         ResolveFunction(_handle, "zip_file_get_external_attributes",
                         _library.FileGetExternalAttributes) &&
         ResolveFunction(_handle, "zip_file_rename", _library.FileRename) &&
         ResolveFunction(_handle, "zip_file_set_dostime", _library.FileSetDostime) &&
         ResolveFunction(_handle, "zip_file_set_encryption", _library.FileSetEncryption) &&
         ResolveFunction(_handle, "zip_file_set_external_attributes",
                         _library.FileSetExternalAttributes) &&
         ResolveFunction(_handle, "zip_get_archive_comment", _library.GetArchiveComment) &&
         ResolveFunction(_handle, "zip_get_error", _library.GetError) &&
         ResolveFunction(_handle, "zip_get_name", _library.GetName) &&
         ResolveFunction(_handle, "zip_get_num_entries", _library.GetNumEntries) &&
         ResolveFunction(_handle, "zip_name_locate", _library.NameLocate) &&
         ResolveFunction(_handle, "zip_open_from_source", _library.OpenFromSource) &&
         ResolveFunction(_handle, "zip_register_cancel_callback_with_state",
                         _library.RegisterCancelCallbackWithState) &&
         ResolveFunction(_handle, "zip_set_archive_comment", _library.SetArchiveComment) &&
         ResolveFunction(_handle, "zip_set_file_compression", _library.SetFileCompression) &&
         ResolveFunction(_handle, "zip_source_free", _library.SourceFree) &&
         ResolveFunction(_handle, "zip_source_function", _library.SourceFunction) &&
         ResolveFunction(_handle, "zip_source_function_create", _library.SourceFunctionCreate) &&
         ResolveFunction(_handle, "zip_source_seek_compute_offset",
                         _library.SourceSeekComputeOffset) &&
         ResolveFunction(_handle, "zip_stat_index", _library.StatIndex) &&
         ResolveFunction(_handle, "zip_stat_init", _library.StatInit);
}

TLoaded Load(const char* _name) {
  TLoaded loaded;
  // Kept for the life of the process: archives of a run may still use it at its end.
  void* handle = OpenSharedLibrary(_name, loaded.ErrorText);
  if (handle == nullptr)
    return loaded;
  if (!ResolveAll(handle, loaded.Library)) {
    // Replaces any text from the open step with a message naming the library whose function is
    // missing.
    loaded.ErrorText = MissingFunctionText(_name);
    return loaded;
  }
  loaded.Ok = true;
  return loaded;
}

// A library a test named: loaded anew each time and kept, so a pointer handed out stays valid.
const TLoaded& LoadOther(const char* _name) {
  static std::mutex mutex;
  static std::list<TLoaded> loaded;
  const std::lock_guard lock(mutex);
  // A std::list never moves existing elements on emplace_back, so references returned by earlier
  // calls stay valid. Each call appends a new load, even for a name loaded before.
  return loaded.emplace_back(Load(_name));
}

} // namespace

const TZipLibrary* LoadZipLibrary(QString& _errorText) {
  const char* name = gLibraryName.load();
  // Compared by content, not by pointer, so a scope that sets a copy of the default name still
  // reaches the cached default load.
  if (std::strcmp(name, DefaultLibraryName) != 0) {
    const TLoaded& other = LoadOther(name);
    _errorText = other.ErrorText;
    return other.Ok ? &other.Library : nullptr;
  }
  // The static is initialised once, even under concurrent first calls. A failed load is cached as
  // well, so later calls repeat its error without trying again.
  static const TLoaded loaded = Load(DefaultLibraryName);
  _errorText = loaded.ErrorText;
  return loaded.Ok ? &loaded.Library : nullptr;
}

const TZipLibrary& ZipLib() {
  QString errorText;
  const TZipLibrary* library = LoadZipLibrary(errorText);
  // The error text comes from whichever load was consulted, default or test-named.
  if (library == nullptr)
    throw Exception(errorText);
  return *library;
}

namespace ZipLibraryTesting {

namespace {
const char* ExchangeLibraryName(const char* _name) {
  // Returns the name it replaces, which the seam scope receives from this call.
  return gLibraryName.exchange(_name);
}
} // namespace

TZipLibraryNameScope::TZipLibraryNameScope(const char* _fileName)
    : TSeamScope(&ExchangeLibraryName, _fileName) {}

} // namespace ZipLibraryTesting
