// The DNS codec on whole messages from a server: unpack (with the header
// alone as well), and for a message that decodes, its JSON text, the
// projection onto the address records, and a second round through pack and
// unpack that must give the same message back. Decoded names are fully
// qualified, equal to themselves in the other letter case, and not to a
// longer name.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "dns/Message.h"
#include "dns/Projection.h"
#include "dns/Render.h"

using namespace quillfern;

namespace {

// The JSON text without the record lengths, which depend on compression.
std::string comparable(dns::Message message) {
  for (auto* section : {&message.answer, &message.authority, &message.additional}) {
    for (dns::ResourceRecord& rr : *section) rr.rdlength = 0;
  }
  const Result<std::string> json = renderJson(message);
  if (!json) fuzz::broken("renderJson failed on a decoded message:", json.error().text);
  return *json;
}

// The name with the case of every ASCII letter swapped, which names the same
// domain (RFC 4343); escapes ("\065", "\.") hold no letter that changes
// what they stand for.
std::string swapCase(std::string_view name) {
  std::string swapped(name);
  for (char& c : swapped) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return swapped;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> wire(data, size);
  const Result<dns::Header> header = dns::unpackHeader(wire);
  const Result<dns::Message> message = dns::unpack(wire);
  if (header.has_value() != message.has_value() && message) fuzz::broken("unpackHeader refused a message");
  if (!message) return 0;

  for (const auto* section : {&message->answer, &message->authority, &message->additional}) {
    for (const dns::ResourceRecord& rr : *section) {
      if (!dns::isFqdn(rr.name)) fuzz::broken("a decoded name is not fully qualified:", rr.name);
      if (!dns::namesEqual(rr.name, swapCase(rr.name))) fuzz::broken("a name differs from its other case:", rr.name);
      if (dns::namesEqual(rr.name, "x." + rr.name)) fuzz::broken("a name equals one with a label more:", rr.name);
    }
  }

  const std::string json = comparable(*message);
  // The address projection reads only members that every rendering has in
  // the expected kind; the HTTPS one may meet a CAA value of the wrong kind.
  const Result<dnsResponse> response = projectResponse(*message);
  if (!response) fuzz::broken("projectResponse failed:", response.error().text);
  (void)projectResponseHTTPS(*message);

  // A decoded message may grow past the size limit when its names are
  // written out in full; anything else must pack.
  const Result<std::vector<std::uint8_t>> packed = dns::pack(*message);
  if (!packed) {
    if (packed.error().text != "dns: message too long") fuzz::broken("pack failed:", packed.error().text);
    return 0;
  }
  const Result<dns::Message> again = dns::unpack(*packed);
  if (!again) fuzz::broken("a packed message does not unpack:", again.error().text);
  if (comparable(*again) != json) fuzz::broken("pack and unpack changed the message");
  return 0;
}
