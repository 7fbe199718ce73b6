// The JSON reader: binding RDAP bodies and DNS responses to the program's
// records, its error texts, and jsonValue on hostile input.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/Json.h"
#include "dns/Records.h"
#include "rdap/Whois.h"

namespace quillfern {
namespace {

struct TextCase {
  std::string input;
  std::string expected;
};

std::string nested(std::size_t depth, std::string_view open, std::string_view inner, std::string_view close) {
  std::string text;
  text.reserve(depth * (open.size() + close.size()) + inner.size());
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += inner;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

jsonValue list(std::initializer_list<jsonValue> items) { return jsonValue(jsonValue::List(items)); }

TEST(JsonRecord, BindsAnRdapBody) {
  const std::string body = R"({
    "objectClassName": "ip network",
    "handle": "NET-198-51-100-0-1",
    "startAddress": "198.51.100.0",
    "NAME": "LANTERN-NET-7",
    "Type": "DIRECT ASSIGNMENT",
    "cOuNtRy": "ZZ",
    "links": [{"rel": "self", "href": "https://rdap.sample.test/ip/198.51.100.0"}],
    "remarks": [{"description": ["a", {"deep": [1, 2, {"x": null}]}]}],
    "events": [
      {"eventAction": "last changed", "eventDate": "2022-03-01T09:15:00-05:00", "eventActor": "x"},
      {"EVENTACTION": "registration", "eventdate": "2019-11-05T16:20:31-05:00"}
    ],
    "entities": [
      {"handle": "LNT-42", "roles": ["registrant"],
       "vcardArray": ["vcard", [["fn", {}, "text", "Lantern Hosting"], ["n", {"x": 1.5}, "text", [true, null]]]],
       "entities": [{"handle": "NESTED-1", "vcardArray": ["vcard", []]}]},
      {"roles": ["abuse"], "vcardArray": ["vcard", {"fn": "Abuse Desk"}]}
    ]
  })";
  whoisRecord record;
  ASSERT_TRUE(decodeWhoisRecord(body, record));
  EXPECT_EQ(record.Handle, "NET-198-51-100-0-1");
  EXPECT_EQ(record.Name, "LANTERN-NET-7");
  EXPECT_EQ(record.Type, "DIRECT ASSIGNMENT");
  EXPECT_EQ(record.Country, "ZZ");
  ASSERT_EQ(record.Events.size(), 2u);
  EXPECT_EQ(record.Events[0].EventAction, "last changed");
  EXPECT_EQ(record.Events[1].EventAction, "registration");
  EXPECT_EQ(record.Events[1].EventDate, "2019-11-05T16:20:31-05:00");
  EXPECT_EQ(record.StartAddress, "198.51.100.0");
  // Nested entities stay inside the entity that holds them.
  ASSERT_EQ(record.Entities.size(), 2u);
  EXPECT_EQ(record.Entities[0].Handle, "LNT-42");
  EXPECT_EQ(record.Entities[0].Roles, std::vector<std::string>{"registrant"});
  ASSERT_EQ(record.Entities[0].Entities.size(), 1u);
  EXPECT_EQ(record.Entities[0].Entities[0].Handle, "NESTED-1");
  EXPECT_EQ(record.Entities[1].Roles, std::vector<std::string>{"abuse"});
  const jsonValue::Map params{{"x", 1.5}};
  const jsonValue card = list({"vcard", list({list({"fn", jsonValue::Map{}, "text", "Lantern Hosting"}),
                                              list({"n", params, "text", list({true, nullptr})})})});
  EXPECT_EQ(jsonValue(record.Entities[0].VCardArray), card);
  EXPECT_EQ(record.Entities[1].Handle, "");
  const jsonValue::Map abuse{{"fn", "Abuse Desk"}};
  EXPECT_EQ(jsonValue(record.Entities[1].VCardArray), list({"vcard", abuse}));
}

// A member matches its field exactly first, by case folding only when no field
// has its exact name; a later member for the same field wins.
struct Pair {
  std::string lower;
  std::string upper;
  std::string accented;
};
constexpr json::Field kPairFields[] = {
    json::text<&Pair::lower>("name"),
    json::text<&Pair::upper>("Name"),
    json::text<&Pair::accented>("État"),
};
constexpr json::RecordTable kPair{"pair", kPairFields};

TEST(JsonRecord, MatchesExactNameBeforeFoldedName) {
  Pair pair;
  ASSERT_TRUE(json::read(R"({"Name": "exact", "NAME": "folded", "éTAT": "unicode"})", kPair, pair));
  EXPECT_EQ(pair.upper, "exact");
  EXPECT_EQ(pair.lower, "folded");
  EXPECT_EQ(pair.accented, "unicode");

  whoisRecord record;
  ASSERT_TRUE(decodeWhoisRecord(R"({"name": "first", "NAME": "second", "Handle": "h", "handle": null})", record));
  EXPECT_EQ(record.Name, "second");
  EXPECT_EQ(record.Handle, "h");  // null leaves a text as it was
}

// Folding is simple case folding, one code point for one: a name spelt with a
// dotless i or an I with dot is another name, not a field's in disguise.
TEST(JsonRecord, MatchesMemberNamesUnderSimpleCaseFolding) {
  const std::pair<std::string, bool> cases[] = {
      {"ENTITIES", true},
      {"EntitieS", true},
      {"entitie\u017F", true},             // long s folds to s
      {"ent\u0131t\u0131es", false},       // dotless i
      {"ENT\u0130T\u0130ES", false},       // I with dot
      {R"(ent\u0131t\u0131es)", false},    // the same as JSON escapes
      {"entit\u00EDes", false},            // i with acute
  };
  for (const auto& [name, fills] : cases) {
    whoisRecord record;
    ASSERT_TRUE(decodeWhoisRecord(R"({")" + name + R"(": [{"handle": "LNT-42"}]})", record)) << name;
    EXPECT_EQ(record.Entities.size(), fills ? 1u : 0u) << name;
  }
}

TEST(JsonRecord, NullAndEmptyListsStayDistinct) {
  struct Case {
    std::string input;
    std::optional<std::size_t> answers;  // absent, or present with this many
  };
  const Case cases[] = {
      {R"({})", std::nullopt},
      {R"({"Answer": null})", std::nullopt},
      {R"({"Answer": []})", 0},
      {R"({"Answer": [{"A": "192.0.2.1"}, {}]})", 2},
      {R"({"Answer": [{"A": "192.0.2.1"}], "Answer": null})", std::nullopt},
      {R"({"Answer": [{"A": "192.0.2.1"}], "answer": []})", 0},
      {R"({"Answer": [null]})", 1},  // a null element is an empty record
      {R"(null)", std::nullopt},
  };
  for (const Case& c : cases) {
    dnsResponse response;
    ASSERT_TRUE(readDnsResponse(c.input, response)) << c.input;
    ASSERT_EQ(response.Answer.has_value(), c.answers.has_value()) << c.input;
    if (c.answers) {
      EXPECT_EQ(response.Answer->size(), *c.answers) << c.input;
    }
  }
  // A plain list has no absent state: null empties it.
  whoisRecord record;
  ASSERT_TRUE(decodeWhoisRecord(R"({"events": [{"eventAction": "x"}], "events": null})", record));
  EXPECT_TRUE(record.Events.empty());
}

TEST(JsonRecord, ReadsTheRenderedDnsResponses) {
  const std::string address = R"({"Id":4660,"Response":true,"Opcode":0,"Authoritative":false,"Truncated":false,
    "RecursionDesired":true,"RecursionAvailable":true,"Zero":false,"AuthenticatedData":false,"CheckingDisabled":false,
    "Rcode":0,"Question":[{"Name":"portal.sample.test.","Qtype":1,"Qclass":1}],
    "Answer":[{"Hdr":{"Name":"portal.sample.test.","Rrtype":5,"Class":1,"Ttl":300,"Rdlength":7},"Target":"edge.sample.test."},
              {"Hdr":{"Name":"edge.sample.test.","Rrtype":1,"Class":1,"Ttl":300,"Rdlength":4},"A":"192.0.2.10"},
              {"Hdr":{"Name":"edge.sample.test.","Rrtype":28,"Class":1,"Ttl":300,"Rdlength":16},"AAAA":"2001:db8::10"}],
    "Ns":null,"Extra":null})";
  dnsResponse response;
  ASSERT_TRUE(readDnsResponse(address, response));
  EXPECT_TRUE(response.Response);
  EXPECT_FALSE(response.Zero);
  ASSERT_TRUE(response.Answer);
  ASSERT_EQ(response.Answer->size(), 3u);
  EXPECT_EQ((*response.Answer)[0].A, "");
  EXPECT_EQ((*response.Answer)[1].A, "192.0.2.10");
  EXPECT_EQ((*response.Answer)[2].AAAA, "2001:db8::10");

  const std::string https = R"({"Response":true,"Answer":[
    {"Hdr":{"Name":"portal.sample.test.","Rrtype":65},"Priority":1,"Target":".",
     "Value":[{"Alpn":["h3","h2"]},{"ECH":"AEX+DQBB"},{"Port":8443},{"Code":[1,3]},{}]},
    {"Hdr":{"Name":"portal.sample.test.","Rrtype":65},"Priority":0,"Target":"alias.sample.test.","Value":null}]})";
  dnsResponseHTTPS httpsResponse;
  ASSERT_TRUE(readDnsResponseHTTPS(https, httpsResponse));
  ASSERT_TRUE(httpsResponse.Answer);
  ASSERT_EQ(httpsResponse.Answer->size(), 2u);
  const auto& value = (*httpsResponse.Answer)[0].Value;
  ASSERT_TRUE(value);
  ASSERT_EQ(value->size(), 5u);
  EXPECT_EQ(displayText((*value)[0]), "map[Alpn:[h3 h2]]");
  EXPECT_EQ(displayText((*value)[2]), "map[Port:8443]");
  EXPECT_EQ(displayText((*value)[3]), "map[Code:[1 3]]");
  EXPECT_FALSE((*httpsResponse.Answer)[1].Value);

  // A CAA record's "Value" is text: it is passed over, and the records
  // around it are read as before.
  const std::string caa = R"({"Answer":[{"Hdr":{"Rrtype":257},"Flag":0,"Tag":"issue","Value":"ca.sample.test"},
    {"Hdr":{"Rrtype":65},"Value":[{"Alpn":["h2"]}]},
    {"Hdr":{"Rrtype":257},"Value":{"Alpn":["h9"]}}]})";
  dnsResponseHTTPS withCaa;
  const Status status = readDnsResponseHTTPS(caa, withCaa);
  ASSERT_TRUE(status) << status.error().text;
  ASSERT_TRUE(withCaa.Answer);
  ASSERT_EQ(withCaa.Answer->size(), 3u);
  EXPECT_FALSE((*withCaa.Answer)[0].Value);
  ASSERT_TRUE((*withCaa.Answer)[1].Value);
  EXPECT_EQ(displayText((*withCaa.Answer)[1].Value->front()), "map[Alpn:[h2]]");
  EXPECT_FALSE((*withCaa.Answer)[2].Value);
}

// A member of the wrong kind fails the reading with the first misfit, but only
// after the whole text was found well-formed and read.
TEST(JsonRecord, ReportsTheFirstMisfit) {
  const TextCase cases[] = {
      {R"({"handle": 5})", "cannot unmarshal number into whoisRecord.Handle of type string"},
      {R"({"name": "n", "handle": {"a": [1]}, "country": true})",
       "cannot unmarshal object into whoisRecord.Handle of type string"},
      {R"({"country": false, "handle": 5})", "cannot unmarshal bool into whoisRecord.Country of type string"},
      {R"({"events": {}})", "cannot unmarshal object into whoisRecord.Events of type []whoisEvents"},
      {R"({"events": "x"})", "cannot unmarshal string into whoisRecord.Events of type []whoisEvents"},
      {R"({"events": [1]})", "cannot unmarshal number into whoisRecord.Events of type whoisEvents"},
      {R"({"events": [[]]})", "cannot unmarshal array into whoisRecord.Events of type whoisEvents"},
      {R"({"events": [{"eventAction": ["registration"]}]})",
       "cannot unmarshal array into whoisEvents.EventAction of type string"},
      {R"({"entities": [{"vcardArray": "vcard"}]})",
       "cannot unmarshal string into whoisEntities.VCardArray of type []jsonValue"},
      {R"([])", "cannot unmarshal array into value of type whoisRecord"},
      {R"("text")", "cannot unmarshal string into value of type whoisRecord"},
      {R"(42)", "cannot unmarshal number into value of type whoisRecord"},
      {R"(true)", "cannot unmarshal bool into value of type whoisRecord"},
  };
  for (const TextCase& c : cases) {
    whoisRecord record;
    const Status status = decodeWhoisRecord(c.input, record);
    ASSERT_FALSE(status) << c.input;
    EXPECT_EQ(status.error().text, c.expected) << c.input;
  }

  // The reading went on past the misfit.
  whoisRecord record;
  ASSERT_FALSE(decodeWhoisRecord(R"({"handle": 5, "name": "after", "events": [{"eventAction": 1}, {"eventAction": "x"}]})",
                                 record));
  EXPECT_EQ(record.Name, "after");
  ASSERT_EQ(record.Events.size(), 2u);
  EXPECT_EQ(record.Events[1].EventAction, "x");

  // Well-formedness comes first: a later syntax error wins over a misfit and
  // nothing is filled.
  whoisRecord untouched;
  const Status broken = decodeWhoisRecord(R"({"handle": 5, "name": "n", })", untouched);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().text, "invalid character '}' looking for beginning of object key string");
  EXPECT_EQ(untouched.Name, "");
}

// A nested record: a repeated member adds to it, null leaves it alone.
struct Outer {
  bool flag = false;
  Pair inner;
};
constexpr json::Field kOuterFields[] = {
    json::boolean<&Outer::flag>("Flag"),
    json::record<&Outer::inner>("Inner", kPair),
};
constexpr json::RecordTable kOuter{"outer", kOuterFields};

TEST(JsonRecord, NestedRecordsAndBooleans) {
  Outer outer;
  ASSERT_TRUE(json::read(R"({"flag": true, "inner": {"name": "a"}, "INNER": {"Name": "b"}, "inner": null,
                             "Flag": null})",
                         kOuter, outer));
  EXPECT_TRUE(outer.flag);
  EXPECT_EQ(outer.inner.lower, "a");
  EXPECT_EQ(outer.inner.upper, "b");

  const TextCase misfits[] = {
      {R"({"flag": "yes"})", "cannot unmarshal string into outer.Flag of type bool"},
      {R"({"inner": ["x"]})", "cannot unmarshal array into outer.Inner of type pair"},
      {R"({"inner": {"État": 1}})", "cannot unmarshal number into pair.État of type string"},
  };
  for (const TextCase& c : misfits) {
    Outer fresh;
    const Status status = json::read(c.input, kOuter, fresh);
    ASSERT_FALSE(status) << c.input;
    EXPECT_EQ(status.error().text, c.expected) << c.input;
  }
  dnsResponse response;
  EXPECT_EQ(readDnsResponse(R"({"Response": 1})", response).error().text,
            "cannot unmarshal number into dnsResponse.Response of type bool");
}

// A list of texts, strict and lenient fields, an optional number, and a list
// that nests inside its own elements.
struct Node {
  std::vector<std::string> tags;
  std::vector<std::string> loose;
  std::string name;
  std::optional<std::uint16_t> length;
  std::vector<Node> children;
};
extern const json::RecordTable kNode;
constexpr json::Field kNodeFields[] = {
    json::texts<&Node::tags>("Tags"),
    json::passingMisfits(json::texts<&Node::loose>("Loose")),
    json::passingMisfits(json::text<&Node::name>("Name")),
    json::passingMisfits(json::uint16<&Node::length>("Length")),
    json::nestedAtMost(json::passingMisfits(json::records<&Node::children>("Children", kNode)), 2),
};
constexpr json::RecordTable kNode{"node", kNodeFields};

TEST(JsonRecord, TextListsLenientFieldsAndNestingLimits) {
  Node node;
  ASSERT_TRUE(json::read(R"({"tags": ["a", null, "b"], "loose": [1, "x", {}, [], true, "y"], "name": 5,
                             "length": 0, "children": [7, {"name": "c1", "children": [{"name": "c2",
                             "children": [{"name": "c3"}]}]}, "z", {"length": 65536, "name": ["n"]}]})",
                         kNode, node));
  EXPECT_EQ(node.tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(node.loose, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(node.name, "");
  EXPECT_EQ(node.length, std::optional<std::uint16_t>(0));
  // Elements of another kind are passed over; the third level is not read.
  ASSERT_EQ(node.children.size(), 2u);
  EXPECT_EQ(node.children[0].name, "c1");
  ASSERT_EQ(node.children[0].children.size(), 1u);
  EXPECT_EQ(node.children[0].children[0].name, "c2");
  EXPECT_TRUE(node.children[0].children[0].children.empty());
  EXPECT_FALSE(node.children[1].length);

  const TextCase misfits[] = {
      {R"({"tags": [1]})", "cannot unmarshal number into node.Tags of type string"},
      {R"({"tags": ["a", {}]})", "cannot unmarshal object into node.Tags of type string"},
      {R"({"tags": "a"})", "cannot unmarshal string into node.Tags of type []string"},
  };
  for (const TextCase& c : misfits) {
    Node fresh;
    const Status status = json::read(c.input, kNode, fresh);
    ASSERT_FALSE(status) << c.input;
    EXPECT_EQ(status.error().text, c.expected) << c.input;
  }
}

// The members the HTTPS record choice reads. A uint16 field takes a whole
// number from 0 to 65535; any other number misfits rather than wrapping or
// losing its fraction, so that 65537 never reads as priority 1.
TEST(JsonRecord, ReadsTheMembersOfTheHttpsRecordChoice) {
  dnsResponseHTTPS response;
  ASSERT_TRUE(readDnsResponseHTTPS(R"({"Rcode":65535,"Question":[{"Name":"Shop.test.","Qtype":65,"Qclass":1}],
    "Answer":[{"Hdr":{"Name":"shop.test.","Rrtype":5,"Class":1,"Ttl":60,"Rdlength":7},"Target":"edge.test."},
              {"Hdr":{"Name":"edge.test.","Rrtype":65},"Priority":0,"Target":"shop.test.","Value":null},
              {"Hdr":{"Name":"edge.test.","Rrtype":65},"Priority":null}]})",
                                   response));
  EXPECT_EQ(response.Rcode, 65535);
  ASSERT_TRUE(response.Question);
  ASSERT_EQ(response.Question->size(), 1u);
  EXPECT_EQ(response.Question->front().Name, "Shop.test.");
  ASSERT_TRUE(response.Answer);
  ASSERT_EQ(response.Answer->size(), 3u);
  const dnsAnswerHTTPS& link = (*response.Answer)[0];
  EXPECT_EQ(link.Hdr.Name, "shop.test.");
  EXPECT_EQ(link.Hdr.Rrtype, 5);
  EXPECT_EQ(link.Target, "edge.test.");
  EXPECT_EQ((*response.Answer)[1].Hdr.Rrtype, 65);
  EXPECT_EQ((*response.Answer)[1].Priority, 0);
  EXPECT_EQ((*response.Answer)[1].Target, "shop.test.");
  EXPECT_EQ((*response.Answer)[2].Priority, 0);

  const TextCase misfits[] = {
      {R"({"Rcode": 65536})", "cannot unmarshal number 65536 into dnsResponseHTTPS.Rcode of type uint16"},
      {R"({"Rcode": -1})", "cannot unmarshal number -1 into dnsResponseHTTPS.Rcode of type uint16"},
      {R"({"Rcode": 1.5})", "cannot unmarshal number 1.5 into dnsResponseHTTPS.Rcode of type uint16"},
      {R"({"Rcode": 1e2})", "cannot unmarshal number 1e2 into dnsResponseHTTPS.Rcode of type uint16"},
      {R"({"Rcode": 100000000000000000000000000001})",
       "cannot unmarshal number 100000000000000000000000000001 into dnsResponseHTTPS.Rcode of type uint16"},
      {R"({"Rcode": "2"})", "cannot unmarshal string into dnsResponseHTTPS.Rcode of type uint16"},
      {R"({"Answer": [{"Priority": 65537}]})",
       "cannot unmarshal number 65537 into dnsAnswerHTTPS.Priority of type uint16"},
      {R"({"Answer": [{"Hdr": {"Rrtype": true}}]})", "cannot unmarshal bool into dnsHeaderHTTPS.Rrtype of type uint16"},
      {R"({"Answer": [{"Target": ["x"]}]})", "cannot unmarshal array into dnsAnswerHTTPS.Target of type string"},
  };
  for (const TextCase& c : misfits) {
    dnsResponseHTTPS fresh;
    const Status status = readDnsResponseHTTPS(c.input, fresh);
    ASSERT_FALSE(status) << c.input;
    EXPECT_EQ(status.error().text, c.expected) << c.input;
  }
}

TEST(JsonRecord, TopLevelNullIsAnEmptyRecord) {
  whoisRecord record;
  EXPECT_TRUE(decodeWhoisRecord("  null \n", record));
  EXPECT_EQ(record.Handle, "");
  EXPECT_TRUE(record.Events.empty());
}

TEST(JsonSyntax, ErrorTexts) {
  using namespace std::string_literals;
  const TextCase cases[] = {
      {"<html><body>Internal Server Error</body></html>", "invalid character '<' looking for beginning of value"},
      {"{} x", "invalid character 'x' after top-level value"},
      {"{}}", "invalid character '}' after top-level value"},
      {"[1]]", "invalid character ']' after top-level value"},
      {"01", "invalid character '1' after top-level value"},
      {"", "unexpected end of JSON input"},
      {" \t\r\n", "unexpected end of JSON input"},
      {R"({"handle")", "unexpected end of JSON input"},
      {R"({"handle": "NET)", "unexpected end of JSON input"},
      {"[\"\\", "unexpected end of JSON input"},
      {R"(["\u12)", "unexpected end of JSON input"},
      {"-", "unexpected end of JSON input"},
      {"[1.", "unexpected end of JSON input"},
      {"tru", "unexpected end of JSON input"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a": 1 "b": 2})", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"[00]", "invalid character '0' after array element"},
      {"[-01]", "invalid character '1' after array element"},
      {"[1.2.3]", "invalid character '.' after array element"},
      {"{1: 2}", "invalid character '1' looking for beginning of object key string"},
      {R"({"a": 1,})", "invalid character '}' looking for beginning of object key string"},
      {"[\"a\nb\"]", "invalid character '\\n' in string literal"},
      {"[\"a\tb\"]", "invalid character '\\t' in string literal"},
      {R"(["\x41"])", "invalid character 'x' in string escape code"},
      {R"(["\'"])", "invalid character '\\'' in string escape code"},
      {R"(["\u12G4"])", "invalid character 'G' in \\u hexadecimal character escape"},
      {R"(["\ud800\u00"])", "invalid character '\"' in \\u hexadecimal character escape"},
      {"[-x]", "invalid character 'x' in numeric literal"},
      {"[--1]", "invalid character '-' in numeric literal"},
      {"[-]", "invalid character ']' in numeric literal"},
      {"[1.x]", "invalid character 'x' after decimal point in numeric literal"},
      {"[12345.]", "invalid character ']' after decimal point in numeric literal"},
      {"[1e+]", "invalid character ']' in exponent of numeric literal"},
      {"[1Ex]", "invalid character 'x' in exponent of numeric literal"},
      {"trUe", "invalid character 'U' in literal true (expecting 'u')"},
      {"[tx]", "invalid character 'x' in literal true (expecting 'r')"},
      {"nul!", "invalid character '!' in literal null (expecting 'l')"},
      {"fals3", "invalid character '3' in literal false (expecting 'e')"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {R"({"a":})", "invalid character '}' looking for beginning of value"},
      {"]", "invalid character ']' looking for beginning of value"},
      {"{\"a\": 'x'}", "invalid character '\\'' looking for beginning of value"},
      {"\xc3\xbc", "invalid character 'ü' looking for beginning of value"},
      {"\xef\xbb\xbf{}", "invalid character '\\ufeff' looking for beginning of value"},
      {"\xff", "invalid character '\\xff' looking for beginning of value"},
      {"\x01", "invalid character '\\x01' looking for beginning of value"},
      // A NUL byte is a byte like any other, never the end of the input.
      {"{}\0"s, "invalid character '\\x00' after top-level value"},
      {"[\"a\0\"]"s, "invalid character '\\x00' in string literal"},
      {"[1,\0]"s, "invalid character '\\x00' looking for beginning of value"},
      // Long numbers are checked as numbers, whatever their length.
      {"[" + std::string(400, '9') + "x]", "invalid character 'x' after array element"},
      {"[1." + std::string(400, '9') + "e]", "invalid character ']' in exponent of numeric literal"},
  };
  for (const TextCase& c : cases) {
    whoisRecord record;
    const Status status = decodeWhoisRecord(c.input, record);
    ASSERT_FALSE(status) << c.input;
    EXPECT_EQ(status.error().text, c.expected) << c.input;
    jsonValue value;
    const Status asValue = json::readValue(c.input, value);
    ASSERT_FALSE(asValue) << c.input;
    EXPECT_EQ(asValue.error().text, c.expected) << c.input;
  }
}

// Every cut of a body ends the input early, and says so.
TEST(JsonSyntax, EveryTruncationIsAnEarlyEnd) {
  const std::string body =
      R"({"handle": "NET-1", "events": [{"eventAction": "registration", "eventDate": "2019-11-05T16:20:31Z"}],)"
      R"( "entities": [{"vcardArray": ["vcard", [["fn", {}, "text", "A \u00fc\ud83d\ude00"], ["x", {}, "n", -1.5e-3]]]}],)"
      R"( "port": 443, "flags": [true, false, null]})";
  whoisRecord full;
  ASSERT_TRUE(decodeWhoisRecord(body, full));
  for (std::size_t n = 0; n < body.size(); ++n) {
    whoisRecord record;
    const Status status = decodeWhoisRecord(std::string_view(body).substr(0, n), record);
    ASSERT_FALSE(status) << n;
    EXPECT_EQ(status.error().text, "unexpected end of JSON input") << body.substr(0, n);
  }
}

// The input is read by its length: it need not end in NUL, and bytes past the
// end are never looked at.
TEST(JsonSyntax, ReadsByLength) {
  const std::string buffer = R"({"handle": "NET-1"}{"handle": "garbage")";
  whoisRecord record;
  ASSERT_TRUE(decodeWhoisRecord(std::string_view(buffer).substr(0, 19), record));
  EXPECT_EQ(record.Handle, "NET-1");
}

TEST(JsonValue, Texts) {
  using namespace std::string_literals;
  const TextCase cases[] = {
      {R"("plain")", "plain"},
      {R"("\u00fc\n\"\\\/")", "\xc3\xbc\n\"\\/"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      // A lone surrogate half decodes to U+FFFD, its partner kept when whole.
      {R"("\ud800")", "\xef\xbf\xbd"},
      {R"("\udc00x")", "\xef\xbf\xbdx"},
      {R"("\ud800\ud83d\ude00")", "\xef\xbf\xbd\xf0\x9f\x98\x80"},
      {R"("\ud83d\u0041")", "\xef\xbf\xbd" "A"},
      {R"("a\u0000b")", "a\0b"s},
      // Invalid UTF-8 from the server becomes U+FFFD, byte by byte.
      {"\"a\xff\xfe" "b\"", "a\xef\xbf\xbd\xef\xbf\xbd" "b"},
      {"\"\xe2\x82\"", "\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const TextCase& c : cases) {
    jsonValue value;
    ASSERT_TRUE(json::readValue(c.input, value)) << c.input;
    ASSERT_TRUE(std::holds_alternative<std::string>(value.value)) << c.input;
    EXPECT_EQ(std::get<std::string>(value.value), c.expected) << c.input;
  }
  whoisRecord record;
  ASSERT_TRUE(decodeWhoisRecord("{\"handle\": \"NET\xc0-1\", \"n\xffme\": \"x\"}", record));
  EXPECT_EQ(record.Handle, "NET\xef\xbf\xbd-1");
  jsonValue map;
  ASSERT_TRUE(json::readValue("{\"k\xff\": 1}", map));
  EXPECT_EQ(std::get<jsonValue::Map>(map.value)[0].first, "k\xef\xbf\xbd");
}

TEST(JsonValue, Numbers) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<std::string, double> cases[] = {
      {"42", 42},
      {"-0.5", -0.5},
      {"0.1", 0.1},
      {"1E+2", 100},
      {"1e05", 100000},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"9007199254740993", 9007199254740992},  // ties round to even
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"4.9e-324", 4.9e-324},
      {"1e400", inf},
      {"-1e400", -inf},
      {"1e-400", 0},
      {"1e999999999999999999999", inf},
      {"1" + std::string(5000, '0'), inf},
      {"0." + std::string(5000, '0') + "1", 0},
      // 5,000 significant digits with an exponent that brings them back.
      {[] {
         std::string digits;
         for (int i = 0; i < 500; ++i) digits += "1234567890";
         return digits + "e-4990";
       }(),
       1234567890.1234567},
      // A digit far past the first 800 still decides a tie: just above the
      // halfway point between 1 and the next double rounds up.
      {"1.00000000000000011102230246251565404236316680908203125" + std::string(900, '0') + "1",
       1.0000000000000002},
  };
  for (const auto& [input, expected] : cases) {
    jsonValue value;
    ASSERT_TRUE(json::readValue(input, value)) << input.substr(0, 60);
    ASSERT_TRUE(std::holds_alternative<double>(value.value)) << input.substr(0, 60);
    EXPECT_EQ(std::get<double>(value.value), expected) << input.substr(0, 60);
  }
  jsonValue negativeZero;
  ASSERT_TRUE(json::readValue("-0", negativeZero));
  EXPECT_TRUE(std::signbit(std::get<double>(negativeZero.value)));

  // A huge number in a skipped member, and in a stored one.
  whoisRecord record;
  const std::string big = std::string(5000, '7');
  ASSERT_TRUE(decodeWhoisRecord(R"({"port": )" + big + R"(, "entities": [{"vcardArray": [)" + big + "]}]}", record));
  EXPECT_EQ(jsonValue(record.Entities.at(0).VCardArray), list({inf}));
}

TEST(JsonValue, DuplicateKeysKeepTheirPlaceWithTheLaterValue) {
  jsonValue value;
  ASSERT_TRUE(json::readValue(R"({"a": 1, "b": [2], "a": {"c": 3}})", value));
  EXPECT_EQ(displayText(value), "map[a:map[c:3] b:[2]]");
  // Past the size where the map keeps an index of its keys.
  std::string text = "{";
  for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i % 20) + "\": " + std::to_string(i) + ",";
  text += "\"k3\": \"last\"}";
  ASSERT_TRUE(json::readValue(text, value));
  const auto& map = std::get<jsonValue::Map>(value.value);
  ASSERT_EQ(map.size(), 20u);
  EXPECT_EQ(map[3].first, "k3");
  EXPECT_EQ(map[3].second, jsonValue("last"));
  EXPECT_EQ(map[19].second, jsonValue(39.0));
}

TEST(JsonValue, DisplayText) {
  const jsonValue::Map map{{"fn\n", "x"}, {"n", 1.0}};
  const std::pair<jsonValue, std::string> cases[] = {
      {"Lantern Hosting", "Lantern Hosting"},
      {"evil\nCritical error: forged\x1b[2J", "evil\\nCritical error: forged\\x1b[2J"},
      {list({"Lantern Hosting", "Network Operations"}), "[Lantern Hosting Network Operations]"},
      {list({"", "h2", "", "h3"}), "[ h2  h3]"},
      {list({}), "[]"},
      {list({list({"a", list({})}), "b"}), "[[a []] b]"},
      {42.0, "42"},
      {0.5, "0.5"},
      {-1.5e-7, "-1.5e-07"},
      {1e21, "1e+21"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {true, "true"},
      {false, "false"},
      {nullptr, "<nil>"},
      {map, "map[fn\\n:x n:1]"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(displayText(value), expected) << expected;
}

// A hundred thousand levels of nesting must cost heap, never call stack: in
// the parser, in the binder, and in every walk over the stored value.
TEST(JsonValue, DeepNestingIsSafe) {
  constexpr std::size_t kDepth = 100'000;
  whoisRecord record;
  ASSERT_TRUE(decodeWhoisRecord(R"({"remarks": )" + nested(kDepth, "[", "", "]") + R"(, "handle": "h"})", record));
  EXPECT_EQ(record.Handle, "h");
  ASSERT_TRUE(decodeWhoisRecord(R"({"remarks": )" + nested(kDepth, R"({"a":)", "1", "}") + "}", record));

  const std::string body = R"({"entities": [{"vcardArray": ["vcard", )" + nested(kDepth, "[", "\"x\"", "]") +
                           ", " + nested(kDepth, R"({"k": )", "null", "}") + "]}]}";
  ASSERT_TRUE(decodeWhoisRecord(body, record));
  ASSERT_EQ(record.Entities.size(), 1u);
  const jsonValue card(record.Entities[0].VCardArray);
  jsonValue copy = card;
  EXPECT_EQ(copy, card);
  EXPECT_EQ(displayText(std::get<jsonValue::List>(copy.value)[1]), nested(kDepth, "[", "x", "]"));
  // Moving a child into its own parent, then dropping everything.
  copy = std::move(std::get<jsonValue::List>(copy.value)[1]);
  EXPECT_EQ(displayText(copy).size(), 2 * kDepth + 1);
  record = whoisRecord();

  // Unclosed nesting is an early end, not a crash.
  EXPECT_EQ(decodeWhoisRecord(nested(kDepth, "[", "", ""), record).error().text, "unexpected end of JSON input");
}

}  // namespace
}  // namespace quillfern
