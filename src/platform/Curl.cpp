#include "platform/Curl.h"

#include <mutex>
#include <string_view>

#include "platform/Text.h"

namespace quillfern::curl {

Status globalInit() {
  static std::once_flag once;
  static CURLcode outcome = CURLE_OK;
  std::call_once(once, [] { outcome = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (outcome != CURLE_OK) return fail(describe(outcome, nullptr));
  return {};
}

bool Headers::append(const std::string& line) {
  curl_slist* head = curl_slist_append(list_.get(), line.c_str());
  if (head == nullptr) return false;
  static_cast<void>(list_.release());
  list_.reset(head);
  return true;
}

std::string describe(CURLcode code, const char* errorBuffer) {
  const std::string_view generic = curl_easy_strerror(code);
  std::string_view detail = errorBuffer == nullptr ? std::string_view{} : std::string_view(errorBuffer);
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r' || detail.back() == ' ')) {
    detail.remove_suffix(1);
  }
  if (detail.empty()) return std::string(generic);
  // The detail can quote what a server sent (a status line, a header).
  const std::string escaped = escapeControls(detail);
  // The detail often repeats the generic text ("... after 3 ms: Couldn't
  // connect to server"); then it says everything alone.
  if (escaped.find(generic) != std::string::npos) return escaped;
  return std::string(generic) + ": " + escaped;
}

}  // namespace quillfern::curl
