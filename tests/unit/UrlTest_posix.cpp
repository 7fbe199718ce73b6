// Our URL resolution against libcurl's, which the HTTP client has used so
// far: for each base and Location the two must agree, or the row says what
// each gives and why ours differs. A row whose difference goes away, or
// changes, fails too, so that the table stays true.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/Url.h"

namespace quillfern {
namespace {

struct UrlCleanup {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using CurlUrl = std::unique_ptr<CURLU, UrlCleanup>;

constexpr std::string_view kError = "error";

// libcurl's reading: the reference set on a copy of the parsed base.
std::string curlResolve(const std::string& base, const std::string& reference) {
  CurlUrl parsedBase(curl_url());
  if (!parsedBase || curl_url_set(parsedBase.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) {
    return "bad base";
  }
  CurlUrl target(curl_url_dup(parsedBase.get()));
  if (!target || curl_url_set(target.get(), CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK) {
    return std::string(kError);
  }
  char* text = nullptr;
  if (curl_url_get(target.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return std::string(kError);
  std::string out(text);
  curl_free(text);
  return out;
}

std::string ourResolve(std::string_view base, std::string_view reference) {
  const Result<url::Url> parsedBase = url::parse(base);
  if (!parsedBase) return "bad base";
  const Result<url::Url> target = url::resolve(*parsedBase, reference);
  if (!target) return std::string(kError);
  return target->text();
}

struct Row {
  std::string_view base;
  std::string_view reference;
  // All three empty where libcurl and we agree.
  std::string_view curl = {};
  std::string_view ours = {};
  std::string_view why = {};
};

constexpr std::string_view kBootstrap = "https://rdap.arin.net/bootstrap/ip/198.51.100.7";
// The fuzz target's fixed base.
constexpr std::string_view kRegistry = "https://rdap.sample.test/registry/ip/192.0.2.1";
constexpr std::string_view kRfc = "http://a/b/c/d;p?q";

const Row kRows[] = {
    // The HTTP client's own cases.
    {kBootstrap, "https://rdap.sample.test/rdap/ip/198.51.100.7"},
    {kBootstrap, "/rdap/ip/198.51.100.7"},
    {kBootstrap, "../net/7"},
    {kBootstrap, "//rdap.sample.test:8443/ip/7"},
    {kBootstrap, "?lang=en"},
    {kBootstrap, "http://rdap.sample.test/ip/7"},
    {kBootstrap, "2001:db8::7"},
    {kBootstrap, "https://[2001:db8::7/ip"},
    {kBootstrap, "https://rdap.sample.test:99999/"},
    {kBootstrap, "https://rdap.sample.test/a b"},
    {kBootstrap, "https://rdap.sample\x01.test/"},

    // The fuzz corpus of Location resolution: each input whole against the
    // fixed base, and split at its line end into base and Location.
    {kRegistry, "/registry/ip/192.0.2.0/24"},
    {kRegistry, "https://rdap2.sample.test/ip/192.0.2.1"},
    {kRegistry, "//other.sample.test/x?y#z"},
    {kRegistry, "../../ip/1"},
    {kRegistry, "https://user:pw@rdap.sample.test:8443/a\n../b"},
    {"https://user:pw@rdap.sample.test:8443/a", "../b"},
    {kRegistry, "http://rdap.sample.test/\nhttps://[2001:db8::1]:443/ip/x"},
    {"http://rdap.sample.test/", "https://[2001:db8::1]:443/ip/x"},
    {kRegistry, "?q=1"},
    {kRegistry, "#frag", "https://rdap.sample.test/registry/ip/#frag",
     "https://rdap.sample.test/registry/ip/192.0.2.1#frag",
     "a fragment alone keeps the base's path and query"},
    {kRegistry, "https://rdap.sample.test/a/b\nhttp://plain.sample.test/%zz"},
    {"https://rdap.sample.test/a/b", "http://plain.sample.test/%zz"},

    // RFC 3986 section 5.4. libcurl appends the reference to the base's text
    // and then removes dot segments; where that is not the RFC's algorithm
    // we follow the RFC.
    {kRfc, "g:h", "error", "g:h", "libcurl refuses schemes it does not support; the host check of http is ours"},
    {kRfc, "g"},
    {kRfc, "./g"},
    {kRfc, "g/"},
    {kRfc, "/g"},
    {kRfc, "//g"},
    {kRfc, "?y"},
    {kRfc, "g?y"},
    {kRfc, "#s", "http://a/b/c/#s", "http://a/b/c/d;p?q#s", "a fragment alone keeps the base's path and query"},
    {kRfc, "g#s"},
    {kRfc, "g?y#s"},
    {kRfc, ";x"},
    {kRfc, "g;x"},
    {kRfc, "g;x?y#s"},
    {kRfc, "", "http://a/b/c/", "http://a/b/c/d;p?q", "an empty reference is the base itself"},
    {kRfc, "."},
    {kRfc, "./"},
    {kRfc, ".."},
    {kRfc, "../"},
    {kRfc, "../g"},
    {kRfc, "../.."},
    {kRfc, "../../"},
    {kRfc, "../../g"},
    {kRfc, "../../../g"},
    {kRfc, "../../../../g"},
    {kRfc, "/./g"},
    {kRfc, "/../g"},
    {kRfc, "g."},
    {kRfc, ".g"},
    {kRfc, "g.."},
    {kRfc, "..g"},
    {kRfc, "./../g"},
    {kRfc, "./g/."},
    {kRfc, "g/./h"},
    {kRfc, "g/../h"},
    {kRfc, "g;x=1/./y"},
    {kRfc, "g;x=1/../y"},
    {kRfc, "g?y/./x"},
    {kRfc, "g?y/../x"},
    {kRfc, "g#s/./x"},
    {kRfc, "g#s/../x"},
    {kRfc, "http:g"},

    // Bases and Locations of hostile or unusual shape.
    {kBootstrap, ".//g", "https://rdap.arin.net/bootstrap/ip/g", "https://rdap.arin.net/bootstrap/ip//g",
     "an empty segment is a segment"},
    {"https://h/b#x/y", "g", "https://h/b#x/g", "https://h/g",
     "libcurl takes the last \"/\" of the fragment for the path's"},
    {"https://h/b#f", "?y", "https://h/b#f?y", "https://h/b?y", "the query goes before the base's fragment"},
    {"https://h/b?x#f", "g", "https://h/g"},
    {"https://h", "g"},
    {"https://h?x", "g"},
    {kBootstrap, "a b"},
    {kBootstrap, "?a b", "https://rdap.arin.net/bootstrap/ip/198.51.100.7?a+b",
     "https://rdap.arin.net/bootstrap/ip/198.51.100.7?a%20b", "a blank is %20 in a query too; \"+\" is a form's"},
    {kBootstrap, "#a b", "https://rdap.arin.net/bootstrap/ip/#a%20b",
     "https://rdap.arin.net/bootstrap/ip/198.51.100.7#a%20b", "a fragment alone keeps the base's path and query"},
    {kBootstrap, "//h/a b"},
    {kBootstrap, "//h x/"},
    {kBootstrap, "/\xc3\xbc?\xc3\xbc"},
    {kBootstrap, "https://h/\xc3\xbc", "https://h/\xc3\xbc", "https://h/%c3%bc",
     "bytes outside ASCII are escaped in an absolute URL as in a relative one"},
    {kBootstrap, "a\tb"},
    {kBootstrap, "a\nb"},
    {kBootstrap, "https://h/a\x7f"},
    {kBootstrap, "HTTPS://RDAP.Sample.TEST/X", "https://RDAP.Sample.TEST/X", "https://rdap.sample.test/X",
     "a registered name is written in lower case"},
    {kBootstrap, "https:/evil.test/", "https://evil.test/", "error",
     "without \"//\" there is no authority, so no host (RFC 9110 section 4.2.1)"},
    {kBootstrap, "https:///evil.test/", "https://evil.test/", "error", "an empty authority has no host"},
    {kBootstrap, "https://:443/"},
    {kBootstrap, "https://a@b@evil.test/"},
    {kBootstrap, "https://h%2fx/"},
    {kBootstrap, "https://r%44ap.test/", "https://rDap.test/", "https://rdap.test/",
     "a registered name is written in lower case"},
    {kBootstrap, "https://h%zz/", "https://h%25zz/", "error", "a \"%\" in a host starts no valid escape"},
    {kBootstrap, "https://h|x/", "https://h|x/", "error", "\"|\" is no character of a host name"},
    {kBootstrap, "https://h:00443/x"},
    {kBootstrap, "https://h:/x"},
    {kBootstrap, "https://h:65536/"},
    {kBootstrap, "https://h/?", "https://h/", "https://h/?", "an empty query is kept (RFC 3986 section 6.2.3)"},
    {kBootstrap, "https://h/#", "https://h/", "https://h/#", "an empty fragment is kept (RFC 3986 section 6.2.3)"},
    {kBootstrap, "https://h/a/%2e%2E/b"},
    {kBootstrap, "https://h/a/..?x/../y"},
    {kBootstrap, "::1", "https://rdap.arin.net/bootstrap/ip/::1", "error",
     "a colon in the first segment of a relative path is refused (RFC 3986 section 4.2)"},
    {kBootstrap, "?", "https://rdap.arin.net/bootstrap/ip/198.51.100.7",
     "https://rdap.arin.net/bootstrap/ip/198.51.100.7?",
     "an empty query is kept (RFC 3986 section 6.2.3)"},
    {kBootstrap, "https://0x7f.1/"},
    {kBootstrap, "//0x%41/", "https://0xA/", "https://0.0.0.10/",
     "escapes are decoded before a host is read as an IPv4 address, so that the address has one text"},
    {kBootstrap, "https://3221225985:8443/"},
    {kBootstrap, "https://256.1.1.1/"},
    {kBootstrap, "https://1.2.0x10000/"},
    {kBootstrap, "https://[2001:DB8:0::1]/"},
    {kBootstrap, "https://[2001:DB8::1]/", "https://[2001:DB8::1]/", "https://[2001:db8::1]/",
     "an IPv6 address is always in RFC 5952 text; libcurl writes it so only when that is shorter"},
    {kBootstrap, "https://[::1.2.3.4]/", "https://[::1.2.3.4]/", "https://[::102:304]/",
     "only a mapped IPv4 address keeps its dotted form (RFC 5952 section 5)"},
    {kBootstrap, "https://[::ffff:1.2.3.4]/"},
    {kBootstrap, "https://[fe80::1%25eth0]:8443/x"},
    {kBootstrap, "https://[fe80::1%eth0]/"},
    {kBootstrap, "https://[::1%25]/", "https://[::1%2525]/", "error", "a zone is not empty"},
    {kBootstrap, "https://[::1]x/"},
    {kBootstrap, "https://[1.2.3.4]/"},
    {kBootstrap, "https://[v1.x]/"},
};

TEST(UrlAgainstLibcurl, ResolvesAsLibcurlDoesOrSaysWhyNot) {
  for (const Row& row : kRows) {
    const std::string base(row.base);
    const std::string reference(row.reference);
    const std::string theirs = curlResolve(base, reference);
    const std::string ours = ourResolve(row.base, row.reference);
    if (row.why.empty()) {
      EXPECT_EQ(ours, theirs) << row.base << " + " << row.reference;
      continue;
    }
    EXPECT_EQ(theirs, row.curl) << row.base << " + " << row.reference << " (libcurl)";
    EXPECT_EQ(ours, row.ours) << row.base << " + " << row.reference << " (" << row.why << ")";
  }
}

}  // namespace
}  // namespace quillfern
