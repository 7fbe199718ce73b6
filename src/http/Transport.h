// The transport that the HTTP client and DNS over HTTPS use: the system's
// stack (platform/HttpTransport.h) with gzip decoded over it.
#pragma once

#include <memory>

#include "base/Error.h"
#include "platform/HttpTransport.h"

namespace quillfern::http {

// A transport of the system's stack, with gzip done over it (withGzip).
// Fails with the stack's text when it cannot start.
Result<std::unique_ptr<Transport>> makeTransport();

// `stack` with Request::gzip done over it: the field offered, the body
// decoded as it arrives and each decoded chunk handed on at once, so that the
// receiver's limit holds however much a piece inflates. A failure of the
// stack (a broken connection, a time limit) is reported as the stack gave it.
std::unique_ptr<Transport> withGzip(std::unique_ptr<Transport> stack);

}  // namespace quillfern::http
