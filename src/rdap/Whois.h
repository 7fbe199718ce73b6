// The network registration lookup: the RDAP query for an IP address through
// the bootstrap service, the decoded record, and its report.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Error.h"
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
};

struct whoisRecord {
  std::string Handle;
  std::string Country;
  std::string Name;
  std::string Type;
  std::vector<whoisEvents> Events;
  std::vector<whoisEntities> Entities;
};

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
