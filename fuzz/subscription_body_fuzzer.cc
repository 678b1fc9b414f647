// A downloaded or pasted subscription body: plain or base64 lines of share
// links, or a WireGuard configuration, read the way `link import -` and the
// subscription refresh read them.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "links/link_text.h"
#include "links/subscription_body.h"
#include "links/uri_parser.h"

using vc::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto lines = vindle::links::subscriptionLines(text);
  size_t total = 0;
  for (const auto& line : lines) total += line.size();
  // Decoding never makes more text than base64 could carry.
  check(total <= size + lines.size());
  for (const auto& line : lines) {
    if (vindle::links::trimWhitespaceAndNewlines(line).empty()) continue;
    try {
      auto server = vindle::URIParser::parse(line);
      check(!server.host.empty());
    } catch (const vindle::URIParserError& error) {
      check(*error.what() != '\0');
    }
  }
  return 0;
}
