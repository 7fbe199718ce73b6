// The report of a registration record, as the run sequence prints it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/JsonWriter.h"
#include "platform/LocalTime.h"
#include "rdap/Whois.h"

namespace quillfern {

// The report lines of a record and its source.
void printWhoisReport(const std::string& _whoSource, const whoisRecord& _who);

// The record and its source as one JSON object: "source", "handle", "name",
// "type", "country", "registration" (registrationInstant), "range" ("start",
// "end"), "cidrs", "parent", "status", "abuse" (the Abuse lines' contacts) and
// "entities" (each with "handle", "roles", "fullNames", "organizations",
// "emails", "phones" and its own "entities"). Texts are carried as the server
// sent them; a member with nothing to say is left out.
void writeWhoisJson(json::Writer& out, const std::string& _whoSource, const whoisRecord& _who);

// An RDAP event date as the instant it names, in RFC 3339 form in UTC
// ("2019-11-05T21:20:31Z"), read as parseTime reads it; the date as given
// when neither form reads it.
std::string registrationInstant(std::string_view t);

// The display form of an RDAP event date in the local time zone.
std::string parseTime(std::string_view t);

// The same in the view of an instant that `toLocal` gives: utcTime
// (platform/LocalTimeShared.h) shows it in UTC whatever the system's zone.
std::string parseTime(std::string_view t, LocalTime (*toLocal)(std::int64_t));

}  // namespace quillfern
