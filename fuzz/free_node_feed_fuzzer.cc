// A free-node feed: a public list anyone may publish, read into nodes,
// de-duplicated and marked as the import does.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz_check.h"
#include "subscriptions/free_node_feeds.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  using vindle::subscriptions::FreeNodeFeedManager;
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto parsed = FreeNodeFeedManager::parseFeedBody(body);
  auto* nodes = std::get_if<std::vector<vindle::ProxyServer>>(&parsed);
  if (!nodes) return 0;
  auto unique = FreeNodeFeedManager::deduplicate(*nodes);
  vc::fuzz::check(unique.size() <= nodes->size());
  vc::fuzz::check(FreeNodeFeedManager::deduplicate(unique).size() == unique.size());
  for (const auto& node : unique) {
    auto marked = FreeNodeFeedManager::markAsFreeNode(node);
    vc::fuzz::check(FreeNodeFeedManager::isFreeNode(marked));
  }
  return 0;
}
