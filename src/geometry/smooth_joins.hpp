// Rational B-spline surfaces whose Bézier pieces meet with one tangent plane while their weights
// kink where they meet (a knot of multiplicity equal to the degree, the homogeneous net's
// derivatives differing either side: two rational cubic semicircles, the quarters of a rational
// circle), given the same surface with a net that is smooth there.
#pragma once

#include <optional>

#include "geometry/surface.hpp"

namespace tessora::geometry {

// The surface with its pieces along u (along v when `along_u` is false) reparametrised: each
// piece's parameter changed by a rational linear map (its weights times c^i), the piece scaled to
// meet its neighbour, and the knots spaced so that the homogeneous derivatives agree either side
// of every join; then one knot of each join is removed. The points of the surface stay where they
// are; only their parameters move, and the ends of the domain stay. None unless every interior
// knot in that direction has multiplicity equal to the degree (2 or more), every line across it
// asks for the same maps, and the joins come out smooth.
std::optional<NurbsSurface> smooth_rational_joins(const NurbsSurface& surface, bool along_u);

}  // namespace tessora::geometry
