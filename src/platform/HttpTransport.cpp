#include "platform/HttpTransport.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/Ascii.h"
#include "base/Text.h"
#include "base/Idna.h"

namespace quillfern::http {
namespace {

}  // namespace

Result<ProxyParts> splitProxy(std::string_view proxy) {
  const Result<url::Url> parsed = url::parse(proxy);
  if (!parsed) return std::unexpected(parsed.error());
  const Result<std::string> host = asciiHost(*parsed);
  if (!host) return std::unexpected(host.error());
  ProxyParts parts;
  parts.scheme = parsed->scheme;
  const bool ipv6 = parsed->hostKind == url::HostKind::ipv6;
  parts.hostPort = (ipv6 ? parsed->hostText() : *host) + ":" + std::to_string(parsed->port.value_or(80));
  if (!parsed->userInfo || parsed->userInfo->empty()) return parts;
  const std::string_view userInfo = *parsed->userInfo;
  const std::size_t colon = userInfo.find(':');
  parts.hasCredentials = true;
  parts.user = url::percentDecoded(userInfo.substr(0, colon));
  if (colon != std::string_view::npos) parts.password = url::percentDecoded(userInfo.substr(colon + 1));
  return parts;
}

Result<std::string> asciiHost(const url::Url& url) {
  if (url.hostKind != url::HostKind::name) return url.host;
  return toAsciiName(url.host);
}

const HeaderField* findField(const std::vector<HeaderField>& fields, std::string_view name) {
  const auto named = [&](const HeaderField& f) { return ascii::equalFold(f.name, name); };
  const auto it = std::ranges::find_if(fields, named);
  return it == fields.end() ? nullptr : &*it;
}

std::string describe(const Outcome& outcome) {
  std::string_view detail = outcome.detail;
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r' || detail.back() == ' ')) {
    detail.remove_suffix(1);
  }
  if (detail.empty()) return outcome.text;
  // The detail can quote what a server sent (a status line, a header).
  const std::string escaped = escapeControls(detail);
  // The detail often repeats the text ("... after 3 ms: Couldn't connect to
  // server"), or says all there is to say of a refused certificate; then it
  // stands alone.
  if (outcome.certificateRefused || escaped.find(outcome.text) != std::string::npos) return escaped;
  return outcome.text + ": " + escaped;
}

}  // namespace quillfern::http
