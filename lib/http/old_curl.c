// A stand-in for libcurl 7.61, the oldest release the client supports: the real libcurl
// does the work, but every option that 7.61 does not know is refused as 7.61 refuses it.
// It also keeps the protocol masks it was given, for the test to read.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>
#include <stdarg.h>
#include <stdlib.h>

// CURLOPT_DISALLOW_USERNAME_IN_URL, the last option of 7.61.
#define LAST_OPTION_OF_7_61 278

static void* real(const char* name) {
  static void* lib;
  if (!lib) lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  void* sym = lib ? dlsym(lib, name) : NULL;
  if (!sym) abort();
  return sym;
}

static long protocols = -1, redirProtocols = -1;
static int refused;

long old_curl_protocols(void) { return protocols; }
long old_curl_redir_protocols(void) { return redirProtocols; }
int old_curl_refused(void) { return refused; }

CURLcode curl_global_init(long flags) {
  return ((CURLcode(*)(long))real("curl_global_init"))(flags);
}
CURL* curl_easy_init(void) { return ((CURL * (*)(void)) real("curl_easy_init"))(); }
void curl_easy_reset(CURL* e) { ((void (*)(CURL*))real("curl_easy_reset"))(e); }
void curl_easy_cleanup(CURL* e) { ((void (*)(CURL*))real("curl_easy_cleanup"))(e); }
CURLcode curl_easy_perform(CURL* e) { return ((CURLcode(*)(CURL*))real("curl_easy_perform"))(e); }
const char* curl_easy_strerror(CURLcode c) {
  return ((const char* (*)(CURLcode))real("curl_easy_strerror"))(c);
}

CURLcode curl_easy_getinfo(CURL* e, CURLINFO info, ...) {
  va_list ap;
  va_start(ap, info);
  void* out = va_arg(ap, void*);
  va_end(ap);
  return ((CURLcode(*)(CURL*, CURLINFO, ...))real("curl_easy_getinfo"))(e, info, out);
}

CURLcode curl_easy_setopt(CURL* e, CURLoption opt, ...) {
  CURLcode (*set)(CURL*, CURLoption, ...) =
      (CURLcode(*)(CURL*, CURLoption, ...))real("curl_easy_setopt");
  if (opt % 10000 > LAST_OPTION_OF_7_61) {
    ++refused;
    return CURLE_UNKNOWN_OPTION;
  }
  va_list ap;
  va_start(ap, opt);
  CURLcode code;
  if (opt < CURLOPTTYPE_OBJECTPOINT) {
    long v = va_arg(ap, long);
    if (opt == CURLOPTTYPE_LONG + 181) protocols = v;
    if (opt == CURLOPTTYPE_LONG + 182) redirProtocols = v;
    code = set(e, opt, v);
  } else if (opt < CURLOPTTYPE_OFF_T) {
    code = set(e, opt, va_arg(ap, void*));
  } else {
    code = set(e, opt, va_arg(ap, curl_off_t));
  }
  va_end(ap);
  return code;
}
