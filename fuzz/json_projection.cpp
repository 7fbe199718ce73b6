// The JSON reader on the DNS projection records, and the steps the run takes
// on them: the response test, the address choice, the response code of the
// HTTPS-type answer and the HTTPS lines.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "dns/Answers.h"
#include "dns/Records.h"

using namespace quillfern;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::textOf(data, size);
  dnsResponse response;
  if (readDnsResponse(text, response)) {
    (void)testResponse(response);
    for (const std::int64_t version : {4, 6}) (void)returnSingularIP(response, version);
  }
  dnsResponseHTTPS https;
  if (readDnsResponseHTTPS(text, https)) {
    (void)testResponseCodeHTTPS(https, "127.0.0.1:53");
    const fuzz::QuietStderr quiet;
    printHTTPSRecord(https);
  }
  return 0;
}
