#pragma once

// Small text helpers shared by the DNS services.

#include <string>
#include <string_view>

namespace vindle::dns::text {

// Without white space (tab, the Unicode space separators) and, unless
// `lineBreaks` is false, line breaks at both ends.
std::string trimmed(std::string_view s, bool lineBreaks = true);

}  // namespace vindle::dns::text

namespace vindle::dns {

// Debug lines of the DNS services (one or more per query) reach the system
// log only while this is on; off by default, so a flood of queries costs no
// log writes. Callers test it before formatting a line.
bool debugLogging();
void setDebugLogging(bool on);

}  // namespace vindle::dns
