// The page a directory entry opens: its one-tap setup link or its web site,
// built from the entry's own addresses and referral, which the downloaded
// directory chooses. The first byte chooses the form of the rest: a
// directory entry's JSON, or the connect address, web site, referral, name
// and accent split at NUL bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "providers/connect_link.h"
#include "providers/provider_support.h"
#include "support/text.h"
#include "support/url.h"

namespace {

std::vector<std::string> namesOf(const vindle::URLComponents& url) {
  std::vector<std::string> names;
  for (const auto& item : url.queryItems()) names.push_back(item.name);
  return names;
}

bool holds(const std::vector<std::string>& names, std::string_view name) {
  for (const auto& n : names) {
    if (n == name) return true;
  }
  return false;
}

void checkLinks(const vindle::providers::Provider& provider) {
  using namespace vindle;
  using namespace vindle::providers;
  auto link = connectLinkURL(provider);
  if (supportsOneTap(provider)) vc::fuzz::check(link.has_value());
  (void)monogram(provider);
  vc::fuzz::check(accentHex(provider).size() == 7);
  if (!link) return;
  // Only an https page with a host is ever opened.
  auto url = parseURL(*link);
  vc::fuzz::check(url.has_value());
  vc::fuzz::check(ascii::toLower(url->scheme) == "https" && url->hasAuthority && !url->percentEncodedHost.empty());
  auto names = namesOf(*url);
  if (supportsOneTap(provider)) vc::fuzz::check(holds(names, "client") && holds(names, "callback"));
  if (provider.referral && !provider.referral->empty()) vc::fuzz::check(holds(names, "ref"));
  // The link, given back as the entry's address, is the link again.
  Provider again = provider;
  (provider.connectURL ? again.connectURL : again.website) = *link;
  vc::fuzz::check(connectLinkURL(again) == link);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  using namespace vindle::providers;
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    if (auto json = parseReply(text)) {
      if (auto provider = Provider::fromJSON(*json)) checkLinks(*provider);
    }
    return 0;
  }
  std::vector<std::optional<std::string>> fields;
  while (fields.size() < 5) {
    size_t cut = text.find('\0');
    fields.emplace_back(text.substr(0, cut));
    if (cut == std::string_view::npos) break;
    text.remove_prefix(cut + 1);
  }
  fields.resize(5);
  Provider provider;
  provider.id = "fuzz";
  provider.connectURL = fields[0] && !fields[0]->empty() ? fields[0] : std::nullopt;
  provider.website = fields[1];
  provider.referral = fields[2];
  provider.name = fields[3].value_or("");
  provider.accentHex = fields[4];
  checkLinks(provider);
  return 0;
}
