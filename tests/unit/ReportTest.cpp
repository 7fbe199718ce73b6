// The RDAP report: its lines from a decoded record, and the display form of
// event dates in the local time zone.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string_view>
#include <vector>

#include "LocalTimeTestZone.h"
#include "platform/Console.h"
#include "platform/LocalTimeShared.h"
#include "rdap/Report.h"
#include "rdap/Whois.h"

namespace quillfern {
namespace testdata {
extern const std::map<std::string, std::string_view> kRdapAnswers;
}  // namespace testdata
namespace {

std::string report(const std::string& source, const whoisRecord& record) {
  console::setHeader(false);
  testing::internal::CaptureStderr();
  printWhoisReport(source, record);
  return testing::internal::GetCapturedStderr();
}

whoisRecord decode(const std::string& body) {
  whoisRecord record;
  const Status status = decodeWhoisRecord(body, record);
  EXPECT_TRUE(status) << (status ? "" : status.error().text);
  return record;
}

// Windows runs each test program in one zone, so a test that needs another
// zone is skipped there (LocalTimeTestZone.h).
#define SKIP_UNLESS_IN_ZONE(zone) \
  if (!(zone).inForce()) GTEST_SKIP() << "the program does not run in this test's zone"

TEST(WhoisReport, FirstRegistrationInLocalTimeAndEveryEntity) {
  const TestZone zone("Europe/Berlin");
  SKIP_UNLESS_IN_ZONE(zone);
  const std::string body = R"({
    "objectClassName": "ip network",
    "handle": "NET-198-51-100-0-1",
    "startAddress": "198.51.100.0",
    "endAddress": "198.51.100.255",
    "name": "LANTERN-NET-7",
    "type": "DIRECT ASSIGNMENT",
    "country": "ZZ",
    "events": [
      {"eventAction": "last changed", "eventDate": "2022-03-01T09:15:00-05:00"},
      {"eventAction": "registration", "eventDate": "2019-11-05T16:20:31-05:00"},
      {"eventAction": "registration", "eventDate": "2020-01-01T00:00:00Z"}
    ],
    "entities": [
      {"handle": "LNT-42", "roles": ["registrant"],
       "vcardArray": ["vcard", [
         ["version", {}, "text", "4.0"],
         ["fn", {}, "text", "Lantern Hosting"],
         ["org", {}, "text", ["Lantern Hosting", "Network Operations"]],
         ["adr", {}, "text", ["", "", "1 Lamp Street", "Lightfield", "", "00000", "ZZ"]]
       ]]},
      {"roles": ["abuse"], "vcardArray": ["vcard", {"fn": "Abuse Desk"}]}
    ]
  })";
  // The registration date names 16:20:31 at UTC-5, which is 22:20:31 CET.
  EXPECT_EQ(report("rdap.sample.test", decode(body)),
            "Whois record source: rdap.sample.test\n"
            "\n"
            "Handle:\t\tNET-198-51-100-0-1\n"
            "Name:\t\tLANTERN-NET-7\n"
            "Net Type:\tDIRECT ASSIGNMENT\n"
            "Country:\tZZ\n"
            "Registration:\t 5 Nov 2019 22:20:31 CET\n"
            "Range:\t\t198.51.100.0 - 198.51.100.255\n"
            "CIDR:\t\t198.51.100.0/24\n"
            "Entity 0:\n"
            "\tHandle:\t\tLNT-42\n"
            "\tFull Name:\tLantern Hosting\n"
            "\tOrganization:\t[Lantern Hosting Network Operations]\n"
            "\tRoles:\t\tregistrant\n"
            "Entity 1:\n"
            "\tRoles:\t\tabuse\n");
}

TEST(WhoisReport, EmptyRecordPrintsOnlyTheSource) {
  EXPECT_EQ(report("rdap.sample.test", whoisRecord()), "Whois record source: rdap.sample.test\n\n");
  EXPECT_EQ(report("rdap.sample.test", decode(R"({"errorCode": 404, "title": "Not Found"})")),
            "Whois record source: rdap.sample.test\n\n");
}

TEST(WhoisReport, OnlyTheFirstExactRegistrationEvent) {
  const TestZone zone("Europe/Berlin");
  SKIP_UNLESS_IN_ZONE(zone);
  const std::string body = R"({"events": [
      {"eventAction": "Registration", "eventDate": "2001-01-01T00:00:00Z"},
      {"eventAction": "registration ", "eventDate": "2002-01-01T00:00:00Z"},
      {"eventAction": "registration", "eventDate": "2003-01-01T00:00:00Z"},
      {"eventAction": "registration", "eventDate": "2004-01-01T00:00:00Z"}]})";
  EXPECT_EQ(report("s", decode(body)), "Whois record source: s\n\nRegistration:\t 1 Jan 2003 01:00:00 CET\n");
  EXPECT_EQ(report("s", decode(R"({"events": [{"eventAction": "Registration", "eventDate": "x"}]})")),
            "Whois record source: s\n\n");
}

// Which jCard properties give Full Name and Organization lines.
TEST(WhoisReport, EntityCards) {
  struct Case {
    std::string card;  // the entity's vcardArray
    std::string lines;  // after "Entity 0:\n"
  };
  const Case cases[] = {
      {R"(["vcard", [["fn", {}, "text", "One"], ["fn", {}, "text", "Two"]]])",
       "\tFull Name:\tOne\n\tFull Name:\tTwo\n"},
      {R"(["vcard", [["org", {}, "text", "Org"], ["fn", {}, "text", "Name"]]])",
       "\tOrganization:\tOrg\n\tFull Name:\tName\n"},
      {R"(["vcard", [["org", {}, "text", ["Lantern Hosting", "Network Operations"], "ignored"]]])",
       "\tOrganization:\t[Lantern Hosting Network Operations]\n"},
      // Not shown: "FN", an empty value, only three elements, a non-text name.
      {R"(["vcard", [["FN", {}, "text", "Upper"], ["fn", {}, "text", ""], ["fn", {}, "text"], [1, {}, "text", "x"]]])",
       ""},
      {R"(["vcard", [["fn", {}, "text", ""], "fn", {"fn": "x"}, ["org", {}, "text", "Kept"]]])",
       "\tOrganization:\tKept\n"},
      // A value that is not text counts as not empty.
      {R"(["vcard", [["fn", {}, "text", []], ["fn", {}, "text", 7], ["fn", {}, "text", null]]])",
       "\tFull Name:\t[]\n\tFull Name:\t7\n\tFull Name:\t<nil>\n"},
      // No usable property list: only the entity line.
      {R"(["vcard", {"fn": "Abuse Desk"}])", ""},
      {R"(["vcard", "fn"])", ""},
      {R"(["vcard"])", ""},
      {R"([])", ""},
      {R"(null)", ""},
  };
  for (const Case& c : cases) {
    const whoisRecord record = decode(R"({"entities": [{"vcardArray": )" + c.card + "}]}");
    EXPECT_EQ(report("s", record), "Whois record source: s\n\nEntity 0:\n" + c.lines) << c.card;
  }
}

TEST(WhoisReport, EntitiesCountFromZero) {
  const std::string body = R"({"entities": [
      {"handle": "A-1", "entities": [{"handle": "NESTED"}]},
      {},
      {"handle": "C-3", "vcardArray": ["vcard", [["fn", {}, "text", "Third"]]]}]})";
  EXPECT_EQ(report("s", decode(body)),
            "Whois record source: s\n\n"
            "Entity 0:\n\tHandle:\t\tA-1\n"
            "Entity 1:\n"
            "Entity 2:\n\tHandle:\t\tC-3\n\tFull Name:\tThird\n"
            // Nested entities are numbered on after the top-level ones.
            "Entity 3:\n\tHandle:\t\tNESTED\n\tWithin:\t\tA-1\n");
}

// Server text can neither drive the terminal nor forge a line of the report.
TEST(WhoisReport, EscapesServerText) {
  const std::string body = R"({
    "handle": "NET-1\nCritical error: forged",
    "name": "\u001b[2Jwiped",
    "type": "T\ty\rpe",
    "country": "Z\u0085Z",
    "events": [{"eventAction": "registration", "eventDate": "\u001b]0;title\u0007 trailing text"}],
    "entities": [{"handle": "E\n1", "vcardArray": ["vcard", [
      ["fn", {}, "text", "Evil\nEntity 9:"], ["org", {}, "text", ["a\u001b", "b"]]]]}]})";
  EXPECT_EQ(report("rdap\x1b.sample.test", decode(body)),
            "Whois record source: rdap\\x1b.sample.test\n"
            "\n"
            "Handle:\t\tNET-1\\nCritical error: forged\n"
            "Name:\t\t\\x1b[2Jwiped\n"
            "Net Type:\tT\\ty\\rpe\n"
            "Country:\tZ\\u0085Z\n"
            "Registration:\t\\x1b]0;title\\a trailing\n"
            "Entity 0:\n"
            "\tHandle:\t\tE\\n1\n"
            "\tFull Name:\tEvil\\nEntity 9:\n"
            "\tOrganization:\t[a\\x1b b]\n");
}

// Answers of the five registries, trimmed (tests/unit/data/rdap/; its
// README.md names where each comes from): every line of the report, the
// added ones among them.
TEST(WhoisReport, RegistryAnswers) {
  struct Case {
    std::string answer;
    std::string lines;  // after the source line and the blank line
  };
  const Case cases[] = {
      // ARIN's older answers: zero-padded octets, no cidr0, the abuse contact
      // inside the registrant.
      {"arin-google-2015.json",
       "Handle:\t\tNET-74-125-0-0-1\n"
       "Name:\t\tGOOGLE\n"
       "Registration:\t" + parseTime("2007-03-13T12:09:54-04:00") + "\n"
       "Range:\t\t74.125.0.0 - 74.125.255.255\n"
       "CIDR:\t\t74.125.0.0/16\n"
       "Parent:\t\tNET-74-0-0-0-0\n"
       "Abuse:\t\tarin-contact@google.com\n"
       "Entity 0:\n\tHandle:\t\tGOGL\n\tFull Name:\tGoogle Inc.\n\tRoles:\t\tregistrant\n"
       "Entity 1:\n\tHandle:\t\tZG39-ARIN\n\tFull Name:\tGoogle Inc\n\tOrganization:\tGoogle Inc\n"
       "\tRoles:\t\tabuse, administrative, technical\n\tEmail:\t\tarin-contact@google.com\n"
       "\tPhone:\t\t+1-650-253-0000\n\tWithin:\t\tGOGL\n"},
      // Zero-padded IPv6 groups in capitals; the abuse contact both nested
      // and top-level is shown once, as the top-level entity.
      {"arin-google-v6-2015.json",
       "Handle:\t\tNET6-2001-4860-1\n"
       "Name:\t\tGOOGLE-IPV6\n"
       "Registration:\t" + parseTime("2005-03-14T11:31:08-05:00") + "\n"
       "Range:\t\t2001:4860:: - 2001:4860:ffff:ffff:ffff:ffff:ffff:ffff\n"
       "CIDR:\t\t2001:4860::/32\n"
       "Parent:\t\tNET6-2001-4800-0\n"
       "Abuse:\t\tarin-contact@google.com\n"
       "Entity 0:\n\tHandle:\t\tGOGL\n\tFull Name:\tGoogle Inc.\n\tRoles:\t\tregistrant\n"
       "Entity 1:\n\tHandle:\t\tZG39-ARIN\n\tFull Name:\tGoogle Inc\n\tOrganization:\tGoogle Inc\n"
       "\tRoles:\t\ttechnical, abuse, noc\n\tEmail:\t\tarin-contact@google.com\n\tPhone:\t\t+1-650-253-0000\n"},
      // ARIN today: cidr0, status, two contacts nested in the registrant.
      {"arin-google.json",
       "Handle:\t\tNET-8-8-8-0-2\n"
       "Name:\t\tGOGL\n"
       "Net Type:\tDIRECT ALLOCATION\n"
       "Registration:\t" + parseTime("2023-12-28T17:24:33-05:00") + "\n"
       "Range:\t\t8.8.8.0 - 8.8.8.255\n"
       "CIDR:\t\t8.8.8.0/24\n"
       "Parent:\t\tNET-8-0-0-0-0\n"
       "Status:\t\tactive\n"
       "Abuse:\t\tnetwork-abuse@google.com\n"
       "Entity 0:\n\tHandle:\t\tGOGL\n\tFull Name:\tGoogle LLC\n\tRoles:\t\tregistrant\n"
       "Entity 1:\n\tHandle:\t\tABUSE5250-ARIN\n\tFull Name:\tAbuse\n\tOrganization:\tAbuse\n\tRoles:\t\tabuse\n"
       "\tEmail:\t\tnetwork-abuse@google.com\n\tPhone:\t\t+1-650-253-0000\n\tWithin:\t\tGOGL\n"
       "Entity 2:\n\tHandle:\t\tZG39-ARIN\n\tFull Name:\tGoogle LLC\n\tOrganization:\tGoogle LLC\n"
       "\tRoles:\t\tadministrative, technical\n\tEmail:\t\tarin-contact@google.com\n"
       "\tPhone:\t\t+1-650-253-0000\n\tWithin:\t\tGOGL\n"},
      // RIPE NCC: "/32" after each address, a top-level abuse entity with
      // its contacts nested, only by handle and role.
      {"ripe-bt.json",
       "Handle:\t\t62.239.237.0 - 62.239.237.255\n"
       "Name:\t\tBT-CORPORATE\n"
       "Net Type:\tASSIGNED PA\n"
       "Country:\tGB\n"
       "Range:\t\t62.239.237.0 - 62.239.237.255\n"
       "CIDR:\t\t62.239.237.0/24\n"
       "Abuse:\t\tzzdnsr@bt.com\n"
       "Entity 0:\n\tHandle:\t\tBTCR3-RIPE\n\tFull Name:\tBT Corporate Registry\n\tRoles:\t\tabuse\n"
       "\tEmail:\t\tzzdnsr@bt.com\n\tEmail:\t\tsteve.a.marshall@bt.com\n\tEmail:\t\tlee.bailey-hague@bt.com\n"
       "Entity 1:\n\tHandle:\t\tBCER1-RIPE\n\tRoles:\t\tadministrative, technical\n\tWithin:\t\tBTCR3-RIPE\n"
       "Entity 2:\n\tHandle:\t\tBTENT-MNT\n\tRoles:\t\tregistrant\n\tWithin:\t\tBTCR3-RIPE\n"
       "Entity 3:\n\tHandle:\t\tLBH1-RIPE\n\tRoles:\t\tadministrative\n\tWithin:\t\tBTCR3-RIPE\n"},
      {"ripe-bt-v6.json",
       "Handle:\t\t2a00:2381:ffff::/64\n"
       "Name:\t\tBT-WORLD-IPVSIX-LAUNCH\n"
       "Net Type:\tAssigned\n"
       "Country:\tGB\n"
       "Range:\t\t2a00:2381:ffff:: - 2a00:2381:ffff:0:ffff:ffff:ffff:ffff\n"
       "CIDR:\t\t2a00:2381:ffff::/64\n"
       "Abuse:\t\tzzdnsr@bt.com\n"
       "Entity 0:\n\tHandle:\t\tBTCR3-RIPE\n\tFull Name:\tBT Corporate Registry\n\tRoles:\t\tabuse\n"
       "\tEmail:\t\tzzdnsr@bt.com\n"},
      // APNIC: a top-level abuse entity (an IRT) beside a contact whose card
      // holds an abuse address; vCard 3 style phone texts.
      {"apnic-boranet.json",
       "Handle:\t\t210.107.0.0 - 210.107.127.255\n"
       "Name:\t\tBORANET-NET-210-107\n"
       "Net Type:\tALLOCATED PORTABLE\n"
       "Country:\tKR\n"
       "Range:\t\t210.107.0.0 - 210.107.127.255\n"
       "CIDR:\t\t210.107.0.0/17\n"
       "Parent:\t\t210.0.0.0 - 210.255.255.255\n"
       "Abuse:\t\thostmaster@nic.or.kr\n"
       "Entity 0:\n\tHandle:\t\tDB50-AP\n\tFull Name:\tDACOM BORANET\n\tRoles:\t\ttechnical, administrative\n"
       "\tEmail:\t\tipadm@nic.bora.net\n\tEmail:\t\tabuse@bora.net\n"
       "\tPhone:\t\t+82-2-2089-7755\n\tPhone:\t\t+82-2-2089-0706\n"
       "Entity 1:\n\tHandle:\t\tIRT-KRNIC-KR\n\tFull Name:\tIRT-KRNIC-KR\n\tRoles:\t\tabuse\n"
       "\tEmail:\t\thostmaster@nic.or.kr\n\tEmail:\t\thostmaster@nic.or.kr\n"},
      // LACNIC: a one-address network; the abuse contact also nested in the
      // registrant, shown once.
      {"lacnic-triara.json",
       "Handle:\t\t200.57.141.161\n"
       "Name:\t\tTriara.com, S.A. de C.V.\n"
       "Net Type:\tallocated\n"
       "Country:\tMX\n"
       "Range:\t\t200.57.141.161 - 200.57.141.161\n"
       "CIDR:\t\t200.57.141.161/32\n"
       "Abuse:\t\toperacion.redes@TRIARA.COM\n"
       "Entity 0:\n\tHandle:\t\tRYT2\n\tFull Name:\tArturo Alejandro Rodriguez Garcia\n"
       "\tOrganization:\tTriara.com, S.A. de C.V.\n\tRoles:\t\tadministrative, technical, abuse\n"
       "\tEmail:\t\toperacion.redes@TRIARA.COM\n\tPhone:\t\t52  8181962393\n"
       "Entity 1:\n\tHandle:\t\tMX-TSCV6-LACNIC\n\tFull Name:\tTriara.com, S.A. de C.V.\n\tRoles:\t\tregistrant\n"
       "\tPhone:\t\t52  5554907261\n"},
      // AFRINIC: a range that is no single prefix, no roles, tel: URIs.
      {"afrinic-mtn.json",
       "Handle:\t\t196.11.239.0 - 196.11.246.255\n"
       "Name:\t\tORG-VSA1-AFRINIC\n"
       "Net Type:\tASSIGNED PI\n"
       "Country:\tZA\n"
       "Range:\t\t196.11.239.0 - 196.11.246.255\n"
       "CIDR:\t\t196.11.239.0/24, 196.11.240.0/22, 196.11.244.0/23, 196.11.246.0/24\n"
       "Parent:\t\t196.0.0.0 - 196.255.255.255\n"
       "Status:\t\tactive\n"
       "Entity 0:\n\tHandle:\t\tMBIP-AFRINIC\n\tFull Name:\tMTN Business IP Maintainer\n"
       "\tEmail:\t\tip-maint@mtnbusiness.co.za\n"
       "Entity 1:\n\tHandle:\t\tORG-VSA1-AFRINIC\n\tFull Name:\tORG-VSA1-AFRINIC\n"
       "\tEmail:\t\tteixei_a@mtn.co.za\n\tPhone:\t\t+27832125745\n"},
      {"afrinic-tespok-v6.json",
       "Handle:\t\t2001:43f8:07b0::/48\n"
       "Name:\t\tORG-TA38-AFRINIC\n"
       "Net Type:\tASSIGNED PI\n"
       "Country:\tKE\n"
       "Range:\t\t2001:43f8:7b0:: - 2001:43f8:7b0:ffff:ffff:ffff:ffff:ffff\n"
       "CIDR:\t\t2001:43f8:7b0::/48\n"
       "Parent:\t\t2001:4200::/23\n"
       "Status:\t\tactive\n"
       "Entity 0:\n\tHandle:\t\tTT8-AFRINIC\n\tFull Name:\tTESPOK TESPOK\n"
       "\tEmail:\t\tjpmuga@tespok.co.ke\n\tPhone:\t\t+254 020 2245036\n"
       "Entity 1:\n\tHandle:\t\tBm35-AfriNIC\n\tFull Name:\tBarry macharia\n"
       "\tEmail:\t\tbarry@tespok.co.ke\n\tEmail:\t\tsupport@tespok.co.ke\n"
       "\tPhone:\t\t+25420245036\n\tPhone:\t\t+254204348200\n"},
  };
  for (const Case& c : cases) {
    const auto answer = testdata::kRdapAnswers.find(c.answer);
    ASSERT_NE(answer, testdata::kRdapAnswers.end()) << c.answer;
    EXPECT_EQ(report("rdap.sample.test", decode(std::string(answer->second))),
              "Whois record source: rdap.sample.test\n\n" + c.lines)
        << c.answer;
  }
}

// The network's lines, from the members that give them.
TEST(WhoisReport, NetworkLines) {
  struct Case {
    std::string members;
    std::string lines;
  };
  const Case cases[] = {
      {R"("startAddress": "192.0.2.0", "endAddress": "192.0.2.255")",
       "Range:\t\t192.0.2.0 - 192.0.2.255\nCIDR:\t\t192.0.2.0/24\n"},
      {R"("startAddress": "192.000.002.010/32", "endAddress": "192.0.2.013")",
       "Range:\t\t192.0.2.10 - 192.0.2.13\nCIDR:\t\t192.0.2.10/31, 192.0.2.12/31\n"},
      // cidr0 decides when it has a prefix that reads, as served.
      {R"("startAddress": "192.0.2.0", "endAddress": "192.0.2.255",
          "cidr0_cidrs": [{"v4prefix": "192.0.2.128", "length": 25}, {"v4prefix": "192.0.2.0", "length": 25}])",
       "Range:\t\t192.0.2.0 - 192.0.2.255\nCIDR:\t\t192.0.2.128/25, 192.0.2.0/25\n"},
      {R"("cidr0_cidrs": [{"v6prefix": "2001:DB8:0::", "length": 32}])", "CIDR:\t\t2001:db8::/32\n"},
      // Prefixes that do not read: the range gives them.
      {R"("startAddress": "192.0.2.0", "endAddress": "192.0.2.127",
          "cidr0_cidrs": [{"v4prefix": "192.0.2.0"}, {"v4prefix": "192.0.2.0", "length": 33},
                          {"v4prefix": "2001:db8::", "length": 32}, {"v6prefix": "192.0.2.0", "length": 24},
                          {"v4prefix": "x", "length": 24}, {"length": 24}, "192.0.2.0/24", null])",
       "Range:\t\t192.0.2.0 - 192.0.2.127\nCIDR:\t\t192.0.2.0/25\n"},
      // An address that does not read leaves the range and its prefixes out.
      {R"("startAddress": "192.0.2.0/24", "endAddress": "192.0.2.255")", ""},
      {R"("startAddress": "192.0.2.0", "endAddress": "2001:db8::")", ""},
      {R"("startAddress": "192.0.2.9", "endAddress": "192.0.2.8")", ""},
      {R"("startAddress": "192.0.2.0")", ""},
      {R"("startAddress": "0.0.0.0", "endAddress": "255.255.255.255")",
       "Range:\t\t0.0.0.0 - 255.255.255.255\nCIDR:\t\t0.0.0.0/0\n"},
      {R"("parentHandle": "NET-192-0-0-0-0", "status": ["active", "", "validated"])",
       "Parent:\t\tNET-192-0-0-0-0\nStatus:\t\tactive, validated\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(report("s", decode("{" + c.members + "}")), "Whois record source: s\n\n" + c.lines) << c.members;
  }
}

std::string entityWith(const std::string& handle, const std::string& roles, const std::string& card,
                       const std::string& nested = "") {
  std::string entity = R"({"handle": ")" + handle + R"(", "roles": [)" + roles + R"(], "vcardArray": ["vcard", [)" +
                       card + "]]";
  if (!nested.empty()) entity += R"(, "entities": [)" + nested + "]";
  return entity + "}";
}

// Whom to tell about abuse: at any depth, each handle once, in the order of a
// depth first walk; an email, else a phone, else the name.
TEST(WhoisReport, AbuseContacts) {
  struct Case {
    std::string entities;
    std::string lines;
  };
  const Case cases[] = {
      // Nested two deep, after a top-level one met later in the walk.
      {entityWith("ORG", R"("registrant")", "",
                  entityWith("TEAM", R"("technical")", "",
                             entityWith("DEEP", R"("abuse")", R"(["email", {}, "text", "deep@example.net"])"))) +
           ", " + entityWith("TOP", R"("abuse")", R"(["email", {}, "text", "top@example.net"])"),
       "Abuse:\t\tdeep@example.net\nAbuse:\t\ttop@example.net\n"},
      // The same handle at two depths: one line.
      {entityWith("A", R"("abuse")", R"(["email", {}, "text", "a@example.net"])") + ", " +
           entityWith("ORG", R"("registrant")", "", entityWith("A", R"("abuse")", R"(["email", {}, "text", "other@example.net"])")),
       "Abuse:\t\ta@example.net\n"},
      // Without an email: the first phone, as a vCard 3 text or a tel: URI.
      {entityWith("P3", R"("abuse")", R"(["fn", {}, "text", "Desk"], ["tel", {"type": "voice"}, "text", "+1-555-0100"])") +
           ", " + entityWith("P4", R"("Abuse")", R"(["tel", {}, "uri", "tel:+1-555-0101;ext=22"], ["tel", {}, "uri", "tel:+1-555-0102"])"),
       "Abuse:\t\t+1-555-0100\nAbuse:\t\t+1-555-0101 ext. 22\n"},
      // Without email and phone: the full name; without any, no line.
      {entityWith("N", R"("abuse")", R"(["fn", {}, "text", ""], ["fn", {}, "text", "Abuse Desk"])") + ", " +
           entityWith("NONE", R"("abuse")", R"(["email", {}, "text", ""], ["tel", {}, "text", 5])"),
       "Abuse:\t\tAbuse Desk\n"},
      // No handle: each one counts.
      {R"({"roles": ["abuse"], "vcardArray": ["vcard", [["email", {}, "text", "x@example.net"]]]}, )"
       R"({"roles": ["abuse"], "vcardArray": ["vcard", [["email", {}, "text", "x@example.net"]]]})",
       "Abuse:\t\tx@example.net\nAbuse:\t\tx@example.net\n"},
  };
  for (const Case& c : cases) {
    const std::string text = report("s", decode(R"({"entities": [)" + c.entities + "]}"));
    std::string abuse;
    for (std::size_t at = text.find("Abuse:"); at != std::string::npos; at = text.find("Abuse:", at + 1)) {
      abuse += text.substr(at, text.find('\n', at) + 1 - at);
    }
    EXPECT_EQ(abuse, c.lines) << c.entities;
  }
}

// Nested entities: after the top-level ones, depth first, numbered on, each
// handle once, each saying which entity holds it.
TEST(WhoisReport, NestedEntities) {
  const std::string body = R"({"entities": [)" +
                           entityWith("ORG", R"("registrant")", "",
                                      entityWith("A", R"("technical")", "",
                                                 entityWith("A1", R"("noc")", "") + ", " + entityWith("TOP", "", "")) +
                                          R"(, {"roles": ["abuse"], "entities": [{"handle": "UNDER"}]})") +
                           ", " + entityWith("TOP", R"("administrative")", "", entityWith("B", "", "")) + "]}";
  EXPECT_EQ(report("s", decode(body)),
            "Whois record source: s\n\n"
            "Entity 0:\n\tHandle:\t\tORG\n\tRoles:\t\tregistrant\n"
            "Entity 1:\n\tHandle:\t\tTOP\n\tRoles:\t\tadministrative\n"
            "Entity 2:\n\tHandle:\t\tA\n\tRoles:\t\ttechnical\n\tWithin:\t\tORG\n"
            "Entity 3:\n\tHandle:\t\tA1\n\tRoles:\t\tnoc\n\tWithin:\t\tA\n"
            // TOP inside A is not shown again.
            "Entity 4:\n\tRoles:\t\tabuse\n\tWithin:\t\tORG\n"
            "Entity 5:\n\tHandle:\t\tUNDER\n\tWithin:\t\tEntity 4\n"
            "Entity 6:\n\tHandle:\t\tB\n\tWithin:\t\tTOP\n");
}

// Members that only add lines pass over a value of another kind: the record
// reads as it did before they were shown.
TEST(WhoisReport, AddedMembersOfAnotherKindAreSkipped) {
  const std::string body = R"({"handle": "NET-1", "startAddress": 5, "endAddress": ["x"], "parentHandle": {},
      "status": "active", "cidr0_cidrs": {"v4prefix": "192.0.2.0"},
      "entities": [{"handle": "E", "roles": [1, "registrant", null, ["abuse"]], "entities": "none"},
                   {"handle": "F", "entities": [7, {"handle": 8, "roles": "abuse", "vcardArray": {},
                                                    "entities": [{"handle": "G"}]}]}]})";
  EXPECT_EQ(report("s", decode(body)),
            "Whois record source: s\n\nHandle:\t\tNET-1\n"
            "Entity 0:\n\tHandle:\t\tE\n\tRoles:\t\tregistrant\n"
            "Entity 1:\n\tHandle:\t\tF\n"
            "Entity 2:\n\tWithin:\t\tF\n"
            "Entity 3:\n\tHandle:\t\tG\n\tWithin:\t\tEntity 2\n");
}

std::string repeated(std::size_t count, const std::function<std::string(std::size_t)>& item) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += (i > 0 ? ", " : "") + item(i);
  return out;
}

std::string fullName(std::size_t i) { return R"(["fn", {}, "text", "F)" + std::to_string(i) + R"("])"; }
std::string organization(std::size_t i) { return R"(["org", {}, "text", "O)" + std::to_string(i) + R"("])"; }

// A server that sends thousands of anything gets the first ones shown and how
// many more there are.
TEST(WhoisReport, HostileSizesAreBounded) {
  constexpr std::size_t kMany = 10'000;
  const auto email = [](std::size_t i) { return R"(["email", {}, "text", "e)" + std::to_string(i) + R"(@x"])"; };
  const auto phone = [](std::size_t i) { return R"(["tel", {}, "uri", "tel:+)" + std::to_string(i) + R"("])"; };
  const auto role = [](std::size_t i) { return "\"r" + std::to_string(i) + "\""; };
  const auto nested = [](std::size_t i) { return R"({"handle": "N)" + std::to_string(i) + R"("})"; };
  const auto abuse = [&](std::size_t i) {
    return entityWith("A" + std::to_string(i), R"("abuse")", email(i));
  };
  const std::string card = entityWith("CARD", "", repeated(kMany, fullName) + ", " + repeated(kMany, organization));
  const std::string body = R"({"status": [)" + repeated(kMany, role) + R"(],
      "startAddress": "::", "endAddress": "ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe",
      "entities": [)" + entityWith("BIG", repeated(kMany, role), repeated(kMany, email) + ", " + repeated(kMany, phone),
                                   card + ", " + repeated(kMany, nested) + ", " + repeated(kMany, abuse)) + "]}";
  const std::string text = report("s", decode(body));
  // The lines of each list: the first ten and one that counts the rest.
  const auto lines = [&](std::string_view label) {
    std::vector<std::string> found;
    for (std::size_t at = text.find(label); at != std::string::npos; at = text.find(label, at + 1)) {
      found.push_back(text.substr(at, text.find('\n', at) - at));
    }
    return found;
  };
  EXPECT_EQ(lines("Status:").front(), "Status:\t\t" + repeated(10, [](std::size_t i) { return "r" + std::to_string(i); }) +
                                          ", ... and 9990 more");
  // The range needs 128 prefixes: ::/1, 8000::/2, ... ffff:...:fffe/128.
  EXPECT_EQ(lines("CIDR:").front(), "CIDR:\t\t::/1, 8000::/2, c000::/3, e000::/4, f000::/5, f800::/6, fc00::/7, fe00::/8, "
                                    "ff00::/9, ff80::/10, ... and 118 more");
  EXPECT_EQ(lines("Abuse:").size(), 11u);
  EXPECT_EQ(lines("Abuse:").back(), "Abuse:\t\t... and 9990 more");
  EXPECT_EQ(lines("\tEmail:").size(), 11u);
  EXPECT_EQ(lines("\tEmail:")[10], "\tEmail:\t\t... and 9990 more");
  EXPECT_EQ(lines("\tPhone:")[10], "\tPhone:\t\t... and 9990 more");
  EXPECT_EQ(lines("\tRoles:").front().substr(lines("\tRoles:").front().rfind(", ...")), ", ... and 9990 more");
  EXPECT_EQ(lines("\tFull Name:").size(), 11u);
  EXPECT_EQ(lines("\tFull Name:")[10], "\tFull Name:\t... and 9990 more");
  EXPECT_EQ(lines("\tOrganization:").size(), 11u);
  EXPECT_EQ(lines("\tOrganization:")[10], "\tOrganization:\t... and 9990 more");
  // The top-level entity and fifty nested ones.
  EXPECT_EQ(lines("Entity ").size(), 51u);
  EXPECT_EQ(lines("Entity ").back(), "Entity 50:");
  EXPECT_EQ(lines("... and ").back(), "... and 19951 more nested entities");
  EXPECT_LT(text.size(), 8000u);
}

// Full Name and Organization lines: a nested entity shows the first ten of
// each, in card order, then one line for each that counts the rest; a
// top-level entity shows every one, as the report always has.
TEST(WhoisReport, NestedCardLinesAreBounded) {
  const std::string card = repeated(12, fullName) + ", " + repeated(12, organization);
  const std::string body = R"({"entities": [)" + entityWith("TOP", "", card, entityWith("IN", "", card)) + "]}";
  const auto cardLines = [](std::size_t count) {
    std::string lines;
    for (std::size_t i = 0; i < count; ++i) lines += "\tFull Name:\tF" + std::to_string(i) + "\n";
    for (std::size_t i = 0; i < count; ++i) lines += "\tOrganization:\tO" + std::to_string(i) + "\n";
    return lines;
  };
  EXPECT_EQ(report("s", decode(body)), "Whois record source: s\n\n"
                                       "Entity 0:\n\tHandle:\t\tTOP\n" + cardLines(12) +
                                       "Entity 1:\n\tHandle:\t\tIN\n" + cardLines(10) +
                                       "\tFull Name:\t... and 2 more\n\tOrganization:\t... and 2 more\n"
                                       "\tWithin:\t\tTOP\n");
}

// Entities nested a hundred thousand deep are read eight levels down: the
// record stays shallow enough to copy and destroy.
TEST(WhoisReport, DeepNestingIsReadEightLevelsDown) {
  constexpr std::size_t kDepth = 100'000;
  std::string body = R"({"entities": )";
  for (std::size_t i = 0; i < kDepth; ++i) body += R"([{"handle": "L)" + std::to_string(i) + R"(", "entities": )";
  body += "[]";
  for (std::size_t i = 0; i < kDepth; ++i) body += "}]";
  body += "}";
  const whoisRecord record = decode(body);
  const whoisRecord copy = record;
  std::size_t depth = 0;
  for (const std::vector<whoisEntities>* level = &copy.Entities; !level->empty(); level = &level->front().Entities) {
    ++depth;
  }
  EXPECT_EQ(depth, 1 + kNestedEntityDepth);
  const std::string text = report("s", record);
  EXPECT_NE(text.find("Entity 8:\n\tHandle:\t\tL8\n\tWithin:\t\tL7\n"), std::string::npos);
  EXPECT_EQ(text.find("L9"), std::string::npos);
}

// The added lines escape server text like the others.
TEST(WhoisReport, AddedLinesEscapeServerText) {
  const std::string body = R"({"parentHandle": "P\nCritical error: forged", "status": ["a\u001b[2J"],
      "entities": [{"handle": "E\r", "roles": ["abuse\u0085", "abuse"], "vcardArray": ["vcard", [
        ["email", {}, "text", "x@y\n"], ["tel", {}, "uri", "tel:+1\u0007"]]],
        "entities": [{"handle": "N"}]}]})";
  EXPECT_EQ(report("s", decode(body)),
            "Whois record source: s\n\n"
            "Parent:\t\tP\\nCritical error: forged\n"
            "Status:\t\ta\\x1b[2J\n"
            "Abuse:\t\tx@y\\n\n"
            "Entity 0:\n\tHandle:\t\tE\\r\n\tRoles:\t\tabuse\\u0085, abuse\n\tEmail:\t\tx@y\\n\n\tPhone:\t\t+1\\a\n"
            "Entity 1:\n\tHandle:\t\tN\n\tWithin:\t\tE\\r\n");
}

struct TimeCase {
  std::string date;
  std::string shown;
};

void expectTimes(std::initializer_list<TimeCase> cases) {
  for (const TimeCase& c : cases) EXPECT_EQ(parseTime(c.date), c.shown) << c.date;
}

// The instant of a registration date for a JSON document: the moment it
// names in UTC, read as parseTime reads it; the date whole when it cannot be read.
TEST(RegistrationInstant, TheInstantInUtcOrTheDateAsGiven) {
  const std::pair<std::string, std::string> cases[] = {
      {"2019-11-05T16:20:31Z", "2019-11-05T16:20:31Z"},
      {"2019-11-05T16:20:31.123456789Z", "2019-11-05T16:20:31Z"},
      {"2019-11-05T6:20:31Z", "2019-11-05T06:20:31Z"},
      {"2019-11-05T16:20:31-05:00", "2019-11-05T21:20:31Z"},
      {"2019-12-31T23:30:00+01:00", "2019-12-31T22:30:00Z"},
      {"2019-11-05T16:20:31 and more", "2019-11-05T16:20:31Z"},
      {"2019-02-29T10:00:00Z", "2019-02-29T10:00:00Z"},
      {"2019-11-05 16:20:31Z trailing", "2019-11-05 16:20:31Z trailing"},
      {"2019-11", "2019-11"},
      {"", ""},
  };
  for (const auto& [date, expected] : cases) EXPECT_EQ(registrationInstant(date), expected) << date;
}

// The full form's calendar: leap years, the first and last years it reads,
// a one-digit hour, fractions.
const TimeCase kFullFormsInUtc[] = {
    {"2019-11-05T16:20:31Z", " 5 Nov 2019 16:20:31 UTC"},
    {"2019-11-10T16:20:31Z", "10 Nov 2019 16:20:31 UTC"},
    {"2019-11-05T6:20:31Z", " 5 Nov 2019 06:20:31 UTC"},
    {"2019-11-05T16:20:31.123456789Z", " 5 Nov 2019 16:20:31 UTC"},
    {"2019-11-05T16:20:31,5Z", " 5 Nov 2019 16:20:31 UTC"},
    // Read as the full form, not as the short form's first 19 bytes.
    {"2019-11-05T6:20:31.5Z", " 5 Nov 2019 06:20:31 UTC"},
    {"0000-01-01T00:00:00Z", " 1 Jan 0000 00:00:00 UTC"},
    {"9999-12-31T23:59:59Z", "31 Dec 9999 23:59:59 UTC"},
    // Leap years: every fourth, but not centuries unless by 400.
    {"2020-02-29T10:00:00Z", "29 Feb 2020 10:00:00 UTC"},
    {"2000-02-29T10:00:00Z", "29 Feb 2000 10:00:00 UTC"},
    {"1900-02-28T23:59:59Z", "28 Feb 1900 23:59:59 UTC"},
    {"2100-03-01T00:00:00Z", " 1 Mar 2100 00:00:00 UTC"},
};

// Through the portable conversion to UTC, on every build.
TEST(ParseTime, FullFormInUtc) {
  for (const TimeCase& c : kFullFormsInUtc) EXPECT_EQ(parseTime(c.date, utcTime), c.shown) << c.date;
}

// Through the system's zone, where the program runs in UTC.
TEST(ParseTime, FullFormInTheSystemZoneAtUtc) {
  const TestZone zone("UTC");
  if (!zone.inForce()) {
    GTEST_SKIP() << "the program does not run in the zone named UTC (Windows under Wine never does: its zone "
                    "at UTC is Greenwich Standard Time, GMT); FullFormInUtc reads the same dates through the "
                    "portable conversion";
  }
  for (const TimeCase& c : kFullFormsInUtc) EXPECT_EQ(parseTime(c.date), c.shown) << c.date;
}

TEST(ParseTime, FullFormInBerlin) {
  const TestZone zone("Europe/Berlin");
  SKIP_UNLESS_IN_ZONE(zone);
  expectTimes({
      {"2019-11-05T16:20:31Z", " 5 Nov 2019 17:20:31 CET"},
      {"2019-11-05T16:20:31.123456789Z", " 5 Nov 2019 17:20:31 CET"},
      {"2019-07-05T16:20:31Z", " 5 Jul 2019 18:20:31 CEST"},
      // Around the change to summer time.
      {"2019-03-31T00:59:59Z", "31 Mar 2019 01:59:59 CET"},
      {"2019-03-31T01:00:00Z", "31 Mar 2019 03:00:00 CEST"},
      {"2019-12-31T23:30:00Z", " 1 Jan 2020 00:30:00 CET"},
      {"2020-02-29T10:00:00Z", "29 Feb 2020 11:00:00 CET"},
  });
}

TEST(ParseTime, FullFormInNewYork) {
  const TestZone zone("America/New_York");
  SKIP_UNLESS_IN_ZONE(zone);
  expectTimes({
      {"2019-11-05T16:20:31Z", " 5 Nov 2019 11:20:31 EST"},
      {"2019-07-04T16:20:31.5Z", " 4 Jul 2019 12:20:31 EDT"},
      {"2020-01-01T00:00:00Z", "31 Dec 2019 19:00:00 EST"},
  });
}

// A UTC offset after the date-time names the instant; any other text after
// the first 19 bytes leaves them read as UTC.
TEST(ParseTime, OffsetsAndTrailingTextInBerlin) {
  const TestZone zone("Europe/Berlin");
  SKIP_UNLESS_IN_ZONE(zone);
  expectTimes({
      {"2019-11-05T16:20:31-05:00", " 5 Nov 2019 22:20:31 CET"},
      {"2019-11-05T16:20:31+02:00", " 5 Nov 2019 15:20:31 CET"},
      {"2019-11-05T16:20:31.250-05:00", " 5 Nov 2019 22:20:31 CET"},
      {"2019-11-05T16:20:31,9+00:00", " 5 Nov 2019 17:20:31 CET"},
      {"2019-11-05T23:20:31-05:00", " 6 Nov 2019 05:20:31 CET"},
      {"2019-11-05T16:20:31+0200", " 5 Nov 2019 17:20:31 CET"},
      {"2019-11-05T16:20:31+02:00 ", " 5 Nov 2019 17:20:31 CET"},
      {"2019-11-05T16:20:31+24:00", " 5 Nov 2019 17:20:31 CET"},
      {"2019-11-05T16:20:31+02:60", " 5 Nov 2019 17:20:31 CET"},
      {"2019-11-05T16:20:31.-05:00", " 5 Nov 2019 17:20:31 CET"},
      {"2019-11-05T16:20:31 CET", " 5 Nov 2019 17:20:31 CET"},
      {"2019-11-05T16:20:31Zjunk", " 5 Nov 2019 17:20:31 CET"},
      {"2019-11-05T16:20:31z", " 5 Nov 2019 17:20:31 CET"},
      {"2019-11-05T16:20:31.5", " 5 Nov 2019 17:20:31 CET"},
      {"2019-11-05T16:20:31.Z", " 5 Nov 2019 17:20:31 CET"},
  });
}

TEST(ParseTime, OffsetsInNewYork) {
  const TestZone zone("America/New_York");
  SKIP_UNLESS_IN_ZONE(zone);
  expectTimes({
      {"2019-11-05T16:20:31-05:00", " 5 Nov 2019 16:20:31 EST"},
      {"2019-07-04T12:00:00-04:00", " 4 Jul 2019 12:00:00 EDT"},
  });
}

// Dates that neither form reads are shown as their first 19 bytes, in any zone.
TEST(ParseTime, UnreadableDates) {
  expectTimes({
      {"2019-02-29T10:00:00Z", "2019-02-29T10:00:00"},
      {"1900-02-29T10:00:00Z", "1900-02-29T10:00:00"},
      {"2019-04-31T10:00:00Z", "2019-04-31T10:00:00"},
      {"2019-11-05 16:20:31Z", "2019-11-05 16:20:31"},
      {"2019-13-05T16:20:31Z", "2019-13-05T16:20:31"},
      {"2019-00-05T16:20:31Z", "2019-00-05T16:20:31"},
      {"2019-11-00T16:20:31Z", "2019-11-00T16:20:31"},
      {"2019-11-05T24:00:00Z", "2019-11-05T24:00:00"},
      {"2019-11-05T16:60:00Z", "2019-11-05T16:60:00"},
      {"2019-11-05T16:20:60Z", "2019-11-05T16:20:60"},
      {"+2019-11-05T16:20:31Z", "+2019-11-05T16:20:3"},
      {"2019-1-05T16:20:31Z", "2019-1-05T16:20:31Z"},
      // A one-digit hour leaves no room for an offset in 19 bytes.
      {"2019-11-05T6:20:31+01:00", "2019-11-05T6:20:31+"},
      // Shorter than 19 bytes: shown as it came.
      {"2019-11-05", "2019-11-05"},
      {"2019-11-05T16:20:3", "2019-11-05T16:20:3"},
      {"", ""},
  });
}

}  // namespace
}  // namespace quillfern
