#include "dns/Projection.h"

#include "dns/Records.h"
#include "dns/Render.h"
#include "Quillfern.h"
#include "platform/Console.h"
#include "platform/Json.h"

namespace quillfern {
namespace {

template <class Record, class Read>
Result<Record> project(const dns::Message& message, Read read) {
  const Result<std::string> json = renderJson(message);
  if (!json) return std::unexpected(wrap("can't marshal json", json.error()));
  Record record;
  const Status status = read(*json, record);
  if (!status) return std::unexpected(wrap("can't unmarshal json", status.error()));
  return record;
}

}  // namespace

Result<dnsResponse> projectResponse(const dns::Message& message) {
  return project<dnsResponse>(message, readDnsResponse);
}

Result<dnsResponseHTTPS> projectResponseHTTPS(const dns::Message& message) {
  return project<dnsResponseHTTPS>(message, readDnsResponseHTTPS);
}

Status testResponse(const dnsResponse& _resp) {
  if (!_resp.Response || _resp.Zero) return fail("response from DNS doesn't contain IP");
  return {};
}

std::string returnSingularIP(const dnsResponse& _resp) {
  if (!_resp.Answer) return {};
  for (const dnsAnswer& answer : *_resp.Answer) {
    if (_ipv == 4 && !answer.A.empty()) return answer.A;
    if (_ipv == 6 && !answer.AAAA.empty()) return answer.AAAA;
  }
  return {};
}

void printHTTPSRecord(const dnsResponseHTTPS& response) {
  bool _alpn = false;
  bool _ech = false;
  // A present list without elements reads like an absent one.
  const bool hasFirst = response.Answer && !response.Answer->empty();
  const dnsAnswerHTTPS* first = hasFirst ? &response.Answer->front() : nullptr;
  if (first != nullptr && first->Value) {
    for (const jsonValue& param : *first->Value) {
      const auto* members = std::get_if<jsonValue::Map>(&param.value);
      if (members == nullptr) continue;
      for (const auto& [key, value] : *members) {
        if (key == "Alpn") {
          console::printf("HTTPv:\t%s\n", {displayText(value)});
          _alpn = true;
        } else if (key == "ECH") {
          console::printf("ECH:\tYES\n");
          _ech = true;
        }
      }
    }
  }
  if (!_alpn) console::printf("HTTPv:\tnot specified\n");
  if (!_ech) console::printf("ECH:\tNO\n");
}

}  // namespace quillfern
