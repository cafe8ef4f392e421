/*
 * Opens the HTTP library at run time, looks up its functions by name and initialises it, so that
 * an absent or incomplete library becomes an ordinary error. Each step runs only if the one before
 * it succeeded, and the outcome is cached by library name.
 */
#include "http/curl_api.h"

#include <dlfcn.h>

#include <map>
#include <string>

#include "base/format.h"

namespace kavri::http::detail {

namespace {

template <class F>
bool resolve(void* lib, const char* name, F& fn, std::string& missing) {
  void* sym = dlsym(lib, name);
  if (!sym) {
    missing = name;
    return false;
  }
  fn = reinterpret_cast<F>(sym);
  return true;
}

Result<CurlApi> load(const char* library) {
  void* lib = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    // dlerror clears its message when read and may return null, so it is called once and the
    // result kept.
    const char* why = dlerror();
    return Fail(Format("the upgrade commands need the HTTP library %s: %s", library,
                       why ? why : "cannot load it"));
  }
  CurlApi api{};
  std::string missing;
  // The chain stops at the first symbol not found, so `missing` holds that name.
  bool ok = resolve(lib, "curl_global_init", api.global_init, missing) &&
            resolve(lib, "curl_easy_init", api.easy_init, missing) &&
            resolve(lib, "curl_easy_reset", api.easy_reset, missing) &&
            resolve(lib, "curl_easy_cleanup", api.easy_cleanup, missing) &&
            resolve(lib, "curl_easy_setopt", api.easy_setopt, missing) &&
            resolve(lib, "curl_easy_getinfo", api.easy_getinfo, missing) &&
            resolve(lib, "curl_easy_perform", api.easy_perform, missing) &&
            resolve(lib, "curl_easy_strerror", api.easy_strerror, missing);
  if (!ok) {
    dlclose(lib);
    return Fail(Format("the HTTP library %s lacks %s", library, missing));
  }
  CURLcode code = api.global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) {
    return Fail(Format("the HTTP library %s cannot start: %s", library, api.easy_strerror(code)));
  }
  // The library stays loaded until the process ends: connections and caches live in it.
  return api;
}

}  // namespace

Result<const CurlApi*> loadCurl(const char* library) {
  static std::map<std::string, Result<CurlApi>> loaded;
  auto it = loaded.find(library);
  if (it == loaded.end()) it = loaded.emplace(library, load(library)).first;
  if (!it->second) return std::unexpected(it->second.error());
  // Map nodes stay in place when others are inserted, so callers may keep this pointer.
  return &*it->second;
}

}  // namespace kavri::http::detail
