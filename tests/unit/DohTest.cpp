// The HTTP stack's error texts as they reach the user inside the DNS-over-HTTPS
// messages. The exchange itself is tested against real servers in the system tests.
#include <gtest/gtest.h>

#include "platform/HttpTransport.h"

namespace quillfern {
namespace {

struct DescribeCase {
  const char* text;
  const char* detail;
  const char* expected;
};

TEST(TransportDescribe, CombinesTheTextAndTheDetail) {
  const DescribeCase cases[] = {
      // No detail: the text alone.
      {"Timeout was reached", "", "Timeout was reached"},
      {"Timeout was reached", " \r\n", "Timeout was reached"},
      // A detail that adds something follows the text.
      {"Timeout was reached", "Operation timed out after 2001 milliseconds with 0 bytes received",
       "Timeout was reached: Operation timed out after 2001 milliseconds with 0 bytes received"},
      // A detail that already holds the text says it all alone.
      {"Couldn't connect to server",
       "Failed to connect to dns.sample.test port 443 after 0 ms: Couldn't connect to server",
       "Failed to connect to dns.sample.test port 443 after 0 ms: Couldn't connect to server"},
      // Trailing line ends are dropped.
      {"Failure when receiving data from the peer", "Connection reset by peer\n",
       "Failure when receiving data from the peer: Connection reset by peer"},
      // The detail can quote a server's bytes; they cannot drive the terminal.
      {"Weird server reply", "Unsupported HTTP version in response\x1b[2J\r\nfake line",
       "Weird server reply: Unsupported HTTP version in response\\x1b[2J\\r\\nfake line"},
  };
  for (const auto& c : cases) {
    http::Outcome outcome;
    outcome.end = http::Outcome::End::failed;
    outcome.text = c.text;
    outcome.detail = c.detail;
    EXPECT_EQ(http::describe(outcome), c.expected) << c.detail;
  }
  // A refused certificate is told by its reason alone, as the registration
  // lookup tells it.
  http::Outcome refused;
  refused.end = http::Outcome::End::failed;
  refused.text = "SSL peer certificate or SSH remote key was not OK";
  refused.detail = "SSL certificate problem: self-signed certificate";
  refused.certificateRefused = true;
  EXPECT_EQ(http::describe(refused), "SSL certificate problem: self-signed certificate");
}

}  // namespace
}  // namespace quillfern
