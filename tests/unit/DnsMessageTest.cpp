// The DNS message codec: every byte it reads comes from the network.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dns/Message.h"

namespace quillfern::dns {
namespace {

using Bytes = std::vector<std::uint8_t>;

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// A response (QR RD RA) with one answer record of `type`, owned by the root,
// carrying `rdata` under its own length.
Bytes withAnswer(std::uint16_t type, const Bytes& rdata) {
  Bytes out = {
      0x00, 0x01,  // ID
      0x81, 0x80,  // flags: QR RD RA
      0x00, 0x00,  // QDCOUNT
      0x00, 0x01,  // ANCOUNT
      0x00, 0x00,  // NSCOUNT
      0x00, 0x00,  // ARCOUNT
      0x00,        // NAME root
      static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type),  // TYPE
      0x00, 0x01,  // CLASS IN
      0x00, 0x00, 0x00, 0x3c,  // TTL 60
      static_cast<std::uint8_t>(rdata.size() >> 8), static_cast<std::uint8_t>(rdata.size()),  // RDLENGTH
  };
  append(out, rdata);
  return out;
}

// A 12-octet header with the given counts and nothing else.
Bytes header(std::uint16_t qd, std::uint16_t an) {
  return {
      0xbe, 0xef,  // ID
      0x81, 0x80,  // flags
      static_cast<std::uint8_t>(qd >> 8), static_cast<std::uint8_t>(qd),  // QDCOUNT
      static_cast<std::uint8_t>(an >> 8), static_cast<std::uint8_t>(an),  // ANCOUNT
      0x00, 0x00,  // NSCOUNT
      0x00, 0x00,  // ARCOUNT
  };
}

// portal.sample.test. CNAME edge.sample.test., then two A records of
// edge.sample.test.; every later name is compressed.
const Bytes kResponse = {
    0xbe, 0xef,  // ID
    0x81, 0x80,  // flags: QR RD RA
    0x00, 0x01,  // QDCOUNT
    0x00, 0x03,  // ANCOUNT
    0x00, 0x00,  // NSCOUNT
    0x00, 0x00,  // ARCOUNT
    // offset 12: question
    0x06, 'p', 'o', 'r', 't', 'a', 'l',  // "portal"
    0x06, 's', 'a', 'm', 'p', 'l', 'e',  // offset 19: "sample"
    0x04, 't', 'e', 's', 't',            // "test"
    0x00,                                // root
    0x00, 0x01,                          // QTYPE A
    0x00, 0x01,                          // QCLASS IN
    // offset 36: answer 1
    0xc0, 0x0c,              // NAME -> 12, portal.sample.test.
    0x00, 0x05,              // TYPE CNAME
    0x00, 0x01,              // CLASS IN
    0x00, 0x00, 0x01, 0x2c,  // TTL 300
    0x00, 0x07,              // RDLENGTH
    0x04, 'e', 'd', 'g', 'e',  // offset 48: "edge"
    0xc0, 0x13,              // -> 19, sample.test.
    // answer 2
    0xc0, 0x30,              // NAME -> 48, edge.sample.test.
    0x00, 0x01,              // TYPE A
    0x00, 0x01,              // CLASS IN
    0x00, 0x00, 0x00, 0x3c,  // TTL 60
    0x00, 0x04,              // RDLENGTH
    192, 0, 2, 10,           // 192.0.2.10
    // answer 3
    0xc0, 0x30,              // NAME -> 48
    0x00, 0x01,              // TYPE A
    0x00, 0x01,              // CLASS IN
    0x00, 0x00, 0x00, 0x3c,  // TTL 60
    0x00, 0x04,              // RDLENGTH
    192, 0, 2, 11,           // 192.0.2.11
};

TEST(DnsUnpack, ReadsACompressedResponse) {
  const auto message = unpack(kResponse);
  ASSERT_TRUE(message) << message.error().text;
  EXPECT_EQ(message->header.id, 0xbeef);
  EXPECT_TRUE(message->header.response);
  EXPECT_TRUE(message->header.recursionDesired);
  EXPECT_TRUE(message->header.recursionAvailable);
  EXPECT_FALSE(message->header.zero);
  ASSERT_EQ(message->question.size(), 1u);
  EXPECT_EQ(message->question[0].name, "portal.sample.test.");
  EXPECT_EQ(message->question[0].type, kTypeA);
  ASSERT_EQ(message->answer.size(), 3u);
  EXPECT_EQ(message->answer[0].name, "portal.sample.test.");
  EXPECT_EQ(message->answer[0].ttl, 300u);
  EXPECT_EQ(message->answer[0].rdlength, 7);
  EXPECT_EQ(std::get<CnameData>(message->answer[0].data).target, "edge.sample.test.");
  EXPECT_EQ(message->answer[1].name, "edge.sample.test.");
  EXPECT_EQ(std::get<AData>(message->answer[1].data).address, (Bytes{192, 0, 2, 10}));
  EXPECT_EQ(std::get<AData>(message->answer[2].data).address, (Bytes{192, 0, 2, 11}));
  EXPECT_TRUE(message->authority.empty());
  EXPECT_TRUE(message->additional.empty());
}

TEST(DnsUnpack, IgnoresOctetsAfterTheLastSection) {
  Bytes wire = kResponse;
  append(wire, {0xde, 0xad, 0xbe, 0xef});
  const auto message = unpack(wire);
  ASSERT_TRUE(message) << message.error().text;
  EXPECT_EQ(message->answer.size(), 3u);
}

// Every prefix of a valid message is a datagram cut short on the way: it must
// fail with an error, never read past its end.
TEST(DnsUnpack, EveryPrefixFailsCleanly) {
  for (std::size_t size = 0; size < kResponse.size(); ++size) {
    const std::span<const std::uint8_t> prefix(kResponse.data(), size);
    const auto message = unpack(prefix);
    ASSERT_FALSE(message) << size;
    if (size < kHeaderSize) {
      EXPECT_EQ(message.error().text, kErrShortRead) << size;
    } else {
      EXPECT_EQ(message.error().text.rfind("dns: ", 0), 0u) << size << ": " << message.error().text;
    }
  }
}

TEST(DnsUnpack, ReadsEveryHeaderFlag) {
  struct Case {
    std::uint8_t high, low;
    Header expected;
  };
  const auto make = [](auto set) {
    Header h;
    set(h);
    return h;
  };
  const Case cases[] = {
      {0x80, 0x00, make([](Header& h) { h.response = true; })},
      {0x78, 0x00, make([](Header& h) { h.opcode = 15; })},
      {0x04, 0x00, make([](Header& h) { h.authoritative = true; })},
      {0x02, 0x00, make([](Header& h) { h.truncated = true; })},
      {0x01, 0x00, make([](Header& h) { h.recursionDesired = true; })},
      {0x00, 0x80, make([](Header& h) { h.recursionAvailable = true; })},
      {0x00, 0x40, make([](Header& h) { h.zero = true; })},
      {0x00, 0x20, make([](Header& h) { h.authenticatedData = true; })},
      {0x00, 0x10, make([](Header& h) { h.checkingDisabled = true; })},
      {0x00, 0x0f, make([](Header& h) { h.rcode = 15; })},
  };
  for (const Case& c : cases) {
    const Bytes wire = {0x12, 0x34, c.high, c.low, 0, 0, 0, 0, 0, 0, 0, 0};
    const auto message = unpack(wire);
    ASSERT_TRUE(message) << message.error().text;
    const Header& h = message->header;
    const Header& e = c.expected;
    const auto flags = std::to_string(c.high) + "/" + std::to_string(c.low);
    EXPECT_EQ(h.id, 0x1234) << flags;
    EXPECT_EQ(h.response, e.response) << flags;
    EXPECT_EQ(h.opcode, e.opcode) << flags;
    EXPECT_EQ(h.authoritative, e.authoritative) << flags;
    EXPECT_EQ(h.truncated, e.truncated) << flags;
    EXPECT_EQ(h.recursionDesired, e.recursionDesired) << flags;
    EXPECT_EQ(h.recursionAvailable, e.recursionAvailable) << flags;
    EXPECT_EQ(h.zero, e.zero) << flags;
    EXPECT_EQ(h.authenticatedData, e.authenticatedData) << flags;
    EXPECT_EQ(h.checkingDisabled, e.checkingDisabled) << flags;
    EXPECT_EQ(h.rcode, e.rcode) << flags;
    // The same header packs back to the same flags word.
    const auto packed = pack(*message);
    ASSERT_TRUE(packed);
    EXPECT_EQ(*packed, wire) << flags;
  }
}

// A datagram whose body is broken still shows its ID and TC bit.
TEST(DnsUnpack, HeaderAloneOfABrokenDatagram) {
  Bytes wire = {
      0xab, 0xcd,  // ID
      0x83, 0x80,  // flags: QR TC RD RA
      0x00, 0x01,  // QDCOUNT 1, but no question follows
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
  };
  EXPECT_FALSE(unpack(wire));
  const auto h = unpackHeader(wire);
  ASSERT_TRUE(h) << h.error().text;
  EXPECT_EQ(h->id, 0xabcd);
  EXPECT_TRUE(h->truncated);
  wire.resize(11);
  ASSERT_FALSE(unpackHeader(wire));
  EXPECT_EQ(unpackHeader(wire).error().text, kErrShortRead);
}

Bytes labels63(int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) {
    out.push_back(63);
    out.insert(out.end(), 63, 'x');
  }
  return out;
}

struct BadMessage {
  const char* threat;
  Bytes wire;
  std::string error;
};

std::vector<BadMessage> malformedNames() {
  std::vector<BadMessage> cases;
  {
    // A pointer to itself would spin a naive decoder forever.
    Bytes wire = header(1, 0);
    append(wire, {0xc0, 0x0c, 0x00, 0x01, 0x00, 0x01});  // NAME -> 12 (itself), QTYPE, QCLASS
    cases.push_back({"pointer to itself", wire, "dns: pointer loop"});
  }
  {
    Bytes wire = header(1, 0);
    append(wire, {
                     0x01, 'a',   // offset 12: "a"
                     0xc0, 0x0c,  // -> 12, back into the same name
                     0x00, 0x01, 0x00, 0x01,
                 });
    cases.push_back({"pointer back into its own name", wire, "dns: pointer loop"});
  }
  {
    // Two names inside an opaque record point at each other; a CNAME's
    // target enters the pair. Each pointer on its own leads backwards.
    Bytes wire = header(0, 2);
    append(wire, {
                     0x00, 0x00, 0x10, 0x00, 0x01,  // offset 12: root TXT IN
                     0x00, 0x00, 0x00, 0x00,        // TTL
                     0x00, 0x08,                    // RDLENGTH
                     0x01, 'q', 0xc0, 0x1b,         // offset 23: "q" -> 27
                     0x01, 'a', 0xc0, 0x17,         // offset 27: "a" -> 23
                     0x00, 0x00, 0x05, 0x00, 0x01,  // root CNAME IN
                     0x00, 0x00, 0x00, 0x00,        // TTL
                     0x00, 0x02,                    // RDLENGTH
                     0xc0, 0x1b,                    // -> 27
                 });
    cases.push_back({"loop across two names", wire, "dns: pointer loop"});
  }
  {
    Bytes wire = header(1, 0);
    append(wire, {0xc0, 0xff, 0x00, 0x01, 0x00, 0x01});  // NAME -> 255, past the end
    cases.push_back({"pointer past the end", wire, "dns: bad pointer"});
  }
  {
    Bytes wire = header(1, 0);
    append(wire, {
                     0xc0, 0x12,  // NAME -> 18, ahead of itself
                     0x00, 0x01, 0x00, 0x01,
                     0x01, 'x', 0x00,  // offset 18: "x."
                 });
    cases.push_back({"forward pointer", wire, "dns: forward pointer"});
  }
  for (const int type : {0x40, 0x80}) {
    Bytes wire = header(1, 0);
    append(wire, {static_cast<std::uint8_t>(type | 0x01), 'a', 0x00, 0x00, 0x01, 0x00, 0x01});
    cases.push_back({"reserved label type", wire, "dns: reserved label type"});
  }
  {
    Bytes wire = header(1, 0);
    append(wire, labels63(4));  // 4 * 64 + 1 = 257 octets
    append(wire, {0x00, 0x00, 0x01, 0x00, 0x01});
    cases.push_back({"name over 255 octets", wire, "dns: name too long"});
  }
  {
    // Each part is short; only the name put together through the pointer is
    // too long.
    Bytes wire = header(2, 0);
    append(wire, labels63(3));  // offset 12: 3 * 64 + 1 = 193 octets
    append(wire, {0x00, 0x00, 0x01, 0x00, 0x01});
    append(wire, labels63(1));
    append(wire, {0xc0, 0x0c, 0x00, 0x01, 0x00, 0x01});  // -> 12: 64 + 193 = 257 octets
    cases.push_back({"name over 255 octets through a pointer", wire, "dns: name too long"});
  }
  {
    // A chain of pointers, each to the one before it, has no loop, but a name
    // that takes more jumps than any name of 255 octets needs costs time for
    // nothing. The chain lies inside an opaque record; a CNAME's target
    // enters it at its end.
    Bytes wire = header(1, 2);
    append(wire, {0x00, 0x00, 0x01, 0x00, 0x01});  // offset 12: question, root, QTYPE A, QCLASS IN
    append(wire, {0x00, 0x00, 0x10, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00});  // root TXT IN TTL RDLENGTH 256
    Bytes chain;
    std::size_t previous = 12;
    for (int i = 0; i < 128; ++i) {
      const std::size_t here = wire.size() + chain.size();
      append(chain, {static_cast<std::uint8_t>(0xc0 | previous >> 8), static_cast<std::uint8_t>(previous)});
      previous = here;
    }
    append(wire, chain);
    append(wire, {0x00, 0x00, 0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02,  // root CNAME IN TTL RDLENGTH 2
                  static_cast<std::uint8_t>(0xc0 | previous >> 8), static_cast<std::uint8_t>(previous)});
    cases.push_back({"chain of 129 pointers", wire, "dns: too many compression pointers"});
  }
  return cases;
}

TEST(DnsUnpack, RefusesMalformedNames) {
  for (const BadMessage& c : malformedNames()) {
    const auto message = unpack(c.wire);
    ASSERT_FALSE(message) << c.threat;
    EXPECT_EQ(message.error().text, c.error) << c.threat;
  }
}

// Counts are the sender's word only: a count that promises more records than
// the message holds must fail, without setting aside room for them first.
TEST(DnsUnpack, RefusesCountsBeyondTheMessage) {
  const std::pair<Bytes, std::string> cases[] = {
      {header(0xffff, 0), "dns: overflow unpacking name"},
      {header(0, 0xffff), "dns: overflow unpacking name"},
      {withAnswer(kTypeA, {192, 0, 2, 1}), ""},
  };
  for (const auto& [wire, error] : cases) {
    const auto message = unpack(wire);
    if (error.empty()) {
      EXPECT_TRUE(message) << message.error().text;
      continue;
    }
    ASSERT_FALSE(message);
    EXPECT_EQ(message.error().text, error);
  }
  Bytes promisesTwo = withAnswer(kTypeA, {192, 0, 2, 1});
  promisesTwo[7] = 2;  // ANCOUNT 2, one record present
  ASSERT_FALSE(unpack(promisesTwo));
  EXPECT_EQ(unpack(promisesTwo).error().text, "dns: overflow unpacking name");
}

TEST(DnsUnpack, RefusesRecordDataThatBreaksItsLength) {
  Bytes rdataPastEnd = withAnswer(kTypeA, {192, 0, 2, 1});
  rdataPastEnd[rdataPastEnd.size() - 5] = 8;  // RDLENGTH 8, four octets present
  const std::pair<Bytes, std::string> cases[] = {
      {withAnswer(kTypeA, {192, 0, 2, 1, 0}), "dns: bad A rdata length 5"},
      {withAnswer(kTypeAAAA, {192, 0, 2, 1}), "dns: bad AAAA rdata length 4"},
      {rdataPastEnd, "dns: overflow unpacking rdata"},
      // The target "a." fills two of the three octets.
      {withAnswer(kTypeCNAME, {0x01, 'a', 0x00, 0x00}), "dns: trailing bytes in rdata"},
      // The target runs past the record data into whatever follows.
      {withAnswer(kTypeCNAME, {0x01, 'a'}), "dns: overflow unpacking name"},
      {withAnswer(kTypeCAA, {0x00, 0x05, 'i', 's'}), "dns: overflow unpacking caa tag"},
      {withAnswer(kTypeHTTPS, {0x00}), "dns: overflow unpacking uint16"},
  };
  for (const auto& [wire, error] : cases) {
    const auto message = unpack(wire);
    ASSERT_FALSE(message) << error;
    EXPECT_EQ(message.error().text, error);
  }
}

TEST(DnsUnpack, KeepsEmptyAddresses) {
  const auto a = unpack(withAnswer(kTypeA, {}));
  ASSERT_TRUE(a) << a.error().text;
  EXPECT_TRUE(std::get<AData>(a->answer[0].data).address.empty());
  const auto aaaa = unpack(withAnswer(kTypeAAAA, {}));
  ASSERT_TRUE(aaaa) << aaaa.error().text;
  EXPECT_TRUE(std::get<AaaaData>(aaaa->answer[0].data).address.empty());
  const Bytes mapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 1};
  const auto full = unpack(withAnswer(kTypeAAAA, mapped));
  ASSERT_TRUE(full) << full.error().text;
  EXPECT_EQ(std::get<AaaaData>(full->answer[0].data).address, mapped);
}

TEST(DnsUnpack, ReadsCaa) {
  const auto message = unpack(withAnswer(kTypeCAA, {
                                                       0x80,                      // flags: issuer critical
                                                       0x05, 'i', 's', 's', 'u', 'e',  // tag
                                                       'c', 'a', '.', 't', 'e', 's', 't',  // value
                                                   }));
  ASSERT_TRUE(message) << message.error().text;
  const auto& caa = std::get<CaaData>(message->answer[0].data);
  EXPECT_EQ(caa.flag, 0x80);
  EXPECT_EQ(caa.tag, "issue");
  EXPECT_EQ(caa.value, "ca.test");
}

TEST(DnsUnpack, KeepsOtherTypesOpaque) {
  const auto message = unpack(withAnswer(16, {0x03, 'a', 'b', 'c'}));  // TXT
  ASSERT_TRUE(message) << message.error().text;
  EXPECT_EQ(std::get<OpaqueData>(message->answer[0].data).data, (Bytes{0x03, 'a', 'b', 'c'}));
}

// HTTPS record data: priority 1, target root, then the given SvcParams.
Bytes https(const Bytes& params) {
  Bytes rdata = {
      0x00, 0x01,  // SvcPriority 1
      0x00,        // TargetName root
  };
  append(rdata, params);
  return withAnswer(kTypeHTTPS, rdata);
}

TEST(DnsUnpack, ReadsSvcParams) {
  const auto message = unpack(https({
      0x00, 0x01, 0x00, 0x06,  // alpn, length 6
      0x02, 'h', '3',          // "h3"
      0x02, 'h', '2',          // "h2"
      0x00, 0x03, 0x00, 0x02,  // port, length 2
      0x01, 0xbb,              // 443
      0x00, 0x05, 0x00, 0x00,  // ech, empty
      0x00, 0x08, 0x00, 0x01,  // key8, length 1
      0x2a,
  }));
  ASSERT_TRUE(message) << message.error().text;
  const auto& svcb = std::get<SvcbData>(message->answer[0].data);
  EXPECT_EQ(svcb.priority, 1);
  EXPECT_EQ(svcb.target, ".");
  ASSERT_EQ(svcb.params.size(), 4u);
  EXPECT_EQ(svcb.params[0].key, kSvcAlpn);
  EXPECT_EQ(svcb.params[0].value, (Bytes{0x02, 'h', '3', 0x02, 'h', '2'}));
  EXPECT_EQ(svcb.params[1].value, (Bytes{0x01, 0xbb}));
  EXPECT_TRUE(svcb.params[2].value.empty());
  EXPECT_EQ(svcb.params[3].key, 8);
}

// An alpn value may be empty, and so may an identifier in it; both are shown
// to the user as they came.
TEST(DnsUnpack, AcceptsEmptyAlpnValues) {
  const std::pair<Bytes, std::vector<std::string>> cases[] = {
      {{0x00, 0x01, 0x00, 0x00}, {}},                                  // alpn, empty value
      {{0x00, 0x01, 0x00, 0x04, 0x02, 'h', '2', 0x00}, {"h2", ""}},    // alpn "h2" then an empty id
      {{0x00, 0x01, 0x00, 0x03, 0x00, 0x01, 'h'}, {"", "h"}},          // an empty id, then "h"
  };
  for (const auto& [params, ids] : cases) {
    const auto message = unpack(https(params));
    ASSERT_TRUE(message) << message.error().text;
    const auto& svcb = std::get<SvcbData>(message->answer[0].data);
    ASSERT_EQ(svcb.params.size(), 1u);
    EXPECT_EQ(svcb.params[0].key, kSvcAlpn);
    EXPECT_EQ(svcb.params[0].value, Bytes(params.begin() + 4, params.end()));
    EXPECT_EQ(splitAlpn(svcb.params[0].value), ids);
  }
}

TEST(DnsUnpack, RefusesMalformedSvcParams) {
  const std::pair<Bytes, std::string> cases[] = {
      {{0x00, 0x03, 0x00, 0x02, 0x01, 0xbb,    // port
        0x00, 0x01, 0x00, 0x03, 0x02, 'h', '2'},  // alpn after port
       "dns: svcb: keys not in strictly increasing order"},
      {{0x00, 0x01, 0x00, 0x03, 0x02, 'h', '2',   // alpn
        0x00, 0x01, 0x00, 0x03, 0x02, 'h', '3'},  // alpn again
       "dns: svcb: duplicate key alpn"},
      {{0xff, 0xff, 0x00, 0x00}, "dns: svcb: key65535 is reserved"},
      {{0x00, 0x01, 0x00, 0x02, 0x02, 'h'}, "dns: svcb: bad alpn value"},  // id longer than the value
      {{0x00, 0x01, 0x00, 0x04, 0x02, 'h', '2', 0x05}, "dns: svcb: bad alpn value"},
      {{0x00, 0x00, 0x00, 0x00}, "dns: svcb: bad mandatory value"},
      {{0x00, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00}, "dns: svcb: bad mandatory value"},
      {{0x00, 0x02, 0x00, 0x01, 0x00}, "dns: svcb: bad no-default-alpn value"},
      {{0x00, 0x03, 0x00, 0x01, 0x01}, "dns: svcb: bad port value"},
      {{0x00, 0x04, 0x00, 0x00}, "dns: svcb: bad ipv4hint value"},
      {{0x00, 0x04, 0x00, 0x05, 192, 0, 2, 1, 0}, "dns: svcb: bad ipv4hint value"},
      {{0x00, 0x06, 0x00, 0x04, 0x20, 0x01, 0x0d, 0xb8}, "dns: svcb: bad ipv6hint value"},
      {{0x00, 0x07, 0x00, 0x02, '/', 0xff}, "dns: svcb: bad dohpath value"},
      {{0x00, 0x01, 0x00, 0x09, 0x02, 'h', '2'}, "dns: overflow unpacking svcparam"},  // value past the data
      {{0x00, 0x01, 0x00}, "dns: overflow unpacking svcparam"},
  };
  for (const auto& [params, error] : cases) {
    const auto message = unpack(https(params));
    ASSERT_FALSE(message) << error;
    EXPECT_EQ(message.error().text, error);
  }
}

TEST(DnsUnpack, RefusesACompressedSvcbTarget) {
  const auto message = unpack(withAnswer(kTypeSVCB, {0x00, 0x01, 0xc0, 0x0c}));
  ASSERT_FALSE(message);
  EXPECT_EQ(message.error().text, "dns: compression pointer in an uncompressed name");
}

Message query(std::string name, std::uint16_t type) {
  Message m;
  m.header.id = 0x1234;
  m.header.recursionDesired = true;
  m.question.push_back({std::move(name), type, kClassIN});
  return m;
}

TEST(DnsPack, WritesTheQuery) {
  const Bytes expected = {
      0x12, 0x34,  // ID
      0x01, 0x00,  // flags: RD
      0x00, 0x01,  // QDCOUNT
      0x00, 0x00,  // ANCOUNT
      0x00, 0x00,  // NSCOUNT
      0x00, 0x00,  // ARCOUNT
      0x04, 's', 'h', 'o', 'p',
      0x06, 's', 'a', 'm', 'p', 'l', 'e',
      0x04, 't', 'e', 's', 't',
      0x00,        // root
      0x00, 0x41,  // QTYPE HTTPS
      0x00, 0x01,  // QCLASS IN
  };
  const auto wire = pack(query("shop.sample.test.", kTypeHTTPS));
  ASSERT_TRUE(wire) << wire.error().text;
  EXPECT_EQ(*wire, expected);
  // A name without its final dot is taken as fully qualified.
  const auto withoutDot = pack(query("shop.sample.test", kTypeHTTPS));
  ASSERT_TRUE(withoutDot);
  EXPECT_EQ(*withoutDot, *wire);
  const auto root = pack(query(".", kTypeA));
  ASSERT_TRUE(root);
  EXPECT_EQ(Bytes(root->begin() + kHeaderSize, root->end()), (Bytes{0x00, 0x00, 0x01, 0x00, 0x01}));
}

// Each name says why it cannot go on the wire (RFC 1035 section 2.3.4).
TEST(DnsPack, RefusesNamesThatCannotBeEncoded) {
  const std::string longName = std::string(63, 'x') + "." + std::string(63, 'x') + "." + std::string(63, 'x') + "." +
                               std::string(63, 'x') + ".";  // 257 octets on the wire
  const std::pair<std::string, std::string> cases[] = {
      {"a..b.", "empty label"},
      {".a.", "empty label"},
      {"..", "empty label"},
      {"a..", "empty label"},
      {std::string(64, 'x') + ".test.", "label longer than 63 octets"},
      {longName, "name longer than 255 octets"},
      // Escapes that end early or exceed an octet.
      {"a\\", "bad escape"},
      {"a\\25.", "bad escape"},
      {"a\\2x5.", "bad escape"},
      {"a\\256.", "bad escape"},
  };
  for (const auto& [name, reason] : cases) {
    const auto wire = pack(query(name, kTypeA));
    ASSERT_FALSE(wire) << name;
    EXPECT_EQ(wire.error().text, std::string(kErrBadRdata) + ": " + reason) << name;
  }
  EXPECT_TRUE(pack(query(std::string(63, 'x') + ".test.", kTypeA)));
}

TEST(DnsNames, EscapesRoundTrip) {
  struct Case {
    std::string name;
    Bytes labels;       // the name on the wire
    std::string back;   // the name unpacked again
  };
  const Case cases[] = {
      {"a\\.b.test.", {0x03, 'a', '.', 'b', 0x04, 't', 'e', 's', 't', 0x00}, "a\\.b.test."},
      {"a\\\\b.", {0x03, 'a', '\\', 'b', 0x00}, "a\\\\b."},
      {"\\000\\032\\255.", {0x03, 0x00, 0x20, 0xff, 0x00}, "\\000\\032\\255."},
      {"\\065b.", {0x02, 'A', 'b', 0x00}, "Ab."},
      {"\\x.", {0x01, 'x', 0x00}, "x."},
      {"a\\..", {0x02, 'a', '.', 0x00}, "a\\.."},
  };
  for (const Case& c : cases) {
    const auto wire = pack(query(c.name, kTypeA));
    ASSERT_TRUE(wire) << c.name;
    Bytes expected = {0x12, 0x34, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    append(expected, c.labels);
    append(expected, {0x00, 0x01, 0x00, 0x01});
    EXPECT_EQ(*wire, expected) << c.name;
    const auto message = unpack(*wire);
    ASSERT_TRUE(message) << c.name;
    EXPECT_EQ(message->question[0].name, c.back) << c.name;
    EXPECT_TRUE(namesEqual(message->question[0].name, c.name)) << c.name;
  }
}

TEST(DnsPack, RoundTripsEveryKindOfRecord) {
  Message m;
  m.header.id = 7;
  m.header.response = true;
  m.question.push_back({"shop.sample.test.", kTypeHTTPS, kClassIN});
  m.answer.push_back({"shop.sample.test.", kTypeCNAME, kClassIN, 300, 0, CnameData{"edge.sample.test."}});
  m.answer.push_back({"edge.sample.test.", kTypeHTTPS, kClassIN, 60, 0,
                      SvcbData{1, ".", {{kSvcAlpn, {0x02, 'h', '2'}}, {kSvcEch, {1, 2, 3}}}}});
  m.authority.push_back({"sample.test.", kTypeCAA, kClassIN, 60, 0, CaaData{0, "issue", "ca.test"}});
  m.additional.push_back({"edge.sample.test.", kTypeA, kClassIN, 60, 0, AData{{192, 0, 2, 10}}});
  m.additional.push_back({"edge.sample.test.", kTypeAAAA, kClassIN, 60, 0, AaaaData{{}}});
  m.additional.push_back({".", kTypeOPT, 1232, 0, 0, OpaqueData{{}}});
  const auto wire = pack(m);
  ASSERT_TRUE(wire) << wire.error().text;
  const auto back = unpack(*wire);
  ASSERT_TRUE(back) << back.error().text;
  ASSERT_EQ(back->answer.size(), 2u);
  EXPECT_EQ(std::get<CnameData>(back->answer[0].data).target, "edge.sample.test.");
  EXPECT_EQ(back->answer[0].rdlength, 18);
  const auto& svcb = std::get<SvcbData>(back->answer[1].data);
  ASSERT_EQ(svcb.params.size(), 2u);
  EXPECT_EQ(svcb.params[1].value, (Bytes{1, 2, 3}));
  EXPECT_EQ(std::get<CaaData>(back->authority[0].data).value, "ca.test");
  ASSERT_EQ(back->additional.size(), 3u);
  EXPECT_EQ(std::get<AData>(back->additional[0].data).address, (Bytes{192, 0, 2, 10}));
  EXPECT_TRUE(std::get<AaaaData>(back->additional[1].data).address.empty());
  EXPECT_EQ(back->additional[2].rclass, 1232);
  // An address of the wrong size cannot be written.
  m.additional[0].data = AData{{192, 0, 2}};
  ASSERT_FALSE(pack(m));
  EXPECT_EQ(pack(m).error().text, kErrBadRdata);
}

TEST(DnsNames, FullyQualifiedTest) {
  const std::pair<std::string, bool> cases[] = {
      {"", false},
      {".", true},
      {"shop.sample.test", false},
      {"shop.sample.test.", true},
      {"a\\.", false},       // one backslash escapes the dot
      {"a\\\\.", true},      // two backslashes escape each other
      {"a\\\\\\.", false},   // three
      {"\\.", false},
      {"a.b\\", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(isFqdn(name), expected) << name;
}

TEST(DnsNames, CompareWithoutLetterCase) {
  EXPECT_TRUE(namesEqual("Shop.Sample.TEST.", "shop.sample.test."));
  EXPECT_TRUE(namesEqual("shop.sample.test", "shop.sample.test."));
  EXPECT_TRUE(namesEqual(".", ""));
  EXPECT_FALSE(namesEqual("shop.sample.test.", "shop.sample.test.x."));
  EXPECT_FALSE(namesEqual("a\\.b.", "a.b."));
  // Only ASCII letters fold.
  EXPECT_FALSE(namesEqual("\\195\\132.", "\\195\\164."));
}

// The whole registry, its gaps and both ends: "mismatched type HINFO", not
// "TYPE13".
TEST(DnsNames, TypeMnemonics) {
  const std::pair<std::uint16_t, std::string> cases[] = {
      {1, "A"},           {28, "AAAA"},     {5, "CNAME"},   {65, "HTTPS"},      {64, "SVCB"},   {257, "CAA"},
      {41, "OPT"},        {13, "HINFO"},    {23, "NSAP-PTR"}, {53, "SMIMEA"},   {63, "ZONEMD"}, {99, "SPF"},
      {109, "EUI64"},     {249, "TKEY"},    {251, "IXFR"},  {252, "AXFR"},      {255, "ANY"},   {256, "URI"},
      {32768, "TA"},      {32769, "DLV"},   {0, "TYPE0"},   {54, "TYPE54"},     {110, "TYPE110"}, {999, "TYPE999"},
      {32770, "TYPE32770"}, {65535, "TYPE65535"},
  };
  for (const auto& [type, name] : cases) EXPECT_EQ(typeName(type), name) << type;
}

TEST(DnsNames, ResponseCodeMnemonics) {
  const std::pair<std::uint16_t, std::string> cases[] = {
      {0, "NOERROR"},    {1, "FORMERR"},    {2, "SERVFAIL"}, {3, "NXDOMAIN"},  {4, "NOTIMP"},   {5, "REFUSED"},
      {6, "YXDOMAIN"},   {9, "NOTAUTH"},    {11, "DSOTYPENI"}, {12, "RCODE12"}, {15, "RCODE15"}, {16, "BADVERS"},
      {23, "BADCOOKIE"}, {24, "RCODE24"},   {4095, "RCODE4095"},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(rcodeName(code), name) << code;
}

// Query IDs guard against forged answers: they must not repeat a pattern.
TEST(DnsIds, AreNotConstant) {
  const std::uint16_t first = nextId();
  bool differs = false;
  for (int i = 0; i < 16 && !differs; ++i) differs = nextId() != first;
  EXPECT_TRUE(differs);
}

}  // namespace
}  // namespace quillfern::dns
