// libcurl, with the thirty-odd libraries it brings (TLS, IDN, LDAP, SSH,
// HTTP/2, ...), is opened with the first request instead of with the
// program: loading them was a third of the start-up, and no window needs
// them before its first picture. These definitions stand in for libcurl's
// own entry points, so its callers stay plain libcurl code; each forwards to
// the library, opened once by whichever thread calls first. Without the
// library no handle is made and every call fails with CURLE_FAILED_INIT.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <type_traits>

namespace {

// Addresses of the library's own functions, one slot for each entry point defined below. Each slot
// takes its type from the curl header, so it can't drift from the declared signature. A new entry
// point needs a slot here, a find() line in open_curl and a forwarding definition.
struct Curl {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_reset) easy_reset;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_share_init) share_init;
  decltype(&::curl_share_setopt) share_setopt;
  decltype(&::curl_share_cleanup) share_cleanup;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_cleanup) multi_cleanup;
};

// Fills the table, or returns null when the library can't be opened or lacks one of the names. On
// success the library is never closed, so the addresses stay valid for the rest of the program.
const Curl* open_curl() {
  // RTLD_NOW resolves the library's symbols at once, so an unmet dependency fails here and not in
  // the middle of a later call. RTLD_LOCAL keeps its names out of the program's global scope.
  void* h = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) return nullptr;
  // Static because its address is handed out and must outlive this call.
  static Curl c;
  bool complete = true;
  // Searching through the handle looks only in the library and its dependencies, so it doesn't
  // find the functions of the same names defined below, which would call themselves forever.
  auto find = [&](auto& slot, const char* name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(h, name));
    complete = complete && slot != nullptr;
  };
  find(c.global_init, "curl_global_init");
  find(c.easy_init, "curl_easy_init");
  find(c.easy_setopt, "curl_easy_setopt");
  find(c.easy_perform, "curl_easy_perform");
  find(c.easy_getinfo, "curl_easy_getinfo");
  find(c.easy_reset, "curl_easy_reset");
  find(c.easy_cleanup, "curl_easy_cleanup");
  find(c.easy_strerror, "curl_easy_strerror");
  find(c.slist_append, "curl_slist_append");
  find(c.slist_free_all, "curl_slist_free_all");
  find(c.share_init, "curl_share_init");
  find(c.share_setopt, "curl_share_setopt");
  find(c.share_cleanup, "curl_share_cleanup");
  find(c.multi_init, "curl_multi_init");
  find(c.multi_add_handle, "curl_multi_add_handle");
  find(c.multi_remove_handle, "curl_multi_remove_handle");
  find(c.multi_perform, "curl_multi_perform");
  find(c.multi_poll, "curl_multi_poll");
  find(c.multi_info_read, "curl_multi_info_read");
  find(c.multi_cleanup, "curl_multi_cleanup");
  // One missing name rejects the whole library, so the forwarders need to test only the table
  // pointer and never a single slot.
  if (!complete) {
    ::dlclose(h);
    return nullptr;
  }
  return &c;
}

const Curl* curl() {
  // The language runs this initialiser once, and other threads calling meanwhile wait for it. A
  // failure is kept as well: null is stored and the library is not tried again.
  static const Curl* const loaded = open_curl();
  return loaded;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  const Curl* c = curl();
  return c != nullptr ? c->global_init(flags) : CURLE_FAILED_INIT;
}

// libcurl itself returns null when it can't make a handle, so a caller's usual check covers a
// missing library too.
CURL* curl_easy_init() {
  const Curl* c = curl();
  return c != nullptr ? c->easy_init() : nullptr;
}

// The one argument after the option has the type its option number's range
// names, as libcurl reads it.
CURLcode curl_easy_setopt(CURL* h, CURLoption option, ...) {
  const Curl* c = curl();
  if (c == nullptr) return CURLE_FAILED_INIT;
  // A variadic argument list can't be forwarded as it stands, so the argument is read here and
  // passed on again, and it must be read with the type the caller gave it.
  va_list ap;
  va_start(ap, option);
  CURLcode rc;
  // The ranges start at 0, 10000, 20000, 30000 and 40000, so testing upper bounds in rising order
  // is enough. CURLOPT_URL is 10002: it fails the first test, passes the second and is read as a
  // pointer.
  if (option < CURLOPTTYPE_OBJECTPOINT) rc = c->easy_setopt(h, option, va_arg(ap, long));
  else if (option < CURLOPTTYPE_FUNCTIONPOINT) rc = c->easy_setopt(h, option, va_arg(ap, void*));
  else if (option < CURLOPTTYPE_OFF_T) rc = c->easy_setopt(h, option, va_arg(ap, void (*)()));
  else if (option < CURLOPTTYPE_BLOB) rc = c->easy_setopt(h, option, va_arg(ap, curl_off_t));
  else rc = c->easy_setopt(h, option, va_arg(ap, void*));
  va_end(ap);
  return rc;
}

CURLcode curl_easy_perform(CURL* h) {
  const Curl* c = curl();
  return c != nullptr ? c->easy_perform(h) : CURLE_FAILED_INIT;
}

CURLcode curl_easy_getinfo(CURL* h, CURLINFO info, ...) {
  const Curl* c = curl();
  if (c == nullptr) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, info);
  // The argument is a pointer to where the result goes, whatever type it points to, so reading it
  // as void* serves every info value.
  const CURLcode rc = c->easy_getinfo(h, info, va_arg(ap, void*));
  va_end(ap);
  return rc;
}

void curl_easy_reset(CURL* h) {
  if (const Curl* c = curl()) c->easy_reset(h);
}

void curl_easy_cleanup(CURL* h) {
  if (const Curl* c = curl()) c->easy_cleanup(h);
}

// The fallback is a string literal and, like libcurl's own texts, must not be freed by the caller.
const char* curl_easy_strerror(CURLcode code) {
  const Curl* c = curl();
  return c != nullptr ? c->easy_strerror(code) : "libcurl.so.4 could not be loaded";
}

// Null means failure, so a caller should keep its old list pointer until it has checked the
// result.
curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  const Curl* c = curl();
  return c != nullptr ? c->slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (const Curl* c = curl()) c->slist_free_all(list);
}

CURLSH* curl_share_init() {
  const Curl* c = curl();
  return c != nullptr ? c->share_init() : nullptr;
}

CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
  const Curl* c = curl();
  // Share calls return their own code type, so a missing library is reported here as
  // CURLSHE_NOT_BUILT_IN.
  if (c == nullptr) return CURLSHE_NOT_BUILT_IN;
  va_list ap;
  va_start(ap, option);
  CURLSHcode rc;
  // The option decides the argument's type: a data kind read as int for share and unshare, a
  // function pointer for the two lock callbacks, and a plain pointer for the rest, such as
  // CURLSHOPT_USERDATA.
  switch (option) {
    case CURLSHOPT_SHARE:
    case CURLSHOPT_UNSHARE: rc = c->share_setopt(share, option, va_arg(ap, int)); break;
    case CURLSHOPT_LOCKFUNC: rc = c->share_setopt(share, option, va_arg(ap, curl_lock_function)); break;
    case CURLSHOPT_UNLOCKFUNC: rc = c->share_setopt(share, option, va_arg(ap, curl_unlock_function)); break;
    default: rc = c->share_setopt(share, option, va_arg(ap, void*)); break;
  }
  va_end(ap);
  return rc;
}

CURLSHcode curl_share_cleanup(CURLSH* share) {
  const Curl* c = curl();
  return c != nullptr ? c->share_cleanup(share) : CURLSHE_NOT_BUILT_IN;
}

CURLM* curl_multi_init() {
  const Curl* c = curl();
  return c != nullptr ? c->multi_init() : nullptr;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* h) {
  const Curl* c = curl();
  // The multi calls that return a code report a missing library as CURLM_INTERNAL_ERROR.
  return c != nullptr ? c->multi_add_handle(multi, h) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* h) {
  const Curl* c = curl();
  return c != nullptr ? c->multi_remove_handle(multi, h) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  const Curl* c = curl();
  return c != nullptr ? c->multi_perform(multi, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd* extra, unsigned int extra_count, int timeout_ms, int* ready) {
  const Curl* c = curl();
  return c != nullptr ? c->multi_poll(multi, extra, extra_count, timeout_ms, ready) : CURLM_INTERNAL_ERROR;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
  const Curl* c = curl();
  // Null also means that no message is waiting, so a loop over messages simply ends. Without the
  // library, left is not written.
  return c != nullptr ? c->multi_info_read(multi, left) : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
  const Curl* c = curl();
  return c != nullptr ? c->multi_cleanup(multi) : CURLM_INTERNAL_ERROR;
}

}  // extern "C"
