// Ellipsoids written as an affine image of the canonical unit-sphere net: detected by a least
// squares fit of the control net against the canonical one, and projected onto in closed form.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "geometry/projection_types.hpp"
#include "geometry/vec.hpp"

namespace tessora::geometry {

class NurbsSurface;

// The process-wide net of makeSphere((0, 0, 0), 1, +Z, +X): 9 rows of 5 points, degree 2 × 2.
// Built once on first use (other threads wait); read its data only.
const NurbsSurface& canonical_sphere_net();

struct AffineSphere {
  Vec3 center;                       // t of the map p = M q̂ + t: the ellipsoid's centre
  std::array<Vec3, 3> columns;       // columns of M: images of the canonical x, y, z axes
  std::array<Vec3, 3> inverse_rows;  // rows of M⁻¹
  std::array<Vec3, 3> axes;          // unit principal axes, in the order of `semi`
  std::array<double, 3> semi;        // semi-axes, largest first, all positive

  // An affine image of the canonical net (same degrees, knots within 1e-12, weights within
  // 1e-9, points within 1e-9 of the scale of the fitted map), or none. Never fails.
  static std::optional<AffineSphere> detect(const NurbsSurface& surface);
  // The foot on the ellipsoid, mapped back to the surface's (u, v) and evaluated there; none
  // when the canonical coordinates are not finite or the evaluation fails.
  std::optional<SurfaceProjection> closest_point(const NurbsSurface& surface, const Vec3& point) const;
  // "AffineSphere { center: Vec3 { ... }, columns: [...], inverse_rows: [...], axes: [...], semi: [...] }"
  std::string debug_text() const;
};

// Degree 2 × 2 with 9 rows of exactly 5 control points.
bool is_sphere_net_shape(const NurbsSurface& surface);
// VOREL_AFFINE_SPHERE (default on).
bool affine_sphere_enabled();

// The closest point of the ellipsoid with semi-axes e0 ≥ e1 ≥ e2 > 0 to y, in its own frame
// (after D. Eberly's distance from a point to an ellipsoid, with its bisection-guarded root).
Vec3 closest_point_on_ellipsoid(const std::array<double, 3>& semi, const Vec3& y);
// The same for the ellipse with semi-axes a ≥ b > 0 and a point with y0, y1 ≥ 0.
std::array<double, 2> closest_point_on_ellipse(double a, double b, double y0, double y1);

// Gaussian elimination with partial pivoting (ties to the last row); none for a pivot of at
// most 1e-300 or a solution that is not finite.
std::optional<std::array<double, 4>> solve_4x4(std::array<std::array<double, 4>, 4> a, std::array<double, 4> b);

// A canonical point and the surface point it should map to.
struct PointPair {
  Vec3 canonical;
  Vec3 surface;
};
// True when some pair misses t + M q̂ by more than the tolerance in a coordinate (NaN never
// misses).
bool affine_fit_exceeds(const std::vector<PointPair>& pairs, const Vec3& center, const std::array<Vec3, 3>& columns,
                        double tolerance);

}  // namespace tessora::geometry
