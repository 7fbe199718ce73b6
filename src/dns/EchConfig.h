// The Encrypted Client Hello configurations that an HTTPS record's ech
// parameter carries (RFC 9848: an ECHConfigList, RFC 9849 section 4),
// decoded as a TLS client reads them, with the configurations that a client
// skips named, and the report's lines for them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/Error.h"
#include "base/JsonWriter.h"

namespace quillfern {

// RFC 9849 section 4: the version whose contents this program reads, the
// code point of the "encrypted_client_hello" extension.
inline constexpr std::uint16_t kEchVersion = 0xfe0d;

// One HpkeSymmetricCipherSuite: HPKE KDF and AEAD identifiers (RFC 9180
// section 7).
struct EchSuite {
  std::uint16_t kdf = 0;
  std::uint16_t aead = 0;

  friend bool operator==(const EchSuite&, const EchSuite&) = default;
};

// One configuration of a list. Of a version other than kEchVersion only the
// version is known; the other fields stay as they are here.
struct EchConfig {
  std::uint16_t version = 0;
  std::uint8_t configId = 0;
  // HPKE KEM identifier.
  std::uint16_t kem = 0;
  std::vector<EchSuite> suites;
  // The public name's octets as the server sent them: any octets, to be made
  // safe before they are printed.
  std::string publicName;
  // Why a client that follows RFC 9849 ignores this configuration; empty
  // when it may use it.
  std::string skippedBecause;

  friend bool operator==(const EchConfig&, const EchConfig&) = default;
};

// The configurations of an ECHConfigList (the ech parameter's whole value),
// in list order. Fails with the reason when the list cannot be read as a
// whole ("configuration 2: truncated public key"): lengths that run past
// their container or leave octets over, an empty public key, cipher suite
// list or public name, a suite list that is no multiple of 4 octets. A
// client then has no configuration at all. Never reads outside `value` and
// takes memory in proportion to it.
Result<std::vector<EchConfig>> decodeEchConfigList(std::span<const std::uint8_t> value);

// The names of the IANA HPKE registries (RFC 9180 section 7): "X25519",
// "HKDF-SHA256", "AES-128-GCM"; any other value as "0x" and four lower-case
// hexadecimal digits.
std::string hpkeKemName(std::uint16_t kem);
std::string hpkeKdfName(std::uint16_t kdf);
std::string hpkeAeadName(std::uint16_t aead);

// The report's "ECH config:" lines, without line ends: one per configuration,
// "ECH config:\tcover.example (id 107, X25519, HKDF-SHA256/AES-128-GCM)",
// with " - skipped by clients: <reason>" after a configuration that clients
// skip, or "ECH config:\tversion 0xfe0c, not understood: skipped by clients";
// for a list that cannot be read the one line "ECH config:\tmalformed:
// <reason>". Public names are printed with their control characters escaped.
std::vector<std::string> echConfigLines(const Result<std::vector<EchConfig>>& configs);

// The list as a JSON array, one object for each line of echConfigLines: for
// a configuration "version" and "configId" as numbers, "publicName", "kem"
// (hpkeKemName), "suites" as {"kdf", "aead"} objects of names, and
// "skippedBecause" for one that clients skip (a version not understood gives
// "version" and "skippedBecause" alone); for a list that cannot be read the
// one object {"malformed": <reason>}.
void echConfigsJson(json::Writer& out, const Result<std::vector<EchConfig>>& configs);

}  // namespace quillfern
