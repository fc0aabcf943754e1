// B-spline curves and surfaces whose pieces meet smoothly, or with one tangent, where their knots
// let them kink (an interior knot as many times as the degree), given as the same curve or surface
// with knots that no longer let them kink there: a knot removed where the pieces meet smoothly,
// after a change of parameter where they meet with one tangent at different speeds; and rational
// nets whose Bézier pieces meet with one tangent plane while their weights kink (two rational cubic
// semicircles, the quarters of a rational circle), reparametrised so that their net is smooth.
#pragma once

#include <optional>
#include <vector>

#include "geometry/curve.hpp"
#include "geometry/surface.hpp"

namespace tessora::geometry {

// Lines of homogeneous control points that share one knot vector: a curve's points, or the lines
// of a surface's net along one direction.
struct KnotLines {
  std::size_t degree = 0;
  std::vector<double> knots;
  std::vector<std::vector<Vec4>> lines;
};

// The lines with each interior knot that stands as many times as the degree, or more, stood once
// fewer where every line is smooth across it within `tolerance` (a distance: no point of any
// line's curve moves farther). Where the lines' derivatives either side of such a join run the
// same way at different speeds (in the same ratio on every line), the pieces after the join are
// first given the speed of the pieces before it (their knots moved apart or together; the same
// points at other parameters); the whole knot vector is then mapped back onto its domain. Joins
// where a line turns a corner keep their knots. None when no knot was removed.
std::optional<KnotLines> remove_smooth_joins(const KnotLines& lines, double tolerance);

// The first interior knot (strictly inside the domain) that stands as many times as the degree or
// more, where the pieces either side may kink; none when no knot does.
std::optional<double> first_full_knot(const std::vector<double>& knots, std::size_t degree);

// remove_smooth_joins on a curve, and on a surface's lines along u (along v when `along_u` is
// false). None when no knot was removed.
std::optional<NurbsCurve> smooth_curve_joins(const NurbsCurve& curve, double tolerance);
std::optional<NurbsSurface> smooth_surface_joins(const NurbsSurface& surface, bool along_u, double tolerance);

// The surface with its pieces along u (along v when `along_u` is false) reparametrised: each
// piece's parameter changed by a rational linear map (its weights times c^i), the piece scaled to
// meet its neighbour, and the knots spaced so that the homogeneous derivatives agree either side
// of every join; then one knot of each join is removed. The points of the surface stay where they
// are; only their parameters move, and the ends of the domain stay. None unless every interior
// knot in that direction has multiplicity equal to the degree (2 or more), every line across it
// asks for the same maps, and the joins come out smooth.
std::optional<NurbsSurface> smooth_rational_joins(const NurbsSurface& surface, bool along_u);

}  // namespace tessora::geometry
