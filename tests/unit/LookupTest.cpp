// The two lookups over an upstream that both share: what each hands back to
// the run sequence, and that neither writes a line itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/Text.h"
#include "dns/Answers.h"

#include "dns/Lookup.h"
#include "dns/Message.h"
#include "platform/Console.h"

namespace quillfern {
namespace {

// Answers the address query with one address and fails the HTTPS query with
// a time-out, as a server that drops it would.
class ScriptedUpstream final : public Upstream {
 public:
  Result<dns::Message> exchange(const dns::Message& query, Diagnostics& diagnostics) override {
    const dns::Question& asked = query.question.front();
    if (asked.type == dns::kTypeHTTPS) {
      diagnostics.push_back("ERROR response received addr=192.0.2.53:53 proto=udp status=\"late\"");
      return fail("late");
    }
    dns::Message response = query;
    response.header.response = true;
    dns::ResourceRecord record;
    record.name = asked.name;
    record.type = dns::kTypeA;
    record.ttl = 60;
    record.rdlength = 4;
    record.data = dns::AData{{192, 0, 2, 7}};
    response.answer.push_back(std::move(record));
    return response;
  }
  Status close() override { return {}; }
  std::string address() const override { return "192.0.2.53:53"; }
};

TEST(Lookup, HandsBackTheUpstreamsLinesWithTheErrorAndWritesNothing) {
  ScriptedUpstream upstream;
  LookupQuery query;
  query.resolver = "192.0.2.53:53";
  query.name = "shop.sample.test";
  console::setHeader(false);
  testing::internal::CaptureStderr();
  const LookupResult<dnsResponse> address = dnsLookup(query, upstream);
  const LookupResult<dnsResponseHTTPS> https = dnsLookupHTTPS(query, upstream);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  ASSERT_TRUE(address.result) << address.result.error().text;
  EXPECT_TRUE(address.diagnostics.empty());
  ASSERT_FALSE(https.result);
  EXPECT_EQ(https.result.error().text, "can't resolve 'shop.sample.test': late");
  EXPECT_EQ(https.diagnostics,
            Diagnostics{"ERROR response received addr=192.0.2.53:53 proto=udp status=\"late\""});
}

// Answers each HTTPS query from a table of names (compared without letter
// case); a name missing from the table gets NXDOMAIN. Keeps the names asked.
class ZoneUpstream final : public Upstream {
 public:
  struct Answer {
    std::vector<dns::ResourceRecord> records;
    std::uint8_t rcode = 0;
    bool drop = false;  // no answer at all: a time-out
  };
  explicit ZoneUpstream(std::map<std::string, Answer> zone) : zone_(std::move(zone)) {}

  Result<dns::Message> exchange(const dns::Message& query, Diagnostics& diagnostics) override {
    const std::string name = toLower(query.question.front().name);
    asked.push_back(name);
    dns::Message response = query;
    response.header.response = true;
    const auto found = zone_.find(name);
    if (found == zone_.end()) {
      response.header.rcode = 3;
      return response;
    }
    if (found->second.drop) {
      diagnostics.push_back("ERROR response received for " + name);
      return fail("i/o timeout");
    }
    response.header.rcode = found->second.rcode;
    response.answer = found->second.records;
    return response;
  }
  Status close() override { return {}; }
  std::string address() const override { return "192.0.2.53:53"; }

  std::vector<std::string> asked;

 private:
  std::map<std::string, Answer> zone_;
};

dns::ResourceRecord httpsRecord(std::string owner, std::uint16_t priority, std::string target, std::string alpn = "") {
  std::vector<dns::SvcParam> params;
  if (!alpn.empty()) {
    std::vector<std::uint8_t> value{static_cast<std::uint8_t>(alpn.size())};
    value.insert(value.end(), alpn.begin(), alpn.end());
    params.push_back({dns::kSvcAlpn, std::move(value)});
  }
  return dns::ResourceRecord{std::move(owner), dns::kTypeHTTPS, dns::kClassIN, 60, 0,
                             dns::SvcbData{priority, std::move(target), std::move(params)}};
}

dns::ResourceRecord cnameRecord(std::string owner, std::string target) {
  return dns::ResourceRecord{std::move(owner), dns::kTypeCNAME, dns::kClassIN, 60, 0,
                             dns::CnameData{std::move(target)}};
}

// What the report prints from a lookup's response.
std::string linesOf(const dnsResponseHTTPS& response) {
  console::setHeader(false);
  testing::internal::CaptureStderr();
  printHTTPSRecord(response);
  return testing::internal::GetCapturedStderr();
}

// RFC 9460 section 2.4.2: an alias-mode record sends the client to its
// target's record, asked of the same resolver and read by the same rules.
TEST(HttpsLookup, FollowsAliasesToTheServiceRecord) {
  using Zone = std::map<std::string, ZoneUpstream::Answer>;
  const std::string noRecord = "HTTPv:\tnot specified\nECH:\tNO\n";
  // A chain of aliases a0 -> a1 -> ... -> a<n>, whose last name has a service record.
  const auto aliases = [](int n) {
    Zone zone;
    zone["shop.sample.test."] = {{httpsRecord("shop.sample.test.", 0, "a1.sample.test.")}};
    for (int i = 1; i < n; ++i) {
      const std::string name = "a" + std::to_string(i) + ".sample.test.";
      zone[name] = {{httpsRecord(name, 0, "a" + std::to_string(i + 1) + ".sample.test.")}};
    }
    const std::string last = "a" + std::to_string(n) + ".sample.test.";
    zone[last] = {{httpsRecord(last, 1, ".", "h3")}};
    return zone;
  };
  struct Case {
    const char* what;
    Zone zone;
    std::string lines;
    std::size_t queries;
  };
  const Case cases[] = {
      {"an apex alias to a service record",
       {{"shop.sample.test.", {{httpsRecord("shop.sample.test.", 0, "cdn.sample.test.")}}},
        {"cdn.sample.test.", {{httpsRecord("cdn.sample.test.", 1, ".", "h2")}}}},
       "HTTPv:\t[h2]\nECH:\tNO\n", 2},
      {"an alias to a name behind a CNAME",
       {{"shop.sample.test.", {{httpsRecord("shop.sample.test.", 0, "CDN.sample.test.")}}},
        {"cdn.sample.test.",
         {{cnameRecord("cdn.sample.test.", "edge.sample.test."), httpsRecord("edge.sample.test.", 2, ".", "h2"),
           httpsRecord("edge.sample.test.", 1, ".", "h3")}}}},
       "HTTPv:\t[h3]\nECH:\tNO\n", 2},
      {"a mixed set is read as its alias",
       {{"shop.sample.test.",
         {{httpsRecord("shop.sample.test.", 1, ".", "old"), httpsRecord("shop.sample.test.", 0, "cdn.sample.test.")}}},
        {"cdn.sample.test.", {{httpsRecord("cdn.sample.test.", 1, ".", "h2")}}}},
       "HTTPv:\t[h2]\nECH:\tNO\n", 2},
      {"a target of \".\"", {{"shop.sample.test.", {{httpsRecord("shop.sample.test.", 0, ".")}}}}, noRecord, 1},
      {"a loop",
       {{"shop.sample.test.", {{httpsRecord("shop.sample.test.", 0, "b.sample.test.")}}},
        {"b.sample.test.", {{httpsRecord("b.sample.test.", 0, "SHOP.sample.test.")}}}},
       noRecord, 2},
      {"8 aliases are followed", aliases(8), "HTTPv:\t[h3]\nECH:\tNO\n", 9},
      {"the 9th is not", aliases(9), noRecord, 9},
      {"a target without a record (NXDOMAIN)",
       {{"shop.sample.test.", {{httpsRecord("shop.sample.test.", 0, "gone.sample.test.")}}}}, noRecord, 2},
      {"a follow-up without an answer",
       {{"shop.sample.test.", {{httpsRecord("shop.sample.test.", 0, "cdn.sample.test.")}}},
        {"cdn.sample.test.", {{}, 0, true}}},
       noRecord, 2},
      {"a service record is not followed",
       {{"shop.sample.test.", {{httpsRecord("shop.sample.test.", 1, "cdn.sample.test.", "h2")}}}},
       "HTTPv:\t[h2]\nECH:\tNO\n", 1},
  };
  for (const Case& c : cases) {
    ZoneUpstream upstream(c.zone);
    LookupQuery query;
    query.resolver = "192.0.2.53:53";
    query.name = "shop.sample.test";
    const LookupResult<dnsResponseHTTPS> https = dnsLookupHTTPS(query, upstream);
    ASSERT_TRUE(https.result) << c.what << ": " << https.result.error().text;
    EXPECT_EQ(linesOf(*https.result), c.lines) << c.what;
    EXPECT_EQ(upstream.asked.size(), c.queries) << c.what;
  }
}

TEST(HttpsLookup, AFollowUpThatTheServerCannotAnswerFails) {
  for (const std::uint8_t rcode : {std::uint8_t{2}, std::uint8_t{5}}) {
    ZoneUpstream upstream({{"shop.sample.test.", {{httpsRecord("shop.sample.test.", 0, "cdn.sample.test.")}}},
                           {"cdn.sample.test.", {{}, rcode}}});
    LookupQuery query;
    query.resolver = "192.0.2.53:53";
    query.name = "shop.sample.test";
    const LookupResult<dnsResponseHTTPS> https = dnsLookupHTTPS(query, upstream);
    ASSERT_FALSE(https.result);
    EXPECT_EQ(https.result.error().text, rcode == 2 ? "192.0.2.53:53 answered SERVFAIL" : "192.0.2.53:53 answered REFUSED");
  }
  // A follow-up that times out hands back its diagnostic line with the default lines.
  ZoneUpstream upstream({{"shop.sample.test.", {{httpsRecord("shop.sample.test.", 0, "cdn.sample.test.")}}},
                         {"cdn.sample.test.", {{}, 0, true}}});
  LookupQuery query;
  query.resolver = "192.0.2.53:53";
  query.name = "shop.sample.test";
  const LookupResult<dnsResponseHTTPS> https = dnsLookupHTTPS(query, upstream);
  ASSERT_TRUE(https.result);
  EXPECT_EQ(https.diagnostics, Diagnostics{"ERROR response received for cdn.sample.test."});
}

// RFC 9460 section 9.1: the record of a port other than 443 is that of
// "_PORT._https." before the name; the address query asks the name.
TEST(HttpsLookup, AsksThePortsRecordForAUrlsPort) {
  ZoneUpstream upstream({{"_8443._https.shop.sample.test.", {{httpsRecord("_8443._https.shop.sample.test.", 1, ".", "h2")}}}});
  LookupQuery query;
  query.resolver = "192.0.2.53:53";
  query.name = "shop.sample.test";
  query.httpsPort = 8443;
  const LookupResult<dnsResponseHTTPS> https = dnsLookupHTTPS(query, upstream);
  ASSERT_TRUE(https.result) << https.result.error().text;
  EXPECT_EQ(linesOf(*https.result), "HTTPv:\t[h2]\nECH:\tNO\n");
  (void)dnsLookup(query, upstream);
  EXPECT_EQ(upstream.asked, (std::vector<std::string>{"_8443._https.shop.sample.test.", "shop.sample.test."}));
}

TEST(Lookup, AnUpstreamThatCannotBeCreatedFailsBeforeAnyLookup) {
  LookupQuery query;
  query.resolver = "127.0.0.1:";
  const auto upstream = createLookupUpstream(query);
  ASSERT_FALSE(upstream);
  EXPECT_EQ(upstream.error().text, "can't create an upstream: invalid port : parsing \"\": invalid syntax");
}

}  // namespace
}  // namespace quillfern
