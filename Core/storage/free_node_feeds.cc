#include "storage/free_node_feeds.h"

namespace vindle::storage {

const std::vector<FreeNodeFeed>& builtInFreeNodeFeeds() {
  static const std::vector<FreeNodeFeed> feeds = {
      {"freefq", "FreeFQ", "https://raw.githubusercontent.com/freefq/free/master/v2", std::nullopt, 0},
      {"aiboboxx", "Aiboboxx", "https://raw.githubusercontent.com/aiboboxx/v2rayfree/main/v2", std::nullopt, 0},
      {"pawdroid", "Pawdroid", "https://raw.githubusercontent.com/Pawdroid/Free-servers/main/sub", std::nullopt, 0},
      {"mfuu", "Mfuu", "https://raw.githubusercontent.com/mfuu/v2ray/master/v2ray", std::nullopt, 0},
      {"ermaozi", "Ermaozi", "https://raw.githubusercontent.com/ermaozi/get_subscribe/main/subscribe/v2ray.txt",
       std::nullopt, 0},
      {"peasoft", "Peasoft", "https://raw.githubusercontent.com/peasoft/NoMoreWalls/master/list_raw.txt",
       std::nullopt, 0},
      {"mahdibland", "Mahdibland",
       "https://raw.githubusercontent.com/mahdibland/V2RayAggregator/master/sub/sub_merge.txt", std::nullopt, 0},
      {"barry-far", "Barry-far", "https://raw.githubusercontent.com/barry-far/V2ray-Configs/main/All_Configs_Sub.txt",
       std::nullopt, 0},
      {"ebrasha", "Ebrasha",
       "https://raw.githubusercontent.com/ebrasha/free-v2ray-public-list/main/V2Ray-Config-By-EbraSha.txt",
       std::nullopt, 0},
  };
  return feeds;
}

const std::vector<FreeNodeFeed>& curatedFreeNodeFeeds() {
  static const std::vector<FreeNodeFeed> feeds = {
      {"leon406-all", "SubCrawler (all kinds)", "https://raw.githubusercontent.com/Leon406/SubCrawler/main/sub/share/all",
       std::nullopt, 0},
      {"leon406-ssr", "SubCrawler (ShadowsocksR)",
       "https://raw.githubusercontent.com/Leon406/SubCrawler/main/sub/share/ssr", std::nullopt, 0},
      {"leon406-v2", "SubCrawler (V2Ray)", "https://raw.githubusercontent.com/Leon406/SubCrawler/main/sub/share/v2",
       std::nullopt, 0},
      {"epodonios-base64", "Epodonios (V2Ray, base64)",
       "https://raw.githubusercontent.com/Epodonios/v2ray-configs/main/All_Configs_base64_Sub.txt", std::nullopt, 0},
  };
  return feeds;
}

}  // namespace vindle::storage
