// The two lookups over an upstream that both share: what each hands back to
// the run sequence, and that neither writes a line itself.
#include <gtest/gtest.h>

#include <string>
#include <utility>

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

TEST(Lookup, AnUpstreamThatCannotBeCreatedFailsBeforeAnyLookup) {
  LookupQuery query;
  query.resolver = "127.0.0.1:";
  const auto upstream = createLookupUpstream(query);
  ASSERT_FALSE(upstream);
  EXPECT_EQ(upstream.error().text, "can't create an upstream: invalid port : parsing \"\": invalid syntax");
}

}  // namespace
}  // namespace quillfern
