// The process: its arguments, standard error and output, its end, and the local clock.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace quillfern {

// Readies the process, before anything else runs, for a standard error that
// is closed or whose reader goes away: a write to a pipe without a reader
// fails instead of ending the process, and no file or socket that the program
// opens takes the place of a closed standard stream, so console lines cannot
// reach one. Windows raises no such signal and gives a process started
// without standard error a null handle, so there is nothing to do there.
void prepareProcess();

// Writes the bytes to standard error in as few writes as the system allows
// (one for any message of ordinary size). Errors are ignored.
void writeStandardError(std::string_view bytes);
// The same for standard output, byte for byte, a console included.
void writeStandardOutput(std::string_view bytes);

// The length of the next piece when UTF-16 text is written in pieces of at
// most `limit` units (a console write on Windows): the whole rest when it
// fits, else `limit` units, one fewer when the cut would part a surrogate
// pair, so that no piece ends in half a character. 0 only for an empty
// text; a limit below 2 gives pieces of one unit, pairs parted.
std::size_t utf16PieceLength(std::u16string_view units, std::size_t limit);

// Ends the process with the status, without returning.
[[noreturn]] void exitProcess(int status);

// The process argument list as the program was started: entry 0 is the path
// of the program, then the arguments.
void setArguments(std::vector<std::string> arguments);

// The arguments the process was started with, as UTF-8 text. On Windows they
// come from the wide command line (argv holds them in the ANSI code page,
// which cannot carry every name); elsewhere they are argv as it is.
std::vector<std::string> startArguments(int argc, char** argv);
const std::vector<std::string>& arguments();

// The last element of a path, with both "/" and "\" as separators: trailing
// separators and a drive or share prefix are removed first. An empty path
// gives "."; a path of separators only gives "\".
std::string baseName(std::string_view path);

// The local broken-down time of an instant; false when it cannot be had.
bool localTime(std::time_t instant, std::tm& out);

}  // namespace quillfern
