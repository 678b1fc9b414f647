#include "rules/suggestions.h"

#include <gtest/gtest.h>

namespace vindle::rules {
namespace {

TEST(RegionSignal, ExactZoneIdentifiers) {
  struct Case {
    const char* zone;
    std::optional<std::string> code;
  };
  for (const auto& c : std::vector<Case>{{"Asia/Bahrain", "QA"}, {"Asia/Kuwait", "SA"}, {"Asia/Tehran", "IR"},
                                         {"PRC", "CN"}, {"Iran", "IR"}, {"Turkey", "TR"}, {"Egypt", "EG"},
                                         {"W-SU", "RU"}, {"asia/tehran", std::nullopt}, {"Asia/Tehran ", std::nullopt},
                                         {"Europe/Berlin", std::nullopt}})
    EXPECT_EQ(RegionSignal::countryCode(c.zone), c.code) << c.zone;
}

TEST(Suggestions, PackThenFeatures) {
  auto idOf = [](const std::optional<SpotlightOffer>& offer) { return offer ? offer->id() : std::string("none"); };
  EXPECT_EQ(idOf(promptedOffer("AE", {}, {}, {})), "unblock-whatsapp");
  EXPECT_EQ(idOf(promptedOffer(std::nullopt, {}, {}, {})), "feature-ad-blocking");
  EXPECT_EQ(idOf(promptedOffer("", {}, {}, {})), "feature-ad-blocking");
  // An installed suggestion is not replaced by another pack of the country.
  EXPECT_EQ(idOf(promptedOffer("CN", {"unblock-whatsapp"}, {}, {})), "feature-ad-blocking");
  EXPECT_EQ(idOf(promptedOffer(std::nullopt, {}, {"feature-encrypted-dns"}, {"feature-ad-blocking"})), "none");
  // Only the right sets hold things back.
  EXPECT_EQ(idOf(promptedOffer("IR", {}, {}, {"region-ir-direct"})), "region-ir-direct");
  EXPECT_EQ(idOf(promptedOffer(std::nullopt, {"feature-ad-blocking"}, {}, {})), "feature-ad-blocking");
  EXPECT_EQ(promptedOffer("TR", {}, {}, {})->title(), "T\u00fcrkiye Setup");
  EXPECT_TRUE(promptedOffer("TR", {}, {}, {})->rewritesRouting());
  EXPECT_EQ(promptedOffer("DE", {}, {}, {})->title(), "Block Ads & Trackers");
  EXPECT_EQ(SpotlightOffer{RulePackCatalog::pack("block-ads")}.title(), "Block Ads");
  EXPECT_EQ(SpotlightFeature::handledIDs(false, true, true),
            (std::set<std::string>{"feature-ad-blocking", "feature-encrypted-dns"}));
}

}  // namespace
}  // namespace vindle::rules
