// The settings of the process and the start-up functions that fill them.
// Only start-up writes the settings, except that the run sequence replaces
// _resolver once when it is "system".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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
// The resolver argument as typed when it names its server by one label
// alone ("+v6", "+ipv6": "+6" was likely meant), else empty: a failed DNS
// stage says which argument it read the resolver from.
extern std::string _resolverArgument;
// --json: the run's result as one JSON document on standard output, and on
// standard error only the critical-error line of a failed run.
extern bool _json;
extern const std::string _ArgPrefix;
extern const std::string _registry;

// Runs once at process start: no header on the console log, then the
// settings from the command line after one empty line; or the help, the
// version or a usage error, and the end of the process.
void init();
// Fills the settings from the process's arguments (readCommandLine) after
// one empty line (none for a run in JSON form, whose standard error stays
// empty), or ends the process: the version (status 0); an empty line and the
// help (status 0); a usage error's line, an empty line and the help (status 2).
void handleArgs();

// What one argument is, the blanks around it aside: a known word (a help
// word, --version or -V, +4, +6, -4, -6, --json or -j), an unknown option (any other text
// that starts with "-": no host name does), a resolver ("+" and at least one
// more character) or the host (a bare "+" included).
enum class ArgumentKind { help, version, ipv4, ipv6, json, unknownOption, resolver, host };
ArgumentKind argumentKind(std::string_view argument);

// What the command line asks for.
struct CommandLine {
  enum class Action { run, help, version, usageError };
  Action action = Action::run;
  // A usage error's line, without the program's name, such as
  // unknown option "--6". Empty where the help alone says it: no host
  // given, more than three arguments.
  std::string problem;
  // What a run sets; what the command line leaves out keeps its default.
  std::optional<std::int64_t> ipv;
  std::optional<std::string> resolver;  // as cleanDnsURL makes it
  std::string resolverArgument;         // see _resolverArgument
  std::string host;                     // as extractDomain makes it, never empty
  std::optional<std::uint16_t> httpsPort;
  bool json = false;
};

// Reads the arguments (the process's, without entry 0), each word in turn:
// none is the help; more than three besides --json and -j, an unknown option, a host argument
// that names no host, no host argument or more than one are usage errors;
// a help word or a version word asks for that. Has no side effects.
CommandLine readCommandLine(std::span<const std::string> arguments);

// The help, for the program started as `name` ("quillfern",
// "quillfern.exe"): the title, usage and examples, then the forms of each
// argument and a pointer to the manual page.
std::string helpText(std::string_view name);
// The help text for the name the program was started by (baseName of
// entry 0), then the end of the process with the status.
[[noreturn]] void showHelp(int status);
// "Quillfern v1.3" alone, then the end of the process with status 0.
[[noreturn]] void showVersion();

// A resolver argument to the address text for the upstream DNS client:
// "system", a plain DNS "host:port", or an "https://" URL. The "+" signs
// before it and blanks around it are dropped.
std::string cleanDnsURL(std::string_view url);

// A resolver text as the DNS line shows it: a password as "***", and
// control characters escaped as server text is (escapeControls).
std::string shownResolver(std::string_view resolver);

// Ends the process with status 1 after one "Critical error:" line when the
// status holds an error; returns at once otherwise.
void check(const Status& err);

// The run sequence; ends the process.
[[noreturn]] void main();

}  // namespace quillfern
