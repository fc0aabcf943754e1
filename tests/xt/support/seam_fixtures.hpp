// Solids whose faces cross the seam of a surface that STEP readers take as closed but not
// periodic, built node by node: the figures a reader must find are the solids' volumes, which its
// integral over the faces gives only when every face lies within its surface's domain.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "body_fixtures.hpp"

namespace tessora::xt::testing {

// The surfaces of a prism's side: a closed section (a periodic cubic B-spline ring round z, radius
// 5 at even and 5.8 at odd knots of eight, u over [0, 8]) swept from z = 0 to 10, as a B-spline
// surface stored periodic in u, as the offsets of that surface by 0.8 out or in, or as a swept
// surface of the ring.
enum class PrismSide { bsurface, offset_out, offset_in, swept };
std::string prism_side_name(PrismSide side);

// The prism on that side between the planes z = 0 and 10, its side cut into faces along the
// lines of constant u at `cuts` (rising, within one period of the first): each face spans u from
// one cut to the next, the last one round to the first again, its bottom and top SP-curves on the
// side. A cut past 8 puts the seam inside a face. A `slant` makes each cut an SP-curve that runs
// on in u by that much from the bottom to the top, so that neighbouring faces overlap in u.
FixtureBody closed_section_prism(PrismSide side, const std::vector<double>& cuts, double slant = 0);

// A solid ring spun about z: the ring's section turned into the plane y = 0 with its centre at
// x = 20 (radius 5 at even and 5.8 at odd knots, u over [0, 8]), its surface cut into two bands
// along the closed curves at profile parameters `from` and `to` round the axis (`to` past 8 puts
// the profile's seam inside a band). A `slant` makes each cut an SP-curve whose profile parameter
// runs `slant` sin θ off its own at angle θ about the axis, so that the bands overlap in profile
// parameter. An `offset` puts the bands on the offset of the spun surface by that much along its
// normal, which points into the ring.
FixtureBody closed_profile_ring(double from, double to, double slant = 0, double offset = 0);

// A ball of radius 62 about the origin cut into two faces by a closed curve through the points
// `direction` gives (their directions from the centre) at s in [0, 2π), on the sphere of that
// axis and reference direction, given as:
// - an SP-curve: a periodic cubic pcurve of `spans` spans through the points;
// - a B-curve: the closed uniform cubic B-spline in space whose `spans` control points are the
//   points on the sphere (within 3e-4 mm of it at their spacing here);
// - an intersection of the sphere with the surface swept along `sweep` from the closed uniform
//   cubic B-spline whose `spans` control points are the points' feet on the plane through the
//   centre square to `sweep`, its chart four points a span on the sphere's side where `sweep`
//   points (every point must lie on that side).
// The curve is one closed edge whose one vertex is where it starts (`vertices` 1), a ring edge
// with none (0), or two edges on it between vertices at its start and halfway (2; an SP-curve or
// B-curve only).
enum class BallEdge { sp_curve, b_curve, intersection };
struct BallCut {
  std::string name;
  std::function<Vec3(double)> direction;
  Vec3 axis{0, 0, 1}, x_axis{1, 0, 0};
  int spans = 48;
  BallEdge edge = BallEdge::sp_curve;
  int vertices = 1;
  Vec3 sweep{0, 0, 1};
};
FixtureBody ball_cut_by_closed_edge(const BallCut& cut);

// The closed uniform cubic B-spline with n control points, as the file stores a periodic curve:
// the first three points again after the last, knots −3 … n + 3, closed over [0, n].
struct PeriodicCubic {
  std::vector<Vec3> points;
  Vec3 at(double u) const;
  Vec3 derivative(double u) const;
  BsplineData data() const;  // in metres
  // The area it encloses in the (x, y) plane, anticlockwise positive: ∮ x dy, exact per span.
  double area() const;
};

// A prism 3 mm tall on a star of `corners` points about `centre` (tips at radius 30, notches at
// radius 16 between them): its outline the PeriodicCubic whose `points` control points are spread evenly along the
// star's polygon, anticlockwise from a tip (each corner rounded to a radius of about a control
// point's spacing). The bottom and top are planes bounded by the outline as a B-curve, one closed
// edge each, ring edges or with a vertex where the curve starts (`vertices` 1); the side is the
// ruled B-spline surface between them, cubic round and linear up (`transposed`: its u up and v
// round, as a writer may store it).
struct StarPrism {
  int corners = 12;
  int points = 300;
  int vertices = 0;
  bool transposed = false;
  // Off the origin: each face's share of the volume is read about the origin, and about the
  // centre of a star a side read wrong still gave its share right.
  Vec3 centre{40, 25, 0};
};
FixtureBody star_prism(const StarPrism& star);

// A block under the offset of a surface made from a B-spline section in y = 0 (rising along x,
// its offset's x rising over the block's stretch): a linear extrusion along y, or a B-spline net
// whose lines along the section (its u, or its v) are the section at y = 0 and 20; the offset
// lies `distance` along the section's normal in its plane (up, the tangent turned a quarter about
// y). The block spans the section's stretch [from, to] (x from the offset's point there to the
// other), y from 0 to 20 and z from −5 up to the offset. For a spun base, a solid of revolution
// about z instead: the section and its offset turned so that x is the height and 20 + z the radius
// (up is away from the axis), spun, and the stretch of the offset between two plane caps.
enum class OffsetBase { extrusion, net_along_u, net_along_v, spun };
struct OffsetBlock {
  std::string name;
  geometry::NurbsCurve section;
  double from = 0, to = 1;
  double distance = 2;
  OffsetBase base = OffsetBase::extrusion;
};
FixtureBody block_under_offset(const OffsetBlock& block);

// A block under the offset by 2 of a linear extrusion along y: the section, in y = 0, is a
// B-spline of the degree (2 or 3) whose stretch [0, 1] rises 8 to x = 40 (level at both ends) and
// which runs on back along its tangent over [−0.01, 0], joined there by a double knot. The block spans the
// section's stretch [0, 1].
FixtureBody block_under_extended_offset(int degree);

// A block under the offset of a base made from a section (as block_under_offset), or the solid
// inside its spun offset, where the section, of degree 2 or 3, has a knot as many times as its
// degree at 0 (a first span over [−0.3, 0], two more over [0, 1]): a join that is smooth, tangent
// only (the speed halves) or a corner turning up by 1e-4 rad or 10°; the face's stretch starts at
// the knot, a little before it (at −0.01), or at the section's start, and runs to its end; the
// offset's distance 2 (out: up, on the inner side of its corners) or −2 (in). Where the offset's
// sides part at a corner, the offset turns round the arc about the corner between them (the
// volume counts it).
enum class Joint { smooth, tangent, slight_corner, corner };
enum class FaceStart { at_knot, past_knot, across };
struct KnotUnderOffset {
  int degree = 2;
  Joint joint = Joint::smooth;
  FaceStart start = FaceStart::at_knot;
  double distance = 2;
  OffsetBase base = OffsetBase::extrusion;
};
std::string knot_under_offset_name(const KnotUnderOffset& row);
FixtureBody block_under_offset_over_a_knot(const KnotUnderOffset& row);

}  // namespace tessora::xt::testing
