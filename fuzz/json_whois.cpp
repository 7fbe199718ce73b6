// The JSON reader on RDAP bodies: the binder into the record, and the reader
// of any value with its copy, comparison and display text. Both readings
// check the syntax the same way, so they must agree on it.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "base/Json.h"
#include "rdap/Whois.h"

using namespace quillfern;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::textOf(data, size);
  whoisRecord record;
  const Status decoded = decodeWhoisRecord(text, record);
  jsonValue value;
  const Status read = json::readValue(text, value);
  if (!read) {
    if (decoded || decoded.error().text != read.error().text) fuzz::broken("the readers disagree on the syntax");
    return 0;
  }
  if (!decoded && !decoded.error().text.starts_with("cannot unmarshal ")) {
    fuzz::broken("well-formed JSON refused:", decoded.error().text);
  }
  const jsonValue copy = value;
  if (!(copy == value)) fuzz::broken("a copied value differs");
  (void)displayText(value);
  return 0;
}
