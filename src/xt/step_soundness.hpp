// What a STEP reader cannot build from the geometry the translator writes. A reader turns a
// direction of no length, a placement whose reference direction runs along its axis, a radius that
// is not positive, B-spline knots it cannot tell apart (it merges them, and their summed
// multiplicity may pass the degree) or a weight that is not positive into a construction failure,
// and an offset of a surface without a normal about some point into an offset it cannot evaluate
// there. Each check answers the fault as a text naming what is wrong, or none; the writers record
// the first fault of a body (BodyWriter::note_fault) and the body is refused with it rather than
// written unsound.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "xt/decoded.hpp"

namespace tessora::xt {

using Fault = std::optional<std::string>;

// A direction that is not finite or has no length.
Fault direction_fault(const char* what, const Vec3& direction);

// An axis or reference direction without length, or a reference direction along the axis.
Fault placement_fault(const Frame& frame);

// A radius that is not above 0 (`zero_allowed`: below 0).
Fault radius_fault(const char* what, double radius, bool zero_allowed = false);

// A cone's semi-angle (radians) outside (0, π/2).
Fault cone_angle_fault(double angle);

// Degree outside 1 .. 25, fewer than two control points, or knots that a reader merges (each
// within one unit in the last place of the first of its run) into a multiplicity above the degree
// (above degree + 1 at the ends). `what` names the entity ("a B-spline curve", "a B-spline
// surface in u").
Fault bspline_fault(const char* what, std::size_t degree, std::span<const double> knots, std::size_t points);
// A weight that is not finite and positive.
Fault weights_fault(const char* what, std::span<const Vec4> points);
// Both of the above, in both directions for a surface.
Fault nurbs_curve_fault(const NurbsCurve& curve);
Fault nurbs_surface_fault(const NurbsSurface& surface);

// A surface whose offset has no defined point somewhere: on a 33 × 33 grid over its domain
// (borders included), a singular point (|Su × Sv| at most 1e-9, derivatives longer than 1 scaled
// to unit length first) without a normal just inside the domain either. A pole or a cone's tip,
// which has one there, is sound: readers evaluate the offset from it.
Fault singular_offset_base_fault(const NurbsSurface& base);

}  // namespace tessora::xt
