// The steps the run sequence takes on the projected records: the response
// test, the address choice and the HTTPS record lines.
#include <gtest/gtest.h>

#include "Quillfern.h"
#include "dns/Lookup.h"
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

jsonValue ech() { return map({{"ECH", text("AEX+DQBB")}}); }

std::string linesOf(const dnsResponseHTTPS& response) {
  console::setHeader(false);
  testing::internal::CaptureStderr();
  printHTTPSRecord(response);
  return testing::internal::GetCapturedStderr();
}

dnsResponseHTTPS firstAnswer(std::optional<std::vector<jsonValue>> value) {
  dnsResponseHTTPS response;
  response.Answer = std::vector<dnsAnswerHTTPS>{dnsAnswerHTTPS{std::move(value)}};
  return response;
}

TEST(HttpsRecord, PrintsTwoLinesInTheOrderTheParamsCome) {
  struct Case {
    const char* what;
    dnsResponseHTTPS response;
    std::string lines;
  };
  dnsResponseHTTPS secondOnly = firstAnswer(std::nullopt);
  secondOnly.Answer->push_back(dnsAnswerHTTPS{std::vector<jsonValue>{alpn({"h2"}), ech()}});
  const Case cases[] = {
      {"alpn and ech", firstAnswer(std::vector<jsonValue>{alpn({"h3", "h2"}), ech()}),
       "HTTPv:\t[h3 h2]\nECH:\tYES\n"},
      {"alpn only", firstAnswer(std::vector<jsonValue>{alpn({"h2"})}), "HTTPv:\t[h2]\nECH:\tNO\n"},
      {"ech only", firstAnswer(std::vector<jsonValue>{ech()}), "ECH:\tYES\nHTTPv:\tnot specified\n"},
      {"alias form", firstAnswer(std::nullopt), "HTTPv:\tnot specified\nECH:\tNO\n"},
      {"no answer", dnsResponseHTTPS{}, "HTTPv:\tnot specified\nECH:\tNO\n"},
      {"present but empty answer list", dnsResponseHTTPS{std::vector<dnsAnswerHTTPS>{}},
       "HTTPv:\tnot specified\nECH:\tNO\n"},
      {"empty alpn value", firstAnswer(std::vector<jsonValue>{alpn({})}), "HTTPv:\t[]\nECH:\tNO\n"},
      {"empty identifiers", firstAnswer(std::vector<jsonValue>{alpn({"", "h2", "", "h3"})}),
       "HTTPv:\t[ h2  h3]\nECH:\tNO\n"},
      {"elements that are not maps", firstAnswer(std::vector<jsonValue>{text("Alpn"), jsonValue{}, ech()}),
       "ECH:\tYES\nHTTPv:\tnot specified\n"},
      {"keys compared with case", firstAnswer(std::vector<jsonValue>{map({{"alpn", list({text("h2")})}}),
                                                                      map({{"Ech", text("x")}})}),
       "HTTPv:\tnot specified\nECH:\tNO\n"},
      {"later answers never count", secondOnly, "HTTPv:\tnot specified\nECH:\tNO\n"},
      // An identifier from the network cannot drive the terminal.
      {"control characters", firstAnswer(std::vector<jsonValue>{alpn({"h2\n\x1b[2J"})}),
       "HTTPv:\t[h2\\n\\x1b[2J]\nECH:\tNO\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(linesOf(c.response), c.lines) << c.what;
}

TEST(AddressChoice, TakesTheFirstAddressOfTheVersion) {
  dnsResponse response{true, false, std::vector<dnsAnswer>{{"", ""}, {"", "2001:db8::7"}, {"192.0.2.10", ""},
                                                          {"192.0.2.11", ""}}};
  const std::int64_t saved = _ipv;
  _ipv = 4;
  EXPECT_EQ(returnSingularIP(response), "192.0.2.10");
  _ipv = 6;
  EXPECT_EQ(returnSingularIP(response), "2001:db8::7");
  response.Answer->erase(response.Answer->begin() + 1);
  EXPECT_EQ(returnSingularIP(response), "");
  _ipv = 5;
  EXPECT_EQ(returnSingularIP(response), "");
  _ipv = 4;
  EXPECT_EQ(returnSingularIP(dnsResponse{true, false, std::nullopt}), "");
  _ipv = saved;
}

TEST(ResponseTest, AcceptsOnlyResponsesWithTheZeroBitClear) {
  EXPECT_TRUE(testResponse(dnsResponse{true, false, std::nullopt}));
  for (const dnsResponse& bad : {dnsResponse{false, false, std::nullopt}, dnsResponse{true, true, std::nullopt}}) {
    const Status status = testResponse(bad);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text, "response from DNS doesn't contain IP");
  }
}

}  // namespace
}  // namespace quillfern
