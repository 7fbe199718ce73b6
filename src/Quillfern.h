// The settings of the process and the start-up functions that fill them.
// Only start-up writes the settings, except that the run sequence replaces
// _resolver once when it is "system".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/Error.h"

namespace quillfern {

extern const std::string VERSION;
extern const std::string PROGRAMNAME;
extern const std::string AUTHOR;
extern std::string _resolver;
extern std::int64_t _ipv;
extern std::int64_t _timeout;       // whole seconds, each DNS exchange
extern std::int64_t _timeoutWhois;  // whole seconds, the RDAP request
extern bool _skipVerify;
extern std::string _addrToResolve;
// The port of the service whose HTTPS record is asked: a URL's port other
// than its scheme's default; none for the name's own record.
extern std::optional<std::uint16_t> _httpsPort;
extern const std::string _ArgPrefix;
extern const std::string _registry;

// Runs once at process start: no header on the console log, one empty line,
// then the settings from the command line, or the help text and exit 0.
void init();
void handleArgs();

// What one of two or three arguments sets: "+4", "+6" (and "-4", "-6", as
// dig writes them) the IP version; any other option argument the resolver;
// the rest the address.
enum class ArgumentKind { ipVersion, resolver, address };
ArgumentKind argumentKind(std::string_view argument);
// The help text, then the end of the process with the status.
[[noreturn]] void showHelp(int status);
// "Quillfern v1.3" alone, then the end of the process with status 0.
[[noreturn]] void showVersion();

// A resolver argument to the address text for the upstream DNS client:
// "system", a plain DNS "host:port", or an "https://" URL.
std::string cleanDnsURL(std::string_view url);

// Ends the process with status 1 after one "Critical error:" line when the
// status holds an error; returns at once otherwise.
void check(const Status& err);

// The run sequence; ends the process.
[[noreturn]] void main();

}  // namespace quillfern
