#include "engine/net/CurlLibrary.h"

#include <dlfcn.h>

namespace {

// The ABI name of libcurl 7 and 8: the one the build's headers describe.
constexpr const char* LibraryName = "libcurl.so.4";

struct TLoaded {
  TCurlLibrary Library;
  QString ErrorText;
  bool Ok = false;
};

template <typename TFunction> bool Resolve(void* _handle, const char* _name, TFunction& _function) {
  _function = reinterpret_cast<TFunction>(::dlsym(_handle, _name));
  return _function != nullptr;
}

TLoaded Load() {
  TLoaded loaded;
  // Kept for the life of the process: the library cannot be unloaded safely once initialised.
  void* handle = ::dlopen(LibraryName, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    loaded.ErrorText =
        QStringLiteral("Cannot load %1: %2")
            .arg(QString::fromLatin1(LibraryName), QString::fromLocal8Bit(::dlerror()));
    return loaded;
  }
  TCurlLibrary& l = loaded.Library;
  const bool resolved = Resolve(handle, "curl_global_init", l.GlobalInit) &&
                        Resolve(handle, "curl_easy_init", l.EasyInit) &&
                        Resolve(handle, "curl_easy_cleanup", l.EasyCleanup) &&
                        Resolve(handle, "curl_easy_setopt", l.EasySetopt) &&
                        Resolve(handle, "curl_easy_pause", l.EasyPause) &&
                        Resolve(handle, "curl_easy_strerror", l.EasyStrerror) &&
                        Resolve(handle, "curl_multi_init", l.MultiInit) &&
                        Resolve(handle, "curl_multi_cleanup", l.MultiCleanup) &&
                        Resolve(handle, "curl_multi_add_handle", l.MultiAddHandle) &&
                        Resolve(handle, "curl_multi_remove_handle", l.MultiRemoveHandle) &&
                        Resolve(handle, "curl_multi_perform", l.MultiPerform) &&
                        Resolve(handle, "curl_multi_poll", l.MultiPoll) &&
                        Resolve(handle, "curl_multi_info_read", l.MultiInfoRead) &&
                        Resolve(handle, "curl_multi_strerror", l.MultiStrerror) &&
                        Resolve(handle, "curl_slist_append", l.SlistAppend) &&
                        Resolve(handle, "curl_slist_free_all", l.SlistFreeAll) &&
                        Resolve(handle, "curl_url", l.Url) &&
                        Resolve(handle, "curl_url_cleanup", l.UrlCleanup) &&
                        Resolve(handle, "curl_url_set", l.UrlSet);
  if (!resolved) {
    loaded.ErrorText =
        QStringLiteral("%1 lacks a function: %2")
            .arg(QString::fromLatin1(LibraryName), QString::fromLocal8Bit(::dlerror()));
    return loaded;
  }
  // Not safe to run twice at once: the caller's function-local static runs it once.
  const CURLcode init = l.GlobalInit(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) {
    loaded.ErrorText = QString::fromUtf8(l.EasyStrerror(init));
    return loaded;
  }
  loaded.Ok = true;
  return loaded;
}

} // namespace

const TCurlLibrary* LoadCurlLibrary(QString& _errorText) {
  static const TLoaded loaded = Load();
  _errorText = loaded.ErrorText;
  return loaded.Ok ? &loaded.Library : nullptr;
}
