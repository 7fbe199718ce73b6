/*
 * Renders a DNS message to JSON text and parses that text into a record; both entry points share
 * one template and differ only in record type and reader.
 */
#include "dns/Projection.h"

#include <string>

#include "dns/Render.h"

namespace quillfern {
namespace {

template <class Record, class Read>
Result<Record> project(const dns::Message& message, Read read) {
  const Result<std::string> json = renderJson(message);
  if (!json) return std::unexpected(wrap("can't marshal json", json.error()));
  Record record;
  const Status status = read(*json, record);
  // Whatever was read into the record is dropped here; callers get the error alone.
  if (!status) return std::unexpected(wrap("can't unmarshal json", status.error()));
  return record;
}

}  // namespace

Result<dnsResponse> projectResponse(const dns::Message& message) {
  return project<dnsResponse>(message, readDnsResponse);
}

Result<dnsResponseHTTPS> projectResponseHTTPS(const dns::Message& message) {
  return project<dnsResponseHTTPS>(message, readDnsResponseHTTPS);
}

}  // namespace quillfern
