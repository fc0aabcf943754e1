/*
 * Builds a circular arc as a rational quadratic curve. The sweep is cut into one to four equal
 * segments; each adds a weighted middle control point, where the tangents at its two ends cross,
 * and an end point of weight 1 from which the next segment starts. Axes, radius and sweep are
 * checked first, and NurbsCurve::create checks the finished curve.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include "geometry/constants.hpp"
#include "geometry/curve.hpp"
#include "geometry/kernel_error.hpp"

namespace tessora::geometry {

Vec3 arc_point(const Vec3& center, const Vec3& x_unit, const Vec3& y_unit, double radius, double angle) {
  return center + (radius * std::cos(angle)) * x_unit + (radius * std::sin(angle)) * y_unit;
}

Result<NurbsCurve> makeArc(const Vec3& center, const Vec3& x_axis, const Vec3& y_axis, double radius,
                           double start_angle, double end_angle) {
  if (radius <= 1e-12) return kernel_error("makeArc: radius must be positive");
  auto x_unit = x_axis.normalized();
  if (!x_unit) return std::move(x_unit).error();
  auto y_unit = y_axis.normalized();
  if (!y_unit) return std::move(y_unit).error();
  const Vec3 xu = *x_unit;
  const Vec3 yu = *y_unit;
  if (std::fabs(xu.dot(yu)) > 1e-9) return kernel_error("makeArc: xAxis and yAxis must be orthogonal");
  double sweep = end_angle - start_angle;
  if (sweep <= 1e-12) return kernel_error("makeArc: endAngle must exceed startAngle");
  if (sweep > kFullTurn + 1e-12) return kernel_error("makeArc: sweep exceeds full circle");

  // A NaN sweep (a NaN end angle) passes both tests above; it is kept, so that its arc is made of
  // NaN points and refused by the curve's validation, as a NaN start angle is.
  if (sweep >= kFullTurn) sweep = kFullTurn;
  // The small subtraction keeps rounding from adding a segment: a half turn gives 2 - 1e-12, which
  // rounds up to 2 and not 3.
  const double raw_segments = std::ceil(sweep / (std::numbers::pi / 2) - 1e-12);
  // A NaN fails both comparisons and gives 1, because casting a NaN to int is undefined.
  const int segments = raw_segments >= 4 ? 4 : (raw_segments >= 1 ? static_cast<int>(raw_segments) : 1);
  const double delta = sweep / segments;
  const double middle_weight = std::cos(delta / 2);

  std::vector<Vec4> points;
  points.reserve(2 * static_cast<std::size_t>(segments) + 1);
  Vec3 start = arc_point(center, xu, yu, radius, start_angle);
  points.push_back({start.x, start.y, start.z, 1.0});
  double angle = start_angle;
  for (int i = 0; i < segments; ++i) {
    const double next_angle = angle + delta;
    const Vec3 t0 = -std::sin(angle) * xu + std::cos(angle) * yu;
    const Vec3 t1 = -std::sin(next_angle) * xu + std::cos(next_angle) * yu;
    const Vec3 n = t0.cross(t1);
    const double nn = n.length_squared();
    // nn is about sin²(delta), so a sweep of 1e-6 or less is refused here; a NaN passes on.
    if (nn <= 1e-12) return kernel_error("makeArc: arc tangents are parallel");
    const Vec3 end = center + radius * std::cos(next_angle) * xu + radius * std::sin(next_angle) * yu;
    // Solves start + s·t0 = end + u·t1 for s. A quarter turn of radius 2 gives s = 2.
    const double s = ((end - start).cross(t1)).dot(n) / nn;
    const Vec3 middle = start + s * t0;
    points.push_back({middle_weight * middle.x, middle_weight * middle.y, middle_weight * middle.z, middle_weight});
    points.push_back({end.x, end.y, end.z, 1.0});
    angle = next_angle;
    start = end;
  }

  std::vector<double> knots = {0.0, 0.0, 0.0};
  // Four segments give 3 + 6 + 3 = 12 knots, which degree 2 matches with the 9 points pushed
  // above.
  for (int j = 1; j < segments; ++j) {
    const double knot = static_cast<double>(j) / segments;
    knots.push_back(knot);
    knots.push_back(knot);
  }
  knots.insert(knots.end(), {1.0, 1.0, 1.0});
  return NurbsCurve::create(2, std::move(knots), std::move(points));
}

}  // namespace tessora::geometry
