#pragma once

// The connection globe without painting: the coarse land mask, the country
// centres, where a coordinate lies on the sphere, the lifted arc of a route,
// the turn that brings a route's middle to face the viewer, and what one
// frame shows at a given time (spin, dots appearing, the travelling point,
// the pulsing destination). The widget projects and paints what this gives.

#include <QString>

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace vindle::app::globe {

struct Coordinate {
  double latitude = 0;   // degrees, north positive
  double longitude = 0;  // degrees, east positive
  bool operator==(const Coordinate&) const = default;
};

struct Vec3 {
  double x = 0, y = 0, z = 0;
};

// A rotation as a row-major 3x3 matrix.
struct Rotation {
  std::array<double, 9> m{1, 0, 0, 0, 1, 0, 0, 0, 1};
  Vec3 apply(const Vec3& v) const;
  static Rotation aboutY(double radians);
};

inline constexpr int kMaskRows = 72;
inline constexpr int kMaskColumns = 144;
inline constexpr double kCellDegrees = 2.5;

// Land flags, row after row (row 0 at the north pole, column 0 at 180 W),
// four cells per hex digit with the most significant bit westernmost; any
// other character gives four sea cells.
std::vector<bool> decodeLandMask(std::string_view hex);
// The program's mask, decoded once.
const std::vector<bool>& landMask();
// Out-of-range cells are sea.
bool isLand(int row, int column);
// The centre of every land cell, row by row.
const std::vector<Coordinate>& landPoints();

// Approximate centres of 136 countries, by upper-case ISO code (plus XK).
std::optional<Coordinate> countryCentre(const QString& regionCode);
std::size_t countryCentreCount();
// The region of a flag emoji ("🇯🇵" gives "JP"), empty when it is none.
QString regionOfFlag(const QString& flag);
// The coordinate of a locale's region (e.g. "de_AT" gives AT's centre).
std::optional<Coordinate> regionCoordinate(const QString& localeName);

Vec3 position(const Coordinate& at, double radius);

inline constexpr int kArcPoints = 49;
inline constexpr double kArcLift = 0.28;
// The arc's points, lifted to 1.28 radii at the middle; empty when both ends
// (nearly) coincide.
std::vector<Vec3> arcPoints(const Coordinate& from, const Coordinate& to, double radius);
// The shortest rotation that carries the middle of the route onto +z (the
// viewer); none when the ends are opposite points of the sphere.
std::optional<Rotation> facingRotation(const Coordinate& from, const Coordinate& to);

// One frame of the globe at `seconds` since the view (or its route) began.
struct Frame {
  Rotation turn;                  // applied to every point of the globe
  bool route = false;
  Vec3 origin, destination;       // markers, slightly above the surface
  std::vector<Vec3> arc;          // dots of the arc
  std::vector<double> dotOpacity; // per dot, 0..1
  std::optional<Vec3> traveller;  // the moving point
  double pulseScale = 1;          // the destination's halo
  double pulseOpacity = 0;
};

inline constexpr double kSpinSeconds = 40;
inline constexpr double kTravelSeconds = 2.2;
inline constexpr double kPulseSeconds = 1.6;

struct Route {
  std::optional<Coordinate> from, to;
  bool animateArc = false;
  bool operator==(const Route&) const = default;
};

// `spinSeconds` counts from when the globe last began spinning,
// `routeSeconds` from when the route was last set.
Frame frameAt(const Route& route, double spinSeconds, double routeSeconds, double radius = 1.0);

}  // namespace vindle::app::globe

namespace vindle::app::globe {

// The route the screens show: from the locale's region to the country of
// the server's flag; either end may be unknown (the globe then spins).
Route routeFor(const QString& localeName, const QString& destinationFlag, bool animateArc);

}  // namespace vindle::app::globe
