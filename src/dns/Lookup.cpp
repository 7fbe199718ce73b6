// The exchange half of the two lookups: the system resolver choice, the query
// for the name, one exchange through the run's upstream, and the hand-over of
// the response to the projection.
#include "dns/Lookup.h"

#include <chrono>
#include <memory>

#include "base/Text.h"
#include "dns/Answers.h"
#include "dns/Message.h"
#include "dns/Projection.h"
#include "platform/Idna.h"
#include "platform/SystemResolvers.h"

namespace quillfern {
namespace {

constexpr std::uint16_t kDefaultDnsPort = 53;

// A fresh options record for each lookup.
UpstreamOptions upstreamOptions(const LookupQuery& query) {
  UpstreamOptions options;
  options.timeout = query.timeout;
  options.insecureSkipVerify = query.skipVerify;
  options.httpVersions = {"h2", "http/1.1"};
  return options;
}

// The name, fully qualified, in the ASCII form that DNS carries.
Result<std::string> queryName(const std::string& given) {
  const std::string name = dns::isFqdn(given) ? given : given + ".";
  Result<std::string> ascii = toAsciiName(name);
  if (!ascii) return std::unexpected(wrap("the name has no ASCII form", ascii.error()));
  return ascii;
}

dns::Message buildQuery(std::string name, std::uint16_t type) {
  dns::Message query;
  query.header.id = dns::nextId();
  query.header.recursionDesired = true;
  query.question.push_back(dns::Question{std::move(name), type, dns::kClassIN});
  return query;
}

Error cantResolve(const std::string& name, const Error& cause) {
  return wrap(format("can't resolve '%s'", {name}), cause);
}

// One lookup: exchange one query, project the response.
template <class Record, class Project>
LookupResult<Record> lookUp(const LookupQuery& lookup, Upstream& upstream, std::uint16_t type, Project project) {
  LookupResult<Record> outcome{fail("no answer"), {}};
  Result<std::string> name = queryName(lookup.name);
  if (!name) {
    outcome.result = std::unexpected(cantResolve(lookup.name, name.error()));
    return outcome;
  }
  const dns::Message query = buildQuery(std::move(*name), type);
  const Result<dns::Message> response = upstream.exchange(query, outcome.diagnostics);
  if (!response) {
    outcome.result = std::unexpected(cantResolve(lookup.name, response.error()));
    return outcome;
  }
  outcome.result = project(*response);
  return outcome;
}

}  // namespace

Result<std::string> chooseSystemResolver() {
  const Result<std::vector<ResolverAddress>> list = systemResolvers(kDefaultDnsPort);
  if (!list) return std::unexpected(list.error());
  if (list->empty()) return fail("system resolvers: no servers");
  return resolverText(list->front());
}

Result<std::shared_ptr<Upstream>> createLookupUpstream(const LookupQuery& query) {
  Result<std::unique_ptr<Upstream>> created = createUpstream(query.resolver, upstreamOptions(query));
  if (!created) return std::unexpected(wrap("can't create an upstream", created.error()));
  // Closing sends nothing; its result does not matter.
  return std::shared_ptr<Upstream>(created->release(), [](Upstream* upstream) {
    (void)upstream->close();
    delete upstream;
  });
}

LookupResult<dnsResponse> dnsLookup(const LookupQuery& query, Upstream& upstream) {
  const std::uint16_t type = query.ipv == 6 ? dns::kTypeAAAA : dns::kTypeA;
  return lookUp<dnsResponse>(query, upstream, type, [](const dns::Message& m) { return projectResponse(m); });
}

LookupResult<dnsResponseHTTPS> dnsLookupHTTPS(const LookupQuery& query, Upstream& upstream) {
  LookupResult<dnsResponseHTTPS> outcome = lookUp<dnsResponseHTTPS>(
      query, upstream, dns::kTypeHTTPS, [](const dns::Message& m) { return projectResponseHTTPS(m); });
  if (!outcome.result) return outcome;
  if (const Status code = testResponseCodeHTTPS(*outcome.result, query.resolver); !code) {
    outcome.result = std::unexpected(code.error());
  }
  return outcome;
}

}  // namespace quillfern
