#include "dns/Answers.h"

#include <algorithm>

#include "base/Json.h"
#include "base/Text.h"
#include "dns/EchConfig.h"
#include "dns/Message.h"
#include "platform/Console.h"

namespace quillfern {
namespace {

// RFC 1035 section 4.1.1.
constexpr std::uint16_t kRcodeNoError = 0;
constexpr std::uint16_t kRcodeNameError = 3;
// RFC 9460 section 2.4.1: SvcPriority 0 is AliasMode.
constexpr std::uint16_t kAliasPriority = 0;
// A longer chain is taken for a fault of the server, so that a hostile answer
// costs bounded work.
constexpr std::size_t kMaxChainLinks = 16;

// The first CNAME record owned by `name`.
template <class Record>
const Record* findCname(const std::vector<Record>& answer, std::string_view name) {
  for (const Record& record : answer) {
    if (record.Hdr.Rrtype == dns::kTypeCNAME && dns::namesEqual(record.Hdr.Name, name)) return &record;
  }
  return nullptr;
}

bool hasPassed(const std::vector<std::string_view>& passed, std::string_view name) {
  return std::any_of(passed.begin(), passed.end(), [&](std::string_view p) { return dns::namesEqual(p, name); });
}

// See chainEnd(): the chain of either answer's records.
template <class Record>
std::string chainEndOf(const std::vector<Record>& answer, std::string_view name) {
  std::vector<std::string_view> passed{name};
  while (passed.size() <= kMaxChainLinks) {
    const Record* link = findCname(answer, passed.back());
    if (link == nullptr || hasPassed(passed, link->Target)) break;
    passed.push_back(link->Target);
  }
  return std::string(passed.back());
}

// A name as users write it: without the final dot of its fully qualified form.
std::string_view withoutFinalDot(std::string_view name) {
  if (name.size() > 1 && name.back() == '.') name.remove_suffix(1);
  return name;
}

// Calls `use` with the value of each parameter named `key`, in their order.
template <class Use>
void forEachParam(const std::vector<jsonValue>& params, std::string_view key, Use use) {
  for (const jsonValue& param : params) {
    const auto* members = std::get_if<jsonValue::Map>(&param.value);
    if (members == nullptr) continue;
    for (const auto& [name, value] : *members) {
      if (name == key) use(value);
    }
  }
}

// The configurations of an ech parameter, whose value the projection carries
// as base64 text, or null when it is empty.
Result<std::vector<EchConfig>> echConfigsOf(const jsonValue& value) {
  if (std::holds_alternative<std::nullptr_t>(value.value)) return decodeEchConfigList({});
  const auto* text = std::get_if<std::string>(&value.value);
  const auto bytes = text == nullptr ? std::nullopt : decodeBase64(*text);
  if (!bytes) return fail("value is not base64");
  return decodeEchConfigList(*bytes);
}

// The protocol identifiers of an alpn value, a list of texts; any other
// value as the report shows it.
void writeAlpnIds(json::Writer& out, const jsonValue& value) {
  const auto* ids = std::get_if<jsonValue::List>(&value.value);
  if (ids == nullptr) {
    out.text(displayText(value));
    return;
  }
  for (const jsonValue& id : *ids) {
    const auto* text = std::get_if<std::string>(&id.value);
    out.text(text != nullptr ? *text : displayText(id));
  }
}

}  // namespace

Status testResponse(const dnsResponse& _resp) {
  // RFC 1035 section 4.1.1: QR set marks a response, and Z is reserved,
  // zero in every message; a message that breaks either is not read.
  constexpr std::string_view kPhrase = "response from DNS doesn't contain IP";
  if (!_resp.Response) return std::unexpected(wrap(kPhrase, Error{"the QR bit is not set"}));
  if (_resp.Zero) return std::unexpected(wrap(kPhrase, Error{"the reserved Z bit is set"}));
  return {};
}

std::string returnSingularIP(const dnsResponse& _resp, std::int64_t ipv) {
  if (!_resp.Answer || !_resp.Question || _resp.Question->empty()) return {};
  // RFC 1034 section 3.6.2: the address is the one of the name that the
  // CNAME chain from the question name ends at; records of other owners
  // say nothing about the name asked.
  const std::string owner = chainEndOf(*_resp.Answer, _resp.Question->front().Name);
  for (const dnsAnswer& answer : *_resp.Answer) {
    if (!dns::namesEqual(answer.Hdr.Name, owner)) continue;
    if (ipv == 4 && !answer.A.empty()) return answer.A;
    if (ipv == 6 && !answer.AAAA.empty()) return answer.AAAA;
  }
  return {};
}

std::string noAddressReason(const dnsResponse& _resp, std::int64_t ipv, std::string_view name,
                            std::string_view server) {
  if (_resp.Rcode != kRcodeNoError) return format("%s answered %s", {server, dns::rcodeName(_resp.Rcode)});
  if (_resp.Answer && _resp.Question && !_resp.Question->empty()) {
    const std::string& asked = _resp.Question->front().Name;
    const std::string end = chainEndOf(*_resp.Answer, asked);
    if (!dns::namesEqual(end, asked)) return format("the answer ends at a CNAME to %s", {withoutFinalDot(end)});
  }
  return format("no %s record for %s", {ipv == 6 ? "AAAA" : "A", name});
}

Status testResponseCodeHTTPS(const dnsResponseHTTPS& response, std::string_view server) {
  if (response.Rcode == kRcodeNoError || response.Rcode == kRcodeNameError) return {};
  return fail(format("%s answered %s", {server, dns::rcodeName(response.Rcode)}));
}

std::string chainEnd(const std::vector<dnsAnswerHTTPS>& answer, std::string_view name) {
  return chainEndOf(answer, name);
}

const dnsAnswerHTTPS* chooseHTTPSRecord(const dnsResponseHTTPS& response) {
  if (!response.Answer || !response.Question || response.Question->empty()) return nullptr;
  const std::string owner = chainEnd(*response.Answer, response.Question->front().Name);
  const dnsAnswerHTTPS* chosen = nullptr;
  for (const dnsAnswerHTTPS& record : *response.Answer) {
    if (record.Hdr.Rrtype != dns::kTypeHTTPS || !dns::namesEqual(record.Hdr.Name, owner)) continue;
    // RFC 9460 section 2.4.1: a set with an AliasMode record is read as if
    // it held that record alone.
    if (record.Priority == kAliasPriority) return &record;
    if (chosen == nullptr || record.Priority < chosen->Priority) chosen = &record;
  }
  return chosen;
}

std::optional<std::string> aliasTarget(const dnsResponseHTTPS& response) {
  const dnsAnswerHTTPS* chosen = chooseHTTPSRecord(response);
  if (chosen == nullptr || chosen->Priority != kAliasPriority) return std::nullopt;
  return chosen->Target;
}

httpsAdvert readHTTPSRecord(const dnsResponseHTTPS& response) {
  const dnsAnswerHTTPS* chosen = chooseHTTPSRecord(response);
  // An alias that was not followed to a service record advertises nothing;
  // neither does no record at all.
  const bool service = chosen != nullptr && chosen->Priority != kAliasPriority && chosen->Value;
  httpsAdvert advert;
  if (!service) return advert;
  forEachParam(*chosen->Value, "Alpn", [&](const jsonValue& value) { advert.alpn.push_back(value); });
  forEachParam(*chosen->Value, "ECH", [&](const jsonValue& value) { advert.ech.push_back(echConfigsOf(value)); });
  return advert;
}

void printHTTPSRecord(const httpsAdvert& advert) {
  // The HTTPv line comes before the ECH line, whatever the order of the
  // parameters in the record.
  for (const jsonValue& value : advert.alpn) console::printf("HTTPv:\t%s\n", {displayText(value)});
  if (advert.alpn.empty()) console::printf("HTTPv:\tnot specified\n");
  for (const Result<std::vector<EchConfig>>& configs : advert.ech) {
    console::printf("ECH:\tYES\n");
    // What a client makes of the list: each configuration, or why none.
    for (std::string& line : echConfigLines(configs)) console::write(std::move(line));
  }
  if (advert.ech.empty()) console::printf("ECH:\tNO\n");
}

void printHTTPSRecord(const dnsResponseHTTPS& response) { printHTTPSRecord(readHTTPSRecord(response)); }

void writeHTTPSJson(json::Writer& out, const httpsAdvert& advert) {
  out.startObject();
  out.key("alpn");
  if (advert.alpn.empty()) {
    out.null();
  } else {
    out.startArray();
    for (const jsonValue& value : advert.alpn) writeAlpnIds(out, value);
    out.endArray();
  }
  out.key("ech");
  out.boolean(!advert.ech.empty());
  // A record carries each parameter once (RFC 9460 section 2.2).
  if (!advert.ech.empty()) {
    out.key("echConfigs");
    echConfigsJson(out, advert.ech.front());
  }
  out.endObject();
}

}  // namespace quillfern
