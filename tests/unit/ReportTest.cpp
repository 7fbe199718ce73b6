// The RDAP report: its lines from a decoded record, and the display form of
// event dates in the local time zone.
#include <gtest/gtest.h>

#include "LocalTimeTestZone.h"
#include "platform/Console.h"
#include "platform/LocalTimeShared.h"
#include "rdap/Report.h"
#include "rdap/Whois.h"

namespace quillfern {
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
            "Entity 0:\n"
            "\tHandle:\t\tLNT-42\n"
            "\tFull Name:\tLantern Hosting\n"
            "\tOrganization:\t[Lantern Hosting Network Operations]\n"
            "Entity 1:\n");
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
            "Entity 2:\n\tHandle:\t\tC-3\n\tFull Name:\tThird\n");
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

struct TimeCase {
  std::string date;
  std::string shown;
};

void expectTimes(std::initializer_list<TimeCase> cases) {
  for (const TimeCase& c : cases) EXPECT_EQ(parseTime(c.date), c.shown) << c.date;
}

// The full form's calendar: leap years, the first and last years it reads,
// a one-digit hour, fractions. Checked through the portable conversion to
// UTC on every build, and through the system's zone where the program runs
// in UTC (Windows under Wine never does: its zone at UTC is Greenwich
// Standard Time, GMT).
TEST(ParseTime, FullFormInUtc) {
  const TimeCase cases[] = {
      {"2019-11-05T16:20:31Z", " 5 Nov 2019 16:20:31 UTC"},
      {"2019-11-10T16:20:31Z", "10 Nov 2019 16:20:31 UTC"},
      {"2019-11-05T6:20:31Z", " 5 Nov 2019 06:20:31 UTC"},
      {"2019-11-05T16:20:31.123456789Z", " 5 Nov 2019 16:20:31 UTC"},
      {"2019-11-05T16:20:31,5Z", " 5 Nov 2019 16:20:31 UTC"},
      {"0000-01-01T00:00:00Z", " 1 Jan 0000 00:00:00 UTC"},
      {"9999-12-31T23:59:59Z", "31 Dec 9999 23:59:59 UTC"},
      // Leap years: every fourth, but not centuries unless by 400.
      {"2020-02-29T10:00:00Z", "29 Feb 2020 10:00:00 UTC"},
      {"2000-02-29T10:00:00Z", "29 Feb 2000 10:00:00 UTC"},
      {"1900-02-28T23:59:59Z", "28 Feb 1900 23:59:59 UTC"},
      {"2100-03-01T00:00:00Z", " 1 Mar 2100 00:00:00 UTC"},
  };
  for (const TimeCase& c : cases) EXPECT_EQ(parseTime(c.date, utcTime), c.shown) << c.date;
  const TestZone zone("UTC");
  if (!zone.inForce()) return;
  for (const TimeCase& c : cases) EXPECT_EQ(parseTime(c.date), c.shown) << c.date;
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
