#pragma once

// The built-in catalogue of curated rewrite lists offered beside any address
// the user pastes. Names, summaries and sections are fixed here; where each
// list is downloaded from (and its publisher and the hosts it touches) is a
// packaging setting: a JSON file of {"id": {"url", "attribution",
// "homepage", "affects"}} at kCataloguePackagingFile, or the file named by
// VINDLE_PROXY_REWRITE_CATALOGUE. An entry the file does not place has no
// URL and cannot be subscribed to.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vindle::rewrites {

inline constexpr std::string_view kCataloguePackagingFile = "/usr/share/vindleproxy/rewrite-catalogue.json";

struct RewriteSubscription {
  enum class Category { adBlocking, privacy, enhancement };

  std::string id;
  std::string name;
  std::string summary;
  std::string url;  // empty until the packaging places it
  Category category = Category::adBlocking;
  std::string attribution;
  std::string homepage;
  std::string affects;
};

// "Ad blocking", "Privacy", "App enhancements"; the blurb under a section.
std::string_view categoryTitle(RewriteSubscription::Category category);
std::string_view categoryBlurb(RewriteSubscription::Category category);
std::optional<RewriteSubscription::Category> categoryFromTitle(std::string_view title);

// The sixteen entries in catalogue order, placed by the packaging file.
const std::vector<RewriteSubscription>& rewriteCatalogue();
std::optional<RewriteSubscription> findInCatalogue(std::string_view id);
std::vector<RewriteSubscription> catalogueCategory(RewriteSubscription::Category category);

// The entries with the places a packaging document gives (tests, packaging).
std::vector<RewriteSubscription> placedCatalogue(std::string_view packagingJSON);

// "a, b, c" for up to four hosts; "N hosts, including a, b, c" for more.
std::string affectsText(const std::vector<std::string>& hosts);

}  // namespace vindle::rewrites
