// The ECH configuration list of an HTTPS record's ech parameter: what a
// client makes of each configuration, and every way the list can fail to
// read.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "dns/EchConfig.h"

namespace quillfern {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One X25519 configuration as servers publish them.
const Bytes kRealShaped = {
    0x00, 0x40,              // ECHConfigList length 64
    0xfe, 0x0d,              // version 0xfe0d
    0x00, 0x3c,              // length 60
    0x6b,                    // config_id 107
    0x00, 0x20,              // kem_id X25519
    0x00, 0x20,              // public_key length 32
    0x1c, 0x5e, 0x9a, 0x04, 0x77, 0x31, 0xd2, 0x8f, 0x60, 0x0b, 0xe4, 0x29, 0x93, 0x5d, 0xc8, 0x12,  // key
    0x47, 0xab, 0x3f, 0x86, 0x0e, 0xd9, 0x71, 0x25, 0xb0, 0x6c, 0x18, 0xf3, 0x54, 0x9e, 0x2a, 0x61,
    0x00, 0x04,              // cipher_suites length 4
    0x00, 0x01, 0x00, 0x01,  // HKDF-SHA256, AES-128-GCM
    0x00,                    // maximum_name_length 0
    0x0d,                    // public_name length 13
    'c', 'o', 'v', 'e', 'r', '.', 'e', 'x', 'a', 'm', 'p', 'l', 'e',
    0x00, 0x00,              // extensions length 0
};
constexpr const char* kRealShapedLine = "ECH config:\tcover.example (id 107, X25519, HKDF-SHA256/AES-128-GCM)";

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes u16(unsigned value) { return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)}; }
Bytes prefixed16(const Bytes& body) { return cat({u16(static_cast<unsigned>(body.size())), body}); }
Bytes text8(const std::string& s) { return cat({{static_cast<std::uint8_t>(s.size())}, Bytes(s.begin(), s.end())}); }

// The fields of one ECHConfigContents, each as its wire octets, so that a
// case changes only the field it is about.
struct Contents {
  Bytes idAndKem = {0x07, 0x00, 0x20};      // config_id 7, X25519
  Bytes key = prefixed16(Bytes(32, 0xa5));  // public_key
  Bytes suites = prefixed16({0x00, 0x01, 0x00, 0x01});
  Bytes maxNameLength = {0x00};
  Bytes publicName = text8("cover.example");
  Bytes extensions = prefixed16({});

  Bytes wire() const { return cat({idAndKem, key, suites, maxNameLength, publicName, extensions}); }
};

// An ECHConfig: version, length, contents.
Bytes config(const Bytes& contents, unsigned version = 0xfe0d) { return cat({u16(version), prefixed16(contents)}); }
Bytes config(const Contents& contents) { return config(contents.wire()); }
// The ech parameter's value: the list's length, then its configurations.
Bytes list(std::initializer_list<Bytes> configs) { return prefixed16(cat(configs)); }

Contents withSuites(Bytes suites) {
  Contents c;
  c.suites = std::move(suites);
  return c;
}
Contents withName(const std::string& name) {
  Contents c;
  c.publicName = text8(name);
  return c;
}
Contents withExtensions(Bytes extensions) {
  Contents c;
  c.extensions = std::move(extensions);
  return c;
}
Contents withKey(Bytes key) {
  Contents c;
  c.key = std::move(key);
  return c;
}

std::vector<std::string> linesOf(const Bytes& value) { return echConfigLines(decodeEchConfigList(value)); }

using Lines = std::vector<std::string>;

TEST(EchConfigList, ReadsWhatAClientReads) {
  struct Case {
    const char* what;
    Bytes value;
    Lines lines;
  };
  const std::string cover = "ECH config:\tcover.example (id 7, X25519, HKDF-SHA256/AES-128-GCM)";
  Contents other;
  other.idAndKem = {0xff, 0x00, 0x21};  // config_id 255, X448
  other.publicName = text8("Public-1.Example.NET");
  const Case cases[] = {
      {"a real-shaped X25519 configuration", kRealShaped, {kRealShapedLine}},
      {"several suites, named or in hex",
       list({config(withSuites(prefixed16({0x00, 0x01, 0x00, 0x01,     // HKDF-SHA256, AES-128-GCM
                                           0x00, 0x01, 0x00, 0x03,     // HKDF-SHA256, ChaCha20Poly1305
                                           0x00, 0x03, 0x00, 0x02,     // HKDF-SHA512, AES-256-GCM
                                           0x00, 0x02, 0xff, 0xff,     // HKDF-SHA384, export only
                                           0x00, 0x04, 0x00, 0x09})))}),  // unassigned
       {"ECH config:\tcover.example (id 7, X25519, HKDF-SHA256/AES-128-GCM, HKDF-SHA256/ChaCha20Poly1305, "
        "HKDF-SHA512/AES-256-GCM, HKDF-SHA384/Export-only, 0x0004/0x0009)"}},
      {"two configurations in list order", list({config(Contents{}), config(other)}),
       {cover, "ECH config:\tPublic-1.Example.NET (id 255, X448, HKDF-SHA256/AES-128-GCM)"}},
      // Its length lets the reading go on to the next configuration.
      {"an unknown version before a known one", list({config({0x01, 0x02, 0x03}, 0xfe0c), config(Contents{})}),
       {"ECH config:\tversion 0xfe0c, not understood: skipped by clients", cover}},
      {"an unknown version without contents", list({config({}, 0xff01)}),
       {"ECH config:\tversion 0xff01, not understood: skipped by clients"}},

      // RFC 9849 section 4.2: a mandatory extension that the client does not
      // know makes it ignore the configuration; other unknown ones do not.
      {"a mandatory extension", list({config(withExtensions(prefixed16({0x1a, 0x1a, 0x00, 0x01, 0x00,  // 0x1a1a
                                                                         0xfa, 0xfa, 0x00, 0x00})))}),  // 0xfafa
       {cover + " - skipped by clients: unknown mandatory extension 0xfafa"}},
      {"an optional extension", list({config(withExtensions(prefixed16({0x7a, 0x7a, 0x00, 0x02, 0xca, 0xfe})))}),
       {cover}},

      // What each malformed shape reads as: one line for the whole list.
      {"empty value", {}, {"ECH config:\tmalformed: empty value"}},
      {"one octet", {0x00}, {"ECH config:\tmalformed: truncated list length"}},
      {"empty list", {0x00, 0x00}, {"ECH config:\tmalformed: empty list"}},
      {"list longer than the value", cat({u16(0x0041), Bytes(kRealShaped.begin() + 2, kRealShaped.end())}),
       {"ECH config:\tmalformed: list length 65 runs past the value"}},
      {"octets after the list", cat({kRealShaped, {0x00}}), {"ECH config:\tmalformed: 1 octet after the list"}},
      {"a configuration header cut short", {0x00, 0x03, 0xfe, 0x0d, 0x00},
       {"ECH config:\tmalformed: configuration 1: truncated header"}},
      {"configuration longer than the list", prefixed16(cat({u16(0xfe0d), u16(61), Contents{}.wire()})),
       {"ECH config:\tmalformed: configuration 1: length 61 runs past the list"}},
      {"configuration shorter than its contents", prefixed16(cat({u16(0xfe0d), u16(5), Contents{}.wire()})),
       {"ECH config:\tmalformed: configuration 1: truncated public key"}},
      {"a truncated key", list({config(cat({Contents{}.idAndKem, u16(32), Bytes(20, 0xa5)}))}),
       {"ECH config:\tmalformed: configuration 1: truncated public key"}},
      {"an empty key", list({config(withKey(u16(0)))}),
       {"ECH config:\tmalformed: configuration 1: empty public key"}},
      {"a suite list of 6 octets", list({config(withSuites(prefixed16({0x00, 0x01, 0x00, 0x01, 0x00, 0x01})))}),
       {"ECH config:\tmalformed: configuration 1: cipher suites of 6 octets, no multiple of 4"}},
      {"no suite", list({config(withSuites(u16(0)))}),
       {"ECH config:\tmalformed: configuration 1: no cipher suite"}},
      {"an empty public name", list({config(withName(""))}),
       {"ECH config:\tmalformed: configuration 1: empty public name"}},
      {"an extension cut short", list({config(withExtensions(prefixed16({0xfa, 0xfa, 0x00, 0x02, 0x00})))}),
       {"ECH config:\tmalformed: configuration 1: truncated extension"}},
      {"an octet after the extensions", list({config(cat({Contents{}.wire(), {0xfa}}))}),
       {"ECH config:\tmalformed: configuration 1: 1 octet left over"}},
      {"contents without config_id and kem_id", list({config({0x07, 0x00})}),
       {"ECH config:\tmalformed: configuration 1: truncated key configuration"}},
      {"contents that end after the suites", list({config(cat({Contents{}.idAndKem, Contents{}.key,
                                                                Contents{}.suites}))}),
       {"ECH config:\tmalformed: configuration 1: truncated maximum name length"}},
      {"a public name cut short", list({config(cat({Contents{}.idAndKem, Contents{}.key, Contents{}.suites,
                                                    {0x00, 0x05, 'c', 'o'}}))}),
       {"ECH config:\tmalformed: configuration 1: truncated public name"}},
      {"extensions cut short", list({config(withExtensions({0x00, 0x04, 0x1a, 0x1a}))}),
       {"ECH config:\tmalformed: configuration 1: truncated extensions"}},
      // A client drops the whole list, the readable first one with it.
      {"a good configuration before a broken one",
       list({config(Contents{}), config(withSuites(prefixed16({0x00, 0x01})))}),
       {"ECH config:\tmalformed: configuration 2: cipher suites of 2 octets, no multiple of 4"}},

      // A length near the top of its range, which a reader that adds it to
      // an offset before comparing may wrap past the end (a configuration
      // length of 0xfffc once sent a TLS library into an endless loop).
      {"a configuration length that would wrap", list({cat({u16(0xfe0d), u16(0xfffc), Contents{}.wire()})}),
       {"ECH config:\tmalformed: configuration 1: length 65532 runs past the list"}},
      {"a list length that would wrap", cat({u16(0xffff), Bytes(kRealShaped.begin() + 2, kRealShaped.end())}),
       {"ECH config:\tmalformed: list length 65535 runs past the value"}},
      {"a key length that would wrap", list({config(withKey(cat({u16(0xffff), Bytes(32, 0xa5)})))}),
       {"ECH config:\tmalformed: configuration 1: truncated public key"}},
  };
  for (const Case& c : cases) EXPECT_EQ(linesOf(c.value), c.lines) << c.what;
}

// RFC 9849 section 6.1.7: clients ignore a public name that is not a host
// name of LDH labels, or that a URL parser would take for an IPv4 address.
TEST(EchConfigList, NamesPublicNamesThatClientsSkip) {
  const std::string notHost = "public name is not a host name";
  const std::string ipv4 = "public name reads as an IPv4 address";
  const struct {
    std::string name;
    std::string skippedBecause;
  } cases[] = {
      {"cover.example", ""},
      {"xn--bcher-kva.example", ""},
      {"localhost", ""},
      {"a-b.3com.example", ""},
      {std::string(63, 'a') + ".example", ""},
      {"192.0.2.1.example", ""},  // only the last label counts
      {"cover.0xg", ""},          // "0x" and a letter that is no hexadecimal digit
      {"cover..example", notHost},
      {".cover.example", notHost},
      {"cover.example.", notHost},
      {"-cover.example", notHost},
      {"cover-.example", notHost},
      {"cover_1.example", notHost},
      {"cover example", notHost},
      {"b\xc3\xbc" "cher.example", notHost},
      {std::string(64, 'a') + ".example", notHost},
      {"192.0.2.1", ipv4},
      {"cover.2130706433", ipv4},
      {"cover.0x7f", ipv4},
      {"cover.0XaB", ipv4},
      {"cover.0x", ipv4},
  };
  for (const auto& c : cases) {
    const Result<std::vector<EchConfig>> configs = decodeEchConfigList(list({config(withName(c.name))}));
    ASSERT_TRUE(configs) << c.name << ": " << configs.error().text;
    ASSERT_EQ(configs->size(), 1u);
    EXPECT_EQ(configs->front().publicName, c.name);
    EXPECT_EQ(configs->front().skippedBecause, c.skippedBecause) << c.name;
  }
}

// The public name is server text: it can neither drive the terminal nor
// start a line of its own.
TEST(EchConfigList, PrintsPublicNamesSafely) {
  EXPECT_EQ(linesOf(list({config(withName("cover\n\x1b[2J.example\xff"))})),
            Lines{"ECH config:\tcover\\n\\x1b[2J.example\\xff (id 7, X25519, HKDF-SHA256/AES-128-GCM) - skipped by "
                  "clients: public name is not a host name"});
}

// The values that a writer other than the text report reads.
TEST(EchConfigList, DecodesPlainValues) {
  Contents second = withSuites(prefixed16({0x00, 0x03, 0x00, 0x02, 0x00, 0x01, 0xff, 0xff}));
  second.idAndKem = {0x00, 0x00, 0x10};  // config_id 0, P-256
  second.extensions = prefixed16({0x8a, 0x8a, 0x00, 0x00});
  const Result<std::vector<EchConfig>> configs =
      decodeEchConfigList(list({config({0xaa}, 0x0001), config(second)}));
  ASSERT_TRUE(configs) << configs.error().text;
  const std::vector<EchConfig> expected = {
      {0x0001, 0, 0, {}, "", "version not understood"},
      {0xfe0d, 0, 0x0010, {{0x0003, 0x0002}, {0x0001, 0xffff}}, "cover.example", "unknown mandatory extension 0x8a8a"},
  };
  EXPECT_EQ(*configs, expected);
}

TEST(EchConfigList, NamesTheHpkeRegistries) {
  EXPECT_EQ(hpkeKemName(0x0010), "P-256");
  EXPECT_EQ(hpkeKemName(0x0011), "P-384");
  EXPECT_EQ(hpkeKemName(0x0012), "P-521");
  EXPECT_EQ(hpkeKemName(0x0020), "X25519");
  EXPECT_EQ(hpkeKemName(0x0021), "X448");
  EXPECT_EQ(hpkeKemName(0x0001), "0x0001");
  EXPECT_EQ(hpkeKdfName(0x0001), "HKDF-SHA256");
  EXPECT_EQ(hpkeKdfName(0x0002), "HKDF-SHA384");
  EXPECT_EQ(hpkeKdfName(0x0003), "HKDF-SHA512");
  EXPECT_EQ(hpkeKdfName(0xabcd), "0xabcd");
  EXPECT_EQ(hpkeAeadName(0x0001), "AES-128-GCM");
  EXPECT_EQ(hpkeAeadName(0x0002), "AES-256-GCM");
  EXPECT_EQ(hpkeAeadName(0x0003), "ChaCha20Poly1305");
  EXPECT_EQ(hpkeAeadName(0xffff), "Export-only");
  EXPECT_EQ(hpkeAeadName(0x0000), "0x0000");
}

// Every prefix of a valid list fails cleanly; so does every prefix of its
// configurations under a list length that fits them, but where the cut falls
// between two configurations, which reads as the ones before it.
TEST(EchConfigList, TruncationSweep) {
  Contents withExtension = withExtensions(prefixed16({0x1a, 0x1a, 0x00, 0x02, 0x01, 0x02}));
  const Bytes first = config({0x01, 0x02}, 0xfe0c);
  const Bytes second = config(withExtension);
  const Bytes third = Bytes(kRealShaped.begin() + 2, kRealShaped.end());
  const Bytes whole = list({first, second, third});
  ASSERT_EQ(decodeEchConfigList(whole).value_or(std::vector<EchConfig>{}).size(), 3u);

  for (std::size_t size = 0; size < whole.size(); ++size) {
    const Result<std::vector<EchConfig>> cut = decodeEchConfigList(Bytes(whole.begin(), whole.begin() + size));
    EXPECT_FALSE(cut) << "prefix of " << size;
  }
  const Bytes body(whole.begin() + 2, whole.end());
  const std::size_t boundaries[] = {first.size(), first.size() + second.size()};
  for (std::size_t size = 1; size < body.size(); ++size) {
    const Result<std::vector<EchConfig>> cut =
        decodeEchConfigList(prefixed16(Bytes(body.begin(), body.begin() + size)));
    if (size == boundaries[0]) {
      EXPECT_EQ(cut.value_or(std::vector<EchConfig>{}).size(), 1u);
    } else if (size == boundaries[1]) {
      EXPECT_EQ(cut.value_or(std::vector<EchConfig>{}).size(), 2u);
    } else {
      ASSERT_FALSE(cut) << "configurations cut at " << size;
      EXPECT_FALSE(cut.error().text.empty());
    }
  }
}

}  // namespace
}  // namespace quillfern
