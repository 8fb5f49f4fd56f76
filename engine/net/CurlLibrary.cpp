/*
 * Loads libcurl at run time, resolves every function of TCurlLibrary into a table and initialises
 * the library. The outcome, success or failure, is cached in a function-local static that every
 * caller shares.
 */
#include "engine/net/CurlLibrary.h"

#include "platform/SharedLibrary.h"

namespace {

// The ABI name of libcurl 7 and 8: the one the build's headers describe.
constexpr const char* LibraryName = "libcurl.so.4";

struct TCurlLoaded {
  TCurlLibrary Library;
  QString ErrorText;
  bool Ok = false;
};

// Any failing step returns at once with Ok false and ErrorText set. The library handle is never
// closed, not even after a failed step.
TCurlLoaded LoadCurl() {
  TCurlLoaded loaded;
  // Kept for the life of the process: the library cannot be unloaded safely once initialised.
  void* handle = OpenSharedLibrary(LibraryName, loaded.ErrorText);
  if (handle == nullptr)
    return loaded;
  TCurlLibrary& l = loaded.Library;
  // The && chain stops at the first name that cannot be resolved, and every table entry after it
  // stays null.
  const bool resolved = ResolveFunction(handle, "curl_global_init", l.GlobalInit) &&
                        ResolveFunction(handle, "curl_easy_init", l.EasyInit) &&
                        ResolveFunction(handle, "curl_easy_cleanup", l.EasyCleanup) &&
                        ResolveFunction(handle, "curl_easy_setopt", l.EasySetopt) &&
                        ResolveFunction(handle, "curl_easy_pause", l.EasyPause) &&
                        ResolveFunction(handle, "curl_easy_strerror", l.EasyStrerror) &&
                        ResolveFunction(handle, "curl_multi_init", l.MultiInit) &&
                        ResolveFunction(handle, "curl_multi_cleanup", l.MultiCleanup) &&
                        ResolveFunction(handle, "curl_multi_add_handle", l.MultiAddHandle) &&
                        ResolveFunction(handle, "curl_multi_remove_handle", l.MultiRemoveHandle) &&
                        ResolveFunction(handle, "curl_multi_perform", l.MultiPerform) &&
                        ResolveFunction(handle, "curl_multi_poll", l.MultiPoll) &&
                        ResolveFunction(handle, "curl_multi_info_read", l.MultiInfoRead) &&
                        ResolveFunction(handle, "curl_multi_strerror", l.MultiStrerror) &&
                        ResolveFunction(handle, "curl_slist_append", l.SlistAppend) &&
                        ResolveFunction(handle, "curl_slist_free_all", l.SlistFreeAll) &&
                        ResolveFunction(handle, "curl_url", l.Url) &&
                        ResolveFunction(handle, "curl_url_cleanup", l.UrlCleanup) &&
                        ResolveFunction(handle, "curl_url_set", l.UrlSet);
  if (!resolved) {
    loaded.ErrorText = MissingFunctionText(LibraryName);
    return loaded;
  }
  // Not safe to run twice at once: the caller's function-local static runs it once.
  const CURLcode init = l.GlobalInit(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) {
    // The library's own text for the init code becomes the error.
    loaded.ErrorText = QString::fromUtf8(l.EasyStrerror(init));
    return loaded;
  }
  loaded.Ok = true;
  return loaded;
}

} // namespace

const TCurlLibrary* LoadCurlLibrary(QString& _errorText) {
  // A function-local static is initialised once, even with concurrent callers. A failure is cached
  // too, so every later call gets the same null and text without retrying.
  static const TCurlLoaded loaded = LoadCurl();
  _errorText = loaded.ErrorText;
  return loaded.Ok ? &loaded.Library : nullptr;
}
