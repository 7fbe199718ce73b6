#include "dns/Records.h"

namespace quillfern {
namespace {

constexpr json::Field kAnswerFields[] = {
    json::text<&dnsAnswer::A>("A"),
    json::text<&dnsAnswer::AAAA>("AAAA"),
};
constexpr json::RecordTable kAnswer{"dnsAnswer", kAnswerFields};

constexpr json::Field kResponseFields[] = {
    json::boolean<&dnsResponse::Response>("Response"),
    json::boolean<&dnsResponse::Zero>("Zero"),
    json::records<&dnsResponse::Answer>("Answer", kAnswer),
};
constexpr json::RecordTable kResponse{"dnsResponse", kResponseFields};

constexpr json::Field kAnswerHTTPSFields[] = {
    json::values<&dnsAnswerHTTPS::Value>("Value"),
};
constexpr json::RecordTable kAnswerHTTPS{"dnsAnswerHTTPS", kAnswerHTTPSFields};

constexpr json::Field kResponseHTTPSFields[] = {
    json::records<&dnsResponseHTTPS::Answer>("Answer", kAnswerHTTPS),
};
constexpr json::RecordTable kResponseHTTPS{"dnsResponseHTTPS", kResponseHTTPSFields};

}  // namespace

Status readDnsResponse(std::string_view text, dnsResponse& out) { return json::read(text, kResponse, out); }

Status readDnsResponseHTTPS(std::string_view text, dnsResponseHTTPS& out) {
  return json::read(text, kResponseHTTPS, out);
}

}  // namespace quillfern
