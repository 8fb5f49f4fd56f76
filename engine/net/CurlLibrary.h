#pragma once

// libcurl, loaded when the first message is sent. A run that sends no mail never loads it, nor
// the thirty-odd libraries it brings (TLS, Kerberos, LDAP, SSH, IDN, ...), which made up most of
// the console runner's start-up.

#ifndef CURL_DISABLE_TYPECHECK
#define CURL_DISABLE_TYPECHECK // calls go through the pointers below, not the checking macros
#endif
#include <curl/curl.h>

#include <QString>

// The functions of the library that the mailer calls.
struct TCurlLibrary {
  decltype(&::curl_global_init) GlobalInit = nullptr;
  decltype(&::curl_easy_init) EasyInit = nullptr;
  decltype(&::curl_easy_cleanup) EasyCleanup = nullptr;
  decltype(&::curl_easy_setopt) EasySetopt = nullptr;
  decltype(&::curl_easy_pause) EasyPause = nullptr;
  decltype(&::curl_easy_strerror) EasyStrerror = nullptr;
  decltype(&::curl_multi_init) MultiInit = nullptr;
  decltype(&::curl_multi_cleanup) MultiCleanup = nullptr;
  decltype(&::curl_multi_add_handle) MultiAddHandle = nullptr;
  decltype(&::curl_multi_remove_handle) MultiRemoveHandle = nullptr;
  decltype(&::curl_multi_perform) MultiPerform = nullptr;
  decltype(&::curl_multi_poll) MultiPoll = nullptr;
  decltype(&::curl_multi_info_read) MultiInfoRead = nullptr;
  decltype(&::curl_multi_strerror) MultiStrerror = nullptr;
  decltype(&::curl_slist_append) SlistAppend = nullptr;
  decltype(&::curl_slist_free_all) SlistFreeAll = nullptr;
  decltype(&::curl_url) Url = nullptr;
  decltype(&::curl_url_cleanup) UrlCleanup = nullptr;
  decltype(&::curl_url_set) UrlSet = nullptr;
};

// Loads the library once per process and initialises it (curl_global_init); every later call
// answers the same. Null when it cannot be loaded or initialised, _errorText then says why.
const TCurlLibrary* LoadCurlLibrary(QString& _errorText);
