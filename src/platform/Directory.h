// Looking into a directory without reading all of it.
#pragma once

#include <functional>
#include <string_view>

namespace quillfern {

// True when an entry of the directory has a name that `matches` accepts.
// Entries are read in small batches, and reading stops at the first match. A
// directory that cannot be read holds nothing.
bool anyEntryNamed(const char* directory, const std::function<bool(std::string_view)>& matches);

}  // namespace quillfern
