#include "rewrites/rewrite_catalogue.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <span>

#include <nlohmann/json.hpp>

#include "support/join.h"
#include "support/named_value.h"

namespace vindle::rewrites {
namespace {

using Category = RewriteSubscription::Category;

std::vector<RewriteSubscription> fixedEntries() {
  struct Row {
    const char* id;
    const char* name;
    const char* summary;
    Category category;
  };
  static const Row rows[] = {
      {"vamu-youtube", "YouTube", "Removes in-app video and banner ads.", Category::adBlocking},
      {"vamu-reddit", "Reddit", "Removes promoted posts from the feed.", Category::adBlocking},
      {"vamu-weibo", "Weibo", "Removes launch, feed and comment ads.", Category::adBlocking},
      {"vamu-netease-music", "NetEase Music", "Removes ads across the player and discovery pages.", Category::adBlocking},
      {"vamu-bilibili-comics", "Bilibili Comics", "Removes reader and splash ads.", Category::adBlocking},
      {"vamu-tieba", "Baidu Tieba", "Removes feed and thread ads.", Category::adBlocking},
      {"vamu-amap", "Amap", "Removes navigation and splash ads.", Category::adBlocking},
      {"vamu-ximalaya", "Ximalaya", "Removes audio and banner ads.", Category::adBlocking},
      {"vamu-xiaoyuzhou", "Xiaoyuzhou", "Removes podcast feed ads.", Category::adBlocking},
      {"vamu-keep", "Keep", "Removes workout and splash ads.", Category::adBlocking},
      {"tarn-adblock", "General ad blocking", "A broad cross-app ad rewrite set.", Category::adBlocking},
      {"vamu-wechat", "WeChat", "Blocks in-app tracking and ad slots.", Category::privacy},
      {"vamu-fakeios", "Telemetry blocking", "Blocks common iOS in-app analytics endpoints.", Category::privacy},
      {"tarn-nomocam", "Camera tracking", "Blocks silent camera and sensor reporting.", Category::privacy},
      {"vamu-bing-simplify", "Bing & MSN simplified",
       "Strips promoted cards and clutter from the Bing app and MSN feeds.", Category::enhancement},
      {"vamu-q-search", "Search redirect", "Redirects searches to your preferred engine.", Category::enhancement},
  };
  std::vector<RewriteSubscription> out;
  for (const auto& r : rows) out.push_back({r.id, r.name, r.summary, {}, r.category, {}, {}, {}});
  return out;
}

struct CategoryRow {
  Category category;
  std::string_view title;
  std::string_view blurb;
};
// The last row also stands for any other value.
constexpr CategoryRow kCategories[] = {
    {.category = Category::adBlocking,
     .title = "Ad blocking",
     .blurb = "Removes ads inside apps, not just in the browser."},
    {.category = Category::privacy, .title = "Privacy", .blurb = "Strips tracking and telemetry requests."},
    {.category = Category::enhancement,
     .title = "App enhancements",
     .blurb = "Unlocks conveniences the app itself hides."},
};

const CategoryRow& rowOf(Category category) {
  return rowWith(kCategories, &CategoryRow::category, category, kCategories[std::size(kCategories) - 1]);
}

}  // namespace

std::string_view categoryTitle(Category category) { return rowOf(category).title; }
std::string_view categoryBlurb(Category category) { return rowOf(category).blurb; }

std::optional<Category> categoryFromTitle(std::string_view title) {
  for (const auto& row : kCategories) {
    if (row.title == title) return row.category;
  }
  return std::nullopt;
}

std::vector<RewriteSubscription> placedCatalogue(std::string_view packagingJSON) {
  auto entries = fixedEntries();
  auto places = nlohmann::json::parse(packagingJSON, nullptr, false);
  if (!places.is_object()) return entries;
  for (auto& e : entries) {
    auto it = places.find(e.id);
    if (it == places.end() || !it->is_object()) continue;
    auto text = [&](const char* key) {
      auto v = it->find(key);
      return v != it->end() && v->is_string() ? v->get<std::string>() : std::string();
    };
    std::string url = text("url");
    if (url.rfind("https://", 0) == 0) e.url = url;  // https only
    e.attribution = text("attribution");
    e.homepage = text("homepage");
    e.affects = text("affects");
  }
  return entries;
}

const std::vector<RewriteSubscription>& rewriteCatalogue() {
  static const std::vector<RewriteSubscription> catalogue = [] {
    std::string path(kCataloguePackagingFile);
    if (const char* custom = std::getenv("VINDLE_PROXY_REWRITE_CATALOGUE"); custom && *custom) path = custom;
    std::ifstream file(path);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return placedCatalogue(text);
  }();
  return catalogue;
}

std::optional<RewriteSubscription> findInCatalogue(std::string_view id) {
  for (const auto& e : rewriteCatalogue()) {
    if (e.id == id) return e;
  }
  return std::nullopt;
}

std::vector<RewriteSubscription> catalogueCategory(Category category) {
  std::vector<RewriteSubscription> out;
  for (const auto& e : rewriteCatalogue()) {
    if (e.category == category) out.push_back(e);
  }
  return out;
}

std::string affectsText(const std::vector<std::string>& hosts) {
  if (hosts.size() >= 5)
    return std::to_string(hosts.size()) + " hosts, including " + join(std::span(hosts).first(3), ", ");
  return join(hosts, ", ");
}

}  // namespace vindle::rewrites
