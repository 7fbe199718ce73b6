#include "platform/Curl.h"

#include <mutex>

#include "platform/TrustedRoots.h"

namespace quillfern::curl {

Status globalInit() {
  static std::once_flag once;
  static CURLcode outcome = CURLE_OK;
  std::call_once(once, [] { outcome = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (outcome != CURLE_OK) return fail(curl_easy_strerror(outcome));
  return {};
}

namespace {

// The hashed directory of libcurl's build, looked at once per process; null
// when there is none to use.
const char* systemRootDirectory() {
  static const char* const directory = []() -> const char* {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (info == nullptr || info->capath == nullptr || !holdsHashedRoots(info->capath)) return nullptr;
    return info->capath;
  }();
  return directory;
}

}  // namespace

bool useSystemRoots(CURL* handle) {
  const char* directory = systemRootDirectory();
  if (directory == nullptr) return true;
  return curl_easy_setopt(handle, CURLOPT_CAPATH, directory) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_CAINFO, static_cast<const char*>(nullptr)) == CURLE_OK;
}

bool Headers::append(const std::string& line) {
  curl_slist* head = curl_slist_append(list_.get(), line.c_str());
  if (head == nullptr) return false;
  static_cast<void>(list_.release());
  list_.reset(head);
  return true;
}

}  // namespace quillfern::curl
