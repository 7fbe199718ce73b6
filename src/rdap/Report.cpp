// The report of the registration record: its lines on the console and the
// display form of its dates.
#include "rdap/Report.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <optional>
#include <vector>

#include "base/Ascii.h"
#include "base/Calendar.h"
#include "base/IpAddress.h"
#include "base/Json.h"
#include "base/Text.h"
#include "platform/Console.h"
#include "platform/LocalTime.h"

namespace quillfern {
namespace {

// The length of the date-time that the short form reads: 2006-01-02T15:04:05.
constexpr std::size_t kShortForm = 19;

constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct DateTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Reads a date-time text from the front; every read moves on only on success.
class DateReader {
 public:
  explicit DateReader(std::string_view text) : text_(text) {}

  bool atEnd() const { return pos_ == text_.size(); }

  bool literal(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  bool oneOf(char a, char b) { return literal(a) || literal(b); }

  // Exactly `count` digits.
  bool number(std::size_t count, int& out) {
    if (pos_ + count > text_.size()) return false;
    int value = 0;
    for (std::size_t i = pos_; i < pos_ + count; ++i) {
      if (!ascii::isDigit(text_[i])) return false;
      value = value * 10 + (text_[i] - '0');
    }
    pos_ += count;
    out = value;
    return true;
  }

  // One digit, or two when a second follows.
  bool shortNumber(int& out) {
    const bool two = pos_ + 1 < text_.size() && ascii::isDigit(text_[pos_ + 1]);
    return number(two ? 2 : 1, out);
  }

  // A fraction of a second: a point or comma and one or more digits.
  bool fraction() {
    if (pos_ + 1 >= text_.size() || (text_[pos_] != '.' && text_[pos_] != ',') || !ascii::isDigit(text_[pos_ + 1])) {
      return false;
    }
    pos_ += 2;
    while (pos_ < text_.size() && ascii::isDigit(text_[pos_])) ++pos_;
    return true;
  }

  // year-month-dayThour:minute:second, in range.
  std::optional<DateTime> dateTime(bool shortHour) {
    DateTime t;
    const bool read = number(4, t.year) && literal('-') && number(2, t.month) && literal('-') && number(2, t.day) &&
                      literal('T') && (shortHour ? shortNumber(t.hour) : number(2, t.hour)) && literal(':') &&
                      number(2, t.minute) && literal(':') && number(2, t.second);
    if (!read || t.month < 1 || t.month > 12 || t.day < 1 || t.day > daysInMonth(t.year, t.month)) return std::nullopt;
    if (t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
    return t;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::int64_t unixSeconds(const DateTime& t) {
  return daysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

// The full form: 2006-01-02T15:04:05Z, a one-digit hour and a fraction allowed.
std::optional<std::int64_t> readFullForm(std::string_view t) {
  DateReader reader(t);
  const std::optional<DateTime> time = reader.dateTime(true);
  if (!time) return std::nullopt;
  reader.fraction();
  if (!reader.literal('Z') || !reader.atEnd()) return std::nullopt;
  return unixSeconds(*time);
}

// What follows the short form's 19 bytes when it is an RFC 3339 offset
// (section 5.6: time-numoffset), optionally after a fraction: the offset east
// of UTC in seconds.
std::optional<std::int64_t> readOffset(std::string_view rest) {
  DateReader reader(rest);
  reader.fraction();
  const bool east = reader.literal('+');
  if (!east && !reader.literal('-')) return std::nullopt;
  int hours = 0;
  int minutes = 0;
  if (!reader.number(2, hours) || !reader.literal(':') || !reader.number(2, minutes) || !reader.atEnd()) {
    return std::nullopt;
  }
  if (hours > 23 || minutes > 59) return std::nullopt;
  const std::int64_t offset = hours * 3600 + minutes * 60;
  return east ? offset : -offset;
}

// The short form: the first 19 bytes as a date-time in UTC, or at the offset
// that follows them when nothing else does.
std::optional<std::int64_t> readShortForm(std::string_view t) {
  DateReader reader(t.substr(0, kShortForm));
  const std::optional<DateTime> time = reader.dateTime(false);
  if (!time || !reader.atEnd()) return std::nullopt;
  const std::int64_t seconds = unixSeconds(*time);
  const std::optional<std::int64_t> offset = readOffset(t.substr(kShortForm));
  return offset ? seconds - *offset : seconds;
}

std::string displayForm(std::int64_t seconds, LocalTime (*toLocal)(std::int64_t)) {
  const LocalTime local = toLocal(seconds);
  char buffer[64];
  const int n = std::snprintf(buffer, sizeof buffer, "%2d %s %04lld %02d:%02d:%02d ", local.day,
                              kMonths[static_cast<std::size_t>(local.month - 1)], static_cast<long long>(local.year),
                              local.hour, local.minute, local.second);
  return std::string(buffer, static_cast<std::size_t>(n)) + local.zone;
}

// The first event whose action is exactly "registration".
const whoisEvents* firstRegistration(const std::vector<whoisEvents>& events) {
  for (const whoisEvents& event : events) {
    if (event.EventAction == "registration") return &event;
  }
  return nullptr;
}

// A server may send thousands of anything: each list shows this many of its
// items, and how many more there are.
constexpr std::size_t kShownItems = 10;
// Nested entities shown in all, after the top-level ones.
constexpr std::size_t kShownNested = 50;

void printText(std::string_view fmt, const std::string& text) {
  if (!text.empty()) console::printf(fmt, {escapeControls(text)});
}

// The texts that are not empty.
std::vector<std::string> nonEmpty(const std::vector<std::string>& texts) {
  std::vector<std::string> kept;
  for (const std::string& text : texts) {
    if (!text.empty()) kept.push_back(text);
  }
  return kept;
}

// One line "label" + "a, b, c"; past kShownItems, ", ... and N more".
void printJoined(std::string_view label, const std::vector<std::string>& items) {
  if (items.empty()) return;
  std::string line(label);
  const std::size_t shown = std::min(items.size(), kShownItems);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) line.append(", ");
    line.append(escapeControls(items[i]));
  }
  if (items.size() > shown) line.append(format(", ... and %d more", {items.size() - shown}));
  console::printf("%s\n", {line});
}

// One line "label" + item each; past kShownItems, one line "label... and N more".
void printEach(std::string_view label, const std::vector<std::string>& items) {
  const std::size_t shown = std::min(items.size(), kShownItems);
  for (std::size_t i = 0; i < shown; ++i) console::printf("%s%s\n", {label, escapeControls(items[i])});
  if (items.size() > shown) console::printf("%s... and %d more\n", {label, items.size() - shown});
}

// Whom to tell about abuse: the first email, else the first phone, else the
// full name; empty when the card has none of them.
// `shown` gives the text of a name.
std::string abuseContact(const whoisEntities& entity, std::string (*shown)(const jsonValue&)) {
  const std::vector<std::string> emails = entityEmails(entity);
  if (!emails.empty()) return emails.front();
  const std::vector<std::string> phones = entityPhones(entity);
  if (!phones.empty()) return phones.front();
  const jsonValue* name = entityFullName(entity);
  return name == nullptr ? std::string() : shown(*name);
}

// The contacts of the abuse entities that have one.
std::vector<std::string> abuseContacts(const whoisRecord& record, std::string (*shown)(const jsonValue&)) {
  std::vector<std::string> contacts;
  for (const whoisEntities* entity : abuseEntities(record)) {
    std::string contact = abuseContact(*entity, shown);
    if (!contact.empty()) contacts.push_back(std::move(contact));
  }
  return contacts;
}

void printNetwork(const whoisRecord& record) {
  const whoisNetwork network = networkOf(record);
  if (network.start && network.end) {
    console::printf("Range:\t\t%s - %s\n", {formatIp(*network.start), formatIp(*network.end)});
  }
  std::vector<std::string> prefixes;
  for (const IpPrefix& prefix : network.prefixes) prefixes.push_back(formatPrefix(prefix));
  printJoined("CIDR:\t\t", prefixes);
  printText("Parent:\t\t%s\n", record.ParentHandle);
  printJoined("Status:\t\t", nonEmpty(record.Status));
  printEach("Abuse:\t\t", abuseContacts(record, displayText));
}

// The Full Name and Organization lines of an entity's card, in card order: of
// a top-level entity every one, of a nested entity the first `shown` of each
// and one line that counts the rest.
void printCardLines(const whoisEntities& entity, std::size_t shown) {
  // A card without its property list (element 1) shows no card lines.
  const jsonValue::List* properties = cardProperties(entity);
  if (properties == nullptr) return;
  std::size_t names = 0;
  std::size_t organizations = 0;
  for (const jsonValue& property : *properties) {
    if (const jsonValue* name = jcardValue(property, "fn")) {
      if (names < shown) console::printf("\tFull Name:\t%s\n", {displayText(*name)});
      ++names;
    }
    if (const jsonValue* organization = jcardValue(property, "org")) {
      if (organizations < shown) console::printf("\tOrganization:\t%s\n", {displayText(*organization)});
      ++organizations;
    }
  }
  if (names > shown) console::printf("\tFull Name:\t... and %d more\n", {names - shown});
  if (organizations > shown) console::printf("\tOrganization:\t... and %d more\n", {organizations - shown});
}

void printEntity(const whoisEntityView& view) {
  const whoisEntities& entity = *view.entity;
  console::printf("Entity %d:\n", {view.position});
  printText("\tHandle:\t\t%s\n", entity.Handle);
  const bool nested = view.within != nullptr;
  printCardLines(entity, nested ? kShownItems : std::numeric_limits<std::size_t>::max());
  printJoined("\tRoles:\t\t", nonEmpty(entity.Roles));
  printEach("\tEmail:\t\t", entityEmails(entity));
  printEach("\tPhone:\t\t", entityPhones(entity));
  if (view.within == nullptr) return;
  if (!view.within->Handle.empty()) {
    console::printf("\tWithin:\t\t%s\n", {escapeControls(view.within->Handle)});
  } else if (view.withinPosition) {
    console::printf("\tWithin:\t\tEntity %d\n", {*view.withinPosition});
  }
}

void printEntities(const whoisRecord& record) {
  const std::vector<whoisEntityView> views = entitiesInOrder(record);
  const std::size_t shown = std::min(views.size(), record.Entities.size() + kShownNested);
  for (std::size_t i = 0; i < shown; ++i) printEntity(views[i]);
  if (views.size() > shown) console::printf("... and %d more nested entities\n", {views.size() - shown});
}

// A jCard value for a JSON document: a text as it came (the writer escapes
// it), any other value as the report shows it.
std::string plainText(const jsonValue& value) {
  const auto* text = std::get_if<std::string>(&value.value);
  return text != nullptr ? *text : displayText(value);
}

// The first values of the card's properties named `name`, in card order.
std::vector<std::string> cardValues(const whoisEntities& entity, std::string_view name) {
  std::vector<std::string> values;
  const jsonValue::List* properties = cardProperties(entity);
  if (properties == nullptr) return values;
  for (const jsonValue& property : *properties) {
    if (const jsonValue* value = jcardValue(property, name)) values.push_back(plainText(*value));
  }
  return values;
}

void writeEntityJson(json::Writer& out, const whoisEntities& entity);

// An "entities" member, unless the list is empty.
void writeEntitiesJson(json::Writer& out, const std::vector<whoisEntities>& entities) {
  if (entities.empty()) return;
  out.key("entities");
  out.startArray();
  for (const whoisEntities& entity : entities) writeEntityJson(out, entity);
  out.endArray();
}

// An entity and, inside it, the entities it holds as they were read (at most
// kNestedEntityDepth levels, so the recursion is bounded).
void writeEntityJson(json::Writer& out, const whoisEntities& entity) {
  out.startObject();
  out.member("handle", entity.Handle);
  out.member("roles", nonEmpty(entity.Roles));
  out.member("fullNames", cardValues(entity, "fn"));
  out.member("organizations", cardValues(entity, "org"));
  out.member("emails", entityEmails(entity));
  out.member("phones", entityPhones(entity));
  writeEntitiesJson(out, entity.Entities);
  out.endObject();
}

void writeNetworkJson(json::Writer& out, const whoisRecord& record) {
  const whoisNetwork network = networkOf(record);
  if (network.start && network.end) {
    out.key("range");
    out.startObject();
    out.member("start", formatIp(*network.start));
    out.member("end", formatIp(*network.end));
    out.endObject();
  }
  std::vector<std::string> prefixes;
  for (const IpPrefix& prefix : network.prefixes) prefixes.push_back(formatPrefix(prefix));
  out.member("cidrs", prefixes);
  out.member("parent", record.ParentHandle);
  out.member("status", nonEmpty(record.Status));
  out.member("abuse", abuseContacts(record, plainText));
}

}  // namespace

void writeWhoisJson(json::Writer& out, const std::string& _whoSource, const whoisRecord& _who) {
  out.startObject();
  out.member("source", _whoSource);
  out.member("handle", _who.Handle);
  out.member("name", _who.Name);
  out.member("type", _who.Type);
  out.member("country", _who.Country);
  if (const whoisEvents* registration = firstRegistration(_who.Events)) {
    out.member("registration", registrationInstant(registration->EventDate));
  }
  writeNetworkJson(out, _who);
  writeEntitiesJson(out, _who.Entities);
  out.endObject();
}

std::string registrationInstant(std::string_view t) {
  if (const std::optional<std::int64_t> instant = readFullForm(t)) return utcTimestamp(*instant);
  if (t.size() >= kShortForm) {
    if (const std::optional<std::int64_t> instant = readShortForm(t)) return utcTimestamp(*instant);
  }
  return std::string(t);
}

void printWhoisReport(const std::string& _whoSource, const whoisRecord& _who) {
  console::printf("Whois record source: %s\n\n", {escapeControls(_whoSource)});
  printText("Handle:\t\t%s\n", _who.Handle);
  printText("Name:\t\t%s\n", _who.Name);
  printText("Net Type:\t%s\n", _who.Type);
  printText("Country:\t%s\n", _who.Country);
  if (const whoisEvents* registration = firstRegistration(_who.Events)) {
    console::printf("Registration:\t%s\n", {escapeControls(parseTime(registration->EventDate))});
  }
  printNetwork(_who);
  printEntities(_who);
}

std::string parseTime(std::string_view t) { return parseTime(t, toLocalTime); }

std::string parseTime(std::string_view t, LocalTime (*toLocal)(std::int64_t)) {
  if (const std::optional<std::int64_t> instant = readFullForm(t)) return displayForm(*instant, toLocal);
  // Too short for the short form: shown as it came.
  if (t.size() < kShortForm) return std::string(t);
  if (const std::optional<std::int64_t> instant = readShortForm(t)) return displayForm(*instant, toLocal);
  return std::string(t.substr(0, kShortForm));
}

}  // namespace quillfern
