/*
 * Writes a DNS message as one JSON object through a single streaming writer that the helpers share
 * by reference. Tokens go out as the calls are made, so the order of calls is the order of
 * members, and each key must be followed by exactly one value. Only the three record sections can
 * report an error: a bad address length passes up from the record's data to renderJson, which then
 * returns the error and drops the half-written buffer.
 */
#include "dns/Render.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string_view>

#include "base/IpAddress.h"
#include "base/Text.h"
#include "dns/WireReader.h"

namespace quillfern {
namespace {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;
using Bytes = std::span<const std::uint8_t>;

constexpr std::size_t kIPv4Size = 4;
constexpr std::size_t kIPv6Size = 16;
// RFC 6891 section 6.1.3: the OPT record's TTL carries the upper 8 bits of
// the extended RCODE in its top octet.
constexpr int kExtendedRcodeShift = 24;
constexpr int kHeaderRcodeBits = 4;

// Texts from the network may hold any octet; the writer gets valid UTF-8 and
// escapes the control characters itself.
void text(JsonWriter& w, std::string_view value) {
  // The length is passed along with the pointer, so a zero octet inside the text does not end it
  // early.
  const std::string valid = toValidUtf8(value);
  w.String(valid.data(), static_cast<rapidjson::SizeType>(valid.size()));
}

void text(JsonWriter& w, Bytes value) {
  text(w, std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
}

// An empty value becomes null here, whereas opaque record data goes through base64 even when it is
// empty.
void base64OrNull(JsonWriter& w, Bytes value) {
  if (value.empty()) {
    w.Null();
    return;
  }
  text(w, base64(value));
}

// The fixed-size span does not check the length, so callers must pass at least 4 octets:
// addressText compares the size first, and list asks the reader for items of that size.
std::string ipv4Text(Bytes bytes) { return formatIPv4(std::span<const std::uint8_t, kIPv4Size>(bytes.data(), kIPv4Size)); }

// IPv4-mapped addresses read as the IPv4 address they stand for.
std::string ipv6Text(Bytes bytes) {
  return formatIPv6(std::span<const std::uint8_t, kIPv6Size>(bytes.data(), kIPv6Size), true);
}

// The text of an A or AAAA record's address; empty record data gives "".
Result<std::string> addressText(Bytes bytes, std::size_t size) {
  // Empty data must be accepted before the size check, which would refuse it. An A record with 5
  // octets fails with the length 5 in the error text.
  if (bytes.empty()) return std::string();
  if (bytes.size() != size) return fail(format("json: invalid address length %d", {bytes.size()}));
  return size == kIPv4Size ? ipv4Text(bytes) : ipv6Text(bytes);
}

// Splits a value into items of one size; isWellFormed() has checked that
// they fill it.
template <class Each>
void list(JsonWriter& w, Bytes value, std::size_t itemSize, Each each) {
  // The loop ends when the reader has no further item: 8 octets with an itemSize of 4 give two
  // calls of each, and so two array elements.
  WireReader reader(value);
  w.StartArray();
  while (const auto item = reader.bytes(itemSize)) each(*item);
  w.EndArray();
}

// Both uses pass two octets, a mandatory key or a checked port, so the 0 is only a fallback for a
// short value.
unsigned u16Of(Bytes value) { return WireReader(value).u16().value_or(0); }

// A SvcParam whose value breaks its key's format (possible only in a message
// built by hand) is written like an unknown key, so that nothing is invented.
void svcParam(JsonWriter& w, const dns::SvcParam& param) {
  const Bytes value = param.value;
  const bool typed = dns::isWellFormed(param);
  w.StartObject();
  // The reserved key has no case of its own, so a malformed value falls to the default branch,
  // which still writes the real key. A port value of 3 octets gives KeyCode 3 and its octets as
  // base64 in Data.
  switch (typed ? param.key : dns::kSvcKeyReserved) {
    case dns::kSvcMandatory:
      w.Key("Code");
      list(w, value, 2, [&](Bytes key) { w.Uint(u16Of(key)); });
      break;
    case dns::kSvcAlpn:
      w.Key("Alpn");
      w.StartArray();
      for (const std::string& id : dns::splitAlpn(value).value_or(std::vector<std::string>{})) text(w, id);
      w.EndArray();
      break;
    case dns::kSvcNoDefaultAlpn:
      // The value is empty by rule, so the parameter is written as an empty object.
      break;
    case dns::kSvcPort:
      w.Key("Port");
      w.Uint(u16Of(value));
      break;
    case dns::kSvcIpv4Hint:
      w.Key("Hint");
      list(w, value, kIPv4Size, [&](Bytes address) { text(w, ipv4Text(address)); });
      break;
    case dns::kSvcEch:
      w.Key("ECH");
      base64OrNull(w, value);
      break;
    case dns::kSvcIpv6Hint:
      w.Key("Hint");
      list(w, value, kIPv6Size, [&](Bytes address) { text(w, ipv6Text(address)); });
      break;
    case dns::kSvcDohPath:
      w.Key("Template");
      text(w, value);
      break;
    default:
      w.Key("KeyCode");
      w.Uint(param.key);
      w.Key("Data");
      base64OrNull(w, value);
      break;
  }
  w.EndObject();
}

// The data members of a record, by the kind of data it holds.
struct DataMembers {
  // Refers to the writer whose record object is still open; each overload adds its members after
  // Hdr.
  JsonWriter& w;

  Status operator()(const dns::OpaqueData& d) const {
    w.Key("Rdata");
    text(w, base64(d.data));
    return {};
  }
  Status operator()(const dns::AData& d) const { return address("A", d.address, kIPv4Size); }
  Status operator()(const dns::AaaaData& d) const { return address("AAAA", d.address, kIPv6Size); }
  Status operator()(const dns::CnameData& d) const {
    w.Key("Target");
    text(w, d.target);
    return {};
  }
  Status operator()(const dns::SvcbData& d) const {
    w.Key("Priority");
    w.Uint(d.priority);
    w.Key("Target");
    text(w, d.target);
    w.Key("Value");
    if (d.params.empty()) {
      w.Null();
      return {};
    }
    w.StartArray();
    for (const dns::SvcParam& param : d.params) svcParam(w, param);
    w.EndArray();
    return {};
  }
  Status operator()(const dns::CaaData& d) const {
    w.Key("Flag");
    w.Uint(d.flag);
    w.Key("Tag");
    text(w, d.tag);
    // Text here, but a list or null for SVCB and HTTPS, so a reader of Value must cope with both
    // kinds.
    w.Key("Value");
    text(w, d.value);
    return {};
  }

  Status address(const char* member, const std::vector<std::uint8_t>& bytes, std::size_t size) const {
    const auto address = addressText(bytes, size);
    if (!address) return std::unexpected(address.error());
    w.Key(member);
    text(w, *address);
    return {};
  }
};

Status record(JsonWriter& w, const dns::ResourceRecord& rr) {
  w.StartObject();
  w.Key("Hdr");
  w.StartObject();
  w.Key("Name");
  text(w, rr.name);
  w.Key("Rrtype");
  w.Uint(rr.type);
  w.Key("Class");
  w.Uint(rr.rclass);
  w.Key("Ttl");
  w.Uint(rr.ttl);
  w.Key("Rdlength");
  w.Uint(rr.rdlength);
  w.EndObject();
  // On failure this returns with the object still open, which is acceptable only because
  // renderJson then gives out no text.
  if (auto status = std::visit(DataMembers{w}, rr.data); !status) return status;
  w.EndObject();
  return {};
}

// An empty section is null, never an empty list.
Status section(JsonWriter& w, const char* member, const std::vector<dns::ResourceRecord>& records) {
  w.Key(member);
  if (records.empty()) {
    w.Null();
    return {};
  }
  w.StartArray();
  for (const dns::ResourceRecord& rr : records) {
    if (auto status = record(w, rr); !status) return status;
  }
  w.EndArray();
  return {};
}

void questions(JsonWriter& w, const std::vector<dns::Question>& question) {
  w.Key("Question");
  if (question.empty()) {
    w.Null();
    return;
  }
  w.StartArray();
  for (const dns::Question& q : question) {
    w.StartObject();
    w.Key("Name");
    text(w, q.name);
    w.Key("Qtype");
    w.Uint(q.type);
    w.Key("Qclass");
    w.Uint(q.qclass);
    w.EndObject();
  }
  w.EndArray();
}

// Returns the first OPT record, or null if there is none. The pointer refers into the given vector
// and lasts only as long as its elements stay in place.
const dns::ResourceRecord* findOpt(const std::vector<dns::ResourceRecord>& additional) {
  for (const dns::ResourceRecord& rr : additional) {
    if (rr.type == dns::kTypeOPT) return &rr;
  }
  return nullptr;
}

// RFC 6891 section 6.1.3: with an OPT record the response code has 12 bits.
unsigned responseCode(const dns::Message& message) {
  // The mask keeps a header value wider than 4 bits, possible in a message built by hand, from
  // running into the extended bits.
  const unsigned low = message.header.rcode & 0x0F;
  const dns::ResourceRecord* opt = findOpt(message.additional);
  if (opt == nullptr) return low;
  // The shift down leaves only the TTL's top octet. With a TTL of 0x01000000 and header bits 3 the
  // result is 1 << 4 | 3 = 19; the largest is 4095, which fits the 16-bit Rcode of the records.
  return (opt->ttl >> kExtendedRcodeShift) << kHeaderRcodeBits | low;
}

// Adds its members to the object that renderJson has opened. Rcode is the combined code, not the
// header's 4 bits alone.
void header(JsonWriter& w, const dns::Message& message) {
  const dns::Header& h = message.header;
  const auto flag = [&](const char* member, bool value) {
    w.Key(member);
    w.Bool(value);
  };
  w.Key("Id");
  w.Uint(h.id);
  flag("Response", h.response);
  w.Key("Opcode");
  w.Uint(h.opcode);
  flag("Authoritative", h.authoritative);
  flag("Truncated", h.truncated);
  flag("RecursionDesired", h.recursionDesired);
  flag("RecursionAvailable", h.recursionAvailable);
  flag("Zero", h.zero);
  flag("AuthenticatedData", h.authenticatedData);
  flag("CheckingDisabled", h.checkingDisabled);
  w.Key("Rcode");
  w.Uint(responseCode(message));
}

}  // namespace

Result<std::string> renderJson(const dns::Message& message) {
  rapidjson::StringBuffer buffer;
  JsonWriter w(buffer);
  w.StartObject();
  header(w, message);
  questions(w, message.question);
  if (auto s = section(w, "Answer", message.answer); !s) return std::unexpected(s.error());
  // The projected records have no field for Ns or Extra, yet a bad address in either still fails
  // the whole rendering.
  if (auto s = section(w, "Ns", message.authority); !s) return std::unexpected(s.error());
  if (auto s = section(w, "Extra", message.additional); !s) return std::unexpected(s.error());
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace quillfern
