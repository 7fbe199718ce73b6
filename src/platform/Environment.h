// The process's environment variables.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/Error.h"

namespace quillfern {

// The value of the environment variable `name`, as UTF-8: none when it is not
// set, "" when it is set to the empty text. A name that is empty, holds "="
// or a NUL, or (on Windows) is not UTF-8 names no variable and gives none.
//   - POSIX systems give the value's bytes as they are.
//   - Windows gives the value from the process's UTF-16 environment, not the
//     C library's copy in the ANSI code page, which turns every character
//     outside that code page into another. A value that is not valid UTF-16
//     (an unpaired surrogate) has no UTF-8 form: that is an error, as is a
//     failed call to the system.
Result<std::optional<std::string>> environmentVariable(std::string_view name);

}  // namespace quillfern
