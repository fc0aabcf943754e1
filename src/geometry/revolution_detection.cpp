/*
 * Recovers the generatrix, axis frame and sweep of a surface whose net has the form makeRevolution
 * produces. Degree, row count and u knots are checked first, then the sweep is read from a weight
 * ratio and the axis from the first column that traces a real circle. These readings rest on a few
 * values only, so the surface is rebuilt from them and accepted only if it matches the input. Any
 * step that fails gives an empty result.
 */
#include "geometry/revolution_detection.hpp"

#include <cmath>

#include "geometry/knots.hpp"
#include "geometry/revolution.hpp"
#include "geometry/surface.hpp"

namespace tessora::geometry {
namespace {

// The circle of column j: its three points at u = 0, 0.4 and 0.8 and its centre, when it has one
// clear of the column's first point.
struct ColumnCircle {
  Vec3 p0;
  Vec3 p1;
  Vec3 centre;
};

// OnAxis sends the search on to the next column; Failed ends the recognition.
enum class ColumnOutcome { Circle, OnAxis, Failed };

// Samples stop at u = 0.8 because on a full turn u = 1 falls back on u = 0 and would leave only
// two distinct points.
ColumnOutcome column_circle(const NurbsSurface& surface, std::size_t j, double epsilon, ColumnCircle& out) {
  auto column = NurbsCurve::create(2, surface.knots_u, control_column(surface, j));
  if (!column) return ColumnOutcome::Failed;
  auto p0 = column->point_at(0);
  auto p1 = column->point_at(0.4);
  auto p2 = column->point_at(0.8);
  if (!p0 || !p1 || !p2) return ColumnOutcome::Failed;
  const auto centre = circumcenter(*p0, *p1, *p2);
  // The negated comparison also sends a NaN distance to OnAxis.
  if (!centre || !((*p0 - *centre).length() > epsilon)) return ColumnOutcome::OnAxis;
  out = {*p0, *p1, *centre};
  return ColumnOutcome::Circle;
}

}  // namespace

// For (0, 0, 0), (2, 0, 0) and (0, 2, 0), n = (0, 0, 4) and the offset is (32, 32, 0) / 32, giving
// the centre (1, 1, 0). Coincident points make both sides of the test zero, so it needs ≤ to
// refuse them.
std::optional<Vec3> circumcenter(const Vec3& a, const Vec3& b, const Vec3& c) {
  const Vec3 e = b - a;
  const Vec3 f = c - a;
  const Vec3 n = e.cross(f);
  const double nn = n.length_squared();
  const double ee = e.length_squared();
  const double ff = f.length_squared();
  if (!std::isfinite(nn) || nn <= 1e-28 * ee * ff) return std::nullopt;
  return a + (ee * f.cross(n) + ff * n.cross(e)) / (2 * nn);
}

std::vector<Vec4> control_column(const NurbsSurface& surface, std::size_t j) {
  std::vector<Vec4> column;
  column.reserve(surface.control_points.size());
  for (const auto& row : surface.control_points) {
    if (j >= row.size()) break;
    column.push_back(row[j]);
  }
  return column;
}

std::optional<RecognizedRevolution> recognize_revolution(const NurbsSurface& surface) {
  if (!surface.validate()) return std::nullopt;
  const auto& rows = surface.control_points;
  const std::size_t r = rows.size();
  // An odd count from 3 to 9 is 2k + 1 rows for k = 1 to 4 segments.
  if (surface.degree_u != 2 || r % 2 == 0 || r < 3 || r > 9) return std::nullopt;
  const std::size_t k = (r - 1) / 2;
  if (!knots_within(surface.knots_u, circle_knots(k), 1e-12)) return std::nullopt;

  // The sweep from the first segment's middle weight: cos(Δ/2) times the end weight.
  std::optional<double> ratio;
  for (std::size_t j = 0; j < rows[0].size(); ++j) {
    if (std::fabs(rows[0][j].w) > 1e-12) {
      ratio = rows[1][j].w / rows[0][j].w;
      break;
    }
  }
  if (!ratio || !(*ratio > 0 && *ratio <= 1.000000000001)) return std::nullopt;
  // A ratio of 0.7071 gives half = π/4, and with k = 4 a full turn. The clamp keeps a ratio just
  // above 1 within acos's domain.
  const double half = std::acos(std::fmin(*ratio, 1.0));
  if (!(2 * half > 1e-9)) return std::nullopt;
  const double sweep = 2 * half * static_cast<double>(k);
  if (!(sweep <= 6.283185308179586)) return std::nullopt;

  const double scale = surface.max_abs_control_coordinate();
  const double epsilon = std::fmax(scale, 1.0) * 1e-9;
  std::optional<ColumnCircle> circle;
  for (std::size_t j = 0; j < rows[0].size() && !circle; ++j) {
    ColumnCircle found;
    switch (column_circle(surface, j, epsilon, found)) {
      case ColumnOutcome::Circle:
        circle = found;
        break;
      case ColumnOutcome::OnAxis:
        break;
      case ColumnOutcome::Failed:
        return std::nullopt;
    }
  }
  if (!circle) return std::nullopt;
  // In nets makeRevolution builds, u = 0.4 lies less than half a turn past u = 0, so this cross
  // product points the way that makes the sweep right-handed.
  auto axis = (circle->p0 - circle->centre).cross(circle->p1 - circle->centre).normalized();
  if (!axis) return std::nullopt;
  // Row 0 is the generatrix itself, weights included, because makeRevolution stores its control
  // points there unturned.
  auto generatrix = NurbsCurve::create(surface.degree_v, surface.knots_v, rows[0]);
  if (!generatrix) return std::nullopt;
  auto rebuilt = makeRevolution(circle->centre, *axis, *generatrix, sweep);
  if (!rebuilt || !surfaces_match(surface, *rebuilt, scale)) return std::nullopt;
  // The length exceeds epsilon, or column_circle would not have reported a circle, so the division
  // is never by zero.
  const Vec3 x = (circle->p0 - circle->centre) / (circle->p0 - circle->centre).length();
  return RecognizedRevolution{std::move(*generatrix), {circle->centre, *axis, x, axis->cross(x)}, sweep};
}

}  // namespace tessora::geometry
