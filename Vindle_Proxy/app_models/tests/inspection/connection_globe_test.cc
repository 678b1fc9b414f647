#include "app_models/inspection/connection_globe.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vindle::app::globe {
namespace {

double length(const Vec3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

TEST(GlobeMask, DecodesDigitsMostSignificantBitWestmost) {
  struct Case {
    const char* name;
    const char* hex;
    std::vector<bool> cells;
  } cases[] = {
      {"f is four land cells", "f", {true, true, true, true}},
      {"0 is four sea cells", "0", {false, false, false, false}},
      {"8 is land westmost only", "8", {true, false, false, false}},
      {"1 is land eastmost only", "1", {false, false, false, true}},
      {"upper case reads too", "A", {true, false, true, false}},
      {"a stray character is sea", "z", {false, false, false, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeLandMask(c.hex), c.cells) << c.name;
}

TEST(GlobeMask, ShippedMaskHasTheGridsShapeAndNoPolarLand) {
  ASSERT_EQ(landMask().size(), std::size_t(kMaskRows * kMaskColumns));
  EXPECT_FALSE(isLand(0, 0));
  EXPECT_FALSE(isLand(71, 143));
  EXPECT_FALSE(isLand(72, 0));   // index 10,368: beyond the mask
  EXPECT_FALSE(isLand(-1, 5));
  for (int column = 0; column < kMaskColumns; ++column) {
    for (int row : {0, 1, 2, 57, 64, 71}) EXPECT_FALSE(isLand(row, column)) << row << "," << column;
  }
  // A coarse map of the continents: a couple of thousand land cells, and
  // places everyone knows fall where they should.
  EXPECT_GT(landPoints().size(), 2000u);
  EXPECT_LT(landPoints().size(), 2800u);
  auto cellOf = [](double latitude, double longitude) {
    return std::pair{int((90 - latitude) / kCellDegrees), int((longitude + 180) / kCellDegrees)};
  };
  for (auto [lat, lon] : {std::pair{50.0, 10.0}, {-25.0, 134.0}, {40.0, -100.0}, {0.0, 20.0}, {60.0, 100.0}}) {
    auto [row, column] = cellOf(lat, lon);
    EXPECT_TRUE(isLand(row, column)) << lat << "," << lon;
  }
  for (auto [lat, lon] : {std::pair{0.0, -150.0}, {-30.0, -20.0}, {-20.0, 75.0}, {35.0, -40.0}}) {
    auto [row, column] = cellOf(lat, lon);
    EXPECT_FALSE(isLand(row, column)) << lat << "," << lon;
  }
}

TEST(GlobeCentres, TableAndLookups) {
  EXPECT_EQ(countryCentreCount(), 136u);
  struct Case {
    const char* name;
    std::optional<Coordinate> got;
    std::optional<Coordinate> want;
  } cases[] = {
      {"US", countryCentre(QStringLiteral("US")), Coordinate{39.78, -100.45}},
      {"lower case is upper-cased", countryCentre(QStringLiteral("fj")), Coordinate{-16.58, 179.41}},
      {"XK", countryCentre(QStringLiteral("XK")), Coordinate{42.6, 20.9}},
      {"unknown code", countryCentre(QStringLiteral("AQ")), std::nullopt},
      {"locale with region", regionCoordinate(QStringLiteral("de_DE.UTF-8")), Coordinate{51.17, 10.45}},
      {"locale with a lower-case region", regionCoordinate(QStringLiteral("en-gb")), Coordinate{55.38, -3.44}},
      {"locale without region", regionCoordinate(QStringLiteral("C")), std::nullopt},
      {"region not in the table", regionCoordinate(QStringLiteral("fr_PF")), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  EXPECT_EQ(regionOfFlag(QStringLiteral("\U0001F1EF\U0001F1F5")), QStringLiteral("JP"));
  EXPECT_EQ(regionOfFlag(QStringLiteral("\U0001F310")), QString());
  EXPECT_EQ(regionOfFlag(QStringLiteral("JP")), QString());
}

TEST(GlobeGeometry, PositionsFaceTheViewerAtZeroZero) {
  Vec3 p = position({0, 0}, 2);
  EXPECT_NEAR(p.z, 2, 1e-12);
  Vec3 north = position({90, 0}, 1);
  EXPECT_NEAR(north.y, 1, 1e-12);
  Vec3 east = position({0, 90}, 1);
  EXPECT_NEAR(east.x, 1, 1e-12);
}

TEST(GlobeGeometry, ArcRisesToItsPeakAtTheMiddleAndEndsOnTheSurface) {
  Coordinate london{51.5, -0.1}, tokyo{35.7, 139.7};
  auto arc = arcPoints(london, tokyo, 1.0);
  ASSERT_EQ(arc.size(), std::size_t(kArcPoints));
  EXPECT_NEAR(length(arc.front()), 1.0, 1e-9);
  EXPECT_NEAR(length(arc.back()), 1.0, 1e-9);
  EXPECT_NEAR(length(arc[24]), 1.28, 1e-9);
  Vec3 start = position(london, 1);
  EXPECT_NEAR(arc.front().x, start.x, 1e-9);
  EXPECT_TRUE(arcPoints(tokyo, tokyo, 1.0).empty());
}

TEST(GlobeGeometry, FacingRotationBringsTheRoutesMiddleToTheViewer) {
  Coordinate a{51.5, -0.1}, b{35.7, 139.7};
  auto turn = facingRotation(a, b);
  ASSERT_TRUE(turn);
  Vec3 p = position(a, 1), q = position(b, 1);
  Vec3 middle = turn->apply({(p.x + q.x) / 2, (p.y + q.y) / 2, (p.z + q.z) / 2});
  EXPECT_NEAR(middle.x, 0, 1e-9);
  EXPECT_NEAR(middle.y, 0, 1e-9);
  EXPECT_GT(middle.z, 0);
  // Same place: the point itself faces the viewer.
  Vec3 alone = facingRotation(b, b)->apply(position(b, 1));
  EXPECT_NEAR(alone.z, 1, 1e-9);
  // Opposite points have no middle.
  EXPECT_FALSE(facingRotation({0, 0}, {0, 180}));
}

TEST(GlobeFrame, StatesOfTheRoute) {
  Coordinate home{51.17, 10.45}, server{36.2, 138.25};
  // Only the origin: the globe spins, nothing else is drawn.
  Frame spinning = frameAt({home, std::nullopt, true}, 10, 10);
  EXPECT_FALSE(spinning.route);
  EXPECT_TRUE(spinning.arc.empty());
  EXPECT_NEAR(spinning.turn.apply({0, 0, 1}).x, 1, 1e-9);  // a quarter turn after 10 of 40 s
  // A route with its arc animated: the dots appear in order, one traveller.
  Frame early = frameAt({home, server, true}, 0, 0.3);
  ASSERT_EQ(early.arc.size(), std::size_t(kArcPoints));
  EXPECT_EQ(early.dotOpacity.front(), 1.0);
  EXPECT_EQ(early.dotOpacity.back(), 0.0);
  EXPECT_TRUE(early.traveller);
  // Without animation every dot shows and nothing travels.
  Frame still = frameAt({home, server, false}, 0, 0);
  EXPECT_EQ(std::count(still.dotOpacity.begin(), still.dotOpacity.end(), 1.0), kArcPoints);
  EXPECT_FALSE(still.traveller);
  // Same country: both markers, no arc, no traveller.
  Frame same = frameAt({server, server, true}, 0, 1);
  EXPECT_TRUE(same.route);
  EXPECT_TRUE(same.arc.empty());
  EXPECT_FALSE(same.traveller);
  EXPECT_NEAR(same.turn.apply(same.destination).z, 1.01, 1e-9);
}

}  // namespace
}  // namespace vindle::app::globe
