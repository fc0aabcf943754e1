// Bodies with blend faces for the translator's tests: prisms along x whose profile corners are
// rounded by rolling-ball or cliff-edge blends on line spines, and a cylinder whose top edge is
// rounded by a blend on a circle spine (or on a B-spline circle). Each comes with the true fillet,
// the cylinder or torus about its spine that the written blend surfaces must follow.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "body_fixtures.hpp"
#include "xt/blend_model.hpp"

namespace tessora::xt::testing {

// The tube of `radius` about a line (spine_radius 0: a cylinder) or about a circle of
// spine_radius about the axis through `centre` (a torus).
struct TrueFillet {
  Vec3 centre;
  Vec3 axis;  // unit
  double spine_radius = 0;
  double radius = 0;

  // How far p lies from the tube.
  double distance(const Vec3& p) const;
};

struct BlendFixture {
  FixtureBody body;
  TrueFillet fillet;
  std::vector<TrueFillet> more_fillets;  // the body's other blends: a point lies on one of them
  std::uint64_t approximations = 1;  // lofted surfaces and fitted curves
};

std::vector<BlendFixture> blend_fixture_bodies();

// The rounded cylinder among them is also built on a spine that is a B-spline circle of four
// quarter arcs, the first taking this share of its parameter range: the samples of the circles
// round it then lie up to 14 % of the range apart along the spine. (And once more on a circle
// spine with its rims intersections charted at every seventh of a turn.)
inline constexpr double kUnevenFirstQuarter = 0.55;

// The rounded cylinder's blend on that spine over the angles 90° to 360° about z, as a sheet of
// one face: its loop leaves the spine's first quarter open. Its sides are circles, or with
// `charted_sides` intersections of the supports with the blend's bounds, charted past their ends:
// all the way round on the cylinder, from 67.5° to 382.5° on the top.
FixtureBody open_blend_on_an_uneven_spine(bool charted_sides = false);

// A ball of radius 1.5 between a wall and a trough whose bottom is curved with radius 1.505, the
// wall leading the ball across the bottom as it runs along x: there the contact with the trough
// runs some 300 times as fast as the centre, over a short stretch of the spine.
struct Trough {
  static constexpr double r = 1.5, rho = 1.505, a = 3, slope = 0.015;
  Vec3 along = Vec3{1, slope, 0}.normalized().value();
  Vec3 n{-along.y, along.x, 0};  // the wall's normal, towards the ball
  Vec3 wall_point = -r * n;
  // The bottom z = y²/(2ρ) for |y| ≤ a, in the plane x = 0 (mm).
  std::array<Vec3, 3> bottom{Vec3{0, -a, a * a / (2 * rho)}, Vec3{0, 0, -a * a / (2 * rho)},
                             Vec3{0, a, a * a / (2 * rho)}};
  Vec3 spine_at(double mm) const { return Vec3{0, 0, r} + mm * along; }  // near the centres
};

// The trough's blend as the blend model has it: the wall, then the trough.
Blend trough_blend(const Trough& g);

// The trough's blend as a sheet of one face, 10 mm along a straight B-spline spine through the
// spine points, bounded by curves on the blend: its end sections and its contacts with the wall
// and the trough; or of `faces` faces side by side over those 10 mm, split at sections. The blend
// node and the (first) face come with it.
struct TroughSheet {
  FixtureBody body;
  std::uint32_t blend = 0;
  std::uint32_t face = 0;
};
TroughSheet trough_blend_sheet(int faces = 1);

// Sheets of faces on blends whose boundaries are INTERSECTIONs charted only coarsely, about the
// z axis (every spine a circle, every blend a torus), over the angles 0 to `kBoundarySheetTurn`:
// - a blend of radius 2 between the plane z = −2√2 and the tube of a blend of radius 2 (a fillet
//   at the foot of a post of radius 10 on the plane z = 0, about the circle of radius 12 at
//   z = 2), touching that tube halfway across it: one face on each blend, sharing their boundary,
//   an INTERSECTION of the resting blend's BLEND_BOUND with the supporting blend charted by its
//   two ends. The resting blend's spine is an INTERSECTION of the plane at its height with the
//   supporting blend offset by 2 (a blend of radius 4 on the same spine), charted at three
//   points; its boundary with its plane is charted by its two ends;
// - a cliff-edge blend of radius 1 whose ball touches the plane z = 0.5 from below and passes
//   through the edge circle of radius 10 at z = 0 of a cylinder about z: one face, whose
//   boundary with the plane is charted at four points.
inline constexpr double kBoundarySheetTurn = 1.2;
FixtureBody blend_on_a_blend_sheet();
FixtureBody cliff_edge_boundary_sheet();
// That cliff-edge blend as the rounded top edge of a solid, turned over the same angles about z:
// a ring segment from the cliff edge's cylinder out to radius 13, from z = −2 up to the plane,
// closed by planes through the axis at both ends (7 faces, 15 edges). The blend's spine is moved
// `spine_shift` mm outwards from the ball's centres, and the boundary on the plane, charted at four
// points, has the tolerance `edge_tolerance` (mm).
FixtureBody cliff_edge_ring_segment(double spine_shift, double edge_tolerance);

// A ball of radius 10 about the origin with a post of radius 4 along z standing on it, the post's
// foot rounded by a rolling-ball blend of radius 2 (its spine the circle of radius 6 at height
// √108): a sheet of two faces over the angles 0 to kBoundarySheetTurn about z, a band of the
// sphere from the equator up to the blend and the blend up to the post. Their shared edge is an
// INTERSECTION of the sphere face's surface with the blend's BLEND_BOUND, charted only by its two
// ends. The blend's supports are the post and, as `support` says, the sphere face's own surface
// node or another node of the sphere (a twin, as a mirrored feature keeps its own copy); or one
// whose radius is one step of a double larger; or twins of the sphere in place of both supports
// (no sound blend, for the boundary's lookup alone).
enum class SphereSupport { same_node, twin, twin_one_ulp_larger, twins_both };
// The blend that the boundary's BLEND_BOUND names: the face's own; or, as blends cut into
// stretches have it, another BLENDED_EDGE on the same supports with the same radius whose spine is
// an open arc over the angles 0.45 to 0.75 alone, the face's blend then on a closed B-spline
// circle and the boundary charted at every 0.2 rad; or such a stretch of a radius 0.5 mm larger,
// no stretch of the face's blend.
enum class BoundBlend { face_blend, stretch, stretch_of_another_radius };
struct TwinSupportSheet {
  FixtureBody body;
  std::uint32_t boundary = 0;  // the shared edge's INTERSECTION node
};
TwinSupportSheet ball_and_post_fillet_sheet(SphereSupport support, BoundBlend bound = BoundBlend::face_blend);

// A ball rolling round the outside of a wall on the floor z = 0, as a blend of radius `r` on a
// closed spine. The wall is an offset outwards by `thickness` of a B-spline cylinder along z,
// from z = -10 to 20, whose section is a closed cubic of `joints` pieces with a double knot at each
// joint (knots 0, 1, ..., joints): tangent-continuous, its curvature jumping at every joint, the
// joints alternately 60 and 66 mm from the axis. Where the ball's contact crosses a joint it
// changes speed. The spine is a closed cubic on the same knots whose control net is the base's
// moved out by (thickness + r): near the ball's centres, its own curvature jumping at its knots.
struct CreasedWall {
  int joints = 12;
  double thickness = 1, r = 4;
  // The section of the wall's base, or with its control net moved out by `out` mm (each leg
  // along its normal) and lifted to height z.
  NurbsCurve section(double out = 0, double z = 0) const;
};
Blend creased_wall_blend(const CreasedWall& g);
Curve creased_wall_spine(const CreasedWall& g);

// The rounded cylinder among them with the rims of its blend charted intersections without
// vertices, charted at `rim_points` points round from the angle `rim_start` about z (the blend's
// spine, a circle, starts at 0).
FixtureBody rounded_cylinder_band(double rim_start, int rim_points);

// A slab 60 × 60 × 10 mm whose top is a dome, the bicubic B-spline z = 10 + 12·f(x)·g(y) over
// [−30, 30]², cut flat at a plateau z = 18 whose rim is rounded by a rolling-ball blend of radius 2
// (8 faces, 14 edges). The blend's spine is a closed intersection of the dome's offset and a
// plane, charted at 96 points; the blend face is a band between two rims that have no vertices,
// intersections of the dome and of the plateau with the blend's bounds. With `creased` f and g
// are cubic bumps with double knots at uneven places, where the dome's curvature jumps and the
// ball's contact on it changes speed; else their knots are single and even. The rims are charted
// at 64 points round (their samples then leave no gap of an eighth of the spine), or `coarse` at
// 7. The dome's rim is charted from the angle 0.4 rad about z; the plateau's rim from
// `plateau_rim_start` rad further round and the spine from `spine_start` rad further round.
struct PlateauBand {
  bool creased = true;
  bool coarse = false;
  double spine_start = 0;
  double plateau_rim_start = 0;
  bool dome_rim_vertex = false;  // the dome's rim has a vertex of its own where its chart starts
  // The band cut into two faces of the blend by the ring where it crosses the plane z = 17.9
  // (an intersection of the blend and the plane without vertices, charted at 64 points from 0.9
  // rad further round than the dome's rim; 9 faces, 15 edges).
  bool split = false;
};
FixtureBody plateau_band(const PlateauBand& row);

}  // namespace tessora::xt::testing
