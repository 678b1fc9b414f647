#include "dns/dns_text.h"

#include <atomic>

#include "support/text.h"

namespace vindle::dns::text {

std::string trimmed(std::string_view s, bool lineBreaks) {
  return std::string(lineBreaks ? unicode::trimSpace(s) : unicode::trimBlanks(s));
}

}  // namespace vindle::dns::text

namespace vindle::dns {

namespace {
std::atomic<bool> g_debugLogging{false};
}

bool debugLogging() { return g_debugLogging.load(std::memory_order_relaxed); }
void setDebugLogging(bool on) { g_debugLogging.store(on, std::memory_order_relaxed); }

}  // namespace vindle::dns
