#include "app_models/inspection/connection_globe.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vindle::app::globe {

namespace {

constexpr double kRadians = std::numbers::pi / 180.0;

// The Earth's land at 2.5 degrees, 36 hex digits a row.
constexpr const char kLandMaskHex[] =
#include "app_models/inspection/globe_land_mask.inc"
    ;

struct Centre {
  const char* code;
  double latitude, longitude;
};

constexpr Centre kCentres[] = {
    {"US", 39.78, -100.45}, {"CA", 56.13, -106.35}, {"MX", 23.63, -102.55}, {"BR", -14.24, -51.93},
    {"AR", -38.42, -63.62}, {"CL", -35.68, -71.54},  {"CO", 4.57, -74.30},   {"PE", -9.19, -75.02},
    {"VE", 6.42, -66.59},   {"GB", 55.38, -3.44},    {"IE", 53.41, -8.24},   {"FR", 46.23, 2.21},
    {"DE", 51.17, 10.45},   {"ES", 40.46, -3.75},    {"PT", 39.40, -8.22},   {"IT", 41.87, 12.57},
    {"CH", 46.82, 8.23},    {"AT", 47.52, 14.55},    {"NL", 52.13, 5.29},    {"BE", 50.50, 4.47},
    {"LU", 49.82, 6.13},    {"DK", 56.26, 9.50},     {"NO", 60.47, 8.47},    {"SE", 60.13, 18.64},
    {"FI", 61.92, 25.75},   {"IS", 64.96, -19.02},   {"PL", 51.92, 19.15},   {"CZ", 49.82, 15.47},
    {"SK", 48.67, 19.70},   {"HU", 47.16, 19.50},    {"RO", 45.94, 24.97},   {"BG", 42.73, 25.49},
    {"GR", 39.07, 21.82},   {"HR", 45.10, 15.20},    {"RS", 44.02, 21.01},   {"SI", 46.15, 14.99},
    {"UA", 48.38, 31.17},   {"BY", 53.71, 27.95},    {"LT", 55.17, 23.88},   {"LV", 56.88, 24.60},
    {"EE", 58.60, 25.01},   {"RU", 61.52, 105.32},   {"TR", 38.96, 35.24},   {"CY", 35.13, 33.43},
    {"MT", 35.94, 14.38},   {"CN", 35.86, 104.20},   {"JP", 36.20, 138.25},  {"KR", 35.91, 127.77},
    {"KP", 40.34, 127.51},  {"TW", 23.70, 120.96},   {"HK", 22.40, 114.11},  {"MO", 22.20, 113.54},
    {"MN", 46.86, 103.85},  {"IN", 20.59, 78.96},    {"PK", 30.38, 69.35},   {"BD", 23.68, 90.36},
    {"LK", 7.87, 80.77},    {"NP", 28.39, 84.12},    {"TH", 15.87, 100.99},  {"VN", 14.06, 108.28},
    {"MY", 4.21, 101.98},   {"SG", 1.35, 103.82},    {"ID", -0.79, 113.92},  {"PH", 12.88, 121.77},
    {"KH", 12.57, 104.99},  {"LA", 19.86, 102.50},   {"MM", 21.91, 95.96},   {"BN", 4.54, 114.73},
    {"KZ", 48.02, 66.92},   {"UZ", 41.38, 64.59},    {"TM", 38.97, 59.56},   {"KG", 41.20, 74.77},
    {"TJ", 38.86, 71.28},   {"AF", 33.94, 67.71},    {"IR", 32.43, 53.69},   {"IQ", 33.22, 43.68},
    {"SA", 23.89, 45.08},   {"AE", 23.42, 53.85},    {"QA", 25.35, 51.18},   {"KW", 29.31, 47.48},
    {"BH", 25.93, 50.64},   {"OM", 21.51, 55.92},    {"YE", 15.55, 48.52},   {"JO", 30.59, 36.24},
    {"LB", 33.85, 35.86},   {"IL", 31.05, 34.85},    {"PS", 31.95, 35.23},   {"SY", 34.80, 38.10},
    {"AZ", 40.14, 47.58},   {"AM", 40.07, 45.04},    {"GE", 42.32, 43.36},   {"EG", 26.82, 30.80},
    {"LY", 26.34, 17.23},   {"TN", 33.89, 9.54},     {"DZ", 28.03, 1.66},    {"MA", 31.79, -7.09},
    {"SD", 12.86, 30.22},   {"ET", 9.15, 40.49},     {"KE", -0.02, 37.91},   {"TZ", -6.37, 34.89},
    {"UG", 1.37, 32.29},    {"NG", 9.08, 8.68},      {"GH", 7.95, -1.02},    {"CI", 7.54, -5.55},
    {"SN", 14.50, -14.45},  {"CM", 7.37, 12.35},     {"CD", -4.04, 21.76},   {"AO", -11.20, 17.87},
    {"ZA", -30.56, 22.94},  {"ZW", -19.02, 29.15},   {"ZM", -13.13, 27.85},  {"MZ", -18.67, 35.53},
    {"BW", -22.33, 24.68},  {"NA", -22.96, 18.49},   {"MU", -20.35, 57.55},  {"MG", -18.77, 46.87},
    {"AU", -25.27, 133.78}, {"NZ", -40.90, 174.89},  {"FJ", -16.58, 179.41}, {"PG", -6.31, 143.96},
    {"GT", 15.78, -90.23},  {"CR", 9.75, -83.75},    {"PA", 8.54, -80.78},   {"DO", 18.74, -70.16},
    {"CU", 21.52, -77.78},  {"JM", 18.11, -77.30},   {"BO", -16.29, -63.59}, {"PY", -23.44, -58.44},
    {"UY", -32.52, -55.77}, {"EC", -1.83, -78.18},   {"MD", 47.41, 28.37},   {"AL", 41.15, 20.17},
    {"MK", 41.61, 21.75},   {"BA", 43.92, 17.68},    {"ME", 42.71, 19.37},   {"XK", 42.60, 20.90},
};

const QHash<QString, Coordinate>& centres() {
  static const QHash<QString, Coordinate> table = [] {
    QHash<QString, Coordinate> made;
    for (const auto& centre : kCentres) made.insert(QString::fromLatin1(centre.code), {centre.latitude, centre.longitude});
    return made;
  }();
  return table;
}

double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 scaled(const Vec3& v, double k) { return {v.x * k, v.y * k, v.z * k}; }
Vec3 normalised(const Vec3& v) {
  double length = std::sqrt(dot(v, v));
  return length > 0 ? scaled(v, 1.0 / length) : v;
}

}  // namespace

Vec3 Rotation::apply(const Vec3& v) const {
  return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
          m[6] * v.x + m[7] * v.y + m[8] * v.z};
}

Rotation Rotation::aboutY(double radians) {
  double c = std::cos(radians), s = std::sin(radians);
  return Rotation{{c, 0, s, 0, 1, 0, -s, 0, c}};
}

std::vector<bool> decodeLandMask(std::string_view hex) {
  std::vector<bool> cells;
  cells.reserve(hex.size() * 4);
  for (char c : hex) {
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 0;
    for (int bit = 3; bit >= 0; --bit) cells.push_back((digit >> bit) & 1);
  }
  return cells;
}

const std::vector<bool>& landMask() {
  static const std::vector<bool> mask = decodeLandMask(kLandMaskHex);
  return mask;
}

bool isLand(int row, int column) {
  if (row < 0 || column < 0 || column >= kMaskColumns) return false;
  std::size_t index = std::size_t(row) * kMaskColumns + std::size_t(column);
  return index < landMask().size() && landMask()[index];
}

const std::vector<Coordinate>& landPoints() {
  static const std::vector<Coordinate> points = [] {
    std::vector<Coordinate> made;
    made.reserve(2600);
    for (int row = 0; row < kMaskRows; ++row) {
      for (int column = 0; column < kMaskColumns; ++column) {
        if (isLand(row, column))
          made.push_back({90 - (row + 0.5) * kCellDegrees, -180 + (column + 0.5) * kCellDegrees});
      }
    }
    return made;
  }();
  return points;
}

std::optional<Coordinate> countryCentre(const QString& regionCode) {
  auto found = centres().constFind(regionCode.toUpper());
  if (found == centres().constEnd()) return std::nullopt;
  return *found;
}

std::size_t countryCentreCount() { return std::size_t(centres().size()); }

QString regionOfFlag(const QString& flag) {
  QList<uint> points = flag.toUcs4();
  if (points.size() != 2) return {};
  QString code;
  for (uint point : points) {
    if (point < 0x1F1E6 || point > 0x1F1FF) return {};
    code += QChar(char16_t('A' + (point - 0x1F1E6)));
  }
  return code;
}

std::optional<Coordinate> regionCoordinate(const QString& localeName) {
  // "de_AT", "de_AT.UTF-8", "en-GB": the region is the second part.
  QString name = localeName.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
  name.replace(QLatin1Char('-'), QLatin1Char('_'));
  QString region = name.section(QLatin1Char('_'), 1, 1);
  if (region.isEmpty()) return std::nullopt;
  return countryCentre(region);
}

Vec3 position(const Coordinate& at, double radius) {
  double phi = at.latitude * kRadians, lambda = at.longitude * kRadians;
  return {radius * std::cos(phi) * std::sin(lambda), radius * std::sin(phi), radius * std::cos(phi) * std::cos(lambda)};
}

std::vector<Vec3> arcPoints(const Coordinate& from, const Coordinate& to, double radius) {
  Vec3 a = normalised(position(from, 1)), b = normalised(position(to, 1));
  double omega = std::acos(std::clamp(dot(a, b), -1.0, 1.0));
  if (omega <= 0.0001) return {};
  std::vector<Vec3> points;
  points.reserve(kArcPoints);
  for (int i = 0; i < kArcPoints; ++i) {
    double t = double(i) / (kArcPoints - 1);
    double wa = std::sin((1 - t) * omega) / std::sin(omega), wb = std::sin(t * omega) / std::sin(omega);
    Vec3 s = normalised({a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb});
    points.push_back(scaled(s, (1 + kArcLift * std::sin(std::numbers::pi * t)) * radius));
  }
  return points;
}

std::optional<Rotation> facingRotation(const Coordinate& from, const Coordinate& to) {
  Vec3 p = position(from, 1), q = position(to, 1);
  Vec3 middle{(p.x + q.x) / 2, (p.y + q.y) / 2, (p.z + q.z) / 2};
  if (dot(middle, middle) < 1e-12) return std::nullopt;
  Vec3 m = normalised(middle);
  // Rodrigues: axis m × z, angle between m and z.
  Vec3 axis{m.y, -m.x, 0};
  double sine = std::sqrt(dot(axis, axis)), cosine = m.z;
  if (sine < 1e-12) {
    if (cosine > 0) return Rotation{};
    return Rotation{{1, 0, 0, 0, -1, 0, 0, 0, -1}};  // half a turn about x
  }
  Vec3 k = scaled(axis, 1 / sine);
  double c = cosine, s = sine, v = 1 - c;
  return Rotation{{c + k.x * k.x * v, k.x * k.y * v - k.z * s, k.x * k.z * v + k.y * s,
                   k.y * k.x * v + k.z * s, c + k.y * k.y * v, k.y * k.z * v - k.x * s,
                   k.z * k.x * v - k.y * s, k.z * k.y * v + k.x * s, c + k.z * k.z * v}};
}

Frame frameAt(const Route& route, double spinSeconds, double routeSeconds, double radius) {
  Frame frame;
  if (!route.from || !route.to) {
    double turns = std::fmod(std::max(0.0, spinSeconds), kSpinSeconds) / kSpinSeconds;
    frame.turn = Rotation::aboutY(2 * std::numbers::pi * turns);
    return frame;
  }
  frame.route = true;
  // Opposite ends have no middle to face: the globe stays as it is made.
  frame.turn = facingRotation(*route.from, *route.to).value_or(Rotation{});
  frame.origin = scaled(normalised(position(*route.from, 1)), 1.01 * radius);
  frame.destination = scaled(normalised(position(*route.to, 1)), 1.01 * radius);
  frame.arc = arcPoints(*route.from, *route.to, radius);
  frame.dotOpacity.resize(frame.arc.size(), 1.0);
  if (route.animateArc && !frame.arc.empty()) {
    for (std::size_t i = 0; i < frame.arc.size(); ++i) {
      double start = 0.9 * double(i) / (kArcPoints - 1);
      frame.dotOpacity[i] = std::clamp((routeSeconds - start) / 0.25, 0.0, 1.0);
    }
    if (frame.arc.size() >= 2) {
      double along = std::fmod(std::max(0.0, routeSeconds), kTravelSeconds) / kTravelSeconds;
      double at = along * double(frame.arc.size() - 1);
      auto index = std::min(std::size_t(at), frame.arc.size() - 2);
      double w = at - double(index);
      const Vec3 &a = frame.arc[index], &b = frame.arc[index + 1];
      frame.traveller = Vec3{a.x + (b.x - a.x) * w, a.y + (b.y - a.y) * w, a.z + (b.z - a.z) * w};
    }
  }
  double pulse = std::fmod(std::max(0.0, routeSeconds), kPulseSeconds) / kPulseSeconds;
  frame.pulseScale = 0.6 + (2.2 - 0.6) * pulse;
  frame.pulseOpacity = 0.7 * (1 - pulse);
  return frame;
}

}  // namespace vindle::app::globe

namespace vindle::app::globe {

Route routeFor(const QString& localeName, const QString& destinationFlag, bool animateArc) {
  Route route;
  route.from = regionCoordinate(localeName);
  QString region = regionOfFlag(destinationFlag);
  if (!region.isEmpty()) route.to = countryCentre(region);
  route.animateArc = animateArc;
  return route;
}

}  // namespace vindle::app::globe
