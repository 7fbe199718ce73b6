// The program's small records of a DNS response, and reading them from the
// response's JSON text form (Render.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Error.h"
#include "base/Json.h"

namespace quillfern {

// The header members of a record: its owner name and type.
struct dnsHeader {
  std::string Name;
  std::uint16_t Rrtype = 0;
};

// One record of the address answer. Target is the canonical name of a CNAME
// record (and the TargetName of an SVCB or HTTPS record).
struct dnsAnswer {
  dnsHeader Hdr;
  std::string A;
  std::string AAAA;
  std::string Target;
};

struct dnsQuestion {
  std::string Name;
};

struct dnsResponse {
  bool Response = false;
  bool Zero = false;
  std::uint16_t Rcode = 0;
  std::optional<std::vector<dnsQuestion>> Question;
  std::optional<std::vector<dnsAnswer>> Answer;
};

// The header members of a record that the HTTPS record choice needs.
struct dnsHeaderHTTPS {
  std::string Name;
  std::uint16_t Rrtype = 0;
};

// One record of the answer section. Target is the canonical name of a CNAME
// record and the TargetName of an SVCB or HTTPS record; Priority and Value
// come from SVCB and HTTPS records only.
struct dnsAnswerHTTPS {
  dnsHeaderHTTPS Hdr;
  std::uint16_t Priority = 0;
  std::string Target;
  std::optional<std::vector<jsonValue>> Value;
};

struct dnsQuestionHTTPS {
  std::string Name;
};

struct dnsResponseHTTPS {
  std::uint16_t Rcode = 0;
  std::optional<std::vector<dnsQuestionHTTPS>> Question;
  std::optional<std::vector<dnsAnswerHTTPS>> Answer;
};

// Each fails with the JSON reader's text on malformed JSON or on a member of
// the wrong kind (the reading goes on to the end and reports the first one).
Status readDnsResponse(std::string_view json, dnsResponse& out);
Status readDnsResponseHTTPS(std::string_view json, dnsResponseHTTPS& out);

}  // namespace quillfern
