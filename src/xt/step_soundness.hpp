// What a STEP reader cannot build from the geometry the translator writes. A reader turns a
// direction of no length, a placement whose reference direction runs along its axis, a radius that
// is not positive, B-spline knots it cannot tell apart (it merges them, and their summed
// multiplicity may pass the degree) or a weight that is not positive into a construction failure,
// and an offset of a surface without a normal about some point into an offset it cannot evaluate
// there; and it finds no curve on a face's surface for an edge that lies away from it. Each check
// answers the fault as a text naming what is wrong, or none; the writers record
// the first fault of a body (BodyWriter::note_fault) and the body is refused with it rather than
// written unsound.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "base/error.hpp"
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

// The B-spline surface, or NURBS profile of a spun or section of a swept surface, written as the
// base of an offset, when a reader cannot offset it: it has a kink (an interior knot repeated as
// often as the degree or more, where the first derivatives of the net either side differ) and it
// is rational or of degree 1 there. Open CASCADE then creates no offset surface and loses the face;
// a polynomial net of higher degree it smooths first, and reads. (Where an open section or profile
// kinks, the writer writes the sweep of the offset's own fitted section instead.) None for other
// bases.
Fault kinked_offset_base_fault(const Surface& base);

// A closed curve given whole to an edge between two distinct vertices (`ends`): a curve that the
// translator derived for the edge (a 2D curve's image on its surface) must be cut to the edge's
// own stretch. Both vertices lie on it, so no check of its reach sees it; but one vertex stands
// at both of its ends, and which stretch the edge takes is left to each reader.
Fault whole_closed_curve_fault(const NurbsCurve& curve, const std::pair<Vec3, Vec3>& ends);

// How far an edge's curve strays from a surface as a reader bounds it (Surface::
// distance_as_bounded): the farthest of its points about a millimetre apart (at least 7, at most
// 255) over its stretch between the edge's vertices (edge_stretch). Points whose distance cannot
// be measured are passed over; none when the curve cannot be sampled at all.
struct Stray {
  double distance = 0;  // mm
  Vec3 point;
};
// The distance an edge may keep from the surfaces of its faces (mm): twice the edge's own
// tolerance, which real bodies use to the full, or the tolerance the body declares
// (`body_tolerance`, what a reader grants any edge of it), whichever is larger, and on top a slack
// of 0.05 mm that readers absorb by widening the edge's tolerance: a real seat stay keeps an edge
// 0.040 mm off a B-spline face in a body that declares 1e-5 mm, and Open CASCADE reads it sound.
// An edge farther off leaves a reader a face whose loop is not where its surface is: an offset
// face whose rim stood 0.15 mm off it, in a body that declared 0.0113 mm, did not mesh and lost
// 700 mm³ by the integral. (The slack once grew fifty-fold with the body's tolerance, which let
// such edges pass.)
double edge_surface_bound(double body_tolerance, double edge_tolerance);
// How far the end of an edge's curve may miss its vertex (mm, edge_end_gap): well above the
// deviation the body's fitted curves may keep and twice the edge's own tolerance. A reader closes
// such a gap with the vertex's tolerance; a curve cut from the wrong stretch misses by far more.
double vertex_gap_bound(double fit_tolerance, double edge_tolerance);

// The stretch of an edge's curve between its ends (`ends` in the curve's direction): a periodic
// curve runs forwards from its start round to its end, a whole turn for a closed edge. None where
// an end cannot be placed on the curve.
struct CurveStretch {
  double t0 = 0, t1 = 0;
  std::optional<std::pair<double, double>> period;  // the closed domain a periodic curve wraps in
  // The curve's point at t in the stretch.
  Result<Vec3> point(const Curve& curve, double t) const;
};
std::optional<CurveStretch> edge_stretch(const Curve& curve, const std::pair<Vec3, Vec3>& ends);

std::optional<Stray> edge_stray(const Curve& curve, const CurveStretch& stretch, const Surface& surface);

// How far an edge's curve strays, over its stretch between `ends`, from the piece of another curve
// between that edge's ends (`other_ends` in its curve's direction): the two halves of one circle
// lie on one curve, not on one another.
std::optional<Stray> edge_stray(const Curve& curve, const std::pair<Vec3, Vec3>& ends, const Curve& other,
                                const std::pair<Vec3, Vec3>& other_ends);

// How far an edge's curve keeps from the vertex it comes nearer to missing (`ends` in the curve's
// direction, `stretch` the curve's between them): the distance from each vertex to the curve's
// point nearest it, the farther of the two. A curve that does not reach a vertex is a piece cut
// from the wrong stretch of its curve (a closed curve's piece ending at the curve's own start
// instead of at the vertex): a reader finds no stretch of it between the vertices.
struct EndGap {
  double distance = 0;  // mm
  bool start = true;    // the gap is at the first of `ends`
};
std::optional<EndGap> edge_end_gap(const Curve& curve, const CurveStretch& stretch, const std::pair<Vec3, Vec3>& ends);

// Where an edge's curve, over its stretch, crosses the seam line of a face on a cylinder or cone:
// the line along the surface in the half-plane of the frame's x axis, between the heights `low`
// and `high` along the frame's axis. A reader trims the face by a loop that runs up the seam and
// down again, through the edge: Open CASCADE found such a thread's wire not closed, or meshed the
// face at eleven times its area. None when the curve keeps off the seam between its ends.
std::optional<Vec3> seam_line_crossing(const Curve& curve, const CurveStretch& stretch, const Frame& frame, double low,
                                       double high);

}  // namespace tessora::xt
