// DNS messages (RFC 1035) with their packing and parsing, the typed records
// the program reads (A, AAAA, CNAME, SVCB/HTTPS with SvcParams, CAA), every
// other type as opaque data, random query IDs and the fully-qualified test.
//
// Failure contract: unpack() returns an error for any input that is not a
// well-formed message and never reads outside its input; pack() returns an
// error for a message that cannot be encoded. Every error text starts "dns: ".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/Error.h"

namespace quillfern::dns {

// RFC 1035 section 4.1.1: the fixed header is 12 octets.
inline constexpr std::size_t kHeaderSize = 12;
// RFC 1035 section 2.3.4: the largest message over UDP without EDNS.
inline constexpr std::size_t kMaxUdpSize = 512;
// RFC 1035 section 4.2.2: a message over TCP has a two-octet length.
inline constexpr std::size_t kMaxMessageSize = 65535;

// Record types (RFC 1035 section 3.2.2, RFC 3596, RFC 6891, RFC 9460, RFC 8659).
inline constexpr std::uint16_t kTypeA = 1;
inline constexpr std::uint16_t kTypeCNAME = 5;
inline constexpr std::uint16_t kTypeAAAA = 28;
inline constexpr std::uint16_t kTypeOPT = 41;
inline constexpr std::uint16_t kTypeSVCB = 64;
inline constexpr std::uint16_t kTypeHTTPS = 65;
inline constexpr std::uint16_t kTypeCAA = 257;
inline constexpr std::uint16_t kClassIN = 1;

// The error texts that callers and users see.
inline constexpr std::string_view kErrShortRead = "dns: short read";
inline constexpr std::string_view kErrBadRdata = "dns: bad rdata";
inline constexpr std::string_view kErrIdMismatch = "dns: id mismatch";

struct Header {
  std::uint16_t id = 0;
  bool response = false;            // QR
  std::uint8_t opcode = 0;          // 4 bits
  bool authoritative = false;       // AA
  bool truncated = false;           // TC
  bool recursionDesired = false;    // RD
  bool recursionAvailable = false;  // RA
  bool zero = false;                // Z, mask 0x0040
  bool authenticatedData = false;   // AD
  bool checkingDisabled = false;    // CD
  std::uint8_t rcode = 0;           // the header's 4 bits
};

// Names are held in presentation form, fully qualified ("shop.sample.test."),
// with "\." for a dot inside a label, "\\" for a backslash and "\DDD" for
// any octet outside the printable ASCII range. The root is ".".
struct Question {
  std::string name;
  std::uint16_t type = 0;
  std::uint16_t qclass = kClassIN;
};

// RFC 9460 section 2.1: one SvcParam, key and raw value. unpack() refuses a
// value that does not have the form its key requires (isWellFormed below).
struct SvcParam {
  std::uint16_t key = 0;
  std::vector<std::uint8_t> value;
};

// SvcParamKeys with a typed value (RFC 9460 section 14.3.2, RFC 9461).
inline constexpr std::uint16_t kSvcMandatory = 0;
inline constexpr std::uint16_t kSvcAlpn = 1;
inline constexpr std::uint16_t kSvcNoDefaultAlpn = 2;
inline constexpr std::uint16_t kSvcPort = 3;
inline constexpr std::uint16_t kSvcIpv4Hint = 4;
inline constexpr std::uint16_t kSvcEch = 5;
inline constexpr std::uint16_t kSvcIpv6Hint = 6;
inline constexpr std::uint16_t kSvcDohPath = 7;
// RFC 9460 section 14.3.2: reserved ("invalid key").
inline constexpr std::uint16_t kSvcKeyReserved = 65535;

// The protocol identifiers of an alpn value (RFC 9460 section 7.1.1), or
// nullopt when the length-prefixed identifiers do not exactly fill it. An
// empty value gives an empty list.
std::optional<std::vector<std::string>> splitAlpn(std::span<const std::uint8_t> value);

// True when the value has the form that its key requires: mandatory a
// non-empty list of 2-octet keys, alpn as splitAlpn() accepts, no-default-alpn
// empty, port 2 octets, ipv4hint and ipv6hint a non-empty list of addresses,
// dohpath valid UTF-8; ech and every other key any value.
bool isWellFormed(const SvcParam& param);

struct AData {
  std::vector<std::uint8_t> address;  // 4 octets, or empty for empty rdata
};
struct AaaaData {
  std::vector<std::uint8_t> address;  // 16 octets, or empty for empty rdata
};
struct CnameData {
  std::string target;
};
// SVCB (64) and HTTPS (65).
struct SvcbData {
  std::uint16_t priority = 0;
  std::string target;
  std::vector<SvcParam> params;  // strictly ascending keys
};
struct CaaData {
  std::uint8_t flag = 0;
  std::string tag;
  std::string value;
};
struct OpaqueData {
  std::vector<std::uint8_t> data;
};

using RecordData = std::variant<OpaqueData, AData, AaaaData, CnameData, SvcbData, CaaData>;

struct ResourceRecord {
  std::string name;
  std::uint16_t type = 0;
  std::uint16_t rclass = kClassIN;
  std::uint32_t ttl = 0;
  std::uint16_t rdlength = 0;  // as received
  RecordData data;
};

struct Message {
  Header header;
  std::vector<Question> question;
  std::vector<ResourceRecord> answer;
  std::vector<ResourceRecord> authority;
  std::vector<ResourceRecord> additional;
};

// The wire form. Fails with "dns: bad rdata" for a name that cannot be
// encoded, with the reason as its cause: "empty label", "label longer than
// 63 octets", "name longer than 255 octets" or "bad escape".
Result<std::vector<std::uint8_t>> pack(const Message& message);

// Parses one whole message. A message shorter than the header fails with
// "dns: short read". SvcParams must come in strictly ascending key order and
// key 65535 is refused. Octets after the last section are ignored.
Result<Message> unpack(std::span<const std::uint8_t> wire);

// Reads only the header of a message (for the TC bit and the ID of a
// datagram whose body does not decode). Fails like unpack() on a short input.
Result<Header> unpackHeader(std::span<const std::uint8_t> wire);

// A random 16-bit ID from the operating system's cryptographically secure source.
std::uint16_t nextId();

// True when the name is not empty and ends in a dot that is not escaped (an
// even number of backslashes, zero included, stands before it).
bool isFqdn(std::string_view name);

// The mnemonic of a record type ("A", "HINFO", "HTTPS", ...) from the IANA
// registry, or "TYPE" and the number for an unassigned one.
std::string typeName(std::uint16_t type);

// The mnemonic of a response code ("NOERROR", "SERVFAIL", "BADVERS", ...)
// from the IANA registry, or "RCODE" and the number for an unassigned one.
std::string rcodeName(std::uint16_t rcode);

// Case-insensitive (ASCII) comparison of two names in presentation form.
bool namesEqual(std::string_view a, std::string_view b);

}  // namespace quillfern::dns
