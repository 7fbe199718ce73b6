#include "dns/Render.h"

namespace quillfern {

Result<std::string> renderJson(const dns::Message&) { return fail("the JSON writer is not built yet"); }

}  // namespace quillfern
