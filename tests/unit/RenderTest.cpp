// The JSON text form of a DNS message, which the projection reads back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/IpAddress.h"
#include "dns/Render.h"

namespace quillfern {
namespace {

using dns::ResourceRecord;
using Bytes = std::vector<std::uint8_t>;

std::string render(const dns::Message& message) {
  const auto json = renderJson(message);
  EXPECT_TRUE(json) << json.error().text;
  return json ? *json : std::string();
}

// The record object of a message with this one answer.
std::string answerJson(const ResourceRecord& rr) {
  dns::Message message;
  message.answer.push_back(rr);
  const std::string json = render(message);
  const std::string begin = "\"Answer\":[";
  const std::string end = "],\"Ns\":";
  const auto from = json.find(begin);
  const auto to = json.find(end);
  if (from == std::string::npos || to == std::string::npos) return json;
  return json.substr(from + begin.size(), to - from - begin.size());
}

ResourceRecord record(std::string name, std::uint16_t type, std::uint32_t ttl, std::uint16_t rdlength,
                      dns::RecordData data) {
  return {std::move(name), type, dns::kClassIN, ttl, rdlength, std::move(data)};
}

TEST(RenderJson, AddressResponseWithACnameAndTwoAddresses) {
  dns::Message m;
  m.header.id = 0xbeef;
  m.header.response = true;
  m.header.recursionDesired = true;
  m.header.recursionAvailable = true;
  m.question.push_back({"portal.sample.test.", dns::kTypeA, dns::kClassIN});
  m.answer.push_back(record("portal.sample.test.", dns::kTypeCNAME, 300, 7, dns::CnameData{"edge.sample.test."}));
  m.answer.push_back(record("edge.sample.test.", dns::kTypeA, 60, 4, dns::AData{{192, 0, 2, 10}}));
  m.answer.push_back(record("edge.sample.test.", dns::kTypeA, 60, 4, dns::AData{{192, 0, 2, 11}}));
  EXPECT_EQ(render(m),
            R"({"Id":48879,"Response":true,"Opcode":0,"Authoritative":false,"Truncated":false,)"
            R"("RecursionDesired":true,"RecursionAvailable":true,"Zero":false,"AuthenticatedData":false,)"
            R"("CheckingDisabled":false,"Rcode":0,)"
            R"("Question":[{"Name":"portal.sample.test.","Qtype":1,"Qclass":1}],)"
            R"("Answer":[)"
            R"({"Hdr":{"Name":"portal.sample.test.","Rrtype":5,"Class":1,"Ttl":300,"Rdlength":7},)"
            R"("Target":"edge.sample.test."},)"
            R"({"Hdr":{"Name":"edge.sample.test.","Rrtype":1,"Class":1,"Ttl":60,"Rdlength":4},"A":"192.0.2.10"},)"
            R"({"Hdr":{"Name":"edge.sample.test.","Rrtype":1,"Class":1,"Ttl":60,"Rdlength":4},"A":"192.0.2.11"}],)"
            R"("Ns":null,"Extra":null})");
}

TEST(RenderJson, HttpsRecordWithAlpnAndEchParameters) {
  dns::Message m;
  m.header.response = true;
  m.question.push_back({"portal.sample.test.", dns::kTypeHTTPS, dns::kClassIN});
  m.answer.push_back(record("portal.sample.test.", dns::kTypeHTTPS, 300, 21,
                            dns::SvcbData{1,
                                          ".",
                                          {
                                              {dns::kSvcAlpn, {0x02, 'h', '3', 0x02, 'h', '2'}},
                                              {dns::kSvcEch, {0xfe, 0x0d, 0x00, 0x01}},
                                          }}));
  EXPECT_EQ(render(m),
            R"({"Id":0,"Response":true,"Opcode":0,"Authoritative":false,"Truncated":false,)"
            R"("RecursionDesired":false,"RecursionAvailable":false,"Zero":false,"AuthenticatedData":false,)"
            R"("CheckingDisabled":false,"Rcode":0,)"
            R"("Question":[{"Name":"portal.sample.test.","Qtype":65,"Qclass":1}],)"
            R"("Answer":[{"Hdr":{"Name":"portal.sample.test.","Rrtype":65,"Class":1,"Ttl":300,"Rdlength":21},)"
            R"("Priority":1,"Target":".","Value":[{"Alpn":["h3","h2"]},{"ECH":"/g0AAQ=="}]}],)"
            R"("Ns":null,"Extra":null})");
}

TEST(RenderJson, EmptySectionsAreNullAndEveryFlagHasItsMember) {
  dns::Message m;
  m.header = {0xffff, true, 2, true, true, true, true, true, true, true, 5};
  EXPECT_EQ(render(m),
            R"({"Id":65535,"Response":true,"Opcode":2,"Authoritative":true,"Truncated":true,)"
            R"("RecursionDesired":true,"RecursionAvailable":true,"Zero":true,"AuthenticatedData":true,)"
            R"("CheckingDisabled":true,"Rcode":5,"Question":null,"Answer":null,"Ns":null,"Extra":null})");
}

TEST(RenderJson, ExtendedRcodeFromTheOptRecord) {
  struct Case {
    std::uint8_t headerRcode;
    bool withOpt;
    std::uint32_t optTtl;
    std::string rcode;
  };
  const Case cases[] = {
      {3, false, 0, "\"Rcode\":3,"},
      {0, true, 0x01000000, "\"Rcode\":16,"},  // BADVERS
      {3, true, 0x02000000, "\"Rcode\":35,"},
      {3, true, 0x00008000, "\"Rcode\":3,"},  // the DO bit is no part of the code
  };
  for (const Case& c : cases) {
    dns::Message m;
    m.header.rcode = c.headerRcode;
    m.additional.push_back(record("edge.sample.test.", dns::kTypeA, 0, 4, dns::AData{{192, 0, 2, 1}}));
    if (c.withOpt) {
      m.additional.push_back({".", dns::kTypeOPT, 1232, c.optTtl, 0, dns::OpaqueData{}});
    }
    const std::string json = render(m);
    EXPECT_NE(json.find(c.rcode), std::string::npos) << json;
  }
}

TEST(RenderJson, IPv6Texts) {
  const std::pair<std::string, std::string> cases[] = {
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},  // leftmost of two equal runs
      {"2001:db8:0:1:0:0:0:1", "2001:db8:0:1::1"},
      {"2001:0db8:0000:0000:0000:0000:0000:0010", "2001:db8::10"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // a lone zero group stays
      {"::ffff:192.0.2.1", "192.0.2.1"},                  // IPv4-mapped
  };
  for (const auto& [input, expected] : cases) {
    const auto address = parseIp(input);
    ASSERT_TRUE(address) << input;
    const Bytes bytes(address->bytes.begin(), address->bytes.end());
    const std::string json = answerJson(record("edge.sample.test.", dns::kTypeAAAA, 60, 16, dns::AaaaData{bytes}));
    EXPECT_NE(json.find("\"AAAA\":\"" + expected + "\"}"), std::string::npos) << json;
  }
}

TEST(RenderJson, RecordDataMembers) {
  const std::pair<ResourceRecord, std::string> cases[] = {
      {record("a.test.", dns::kTypeA, 60, 0, dns::AData{}), R"("A":"")"},
      {record("a.test.", dns::kTypeAAAA, 60, 0, dns::AaaaData{}), R"("AAAA":"")"},
      {record("a.test.", dns::kTypeHTTPS, 60, 3, dns::SvcbData{0, "b.test.", {}}),
       R"("Priority":0,"Target":"b.test.","Value":null)"},
      {record("a.test.", dns::kTypeCAA, 60, 14, dns::CaaData{128, "issue", "ca.test"}),
       R"("Flag":128,"Tag":"issue","Value":"ca.test")"},
      // Other types keep their data under a member of their own.
      {record("a.test.", 16, 60, 4, dns::OpaqueData{{0x03, 'a', 'b', 'c'}}), R"("Rdata":"A2FiYw==")"},
      {record("a.test.", 99, 60, 0, dns::OpaqueData{}), R"("Rdata":"")"},
  };
  for (const auto& [rr, members] : cases) {
    const std::string json = answerJson(rr);
    EXPECT_NE(json.find("},"  + members + "}"), std::string::npos) << json;
  }
}

TEST(RenderJson, SvcParamObjects) {
  const dns::SvcbData svcb{
      1,
      ".",
      {
          {dns::kSvcMandatory, {0x00, 0x01, 0x00, 0x03}},
          {dns::kSvcAlpn, {0x02, 'h', '2', 0x00}},  // "h2" and an empty id
          {dns::kSvcNoDefaultAlpn, {}},
          {dns::kSvcPort, {0x01, 0xbb}},
          {dns::kSvcIpv4Hint, {192, 0, 2, 1, 192, 0, 2, 2}},
          {dns::kSvcEch, {}},
          {dns::kSvcIpv6Hint,
           {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,  // 2001:db8::1
            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 1}},      // ::ffff:192.0.2.1
          {dns::kSvcDohPath, {'/', 'q', '{', '?', 'd', 'n', 's', '}'}},
          {8, {0x2a}},
          {9, {}},
      }};
  EXPECT_NE(answerJson(record(".", dns::kTypeHTTPS, 0, 0, svcb))
                .find(R"("Value":[{"Code":[1,3]},{"Alpn":["h2",""]},{},{"Port":443},)"
                      R"({"Hint":["192.0.2.1","192.0.2.2"]},{"ECH":null},{"Hint":["2001:db8::1","192.0.2.1"]},)"
                      R"({"Template":"/q{?dns}"},{"KeyCode":8,"Data":"Kg=="},{"KeyCode":9,"Data":null}]})"),
            std::string::npos);
}

// Only a message built by hand holds such values; they are shown as they
// are rather than read as something they are not.
TEST(RenderJson, MalformedKnownSvcParamShownAsRawData) {
  const dns::SvcbData svcb{1, ".", {{dns::kSvcAlpn, {}}, {dns::kSvcPort, {0x01, 0xbb, 0x00}}}};
  const std::string json = answerJson(record(".", dns::kTypeHTTPS, 0, 0, svcb));
  EXPECT_NE(json.find(R"("Value":[{"Alpn":[]},{"KeyCode":3,"Data":"AbsA"}])"), std::string::npos) << json;
}

// Bytes from the network may be any octets; the JSON text stays valid UTF-8
// with control characters escaped.
TEST(RenderJson, TextsBecomeValidJsonStrings) {
  const dns::SvcbData svcb{1, ".", {{dns::kSvcAlpn, {0x03, 'h', 0xff, '2'}}}};
  EXPECT_NE(answerJson(record(".", dns::kTypeHTTPS, 0, 0, svcb)).find("\"Alpn\":[\"h\xef\xbf\xbd" "2\"]"),
            std::string::npos);
  const std::string caa = answerJson(record(".", dns::kTypeCAA, 0, 0, dns::CaaData{0, "is\"sue", "a\x01\xc3"}));
  EXPECT_NE(caa.find("\"Tag\":\"is\\\"sue\",\"Value\":\"a\\u0001\xef\xbf\xbd\""), std::string::npos) << caa;
}

TEST(RenderJson, FailsOnAddressesOfTheWrongLength) {
  const std::pair<ResourceRecord, std::string> cases[] = {
      {record("a.test.", dns::kTypeA, 60, 5, dns::AData{{192, 0, 2, 1, 0}}), "json: invalid address length 5"},
      {record("a.test.", dns::kTypeA, 60, 16, dns::AData{Bytes(16, 0)}), "json: invalid address length 16"},
      {record("a.test.", dns::kTypeAAAA, 60, 4, dns::AaaaData{{192, 0, 2, 1}}), "json: invalid address length 4"},
  };
  for (const auto& [rr, error] : cases) {
    dns::Message m;
    m.additional.push_back(rr);
    const auto json = renderJson(m);
    ASSERT_FALSE(json) << error;
    EXPECT_EQ(json.error().text, error);
  }
}

// Whatever the decoder accepts, the renderer must take: a hostile server may
// change any octet, and the user then sees a decoding error or a report, never
// a crash or a JSON failure.
TEST(RenderJson, RendersWhateverUnpackAccepts) {
  dns::Message m;
  m.header.response = true;
  m.question.push_back({"shop.sample.test.", dns::kTypeHTTPS, dns::kClassIN});
  m.answer.push_back(record("shop.sample.test.", dns::kTypeCNAME, 60, 0, dns::CnameData{"edge.sample.test."}));
  m.answer.push_back(record("edge.sample.test.", dns::kTypeHTTPS, 60, 0,
                            dns::SvcbData{1,
                                          ".",
                                          {
                                              {dns::kSvcMandatory, {0x00, 0x01}},
                                              {dns::kSvcAlpn, {0x02, 'h', '2'}},
                                              {dns::kSvcPort, {0x01, 0xbb}},
                                              {dns::kSvcIpv4Hint, {192, 0, 2, 1}},
                                              {dns::kSvcEch, {0x01, 0x02}},
                                              {dns::kSvcIpv6Hint, Bytes(16, 0x20)},
                                              {dns::kSvcDohPath, {'/', 'q'}},
                                          }}));
  m.answer.push_back(record("edge.sample.test.", dns::kTypeA, 60, 0, dns::AData{{192, 0, 2, 1}}));
  m.authority.push_back(record("sample.test.", dns::kTypeCAA, 60, 0, dns::CaaData{0, "issue", "ca.test"}));
  m.additional.push_back(record("edge.sample.test.", dns::kTypeAAAA, 60, 0, dns::AaaaData{Bytes(16, 1)}));
  m.additional.push_back({".", dns::kTypeOPT, 1232, 0, 0, dns::OpaqueData{{0x00, 0x0a, 0x00, 0x00}}});
  const auto wire = dns::pack(m);
  ASSERT_TRUE(wire) << wire.error().text;
  ASSERT_TRUE(dns::unpack(*wire));
  int accepted = 0;
  for (std::size_t at = 0; at < wire->size(); ++at) {
    const std::uint8_t original = (*wire)[at];
    for (const std::uint8_t value : {std::uint8_t{0x00}, std::uint8_t{0x01}, std::uint8_t{0x3f}, std::uint8_t{0x40},
                                     std::uint8_t{0x80}, std::uint8_t{0xc0}, std::uint8_t{0xff},
                                     static_cast<std::uint8_t>(original ^ 0x01)}) {
      Bytes changed = *wire;
      changed[at] = value;
      const auto message = dns::unpack(changed);
      if (!message) continue;
      ++accepted;
      const auto json = renderJson(*message);
      EXPECT_TRUE(json) << "octet " << at << " = " << int{value} << ": " << json.error().text;
    }
  }
  EXPECT_GT(accepted, 0);
}

}  // namespace
}  // namespace quillfern
