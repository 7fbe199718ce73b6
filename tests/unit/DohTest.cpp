// The HTTP library's error texts as they reach the user inside the DNS-over-HTTPS
// messages. The exchange itself is tested against real servers in the system tests.
#include <gtest/gtest.h>

#include "platform/Curl.h"

namespace quillfern {
namespace {

struct DescribeCase {
  CURLcode code;
  const char* buffer;
  const char* expected;
};

TEST(CurlDescribe, CombinesTheCodeAndTheDetail) {
  const DescribeCase cases[] = {
      // No detail: the code's text alone.
      {CURLE_OPERATION_TIMEDOUT, nullptr, "Timeout was reached"},
      {CURLE_OPERATION_TIMEDOUT, "", "Timeout was reached"},
      // A detail that adds something follows the code's text.
      {CURLE_OPERATION_TIMEDOUT, "Operation timed out after 2001 milliseconds with 0 bytes received",
       "Timeout was reached: Operation timed out after 2001 milliseconds with 0 bytes received"},
      // A detail that already ends in the code's text says it all alone.
      {CURLE_COULDNT_CONNECT, "Failed to connect to dns.sample.test port 443 after 0 ms: Couldn't connect to server",
       "Failed to connect to dns.sample.test port 443 after 0 ms: Couldn't connect to server"},
      // Trailing line ends are dropped.
      {CURLE_RECV_ERROR, "Connection reset by peer\n", "Failure when receiving data from the peer: Connection reset by peer"},
      // The detail can quote a server's bytes; they cannot drive the terminal.
      {CURLE_WEIRD_SERVER_REPLY, "Unsupported HTTP version in response\x1b[2J\r\nfake line",
       "Weird server reply: Unsupported HTTP version in response\\x1b[2J\\r\\nfake line"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(curl::describe(c.code, c.buffer), c.expected) << (c.buffer ? c.buffer : "(null)");
  }
}

}  // namespace
}  // namespace quillfern
