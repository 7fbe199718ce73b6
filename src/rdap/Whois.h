// The network registration lookup: the RDAP query for an IP address through
// the bootstrap service, the decoded record, and its report.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Error.h"
#include "base/IpAddress.h"
#include "base/Json.h"
#include "http/Client.h"

namespace quillfern {

struct whoisEvents {
  std::string EventAction;
  std::string EventDate;
};

struct whoisEntities {
  std::string Handle;
  std::vector<jsonValue> VCardArray;
  std::vector<std::string> Roles;
  // The entity's own entities (RFC 9083 section 5.1), read at most
  // kNestedEntityDepth levels below a top-level entity.
  std::vector<whoisEntities> Entities;
};

// One prefix of the cidr0 extension: v4prefix or v6prefix, and its length.
struct whoisCidr {
  std::string V4prefix;
  std::string V6prefix;
  std::optional<std::uint16_t> Length;
};

struct whoisRecord {
  std::string Handle;
  std::string Country;
  std::string Name;
  std::string Type;
  std::vector<whoisEvents> Events;
  std::vector<whoisEntities> Entities;
  // The network's first and last address as served.
  std::string StartAddress;
  std::string EndAddress;
  std::vector<whoisCidr> Cidr0_cidrs;
  std::string ParentHandle;
  std::vector<std::string> Status;
};

// How deep entities nested in a top-level entity are read; deeper ones are
// passed over. Registries nest two levels (ARIN: an organisation's contacts).
inline constexpr std::size_t kNestedEntityDepth = 8;

// The network's range in canonical form and its prefixes: the cidr0
// extension's when it has any that can be read, otherwise the fewest that
// cover the range. Empty where the addresses cannot be read.
struct whoisNetwork {
  std::optional<IpAddress> start;
  std::optional<IpAddress> end;
  std::vector<IpPrefix> prefixes;
};
whoisNetwork networkOf(const whoisRecord& record);

// An entity with its place in the report: top-level entities first, in list
// order, then the nested ones depth first, each handle once.
struct whoisEntityView {
  const whoisEntities* entity = nullptr;
  std::size_t position = 0;
  // The entity that holds a nested one, and its position when it has one of
  // its own; none for a top-level entity.
  const whoisEntities* within = nullptr;
  std::optional<std::size_t> withinPosition;
};
std::vector<whoisEntityView> entitiesInOrder(const whoisRecord& record);

// The entities with the role "abuse" at any depth, in the order of a depth
// first walk, each handle once.
std::vector<const whoisEntities*> abuseEntities(const whoisRecord& record);

// What an entity's jCard holds: its email addresses, its phone numbers (a
// tel: URI as its number), and its first full name.
std::vector<std::string> entityEmails(const whoisEntities& entity);
std::vector<std::string> entityPhones(const whoisEntities& entity);
const jsonValue* entityFullName(const whoisEntities& entity);

// The jCard's property list (RFC 7095 section 3.3): element 1 of the card,
// when it is a list.
const jsonValue::List* cardProperties(const whoisEntities& entity);

// The first value (element 3) of a jCard property named exactly `name`,
// unless that value is the empty text; a value of any other kind counts.
const jsonValue* jcardValue(const jsonValue& property, std::string_view name);

// The decoded record and the host that gave the final answer.
struct whoisAnswer {
  whoisRecord record;
  std::string source;
};

// Reads an RDAP body into the record: the JSON reader's text on malformed
// JSON or on a member of the wrong kind.
Status decodeWhoisRecord(std::string_view body, whoisRecord& record);

// How the RDAP request is made.
struct WhoisOptions {
  // The bootstrap service's URL, to which the address is appended.
  std::string registry;
  // The whole request, redirects included.
  std::chrono::seconds timeout{4};
  bool skipVerify = false;
  std::string userAgent;
  // When the request's time limit starts; the start of doWhois when unset.
  std::optional<std::chrono::steady_clock::time_point> start;
};

// What the request can have ready before the address is known: the
// bootstrap service's host looked up and a connection to it opened
// (connectEarly), within options.timeout from now.
EarlyConnection prepareWhois(const WhoisOptions& options);

// GET options.registry followed by _ip, redirects followed, the body decoded.
// The source is the host of the URL that gave the final answer (extractDomain).
// The requests to the bootstrap service's host use what `early` holds.
Result<whoisAnswer> doWhois(const std::string& _ip, const WhoisOptions& options, EarlyConnection early = {});

}  // namespace quillfern
