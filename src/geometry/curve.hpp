// The kernel's rational B-spline curve in homogeneous form, with its evaluation, knot insertion,
// splitting and trimming.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "geometry/vec.hpp"

namespace tessora::geometry {

// Point, first and second derivative; entries above the asked order are zero.
using SmallCurveDerivatives = std::array<Vec3, 3>;

struct NurbsCurve {
  std::size_t degree = 0;
  std::vector<double> knots;
  std::vector<Vec4> control_points;  // (w·x, w·y, w·z, w)
  // Set by the first successful validate() and never cleared. It is written through const
  // references, so a curve that may still be unvalidated is used by one thread at a time; a
  // validated curve may be evaluated from several threads.
  mutable bool validated = false;

  // Builds the curve and validates it; the rejection text otherwise.
  static Result<NurbsCurve> create(std::size_t degree, std::vector<double> knots, std::vector<Vec4> control_points);

  // Knot rules, then the control-point count, then finite points with weights above 1e-12.
  Status validate() const;
  // (knots[p], knots[m - 1 - p]) after validation.
  Result<std::pair<double, double>> domain() const;

  // Evaluation clamps t into the domain (NaN stays NaN) and validates first.
  Result<Vec4> homogeneous_point(double t) const;
  Result<Vec3> point_at(double t) const;
  // Entries 0 .. order: the point and its derivatives; orders above the degree are zero vectors,
  // for rational curves as well.
  Result<std::vector<Vec3>> derivatives(double t, std::size_t order) const;
  // order <= 2, without allocating.
  Result<SmallCurveDerivatives> small_derivatives(double t, std::size_t order) const;
  // Outside the domain: a closed curve wraps t, an open one continues along its end tangent.
  Result<std::vector<Vec3>> extended_derivatives(double t, std::size_t order) const;
  // (point, unit tangent); where the first derivative vanishes, probes beside t within the
  // window [lo, hi] (either order) unless VOREL_CUSP_TANGENT_RESCUE is "0".
  Result<std::pair<Vec3, Vec3>> tangent(double t, double lo, double hi) const;
  std::optional<Vec3> tangent_probe(double t, double a, double b) const;

  // The pieces on [t0, t] and [t, t1]; t must lie more than 1e-9 inside the domain.
  Result<std::pair<NurbsCurve, NurbsCurve>> split(double t) const;
  // The piece between a and b; an end within a margin of the domain end stays uncut.
  Result<NurbsCurve> trimmed(double a, double b) const;
  // The curve run on to a ≤ its start and b ≥ its end, each end span's polynomial continued to
  // there: the same curve over its domain, and as smooth at every knot. Its ends must be clamped.
  Result<NurbsCurve> extended(double a, double b) const;

  // "NurbsCurve { degree: 2, knots: [...], control_points: [Vec4 { ... }, ...], validated: true }"
  std::string debug_text() const;
};

// The same degree, knots and control points, bit for bit.
bool same_curve_bits(const NurbsCurve& a, const NurbsCurve& b);

// Inserts the knot value t (snapped to an existing knot within 1e-9) up to r times, never above
// multiplicity degree.
Result<NurbsCurve> insert_knot(const NurbsCurve& curve, double t, std::size_t r);

// The arc center + radius·(cos φ·x̂ + sin φ·ŷ) for φ from start_angle to end_angle, as a rational
// quadratic curve of one to four segments over [0, 1].
Result<NurbsCurve> makeArc(const Vec3& center, const Vec3& x_axis, const Vec3& y_axis, double radius,
                           double start_angle, double end_angle);

// center + (radius·cos a)·x̂ + (radius·sin a)·ŷ for unit axes.
Vec3 arc_point(const Vec3& center, const Vec3& x_unit, const Vec3& y_unit, double radius, double angle);

}  // namespace tessora::geometry
