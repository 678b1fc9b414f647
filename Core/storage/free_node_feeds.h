#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/date.h"

namespace vindle::storage {

// A public feed of proxy links. The remote-provider code owns fetching and
// importing; the settings store needs the built-in list for its default.
struct FreeNodeFeed {
  std::string id;
  std::string name;
  std::string url;
  std::optional<Date> lastUpdated;
  std::int64_t nodeCount = 0;
};

// The built-in feeds, in display order.
const std::vector<FreeNodeFeed>& builtInFreeNodeFeeds();

// Four more public feeds the add-feed sheet offers, none of them built in: a
// list of every kind, a ShadowsocksR list, a V2Ray list and a base64 V2Ray
// subscription, each a text file its maintainer publishes from a personal
// account.
const std::vector<FreeNodeFeed>& curatedFreeNodeFeeds();

}  // namespace vindle::storage
