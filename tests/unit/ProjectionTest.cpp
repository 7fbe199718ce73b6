// The steps the run sequence takes on the projected records: the response
// test, the address choice, the response code of the HTTPS-type answer, the
// choice of its HTTPS record and the lines printed from it.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dns/Answers.h"
#include "dns/Message.h"
#include "dns/Projection.h"
#include "platform/Console.h"

namespace quillfern {
namespace {

jsonValue text(std::string s) { return jsonValue{std::move(s)}; }

jsonValue list(std::vector<jsonValue> items) { return jsonValue{jsonValue::List(std::move(items))}; }

jsonValue map(std::vector<std::pair<std::string, jsonValue>> members) {
  return jsonValue{jsonValue::Map(std::move(members))};
}

jsonValue alpn(std::vector<std::string> ids) {
  std::vector<jsonValue> items;
  for (auto& id : ids) items.push_back(text(id));
  return map({{"Alpn", list(std::move(items))}});
}

// An ech parameter as the projection carries it: a list of one X25519
// configuration for dns.sample.test, in base64.
jsonValue ech(jsonValue value = text("AEL+DQA+BwAgACAAAQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHwAEAAEAAQAPZG5z"
                                     "LnNhbXBsZS50ZXN0AAA=")) {
  return map({{"ECH", std::move(value)}});
}
constexpr const char* kEchLines = "ECH:\tYES\nECH config:\tdns.sample.test (id 7, X25519, HKDF-SHA256/AES-128-GCM)\n";

std::string linesOf(const dnsResponseHTTPS& response) {
  console::setHeader(false);
  testing::internal::CaptureStderr();
  printHTTPSRecord(response);
  return testing::internal::GetCapturedStderr();
}

constexpr const char* kOwner = "shop.sample.test.";

dnsAnswerHTTPS httpsAnswer(std::optional<std::vector<jsonValue>> value, std::uint16_t priority = 1) {
  return dnsAnswerHTTPS{{kOwner, dns::kTypeHTTPS}, priority, ".", std::move(value)};
}

// A response to the HTTPS query for kOwner with one HTTPS record.
dnsResponseHTTPS firstAnswer(std::optional<std::vector<jsonValue>> value, std::uint16_t priority = 1) {
  dnsResponseHTTPS response;
  response.Question = std::vector<dnsQuestionHTTPS>{{kOwner}};
  response.Answer = std::vector<dnsAnswerHTTPS>{httpsAnswer(std::move(value), priority)};
  return response;
}

TEST(HttpsRecord, PrintsTheHttpvLineThenTheEchLine) {
  struct Case {
    const char* what;
    dnsResponseHTTPS response;
    std::string lines;
  };
  dnsResponseHTTPS secondOnly = firstAnswer(std::nullopt);
  secondOnly.Answer->push_back(httpsAnswer(std::vector<jsonValue>{alpn({"h2"}), ech()}));
  dnsResponseHTTPS emptyList = firstAnswer(std::nullopt);
  emptyList.Answer->clear();
  const Case cases[] = {
      {"alpn and ech", firstAnswer(std::vector<jsonValue>{alpn({"h3", "h2"}), ech()}),
       std::string("HTTPv:\t[h3 h2]\n") + kEchLines},
      {"alpn only", firstAnswer(std::vector<jsonValue>{alpn({"h2"})}), "HTTPv:\t[h2]\nECH:\tNO\n"},
      {"ech only", firstAnswer(std::vector<jsonValue>{ech()}), std::string("HTTPv:\tnot specified\n") + kEchLines},
      {"ech before alpn", firstAnswer(std::vector<jsonValue>{ech(), alpn({"h2"})}),
       std::string("HTTPv:\t[h2]\n") + kEchLines},
      // The list as a client reads it, malformed too; the ECH line stays.
      {"empty ech value", firstAnswer(std::vector<jsonValue>{ech(jsonValue{})}),
       "HTTPv:\tnot specified\nECH:\tYES\nECH config:\tmalformed: empty value\n"},
      {"ech list that runs past its value", firstAnswer(std::vector<jsonValue>{ech(text("AEX+DQBB"))}),
       "HTTPv:\tnot specified\nECH:\tYES\nECH config:\tmalformed: list length 69 runs past the value\n"},
      {"ech value that is not base64", firstAnswer(std::vector<jsonValue>{ech(text("AEX+DQB"))}),
       "HTTPv:\tnot specified\nECH:\tYES\nECH config:\tmalformed: value is not base64\n"},
      {"alias form", firstAnswer(std::nullopt, 0), "HTTPv:\tnot specified\nECH:\tNO\n"},
      {"service form without parameters", firstAnswer(std::nullopt), "HTTPv:\tnot specified\nECH:\tNO\n"},
      {"no answer", dnsResponseHTTPS{}, "HTTPv:\tnot specified\nECH:\tNO\n"},
      {"present but empty answer list", emptyList,
       "HTTPv:\tnot specified\nECH:\tNO\n"},
      {"empty alpn value", firstAnswer(std::vector<jsonValue>{alpn({})}), "HTTPv:\t[]\nECH:\tNO\n"},
      {"empty identifiers", firstAnswer(std::vector<jsonValue>{alpn({"", "h2", "", "h3"})}),
       "HTTPv:\t[ h2  h3]\nECH:\tNO\n"},
      {"elements that are not maps", firstAnswer(std::vector<jsonValue>{text("Alpn"), jsonValue{}, ech()}),
       std::string("HTTPv:\tnot specified\n") + kEchLines},
      {"keys compared with case", firstAnswer(std::vector<jsonValue>{map({{"alpn", list({text("h2")})}}),
                                                                      map({{"Ech", text("x")}})}),
       "HTTPv:\tnot specified\nECH:\tNO\n"},
      {"of equal priorities the first counts", secondOnly, "HTTPv:\tnot specified\nECH:\tNO\n"},
      // An identifier from the network cannot drive the terminal.
      {"control characters", firstAnswer(std::vector<jsonValue>{alpn({"h2\n\x1b[2J"})}),
       "HTTPv:\t[h2\\n\\x1b[2J]\nECH:\tNO\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(linesOf(c.response), c.lines) << c.what;
}

// Records for the choice tables, projected from a real message so that the
// field tables that read them are part of what is tested.
dns::ResourceRecord rr(std::string owner, std::uint16_t type, dns::RecordData data) {
  return dns::ResourceRecord{std::move(owner), type, dns::kClassIN, 60, 0, std::move(data)};
}

dns::ResourceRecord cname(std::string owner, std::string target) {
  return rr(std::move(owner), dns::kTypeCNAME, dns::CnameData{std::move(target)});
}

// An HTTPS (or, with type 64, SVCB) record whose one ALPN identifier names it
// in the test's expectation.
dns::ResourceRecord svcb(std::string owner, std::uint16_t priority, std::string id,
                         std::uint16_t type = dns::kTypeHTTPS) {
  std::vector<dns::SvcParam> params;
  if (!id.empty()) {
    std::vector<std::uint8_t> value{static_cast<std::uint8_t>(id.size())};
    value.insert(value.end(), id.begin(), id.end());
    params.push_back({dns::kSvcAlpn, std::move(value)});
  }
  return rr(std::move(owner), type, dns::SvcbData{priority, priority == 0 ? "shop.sample.test." : ".", params});
}

dnsResponseHTTPS projected(std::vector<dns::ResourceRecord> answer, std::uint8_t rcode = 0,
                           std::optional<std::uint8_t> extendedRcode = std::nullopt) {
  dns::Message m;
  m.header.response = true;
  m.header.rcode = rcode;
  m.question.push_back({"shop.sample.test.", dns::kTypeHTTPS, dns::kClassIN});
  m.answer = std::move(answer);
  if (extendedRcode) {
    // RFC 6891 section 6.1.3: the upper 8 bits of the code in the TTL's top octet.
    const auto ttl = static_cast<std::uint32_t>(*extendedRcode) << 24;
    m.additional.push_back({".", dns::kTypeOPT, 1232, ttl, 0, dns::OpaqueData{}});
  }
  const Result<dnsResponseHTTPS> response = projectResponseHTTPS(m);
  EXPECT_TRUE(response) << response.error().text;
  return response ? *response : dnsResponseHTTPS{};
}

// The ALPN identifier of the chosen record, "alias" for an alias-mode
// record, or "none".
std::string chosenId(const dnsResponseHTTPS& response) {
  const dnsAnswerHTTPS* chosen = chooseHTTPSRecord(response);
  if (chosen == nullptr) return "none";
  if (chosen->Priority == 0) return "alias";
  if (!chosen->Value || chosen->Value->size() != 1) return "no parameters";
  return displayText(chosen->Value->front());
}

// A chain shop -> n1 -> ... -> n<links> inside sample.test.
std::vector<dns::ResourceRecord> chainOf(int links) {
  std::vector<dns::ResourceRecord> out;
  std::string from = "shop.sample.test.";
  for (int i = 1; i <= links; ++i) {
    std::string to = "n" + std::to_string(i) + ".sample.test.";
    out.push_back(cname(from, to));
    from = to;
  }
  return out;
}

std::vector<dns::ResourceRecord> plus(std::vector<dns::ResourceRecord> records,
                                      std::initializer_list<dns::ResourceRecord> more) {
  records.insert(records.end(), more);
  return records;
}

// RFC 9460 section 2.4.1: the record read is that of lowest SvcPriority
// among the HTTPS records at the end of the CNAME chain, or the alias-mode
// record there, which stands for the whole set.
TEST(HttpsRecordChoice, FollowsTheChainAndTakesTheLowestPriority) {
  struct Case {
    const char* what;
    std::vector<dns::ResourceRecord> answer;
    std::string chosen;
  };
  constexpr std::uint16_t kTypeDNAME = 39;  // RFC 6672; the codec keeps its data opaque
  // sample.test. DNAME example.test.
  const auto dname = rr("sample.test.", kTypeDNAME,
                        dns::OpaqueData{{7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 4, 't', 'e', 's', 't', 0}});
  const Case cases[] = {
      {"the record of the name", {svcb("shop.sample.test.", 1, "h2")}, "map[Alpn:[h2]]"},
      {"behind two CNAMEs, other owners' records ignored",
       {cname("shop.sample.test.", "cdn.sample.test."), svcb("cdn.sample.test.", 1, "mid"),
        cname("cdn.sample.test.", "edge.sample.test."), svcb("edge.sample.test.", 1, "end")},
       "map[Alpn:[end]]"},
      {"links out of order on the wire",
       {svcb("edge.sample.test.", 2, "end"), cname("cdn.sample.test.", "edge.sample.test."),
        cname("shop.sample.test.", "cdn.sample.test.")},
       "map[Alpn:[end]]"},
      {"owner names in any letter case",
       {cname("SHOP.Sample.test.", "Edge.sample.TEST."), svcb("edge.SAMPLE.test.", 1, "end")}, "map[Alpn:[end]]"},
      {"a DNAME's synthesized CNAME",
       {dname, cname("shop.sample.test.", "shop.example.test."), svcb("shop.example.test.", 1, "h3")},
       "map[Alpn:[h3]]"},
      {"a loop ends before its link back",
       {cname("shop.sample.test.", "loop.sample.test."), cname("loop.sample.test.", "SHOP.sample.test."),
        svcb("shop.sample.test.", 1, "start"), svcb("loop.sample.test.", 1, "loop")},
       "map[Alpn:[loop]]"},
      {"16 links are followed", plus(chainOf(16), {svcb("n16.sample.test.", 1, "n16")}), "map[Alpn:[n16]]"},
      {"the 17th link is not",
       plus(chainOf(17), {svcb("n16.sample.test.", 1, "n16"), svcb("n17.sample.test.", 1, "n17")}),
       "map[Alpn:[n16]]"},
      {"priorities out of order",
       {svcb("shop.sample.test.", 3, "p3"), svcb("shop.sample.test.", 1, "p1"), svcb("shop.sample.test.", 2, "p2")},
       "map[Alpn:[p1]]"},
      {"priorities compared as 16-bit numbers",
       {svcb("shop.sample.test.", 65535, "last"), svcb("shop.sample.test.", 256, "first")}, "map[Alpn:[first]]"},
      {"equal priorities: the first on the wire",
       {svcb("shop.sample.test.", 2, "p2"), svcb("shop.sample.test.", 1, "one"), svcb("shop.sample.test.", 1, "two")},
       "map[Alpn:[one]]"},
      {"an alias record beside service records",
       {svcb("shop.sample.test.", 1, "h2"), svcb("shop.sample.test.", 0, "")}, "alias"},
      {"an alias record first", {svcb("shop.sample.test.", 0, ""), svcb("shop.sample.test.", 1, "h2")}, "alias"},
      {"an alias record at the chain's end",
       {cname("shop.sample.test.", "edge.sample.test."), svcb("shop.sample.test.", 1, "start"),
        svcb("edge.sample.test.", 0, "")},
       "alias"},
      {"an alias record of another owner", {svcb("edge.sample.test.", 0, ""), svcb("shop.sample.test.", 1, "h2")},
       "map[Alpn:[h2]]"},
      {"other types beside the record",
       {rr("shop.sample.test.", dns::kTypeCAA, dns::CaaData{0, "issue", "ca.sample.test"}),
        svcb("shop.sample.test.", 1, "h2"), rr("shop.sample.test.", dns::kTypeA, dns::AData{{192, 0, 2, 1}})},
       "map[Alpn:[h2]]"},
      {"only other owners", {svcb("other.sample.test.", 1, "h2"), svcb("shop.sample.test.x.", 1, "h3")}, "none"},
      {"SVCB records are not HTTPS records",
       {svcb("shop.sample.test.", 0, "", dns::kTypeSVCB), svcb("shop.sample.test.", 1, "svcb", dns::kTypeSVCB),
        svcb("shop.sample.test.", 2, "https")},
       "map[Alpn:[https]]"},
      {"only SVCB records", {svcb("shop.sample.test.", 1, "svcb", dns::kTypeSVCB)}, "none"},
      {"a chain to no HTTPS record",
       {cname("shop.sample.test.", "edge.sample.test."),
        rr("edge.sample.test.", dns::kTypeA, dns::AData{{192, 0, 2, 1}})},
       "none"},
      {"no answer", {}, "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(chosenId(projected(c.answer)), c.chosen) << c.what;

  // The chain on its own, from a name given in another letter case.
  const dnsResponseHTTPS chain = projected(chainOf(2));
  EXPECT_EQ(chainEnd(*chain.Answer, "Shop.Sample.Test."), "n2.sample.test.");
  EXPECT_EQ(chainEnd(*chain.Answer, "n1.sample.test."), "n2.sample.test.");
  EXPECT_EQ(chainEnd(*chain.Answer, "other.sample.test."), "other.sample.test.");
  EXPECT_EQ(chooseHTTPSRecord(dnsResponseHTTPS{}), nullptr);
}

TEST(HttpsRecordChoice, TheLinesComeFromTheChosenRecord) {
  EXPECT_EQ(linesOf(projected({cname("shop.sample.test.", "edge.sample.test."), svcb("edge.sample.test.", 2, "h2"),
                               svcb("edge.sample.test.", 1, "h3")})),
            "HTTPv:\t[h3]\nECH:\tNO\n");
}

// The ech parameter's octets reach the reading through the projection's
// base64 text unchanged: each octet value, the empty value too.
TEST(HttpsRecordChoice, TheEchListSurvivesTheProjection) {
  const auto withEch = [](std::vector<std::uint8_t> value) {
    dns::ResourceRecord record = svcb("shop.sample.test.", 1, "h2");
    std::get<dns::SvcbData>(record.data).params.push_back({dns::kSvcEch, std::move(value)});
    return linesOf(projected({record}));
  };
  std::vector<std::uint8_t> key(256);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  std::vector<std::uint8_t> list = {0x01, 0x21,              // list length 289
                                    0xfe, 0x0d, 0x01, 0x1d,  // version 0xfe0d, length 285
                                    0xc8, 0x00, 0x20,        // config_id 200, X25519
                                    0x01, 0x00};             // public_key length 256, every octet value
  list.insert(list.end(), key.begin(), key.end());
  const std::uint8_t rest[] = {0x00, 0x08, 0x00, 0x01, 0x00, 0x03, 0x00, 0x03, 0x00, 0x02,  // two suites
                               0x00,                                                        // maximum_name_length
                               0x0a, 'c', 'o', 'v', 'e', 'r', '.', 't', 'e', 's', 't',        // public_name
                               0x00, 0x00};                                                 // no extension
  list.insert(list.end(), std::begin(rest), std::end(rest));
  EXPECT_EQ(withEch(list), "HTTPv:\t[h2]\nECH:\tYES\nECH config:\tcover.test (id 200, X25519, "
                           "HKDF-SHA256/ChaCha20Poly1305, HKDF-SHA512/AES-256-GCM)\n");
  EXPECT_EQ(withEch({}), "HTTPv:\t[h2]\nECH:\tYES\nECH config:\tmalformed: empty value\n");
}

// Only a server that answered for the name may say that it offers nothing.
TEST(HttpsResponseCode, NoErrorAndNameErrorAlonePass) {
  struct Case {
    std::uint8_t rcode;
    std::optional<std::uint8_t> extended;
    const char* error;  // null: passes
  };
  const Case cases[] = {
      {0, std::nullopt, nullptr},
      {3, std::nullopt, nullptr},
      {0, 0, nullptr},
      {3, 0, nullptr},
      {2, std::nullopt, "127.0.0.1:53 answered SERVFAIL"},
      {5, std::nullopt, "127.0.0.1:53 answered REFUSED"},
      {1, std::nullopt, "127.0.0.1:53 answered FORMERR"},
      {12, std::nullopt, "127.0.0.1:53 answered RCODE12"},
      // With an OPT record the code has 12 bits: 16 is BADVERS, and a header
      // code of 0 or 3 does not hide the upper bits.
      {0, 1, "127.0.0.1:53 answered BADVERS"},
      {3, 1, "127.0.0.1:53 answered BADMODE"},
      {7, 1, "127.0.0.1:53 answered BADCOOKIE"},
      {15, 255, "127.0.0.1:53 answered RCODE4095"},
  };
  for (const Case& c : cases) {
    const Status status = testResponseCodeHTTPS(projected({}, c.rcode, c.extended), "127.0.0.1:53");
    if (c.error == nullptr) {
      EXPECT_TRUE(status) << int{c.rcode} << " " << status.error().text;
    } else {
      ASSERT_FALSE(status) << c.error;
      EXPECT_EQ(status.error().text, c.error);
    }
  }
  const Status doh = testResponseCodeHTTPS(projected({}, 2), "https://dns.sample.test/dns-query");
  ASSERT_FALSE(doh);
  EXPECT_EQ(doh.error().text, "https://dns.sample.test/dns-query answered SERVFAIL");
}

dnsAnswer address(std::string a, std::string aaaa, std::string owner = "shop.sample.test.") {
  dnsAnswer answer;
  answer.Hdr.Name = std::move(owner);
  answer.A = std::move(a);
  answer.AAAA = std::move(aaaa);
  return answer;
}

dnsResponse responseWith(std::optional<std::vector<dnsAnswer>> answer, bool response = true, bool zero = false) {
  dnsResponse r;
  r.Response = response;
  r.Zero = zero;
  r.Question = std::vector<dnsQuestion>{{"shop.sample.test."}};
  r.Answer = std::move(answer);
  return r;
}

TEST(AddressChoice, TakesTheFirstAddressOfTheVersion) {
  dnsResponse response = responseWith(std::vector<dnsAnswer>{address("", ""), address("", "2001:db8::7"),
                                                             address("192.0.2.10", ""), address("192.0.2.11", "")});
  EXPECT_EQ(returnSingularIP(response, 4), "192.0.2.10");
  EXPECT_EQ(returnSingularIP(response, 6), "2001:db8::7");
  response.Answer->erase(response.Answer->begin() + 1);
  EXPECT_EQ(returnSingularIP(response, 6), "");
  EXPECT_EQ(returnSingularIP(response, 5), "");
  EXPECT_EQ(returnSingularIP(responseWith(std::nullopt), 4), "");
}

// RFC 1034 section 3.6.2: the address is that of the name the CNAME chain
// from the question name ends at; a record of any other owner, first on the
// wire or not, is no answer for the name.
TEST(AddressChoice, TakesOnlyTheAddressOfTheChainsEnd) {
  struct Case {
    const char* what;
    std::vector<dns::ResourceRecord> answer;
    const char* v4;
    const char* v6;
  };
  const auto a = [](std::string owner, std::uint8_t last) {
    return rr(std::move(owner), dns::kTypeA, dns::AData{{192, 0, 2, last}});
  };
  std::vector<std::uint8_t> mapped(16, 0);
  mapped[10] = mapped[11] = 0xff;
  mapped[12] = 192, mapped[13] = 0, mapped[14] = 2, mapped[15] = 9;
  const Case cases[] = {
      {"another owner's address first", {a("evil.sample.test.", 66), a("shop.sample.test.", 1)}, "192.0.2.1", ""},
      {"only another owner's address", {a("evil.sample.test.", 66)}, "", ""},
      {"an owner in another letter case", {a("SHOP.Sample.TEST.", 2)}, "192.0.2.2", ""},
      {"behind a chain, with the chain's start holding an address too",
       {a("shop.sample.test.", 66), cname("shop.sample.test.", "edge.sample.test."), a("edge.sample.test.", 3)},
       "192.0.2.3", ""},
      {"a chain whose end has no address, a middle name has one",
       {cname("shop.sample.test.", "mid.sample.test."), a("mid.sample.test.", 66),
        cname("mid.sample.test.", "end.sample.test.")},
       "", ""},
      {"a loop ends where it is",
       {cname("shop.sample.test.", "loop.sample.test."), cname("loop.sample.test.", "shop.sample.test."),
        a("loop.sample.test.", 4), a("shop.sample.test.", 66)},
       "192.0.2.4", ""},
      {"16 links are followed", plus(chainOf(16), {a("n16.sample.test.", 16), a("n17.sample.test.", 17)}),
       "192.0.2.16", ""},
      {"the 17th link is not", plus(chainOf(17), {a("n17.sample.test.", 17), a("n16.sample.test.", 16)}),
       "192.0.2.16", ""},
      {"the IPv4-mapped form stays",
       {rr("other.sample.test.", dns::kTypeAAAA, dns::AaaaData{std::vector<std::uint8_t>(16, 1)}),
        rr("shop.sample.test.", dns::kTypeAAAA, dns::AaaaData{mapped})},
       "", "192.0.2.9"},
  };
  for (const Case& c : cases) {
    for (const std::uint16_t type : {dns::kTypeA, dns::kTypeAAAA}) {
      dns::Message m;
      m.header.response = true;
      m.question.push_back({"shop.sample.test.", type, dns::kClassIN});
      m.answer = c.answer;
      const Result<dnsResponse> response = projectResponse(m);
      ASSERT_TRUE(response) << response.error().text;
      EXPECT_EQ(returnSingularIP(*response, type == dns::kTypeA ? 4 : 6), type == dns::kTypeA ? c.v4 : c.v6)
          << c.what;
    }
  }
}

// Each refusal names its bit: the address may well be in such a message.
TEST(ResponseTest, AcceptsOnlyResponsesWithTheZeroBitClear) {
  EXPECT_TRUE(testResponse(responseWith(std::nullopt)));
  const std::pair<dnsResponse, std::string> cases[] = {
      {responseWith(std::nullopt, false), "response from DNS doesn't contain IP: the QR bit is not set"},
      {responseWith(std::nullopt, true, true), "response from DNS doesn't contain IP: the reserved Z bit is set"},
      // Not a response comes first.
      {responseWith(std::nullopt, false, true), "response from DNS doesn't contain IP: the QR bit is not set"},
  };
  for (const auto& [bad, text] : cases) {
    const Status status = testResponse(bad);
    ASSERT_FALSE(status) << text;
    EXPECT_EQ(status.error().text, text);
  }
}

// An address answer projected from a real message, as the run reads it.
dnsResponse projectedAddress(std::uint16_t type, std::vector<dns::ResourceRecord> answer, std::uint8_t rcode = 0) {
  dns::Message m;
  m.header.response = true;
  m.header.rcode = rcode;
  m.question.push_back({"shop.sample.test.", type, dns::kClassIN});
  m.answer = std::move(answer);
  const Result<dnsResponse> response = projectResponse(m);
  EXPECT_TRUE(response) << response.error().text;
  return response ? *response : dnsResponse{};
}

// "no IP found" says why: the server's code, the chain that leads
// elsewhere, or the name that has no record of the version.
TEST(NoAddressReason, NamesTheCodeTheChainOrTheMissingRecord) {
  const dns::ResourceRecord v6 = rr("shop.sample.test.", dns::kTypeAAAA, dns::AaaaData{std::vector<std::uint8_t>(16, 1)});
  const dns::ResourceRecord v4 = rr("edge.sample.test.", dns::kTypeA, dns::AData{{192, 0, 2, 1}});
  struct Case {
    const char* what;
    std::int64_t ipv;
    dnsResponse response;
    std::string reason;
  };
  const Case cases[] = {
      {"name error", 4, projectedAddress(dns::kTypeA, {}, 3), "127.0.0.1:53 answered NXDOMAIN"},
      {"server failure", 4, projectedAddress(dns::kTypeA, {}, 2), "127.0.0.1:53 answered SERVFAIL"},
      {"refused", 6, projectedAddress(dns::kTypeAAAA, {}, 5), "127.0.0.1:53 answered REFUSED"},
      {"no record", 4, projectedAddress(dns::kTypeA, {}), "no A record for Shop.Sample.Test"},
      {"no record of the version", 4, projectedAddress(dns::kTypeA, {v6}), "no A record for Shop.Sample.Test"},
      {"no AAAA record", 6, projectedAddress(dns::kTypeAAAA, {}), "no AAAA record for Shop.Sample.Test"},
      {"a chain without an address", 4,
       projectedAddress(dns::kTypeA, {cname("SHOP.sample.test.", "cdn.sample.test."),
                                      cname("cdn.sample.test.", "edge.sample.test.")}),
       "the answer ends at a CNAME to edge.sample.test"},
      {"a chain to an address of the other version", 6,
       projectedAddress(dns::kTypeAAAA, {cname("shop.sample.test.", "edge.sample.test."), v4}),
       "the answer ends at a CNAME to edge.sample.test"},
      {"a CNAME of another name", 4, projectedAddress(dns::kTypeA, {cname("other.sample.test.", "x.sample.test.")}),
       "no A record for Shop.Sample.Test"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(returnSingularIP(c.response, c.ipv), "") << c.what;
    EXPECT_EQ(noAddressReason(c.response, c.ipv, "Shop.Sample.Test", "127.0.0.1:53"), c.reason) << c.what;
  }
}

}  // namespace
}  // namespace quillfern
