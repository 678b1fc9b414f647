#pragma once

#include <string>
#include <string_view>

namespace vindle {

// The form of an incoming URL that log lines may carry: its shape without
// anything personal. Web and import URLs keep their scheme, host, port and the
// names of their query items; user info, path, query values and fragment
// become "<redacted>". File URLs keep only the extension; every other scheme
// keeps only the scheme. Never fails.
std::string redactedForLog(std::string_view url);

}  // namespace vindle
