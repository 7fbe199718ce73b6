// A thin owning layer over libcurl's easy and multi interfaces, for the
// libcurl form of the HTTP transport: the process-wide library
// initialisation and the handles that must be released on every way out.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

#include "base/Error.h"

namespace quillfern::curl {

// Initialises libcurl once for the process, whichever thread asks first; later
// calls return the first outcome. Fails with libcurl's text when it cannot start.
Status globalInit();

struct EasyCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiCleanup {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct SlistCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using Easy = std::unique_ptr<CURL, EasyCleanup>;
using Multi = std::unique_ptr<CURLM, MultiCleanup>;

// A header list that owns its nodes.
class Headers {
 public:
  // Appends one "Name: value" line; false when libcurl is out of memory.
  bool append(const std::string& line);
  curl_slist* get() const { return list_.get(); }

 private:
  std::unique_ptr<curl_slist, SlistCleanup> list_;
};

// Points a handle that verifies peers at the system's trusted roots through
// the hashed certificate directory that libcurl was built with, and not
// through the bundle file: OpenSSL then reads the one root that a chain needs
// instead of parsing every root of the bundle for each connection. The roots
// are the same, and so is the verification. Where libcurl knows no such
// directory, or it holds no hashed links, the handle keeps libcurl's default
// (the bundle). False when libcurl refused an option.
bool useSystemRoots(CURL* handle);

}  // namespace quillfern::curl
