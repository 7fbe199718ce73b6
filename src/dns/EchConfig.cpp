#include "dns/EchConfig.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "base/Ascii.h"
#include "base/Text.h"
#include "dns/WireReader.h"

namespace quillfern {
namespace {

using Bytes = std::span<const std::uint8_t>;

// RFC 9849 section 4: each cipher suite is a 2-octet KDF and a 2-octet AEAD.
constexpr std::size_t kSuiteSize = 4;
// RFC 9849 section 4.2: an extension type with the high-order bit set is
// mandatory; a client that does not know it ignores the configuration. No
// extension is known to this program (the registry holds only reserved
// values), so every mandatory one is unknown.
constexpr std::uint16_t kMandatoryExtensionBit = 0x8000;
// RFC 1035 section 2.3.4.
constexpr std::size_t kMaxLabelSize = 63;

struct Name {
  std::uint16_t id;
  const char* name;
};

// The IANA "Hybrid Public Key Encryption" registries (RFC 9180 section 7).
constexpr Name kKems[] = {{0x0010, "P-256"}, {0x0011, "P-384"}, {0x0012, "P-521"},
                          {0x0020, "X25519"}, {0x0021, "X448"}};
constexpr Name kKdfs[] = {{0x0001, "HKDF-SHA256"}, {0x0002, "HKDF-SHA384"}, {0x0003, "HKDF-SHA512"}};
constexpr Name kAeads[] = {
    {0x0001, "AES-128-GCM"}, {0x0002, "AES-256-GCM"}, {0x0003, "ChaCha20Poly1305"}, {0xffff, "Export-only"}};

std::string hex16(std::uint16_t value) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string out = "0x";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xf];
  return out;
}

// "1 octet", "2 octets".
std::string octets(std::size_t count) { return format(count == 1 ? "%d octet" : "%d octets", {count}); }

template <std::size_t N>
std::string nameOf(const Name (&names)[N], std::uint16_t id) {
  const auto* found = std::find_if(std::begin(names), std::end(names), [&](const Name& n) { return n.id == id; });
  return found == std::end(names) ? hex16(id) : std::string(found->name);
}

std::string_view textOf(Bytes bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

// RFC 5890 section 2.3.1: letters, digits and hyphens, neither first nor
// last, at most 63 octets.
bool isLdhLabel(std::string_view label) {
  if (label.empty() || label.size() > kMaxLabelSize) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  return std::ranges::all_of(label, [](char c) { return ascii::isLetter(c) || ascii::isDigit(c) || c == '-'; });
}

// RFC 9849 section 6.1.7: a last label that a URL parser would read as part
// of an IPv4 address: all digits, or "0x" followed by hexadecimal digits.
bool looksNumeric(std::string_view label) {
  if (std::ranges::all_of(label, ascii::isDigit)) return true;
  if (label.size() < 2 || label[0] != '0' || ascii::toLower(label[1]) != 'x') return false;
  return std::ranges::all_of(label.substr(2), ascii::isHexDigit);
}

// Why clients ignore a configuration with this public name, or "" (RFC 9849
// section 6.1.7): it must be a host name of LDH labels, and must not read as
// an IPv4 address.
std::string publicNameFault(std::string_view name) {
  std::string_view last;
  std::string_view rest = name;
  for (;;) {
    const std::size_t dot = rest.find('.');
    last = rest.substr(0, dot);
    if (!isLdhLabel(last)) return "public name is not a host name";
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (looksNumeric(last)) return "public name reads as an IPv4 address";
  return {};
}

// The extensions block of a configuration: the first mandatory extension's
// type, if any.
Result<std::optional<std::uint16_t>> readExtensions(WireReader& reader) {
  const auto block = reader.lengthPrefixed16();
  if (!block) return fail("truncated extensions");
  WireReader extensions(*block);
  std::optional<std::uint16_t> mandatory;
  while (!extensions.empty()) {
    const auto type = extensions.u16();
    if (!type || !extensions.lengthPrefixed16()) return fail("truncated extension");
    if ((*type & kMandatoryExtensionBit) != 0 && !mandatory) mandatory = *type;
  }
  return mandatory;
}

// ECHConfigContents of version kEchVersion, which must fill `contents`.
Result<EchConfig> readContents(Bytes contents) {
  WireReader reader(contents);
  EchConfig config;
  config.version = kEchVersion;
  const auto id = reader.u8();
  const auto kem = reader.u16();
  if (!id || !kem) return fail("truncated key configuration");
  config.configId = *id;
  config.kem = *kem;

  const auto key = reader.lengthPrefixed16();
  if (!key) return fail("truncated public key");
  if (key->empty()) return fail("empty public key");

  const auto suites = reader.lengthPrefixed16();
  if (!suites) return fail("truncated cipher suites");
  if (suites->empty()) return fail("no cipher suite");
  if (suites->size() % kSuiteSize != 0)
    return fail(format("cipher suites of %d octets, no multiple of 4", {suites->size()}));
  WireReader suiteReader(*suites);
  while (!suiteReader.empty()) {
    // Both reads succeed: the size is a multiple of kSuiteSize.
    const std::uint16_t kdf = suiteReader.u16().value_or(0);
    const std::uint16_t aead = suiteReader.u16().value_or(0);
    config.suites.push_back({kdf, aead});
  }

  if (!reader.u8()) return fail("truncated maximum name length");
  const auto name = reader.lengthPrefixed8();
  if (!name) return fail("truncated public name");
  if (name->empty()) return fail("empty public name");
  config.publicName = std::string(textOf(*name));

  const Result<std::optional<std::uint16_t>> mandatory = readExtensions(reader);
  if (!mandatory) return std::unexpected(mandatory.error());
  if (!reader.empty()) return fail(octets(reader.remaining()) + " left over");

  // A client must ignore an unknown mandatory extension and should ignore a
  // bad public name; the first is named when both apply.
  if (*mandatory) {
    config.skippedBecause = "unknown mandatory extension " + hex16(**mandatory);
  } else {
    config.skippedBecause = publicNameFault(config.publicName);
  }
  return config;
}

// One ECHConfig: a version, a length and that many octets of contents,
// whose form depends on the version.
Result<EchConfig> readConfig(WireReader& list) {
  const auto version = list.u16();
  const auto length = list.u16();
  if (!version || !length) return fail("truncated header");
  // The reader checks the length against what is left of the list before it
  // moves: no sum of offsets can wrap.
  const auto contents = list.bytes(*length);
  if (!contents) return fail(format("length %d runs past the list", {*length}));
  if (*version == kEchVersion) return readContents(*contents);
  EchConfig other;
  other.version = *version;
  other.skippedBecause = "version not understood";
  return other;
}

std::string suitesText(const std::vector<EchSuite>& suites) {
  std::string out;
  for (const EchSuite& suite : suites) {
    if (!out.empty()) out += ", ";
    out += hpkeKdfName(suite.kdf) + "/" + hpkeAeadName(suite.aead);
  }
  return out;
}

std::string configLine(const EchConfig& config) {
  if (config.version != kEchVersion) {
    return format("ECH config:\tversion %s, not understood: skipped by clients", {hex16(config.version)});
  }
  std::string line = format("ECH config:\t%s (id %d, %s, %s)", {escapeControls(config.publicName),
                                                                 unsigned{config.configId}, hpkeKemName(config.kem),
                                                                 suitesText(config.suites)});
  if (!config.skippedBecause.empty()) line += " - skipped by clients: " + config.skippedBecause;
  return line;
}

}  // namespace

Result<std::vector<EchConfig>> decodeEchConfigList(std::span<const std::uint8_t> value) {
  if (value.empty()) return fail("empty value");
  WireReader reader(value);
  const auto list = reader.lengthPrefixed16();
  if (!list) {
    if (value.size() < 2) return fail("truncated list length");
    return fail(format("list length %d runs past the value", {WireReader(value).u16().value_or(0)}));
  }
  if (!reader.empty()) return fail(octets(reader.remaining()) + " after the list");
  if (list->empty()) return fail("empty list");

  std::vector<EchConfig> configs;
  WireReader entries(*list);
  while (!entries.empty()) {
    Result<EchConfig> config = readConfig(entries);
    if (!config) return std::unexpected(wrap(format("configuration %d", {configs.size() + 1}), config.error()));
    configs.push_back(std::move(*config));
  }
  return configs;
}

std::string hpkeKemName(std::uint16_t kem) { return nameOf(kKems, kem); }
std::string hpkeKdfName(std::uint16_t kdf) { return nameOf(kKdfs, kdf); }
std::string hpkeAeadName(std::uint16_t aead) { return nameOf(kAeads, aead); }

std::vector<std::string> echConfigLines(const Result<std::vector<EchConfig>>& configs) {
  if (!configs) return {"ECH config:\tmalformed: " + configs.error().text};
  std::vector<std::string> lines;
  lines.reserve(configs->size());
  for (const EchConfig& config : *configs) lines.push_back(configLine(config));
  return lines;
}

void echConfigsJson(json::Writer& out, const Result<std::vector<EchConfig>>& configs) {
  out.startArray();
  if (!configs) {
    out.startObject();
    out.key("malformed");
    out.text(configs.error().text);
    out.endObject();
    out.endArray();
    return;
  }
  for (const EchConfig& config : *configs) {
    out.startObject();
    out.key("version");
    out.number(config.version);
    if (config.version == kEchVersion) {
      out.key("configId");
      out.number(config.configId);
      out.member("publicName", config.publicName);
      out.member("kem", hpkeKemName(config.kem));
      out.key("suites");
      out.startArray();
      for (const EchSuite& suite : config.suites) {
        out.startObject();
        out.member("kdf", hpkeKdfName(suite.kdf));
        out.member("aead", hpkeAeadName(suite.aead));
        out.endObject();
      }
      out.endArray();
    }
    out.member("skippedBecause", config.skippedBecause);
    out.endObject();
  }
  out.endArray();
}

}  // namespace quillfern
