#include "dns/Records.h"

namespace quillfern {
namespace {

constexpr json::Field kHeaderFields[] = {
    json::text<&dnsHeader::Name>("Name"),
    json::uint16<&dnsHeader::Rrtype>("Rrtype"),
};
constexpr json::RecordTable kHeader{"dnsHeader", kHeaderFields};

// "A", "AAAA" and "Target" are text wherever the renderer writes them.
constexpr json::Field kAnswerFields[] = {
    json::record<&dnsAnswer::Hdr>("Hdr", kHeader),
    json::text<&dnsAnswer::A>("A"),
    json::text<&dnsAnswer::AAAA>("AAAA"),
    json::text<&dnsAnswer::Target>("Target"),
};
constexpr json::RecordTable kAnswer{"dnsAnswer", kAnswerFields};

constexpr json::Field kQuestionFields[] = {
    json::text<&dnsQuestion::Name>("Name"),
};
constexpr json::RecordTable kQuestion{"dnsQuestion", kQuestionFields};

constexpr json::Field kResponseFields[] = {
    json::boolean<&dnsResponse::Response>("Response"),
    json::boolean<&dnsResponse::Zero>("Zero"),
    json::uint16<&dnsResponse::Rcode>("Rcode"),
    json::records<&dnsResponse::Question>("Question", kQuestion),
    json::records<&dnsResponse::Answer>("Answer", kAnswer),
};
constexpr json::RecordTable kResponse{"dnsResponse", kResponseFields};

// Every record object that the renderer writes fits these fields: "Target"
// is text wherever it appears (CNAME, SVCB, HTTPS) and "Priority" a number
// (SVCB, HTTPS). A CAA record's "Value" is text: it is passed over, as the
// record choice reads HTTPS records only.
constexpr json::Field kHeaderHTTPSFields[] = {
    json::text<&dnsHeaderHTTPS::Name>("Name"),
    json::uint16<&dnsHeaderHTTPS::Rrtype>("Rrtype"),
};
constexpr json::RecordTable kHeaderHTTPS{"dnsHeaderHTTPS", kHeaderHTTPSFields};

constexpr json::Field kAnswerHTTPSFields[] = {
    json::record<&dnsAnswerHTTPS::Hdr>("Hdr", kHeaderHTTPS),
    json::uint16<&dnsAnswerHTTPS::Priority>("Priority"),
    json::text<&dnsAnswerHTTPS::Target>("Target"),
    json::valuesIfList<&dnsAnswerHTTPS::Value>("Value"),
};
constexpr json::RecordTable kAnswerHTTPS{"dnsAnswerHTTPS", kAnswerHTTPSFields};

constexpr json::Field kQuestionHTTPSFields[] = {
    json::text<&dnsQuestionHTTPS::Name>("Name"),
};
constexpr json::RecordTable kQuestionHTTPS{"dnsQuestionHTTPS", kQuestionHTTPSFields};

constexpr json::Field kResponseHTTPSFields[] = {
    json::uint16<&dnsResponseHTTPS::Rcode>("Rcode"),
    json::records<&dnsResponseHTTPS::Question>("Question", kQuestionHTTPS),
    json::records<&dnsResponseHTTPS::Answer>("Answer", kAnswerHTTPS),
};
constexpr json::RecordTable kResponseHTTPS{"dnsResponseHTTPS", kResponseHTTPSFields};

}  // namespace

Status readDnsResponse(std::string_view text, dnsResponse& out) { return json::read(text, kResponse, out); }

Status readDnsResponseHTTPS(std::string_view text, dnsResponseHTTPS& out) {
  return json::read(text, kResponseHTTPS, out);
}

}  // namespace quillfern
