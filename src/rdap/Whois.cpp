// The RDAP query: one GET of the bootstrap service's URL for the address,
// whose redirect leads to the registry that holds the network.
#include "rdap/Whois.h"

#include <chrono>
#include <utility>
#include <vector>

#include "base/Json.h"
#include "base/Text.h"
#include "base/TypedAddress.h"
#include "http/Client.h"

namespace quillfern {
namespace {

// RFC 7480 section 4.2: a client says that it takes RDAP's media type; plain
// JSON too, which some servers send instead.
constexpr std::string_view kRdapMediaTypes = "application/rdap+json, application/json";

// An error object's title and description may be long; the message keeps
// this much of them.
constexpr std::size_t kDetailLimit = 512;

constexpr json::Field kEventFields[] = {
    json::text<&whoisEvents::EventAction>("EventAction"),
    json::text<&whoisEvents::EventDate>("EventDate"),
};
constexpr json::RecordTable kEvent{"whoisEvents", kEventFields};

// An entity's own "entities" member has no field: nested entities are dropped.
constexpr json::Field kEntityFields[] = {
    json::text<&whoisEntities::Handle>("Handle"),
    json::values<&whoisEntities::VCardArray>("VCardArray"),
};
constexpr json::RecordTable kEntity{"whoisEntities", kEntityFields};

constexpr json::Field kRecordFields[] = {
    json::text<&whoisRecord::Handle>("Handle"),
    json::text<&whoisRecord::Country>("Country"),
    json::text<&whoisRecord::Name>("Name"),
    json::text<&whoisRecord::Type>("Type"),
    json::records<&whoisRecord::Events>("Events", kEvent),
    json::records<&whoisRecord::Entities>("Entities", kEntity),
};
constexpr json::RecordTable kRecord{"whoisRecord", kRecordFields};

bool isSuccess(int status) { return status >= 200 && status <= 299; }

// An RDAP error object (RFC 9083 section 6); its errorCode repeats the status.
struct rdapError {
  std::string Title;
  std::vector<jsonValue> Description;
};

constexpr json::Field kErrorFields[] = {
    json::text<&rdapError::Title>("Title"),
    json::values<&rdapError::Description>("Description"),
};
constexpr json::RecordTable kError{"rdapError", kErrorFields};

// Cuts a text to at most `limit` bytes without splitting a character.
std::string shorten(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text + "...";
}

// The title and the description lines of an RDAP error object, escaped and
// shortened; empty when the body holds none.
std::string errorDetail(std::string_view body) {
  rdapError error;
  if (!json::read(body, kError, error)) return {};
  std::string description;
  for (const jsonValue& line : error.Description) {
    const auto* text = std::get_if<std::string>(&line.value);
    if (text == nullptr || text->empty()) continue;
    if (!description.empty()) description.push_back(' ');
    description.append(*text);
  }
  std::string detail = error.Title;
  if (!detail.empty() && !description.empty()) detail.append(": ");
  detail.append(description);
  return escapeControls(shorten(std::move(detail), kDetailLimit));
}

// "rdap.sample.test answered 404 Not Found", then the error object's text.
std::string errorStatusText(const std::string& source, int status, std::string_view body) {
  std::string text = format("%s answered %d", {escapeControls(source), status});
  const std::string_view reason = statusText(status);
  if (!reason.empty()) text.append(" ").append(reason);
  const std::string detail = errorDetail(body);
  if (!detail.empty()) text.append(": ").append(detail);
  return text;
}

}  // namespace

Status decodeWhoisRecord(std::string_view body, whoisRecord& record) { return json::read(body, kRecord, record); }

EarlyConnection prepareWhois(const WhoisOptions& options) {
  HttpOptions http;
  http.timeout = options.timeout;
  return connectEarly(options.registry, http);
}

Result<whoisAnswer> doWhois(const std::string& _ip, const WhoisOptions& options, EarlyConnection early) {
  whoisRecord record;
  HttpOptions http;
  http.skipVerify = options.skipVerify;
  http.timeout = options.timeout;
  http.userAgent = options.userAgent;
  http.accept = kRdapMediaTypes;
  http.start = options.start;

  const std::string url = options.registry + _ip;
  Result<HttpResponse> response = httpGet(url, http, std::move(early));
  if (!response) return std::unexpected(wrap("can't get proper response from whois", response.error()));
  if (!response->body) return std::unexpected(wrap("can't read response body", response->body.error()));
  const std::string& body = *response->body;
  if (body.empty()) return fail("response body is empty");

  std::string source = extractDomain(response->url);
  // An error status is an error, whatever the body says.
  if (!isSuccess(response->status)) return fail(errorStatusText(source, response->status, body));
  if (Status decoded = decodeWhoisRecord(body, record); !decoded) {
    return std::unexpected(wrap("can't unmarshal json", decoded.error()));
  }
  return whoisAnswer{std::move(record), std::move(source)};
}

}  // namespace quillfern
