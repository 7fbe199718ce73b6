// The network registration lookup: the RDAP query for an IP address through
// the bootstrap service, the decoded record, and its report.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/Error.h"
#include "base/Json.h"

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

// GET _registry followed by _ip, redirects followed, the body decoded.
Result<whoisAnswer> doWhois(const std::string& _ip);

// The report lines of a record and its source.
void printWhoisReport(const std::string& _whoSource, const whoisRecord& _who);

// The display form of an RDAP event date in the local time zone.
std::string parseTime(std::string_view t);

}  // namespace quillfern
