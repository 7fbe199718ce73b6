#include "platform/HttpTransport.h"

#include "platform/Text.h"

namespace quillfern::http {

std::string describe(const Outcome& outcome) {
  std::string_view detail = outcome.detail;
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r' || detail.back() == ' ')) {
    detail.remove_suffix(1);
  }
  if (detail.empty()) return outcome.text;
  // The detail can quote what a server sent (a status line, a header).
  const std::string escaped = escapeControls(detail);
  // The detail often repeats the text ("... after 3 ms: Couldn't connect to
  // server"); then it says everything alone.
  if (escaped.find(outcome.text) != std::string::npos) return escaped;
  return outcome.text + ": " + escaped;
}

}  // namespace quillfern::http
