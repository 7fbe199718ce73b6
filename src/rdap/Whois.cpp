// The RDAP query: one GET of the bootstrap service's URL for the address,
// whose redirect leads to the registry that holds the network.
#include "rdap/Whois.h"

#include <algorithm>
#include <chrono>
#include <unordered_set>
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

// Members that only add to the report pass over a value of another kind, so
// that a record read before they were shown still reads.
constexpr json::Field lenient(json::Field field) { return json::passingMisfits(field); }

// A nested entity: every member lenient. Its own entities are read down to
// kNestedEntityDepth levels below the top-level entity, which bounds how
// deep the record's entities (and their copies and destruction) can go.
extern const json::RecordTable kNestedEntity;
constexpr json::Field kNestedEntityFields[] = {
    lenient(json::text<&whoisEntities::Handle>("Handle")),
    lenient(json::values<&whoisEntities::VCardArray>("VCardArray")),
    lenient(json::texts<&whoisEntities::Roles>("Roles")),
    json::nestedAtMost(lenient(json::records<&whoisEntities::Entities>("Entities", kNestedEntity)),
                       kNestedEntityDepth - 1),
};
constexpr json::RecordTable kNestedEntity{"whoisEntities", kNestedEntityFields};

constexpr json::Field kEntityFields[] = {
    json::text<&whoisEntities::Handle>("Handle"),
    json::values<&whoisEntities::VCardArray>("VCardArray"),
    lenient(json::texts<&whoisEntities::Roles>("Roles")),
    lenient(json::records<&whoisEntities::Entities>("Entities", kNestedEntity)),
};
constexpr json::RecordTable kEntity{"whoisEntities", kEntityFields};

// A prefix of the "cidr0" RDAP extension (IANA's RDAP Extensions registry),
// which ARIN and RIPE NCC send.
constexpr json::Field kCidrFields[] = {
    lenient(json::text<&whoisCidr::V4prefix>("V4prefix")),
    lenient(json::text<&whoisCidr::V6prefix>("V6prefix")),
    lenient(json::uint16<&whoisCidr::Length>("Length")),
};
constexpr json::RecordTable kCidr{"whoisCidr", kCidrFields};

constexpr json::Field kRecordFields[] = {
    json::text<&whoisRecord::Handle>("Handle"),
    json::text<&whoisRecord::Country>("Country"),
    json::text<&whoisRecord::Name>("Name"),
    json::text<&whoisRecord::Type>("Type"),
    json::records<&whoisRecord::Events>("Events", kEvent),
    json::records<&whoisRecord::Entities>("Entities", kEntity),
    lenient(json::text<&whoisRecord::StartAddress>("StartAddress")),
    lenient(json::text<&whoisRecord::EndAddress>("EndAddress")),
    lenient(json::records<&whoisRecord::Cidr0_cidrs>("Cidr0_cidrs", kCidr)),
    lenient(json::text<&whoisRecord::ParentHandle>("ParentHandle")),
    lenient(json::texts<&whoisRecord::Status>("Status")),
};
constexpr json::RecordTable kRecord{"whoisRecord", kRecordFields};

// The first value of each property named `name` that is a text and not empty.
std::vector<std::string> propertyTexts(const whoisEntities& entity, std::string_view name) {
  std::vector<std::string> texts;
  const jsonValue::List* properties = cardProperties(entity);
  if (properties == nullptr) return texts;
  for (const jsonValue& property : *properties) {
    const jsonValue* value = jcardValue(property, name);
    const auto* text = value == nullptr ? nullptr : std::get_if<std::string>(&value->value);
    if (text != nullptr) texts.push_back(*text);
  }
  return texts;
}

// A telephone number as a vCard 4 "uri" value (RFC 3966: tel:+1-201-555-0123;ext=1234)
// or a vCard 3 style text value: the number, with its extension.
std::string phoneNumber(std::string_view value) {
  if (value.size() < 4 || !equalFold(value.substr(0, 4), "tel:")) return std::string(value);
  value.remove_prefix(4);
  const std::size_t semicolon = value.find(';');
  std::string number(value.substr(0, semicolon));
  for (std::string_view rest = semicolon == std::string_view::npos ? "" : value.substr(semicolon + 1); !rest.empty();) {
    const std::size_t next = rest.find(';');
    const std::string_view parameter = rest.substr(0, next);
    if (parameter.size() > 4 && equalFold(parameter.substr(0, 4), "ext=")) {
      number.append(" ext. ").append(parameter.substr(4));
    }
    rest = next == std::string_view::npos ? "" : rest.substr(next + 1);
  }
  return number;
}

bool hasRole(const whoisEntities& entity, std::string_view role) {
  return std::ranges::any_of(entity.Roles, [&](const std::string& r) { return equalFold(r, role); });
}

// One prefix of the cidr0 extension, when its address and length can be read.
std::optional<IpPrefix> cidrPrefix(const whoisCidr& cidr) {
  const bool v4 = !cidr.V4prefix.empty();
  const std::optional<IpAddress> address = parseRegistryIp(v4 ? cidr.V4prefix : cidr.V6prefix);
  if (!address || address->isV4() != v4 || !cidr.Length) return std::nullopt;
  if (*cidr.Length > (v4 ? 32 : 128)) return std::nullopt;
  return IpPrefix{*address, static_cast<std::uint8_t>(*cidr.Length)};
}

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

whoisNetwork networkOf(const whoisRecord& record) {
  whoisNetwork network;
  network.start = parseRegistryIp(record.StartAddress);
  network.end = parseRegistryIp(record.EndAddress);
  const bool range = network.start && network.end && network.start->family == network.end->family &&
                     !(*network.end < *network.start);
  if (!range) {
    network.start.reset();
    network.end.reset();
  }
  for (const whoisCidr& cidr : record.Cidr0_cidrs) {
    if (const std::optional<IpPrefix> prefix = cidrPrefix(cidr)) network.prefixes.push_back(*prefix);
  }
  if (network.prefixes.empty() && range) network.prefixes = coveringPrefixes(*network.start, *network.end);
  return network;
}

std::vector<whoisEntityView> entitiesInOrder(const whoisRecord& record) {
  std::vector<whoisEntityView> views;
  std::unordered_set<std::string_view> shown;
  for (const whoisEntities& entity : record.Entities) {
    views.push_back({&entity, views.size(), nullptr, std::nullopt});
    if (!entity.Handle.empty()) shown.insert(entity.Handle);
  }
  // Depth first: the children of the entity last taken go next, in order.
  struct Pending {
    const whoisEntities* entity;
    const whoisEntities* within;
    std::optional<std::size_t> withinPosition;
  };
  std::vector<Pending> pending;
  const auto pushChildren = [&](const whoisEntities& parent, std::optional<std::size_t> position) {
    for (auto child = parent.Entities.rbegin(); child != parent.Entities.rend(); ++child) {
      pending.push_back({&*child, &parent, position});
    }
  };
  for (std::size_t top = 0; top < record.Entities.size(); ++top) {
    pushChildren(record.Entities[top], top);
    while (!pending.empty()) {
      const Pending next = pending.back();
      pending.pop_back();
      std::optional<std::size_t> position;
      // An entity whose handle was shown is not shown again; what it holds is.
      if (next.entity->Handle.empty() || shown.insert(next.entity->Handle).second) {
        position = views.size();
        views.push_back({next.entity, views.size(), next.within, next.withinPosition});
      }
      pushChildren(*next.entity, position);
    }
  }
  return views;
}

std::vector<const whoisEntities*> abuseEntities(const whoisRecord& record) {
  std::vector<const whoisEntities*> found;
  std::unordered_set<std::string_view> seen;
  std::vector<const whoisEntities*> pending;
  for (auto entity = record.Entities.rbegin(); entity != record.Entities.rend(); ++entity) pending.push_back(&*entity);
  while (!pending.empty()) {
    const whoisEntities* entity = pending.back();
    pending.pop_back();
    const bool abuse = hasRole(*entity, "abuse");
    if (abuse && (entity->Handle.empty() || seen.insert(entity->Handle).second)) found.push_back(entity);
    for (auto child = entity->Entities.rbegin(); child != entity->Entities.rend(); ++child) pending.push_back(&*child);
  }
  return found;
}

std::vector<std::string> entityEmails(const whoisEntities& entity) { return propertyTexts(entity, "email"); }

std::vector<std::string> entityPhones(const whoisEntities& entity) {
  std::vector<std::string> phones = propertyTexts(entity, "tel");
  for (std::string& phone : phones) phone = phoneNumber(phone);
  std::erase_if(phones, [](const std::string& phone) { return phone.empty(); });
  return phones;
}

const jsonValue* entityFullName(const whoisEntities& entity) {
  const jsonValue::List* properties = cardProperties(entity);
  if (properties == nullptr) return nullptr;
  for (const jsonValue& property : *properties) {
    if (const jsonValue* name = jcardValue(property, "fn")) return name;
  }
  return nullptr;
}

const jsonValue::List* cardProperties(const whoisEntities& entity) {
  if (entity.VCardArray.size() < 2) return nullptr;
  return std::get_if<jsonValue::List>(&entity.VCardArray[1].value);
}

const jsonValue* jcardValue(const jsonValue& property, std::string_view name) {
  const auto* items = std::get_if<jsonValue::List>(&property.value);
  if (items == nullptr || items->size() <= 3) return nullptr;
  const auto* tag = std::get_if<std::string>(&(*items)[0].value);
  if (tag == nullptr || *tag != name) return nullptr;
  const jsonValue& value = (*items)[3];
  const auto* text = std::get_if<std::string>(&value.value);
  if (text != nullptr && text->empty()) return nullptr;
  return &value;
}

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
