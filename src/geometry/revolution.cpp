/*
 * Builds exact rational surfaces of revolution by turning each generatrix control point into one
 * column of the net. Along a column, even rows are points on the circle and odd rows are where the
 * tangents at neighbouring points meet, their weight multiplied by cos(delta / 2). A first pass
 * measures the generatrix's radial extent, which the second needs before it can tell poles from
 * points to sweep. A sphere is a half circle handed to the same sweep.
 */
#include "geometry/revolution.hpp"

#include <cmath>
#include <numbers>
#include <string>
#include <utility>

#include "base/number_format.hpp"
#include "geometry/constants.hpp"
#include "geometry/kernel_error.hpp"
#include "geometry/saturate.hpp"

namespace tessora::geometry {
namespace {

}  // namespace

// Double interior knots let the quadratic arcs join at control points. For two segments the result
// is 0, 0, 0, 0.5, 0.5, 1, 1, 1: eight knots for the five rows makeRevolution fills.
std::vector<double> circle_knots(std::size_t segments) {
  std::vector<double> knots = {0.0, 0.0, 0.0};
  for (std::size_t j = 1; j < segments; ++j) {
    const double knot = static_cast<double>(j) / static_cast<double>(segments);
    knots.push_back(knot);
    knots.push_back(knot);
  }
  knots.insert(knots.end(), {1.0, 1.0, 1.0});
  return knots;
}

Result<NurbsSurface> makeRevolution(const Vec3& center, const Vec3& axis, const NurbsCurve& generatrix, double theta) {
  if (theta <= 1e-12 || theta > kFullTurn + 1e-12) {
    return kernel_error("makeRevolution: theta must be in (0, 2*PI]");
  }
  auto unit_axis = axis.normalized();
  if (!unit_axis) return std::move(unit_axis).error();
  const Vec3 a = *unit_axis;
  if (theta >= kFullTurn) theta = kFullTurn;

  // A NaN theta passes the checks above and ends with one segment of NaN points, which the
  // final validation refuses.
  const std::size_t n = saturate_count(std::ceil(theta / (std::numbers::pi / 2) - 1e-12), 1, 4);
  // A sweep of 100° gives two segments of 50° and wm = cos 25° ≈ 0.906. The 1e-12 taken off before
  // rounding up keeps a quarter turn with a little rounding error in one segment.
  const double delta = theta / static_cast<double>(n);
  const double wm = std::cos(delta / 2);
  const std::size_t columns = generatrix.control_points.size();
  std::vector<std::vector<Vec4>> rows(2 * n + 1, std::vector<Vec4>(columns, Vec4{0, 0, 0, 1}));

  // The generatrix's radial extent sets what counts as on the axis.
  double extent = 0.0;
  std::vector<Vec3> points(columns);
  for (std::size_t j = 0; j < columns; ++j) {
    auto p = generatrix.control_points[j].to_point();
    if (!p) return std::move(p).error();
    points[j] = *p;
    const Vec3 d = *p - center;
    const double h = d.dot(a);
    extent = std::fmax(extent, (d - h * a).length());
  }
  // With an extent of 10, a point 5e-8 from the axis becomes a pole and one 1e-5 away is refused,
  // since the limits are 1e-7 and 1e-3.
  const double tolerance = std::fmax(extent * 1e-8, 1e-12);
  const double fuzzy = extent * 1e-4;

  for (std::size_t j = 0; j < columns; ++j) {
    const double w = generatrix.control_points[j].w;
    const Vec3& p = points[j];
    const Vec3 foot = center + a * (p - center).dot(a);
    const Vec3 radial = p - foot;
    double r = radial.length();
    if (r <= tolerance) r = 0;
    if (r > 1e-12 && r <= fuzzy) {
      return kernel_error("makeRevolution: generatrix control point " + std::to_string(j) + " sits " +
                          format_plain(r) + " from the axis, neither on it nor clear of it against the generatrix's " +
                          format_plain(extent) + " radial extent (a fuzzy pole)");
    }
    rows[0][j] = {w * p.x, w * p.y, w * p.z, w};
    // A pole repeats its point in every row, but its weights must still alternate between w and wm
    // · w. The shared ratio across columns is what keeps every curve along u a circular arc.
    if (r == 0) {
      for (std::size_t s = 1; s <= n; ++s) {
        rows[2 * s - 1][j] = {wm * w * p.x, wm * w * p.y, wm * w * p.z, wm * w};
        rows[2 * s][j] = {w * p.x, w * p.y, w * p.z, w};
      }
      continue;
    }
    const Vec3 x = radial * (1.0 / r);
    const Vec3 y = a.cross(x);
    Vec3 start = p;
    double phi = 0.0;
    Vec3 start_tangent = r * y;
    for (std::size_t s = 1; s <= n; ++s) {
      const double end_phi = phi + delta;
      const double sin_end = std::sin(end_phi);
      const double cos_end = std::cos(end_phi);
      const Vec3 end_tangent = r * (-sin_end * x + cos_end * y);
      const Vec3 c = start_tangent.cross(end_tangent);
      const double cc = c.length_squared();
      // The ratio is the squared sine of the angle between the tangents, so segments below about
      // 1e-6 radians stop here.
      if (cc <= end_tangent.length_squared() * start_tangent.length_squared() * 1e-12) {
        return kernel_error("makeRevolution: arc tangents are parallel");
      }
      const Vec3 end = foot + r * cos_end * x + r * sin_end * y;
      // Crossing start + t · start_tangent = end + s · end_tangent with end_tangent removes s and
      // leaves t. For r = 2 and a quarter turn from (2, 0) to (0, 2), t = 16 / 16 = 1 and the
      // middle point is (2, 2).
      const double t = (end - start).cross(end_tangent).dot(c) / cc;
      const Vec3 middle = start + t * start_tangent;
      rows[2 * s - 1][j] = {wm * w * middle.x, wm * w * middle.y, wm * w * middle.z, wm * w};
      rows[2 * s][j] = {w * end.x, w * end.y, w * end.z, w};
      start = end;
      phi = end_phi;
      start_tangent = end_tangent;
    }
  }
  return NurbsSurface::create(2, generatrix.degree, circle_knots(n), generatrix.knots, std::move(rows));
}

Result<NurbsSurface> makeSphere(const Vec3& center, double radius, const Vec3& axis,
                                const std::optional<Vec3>& reference) {
  if (radius <= 1e-12) return kernel_error("makeSphere: radius must be positive");
  auto unit_axis = axis.normalized();
  if (!unit_axis) return std::move(unit_axis).error();
  const Vec3 a = *unit_axis;
  std::optional<Vec3> x;
  if (reference) {
    const Vec3 r = *reference - reference->dot(a) * a;
    const double length = r.length();
    // A reference parallel to the axis leaves nothing perpendicular to normalise, so x stays empty
    // and the fallback below picks a direction.
    if (length > 1e-12) x = r * (1.0 / length);
  }
  if (!x) {
    auto perpendicular = a.any_perpendicular();
    if (!perpendicular) return std::move(perpendicular).error();
    x = *perpendicular;
  }
  auto arc = makeArc(center, *x, a, radius, -std::numbers::pi / 2, std::numbers::pi / 2);
  if (!arc) return std::move(arc).error();
  // Rounding can leave the arc's ends slightly off the axis; makeRevolution's pole tolerance, here
  // about 1e-8 of the radius, absorbs that.
  return makeRevolution(center, a, *arc, kFullTurn);
}

}  // namespace tessora::geometry
