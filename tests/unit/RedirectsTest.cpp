// The redirect loop over a scripted transport: what each policy field decides,
// where the two callers' policies part ways. The callers' own texts are
// checked against real servers in the system tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Url.h"
#include "http/Redirects.h"

namespace quillfern::http {
namespace {

// One answer of the script: its status, its Location, and how its exchange
// ends when the receiver reads its body whole.
struct Answer {
  Answer(int code, std::string_view to = {}, Outcome::End ending = Outcome::End::complete)
      : status(code), location(to), end(ending) {}
  int status;
  std::string_view location;
  Outcome::End end;
};

// Answers the requests in turn; the last answer repeats.
class ScriptedTransport final : public Transport {
 public:
  explicit ScriptedTransport(std::vector<Answer> script) : script_(std::move(script)) {}

  Outcome perform(const Request& request, Receiver& receiver) override {
    urls.push_back(request.url);
    const Answer& answer = script_[std::min(urls.size(), script_.size()) - 1];
    std::vector<HeaderField> fields;
    if (!answer.location.empty()) fields.push_back({"Location", std::string(answer.location)});
    receiver.onHeader(answer.status, fields);
    Outcome outcome;
    outcome.headerDone = true;
    outcome.end = receiver.onBody("body") ? answer.end : Outcome::End::stopped;
    return outcome;
  }

  std::vector<std::string> urls;

 private:
  std::vector<Answer> script_;
};

Request requestTo(const url::Url& target) {
  Request request;
  request.url = target.withoutCredentials();
  return request;
}

bool isAnyRedirect(int status) { return status >= 300 && status < 400; }

constexpr std::array<std::string_view, 2> kWebSchemes{"http", "https"};
constexpr std::array<std::string_view, 1> kHttpsOnly{"https"};
constexpr std::string_view kFirst = "https://user:secret@dns.sample.test/dns-query";

// Two redirects at most, on https alone, as DNS over HTTPS counts them.
constexpr RedirectPolicy kStrict{.follows = isAnyRedirect,
                                 .schemes = kHttpsOnly,
                                 .maxRedirects = 2,
                                 .limitNamesTarget = false,
                                 .followsBrokenRedirects = false,
                                 .maxBody = 1024};
// The same limit as a web client counts it, on http and https.
constexpr RedirectPolicy kWeb{.follows = isAnyRedirect,
                              .schemes = kWebSchemes,
                              .maxRedirects = 2,
                              .limitNamesTarget = true,
                              .followsBrokenRedirects = true,
                              .maxBody = 1024};

std::string_view faultName(RedirectFault fault) {
  switch (fault) {
    case RedirectFault::schemeRefused: return "scheme refused";
    case RedirectFault::badLocation: return "bad location";
    case RedirectFault::tooManyRedirects: return "too many redirects";
  }
  return {};
}

// "final <status> <url>" for an answer not followed, else the refusal as
// "<fault> <url>" (and ": <location>" for a bad one).
std::string run(const RedirectPolicy& policy, ScriptedTransport& transport, std::string_view first,
                std::vector<std::string>* froms = nullptr) {
  const RedirectHooks hooks{
      .requestFor = [froms](const url::Url& target, const url::Url* from) -> Result<Request> {
        if (froms != nullptr) froms->push_back(from == nullptr ? "-" : from->withoutCredentials());
        return requestTo(target);
      },
      .refused = [](const RedirectRefusal& refusal) {
        std::string text = std::string(faultName(refusal.fault)) + " " + refusal.url.withoutCredentials();
        if (refusal.fault == RedirectFault::badLocation) text += ": " + refusal.location;
        return Error{text};
      }};
  const Result<url::Url> url = url::parse(first);
  if (!url) return "unparsed";
  const Result<FinalExchange> last = followRedirects(transport, *url, policy, hooks);
  if (!last) return last.error().text;
  return "final " + std::to_string(last->answer.status()) + " " + last->url.withoutCredentials();
}

TEST(FollowRedirects, EachPolicyFieldDecides) {
  struct Case {
    std::string_view name;
    const RedirectPolicy& policy;
    std::vector<Answer> script;
    std::string_view result;
    std::size_t requests;
  };
  const Case cases[] = {
      {"relative location", kStrict, {{302, "/moved?dns=1"}, {200}},
       "final 200 https://dns.sample.test/moved?dns=1", 2},
      {"not a redirect status", kStrict, {{200, "/moved"}}, "final 200 https://dns.sample.test/dns-query", 1},
      // The limit: two redirects followed, the third refused.
      {"loop, server named", kStrict, {{302, "/again"}}, "too many redirects https://dns.sample.test/again", 3},
      {"loop, target named", kWeb, {{302, "/again"}, {302, "/next"}, {302, "/last"}},
       "too many redirects https://dns.sample.test/last", 3},
      // Past the limit a web client reads the Location first, DNS over HTTPS does not.
      {"bad location past the limit, server named", kStrict, {{302, "/a"}, {302, "/b"}, {302, "https://[::1/"}},
       "too many redirects https://dns.sample.test/b", 3},
      {"bad location past the limit, target named", kWeb, {{302, "/a"}, {302, "/b"}, {302, "https://[::1/"}},
       "bad location https://dns.sample.test/b: https://[::1/", 3},
      {"bad location", kWeb, {{302, "https://[::1/"}}, "bad location https://dns.sample.test/dns-query: https://[::1/",
       1},
      // A downgrade to plain text is refused before anything is sent there.
      {"to http, https only", kStrict, {{302, "http://dns.sample.test/"}},
       "scheme refused http://dns.sample.test/", 1},
      {"to http, web", kWeb, {{302, "http://dns.sample.test/"}, {200}}, "final 200 http://dns.sample.test/", 2},
      {"to ftp, web", kWeb, {{302, "ftp://dns.sample.test/"}}, "scheme refused ftp://dns.sample.test/", 1},
      // A redirect whose exchange broke off after its header.
      {"broken redirect, stopped", kStrict, {{302, "/moved", Outcome::End::timedOut}},
       "final 302 https://dns.sample.test/dns-query", 1},
      {"broken redirect, followed", kWeb, {{302, "/moved", Outcome::End::failed}, {200}},
       "final 200 https://dns.sample.test/moved", 2},
  };
  for (const Case& c : cases) {
    ScriptedTransport transport(c.script);
    EXPECT_EQ(run(c.policy, transport, kFirst), c.result) << c.name;
    EXPECT_EQ(transport.urls.size(), c.requests) << c.name;
  }
}

TEST(FollowRedirects, TheFirstUrlsSchemeIsCheckedToo) {
  ScriptedTransport transport({Answer(200)});
  EXPECT_EQ(run(kStrict, transport, "http://dns.sample.test/"), "scheme refused http://dns.sample.test/");
  EXPECT_TRUE(transport.urls.empty());
}

// Each request is made by the caller, told where the redirect came from, so
// that it can choose the Referer and who gets the credentials.
TEST(FollowRedirects, EachRequestKnowsTheOneBefore) {
  ScriptedTransport transport({{301, "https://other.sample.test/x"}, {307, "/y"}, {200}});
  std::vector<std::string> froms;
  EXPECT_EQ(run(kWeb, transport, kFirst, &froms), "final 200 https://other.sample.test/y");
  const std::vector<std::string> expected{"-", "https://dns.sample.test/dns-query", "https://other.sample.test/x"};
  EXPECT_EQ(froms, expected);
  EXPECT_EQ(transport.urls.front(), "https://dns.sample.test/dns-query");
}

TEST(FollowRedirects, ARequestThatCannotBeMadeEndsTheChainWithItsError) {
  ScriptedTransport transport({{302, "/moved"}, {200}});
  int made = 0;
  const RedirectHooks hooks{.requestFor = [&made](const url::Url& target, const url::Url*) -> Result<Request> {
                              if (++made == 2) return fail("the time limit passed");
                              return requestTo(target);
                            },
                            .refused = [](const RedirectRefusal&) { return Error{"refused"}; }};
  const Result<FinalExchange> last = followRedirects(transport, *url::parse(kFirst), kStrict, hooks);
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error().text, "the time limit passed");
  EXPECT_EQ(transport.urls.size(), 1u);
}

}  // namespace
}  // namespace quillfern::http
