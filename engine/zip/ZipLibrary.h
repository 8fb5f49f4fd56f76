#pragma once

// libzip, loaded when the first zip engine is made (or a zip function is first called). A run
// that makes no archive never loads it, nor the compression and crypto libraries it brings,
// which cost the console runner a noticeable part of its start-up.

#include "foundation/runtime/SeamScope.h"

#include <QString>

#include <zip.h>

// The functions of the library that the zip engine calls.
struct TZipLibrary {
  decltype(&::zip_close) Close = nullptr;
  decltype(&::zip_delete) Delete = nullptr;
  decltype(&::zip_discard) Discard = nullptr;
  decltype(&::zip_error_code_system) ErrorCodeSystem = nullptr;
  decltype(&::zip_error_code_zip) ErrorCodeZip = nullptr;
  decltype(&::zip_error_fini) ErrorFini = nullptr;
  decltype(&::zip_error_init) ErrorInit = nullptr;
  decltype(&::zip_error_init_with_code) ErrorInitWithCode = nullptr;
  decltype(&::zip_error_set) ErrorSet = nullptr;
  decltype(&::zip_error_strerror) ErrorStrerror = nullptr;
  decltype(&::zip_error_system_type) ErrorSystemType = nullptr;
  decltype(&::zip_error_to_data) ErrorToData = nullptr;
  decltype(&::zip_file_add) FileAdd = nullptr;
  decltype(&::zip_file_extra_field_get_by_id) FileExtraFieldGetById = nullptr;
  decltype(&::zip_file_extra_field_set) FileExtraFieldSet = nullptr;
  decltype(&::zip_file_get_comment) FileGetComment = nullptr;
  decltype(&::zip_file_get_external_attributes) FileGetExternalAttributes = nullptr;
  decltype(&::zip_file_rename) FileRename = nullptr;
  decltype(&::zip_file_set_dostime) FileSetDostime = nullptr;
  decltype(&::zip_file_set_encryption) FileSetEncryption = nullptr;
  decltype(&::zip_file_set_external_attributes) FileSetExternalAttributes = nullptr;
  decltype(&::zip_get_archive_comment) GetArchiveComment = nullptr;
  decltype(&::zip_get_error) GetError = nullptr;
  decltype(&::zip_get_name) GetName = nullptr;
  decltype(&::zip_get_num_entries) GetNumEntries = nullptr;
  decltype(&::zip_name_locate) NameLocate = nullptr;
  decltype(&::zip_open_from_source) OpenFromSource = nullptr;
  decltype(&::zip_register_cancel_callback_with_state) RegisterCancelCallbackWithState = nullptr;
  decltype(&::zip_set_archive_comment) SetArchiveComment = nullptr;
  decltype(&::zip_set_file_compression) SetFileCompression = nullptr;
  decltype(&::zip_source_free) SourceFree = nullptr;
  decltype(&::zip_source_function) SourceFunction = nullptr;
  decltype(&::zip_source_function_create) SourceFunctionCreate = nullptr;
  decltype(&::zip_source_seek_compute_offset) SourceSeekComputeOffset = nullptr;
  decltype(&::zip_stat_index) StatIndex = nullptr;
  decltype(&::zip_stat_init) StatInit = nullptr;
};

// Loads the library once per process; every later call answers the same. Null when it cannot be
// loaded, _errorText then says why.
const TZipLibrary* LoadZipLibrary(QString& _errorText);
// The loaded library; raises Exception with the reason when it cannot be loaded.
const TZipLibrary& ZipLib();

// The argument block of a source command as a _T; null, with ZIP_ER_INVAL in _error, when it is
// too short (the library's own macro for this calls the library directly).
template <typename T> T* ZipSourceArgs(void* _data, zip_uint64_t _length, zip_error_t* _error) {
  if (_length < sizeof(T)) {
    ZipLib().ErrorSet(_error, ZIP_ER_INVAL, 0);
    return nullptr;
  }
  return static_cast<T*>(_data);
}

namespace ZipLibraryTesting {
// Loads the library of another file name while it lives (a missing one shows the error).
class TZipLibraryNameScope final : public TSeamScope<const char*> {
public:
  explicit TZipLibraryNameScope(const char* _fileName);
};
} // namespace ZipLibraryTesting
