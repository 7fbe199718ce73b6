// The console log: the one process-wide sink through which every line of the
// program is written. It writes to standard error, each message in a single
// write under a lock, and appends a line end to a message that lacks one; a
// run in JSON form writes its one document to standard output through it
// too. A failed write is ignored.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/Text.h"

namespace quillfern::console {

// With the header on (as at process start), each message is preceded by the
// local date and time, "2006/01/02 15:04:05 ". Start-up turns it off.
void setHeader(bool enabled);

// A formatted message: format() of the text and its values.
void printf(std::string_view fmt, std::initializer_list<FormatArg> args = {});

// An operand message: the operands separated by single blanks, then a line end.
void println(std::initializer_list<FormatArg> operands = {});

// Writes one built message, completing it with a line end when it is empty or
// does not end in one.
void write(std::string message);

// Writes a document to standard output, in a single write under the same
// lock, without header or completion: the one thing a run in JSON form
// writes there.
void writeOutput(std::string_view document);

}  // namespace quillfern::console
