// Bodies built node by node for the translator's tests: a small B-rep builder over NodeBuilder
// (geometry in millimetres, topology with fins, loops, faces, shells, regions and bodies), and a
// set of whole bodies with the figures a STEP reader must find in their translation.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "geometry/curve.hpp"
#include "geometry/surface.hpp"
#include "geometry/vec.hpp"
#include "node_builder.hpp"

namespace tessora::xt::testing {

using geometry::Vec3;

class BrepBuilder {
 public:
  explicit BrepBuilder(NodeBuilder& nodes) : b(nodes) {}
  NodeBuilder& b;

  // Geometry, in millimetres (stored in metres). Surfaces and curves take a node sense.
  std::uint32_t line(const Vec3& point, const Vec3& direction);
  std::uint32_t circle(const Vec3& centre, const Vec3& normal, const Vec3& x_axis, double radius);
  std::uint32_t ellipse(const Vec3& centre, const Vec3& normal, const Vec3& x_axis, double major, double minor);
  std::uint32_t plane(const Vec3& point, const Vec3& normal, const Vec3& x_axis, char sense = '+');
  std::uint32_t cylinder(const Vec3& point, const Vec3& axis, const Vec3& x_axis, double radius);
  std::uint32_t cone(const Vec3& point, const Vec3& axis, const Vec3& x_axis, double radius, double sin, double cos);
  std::uint32_t sphere(const Vec3& centre, const Vec3& axis, const Vec3& x_axis, double radius);
  std::uint32_t torus(const Vec3& centre, const Vec3& axis, const Vec3& x_axis, double major, double minor);
  std::uint32_t offset(std::uint32_t surface, double distance);
  std::uint32_t spun(std::uint32_t profile, const Vec3& axis_point, const Vec3& axis);
  // A bilinear B-spline patch over four corners (u along a→b, v along a→d).
  std::uint32_t bilinear(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d);
  // A B-spline surface ruled between two curves (millimetres) of one degree, knots and weights: u
  // of degree 1 from `a` (0) to `b` (1), v along them. Each ruling joins the two curves' points
  // at one parameter.
  std::uint32_t ruled(const geometry::NurbsCurve& a, const geometry::NurbsCurve& b);
  // B_CURVE of a 3D NURBS curve (millimetres).
  std::uint32_t bspline(const geometry::NurbsCurve& curve);
  // B_SURFACE of a NURBS surface (millimetres).
  std::uint32_t bspline_surface(const geometry::NurbsSurface& surface);
  // SP_CURVE: a pcurve (2D, in the surface's own parameters, stored as given) on a surface.
  std::uint32_t sp_curve(std::uint32_t surface, const geometry::NurbsCurve& pcurve);
  // An INTERSECTION of two surfaces with its CHART and, when given, 'T' limits at its ends.
  std::uint32_t intersection(std::uint32_t first, std::uint32_t second, const std::vector<Vec3>& chart,
                             std::optional<Vec3> start = std::nullopt, std::optional<Vec3> end = std::nullopt);

  // Topology. An edge runs from `start` to `end` along its curve; its forward fin ('+') holds the
  // end vertex and its backward fin ('-') the start vertex. A ring edge has no vertices.
  std::uint32_t vertex(const Vec3& point);
  std::uint32_t edge(std::uint32_t curve, std::uint32_t start, std::uint32_t end);
  std::uint32_t ring_edge(std::uint32_t curve);
  struct Use {
    std::uint32_t edge;
    bool forward;
  };
  // A face whose loops list edge uses anticlockwise about the face's outward normal.
  std::uint32_t face(std::uint32_t surface, char sense, const std::vector<std::vector<Use>>& loops,
                     std::optional<std::int64_t> node_id = std::nullopt);
  // One more loop of a face, after those it has.
  void add_loop(std::uint32_t face, const std::vector<Use>& uses);
  // Faces chained by "next" (and, for sheets, "front_face"), wire edges by "next".
  std::uint32_t shell(const std::vector<std::uint32_t>& faces);
  std::uint32_t wire_shell(const std::vector<std::uint32_t>& edges);
  std::uint32_t region(const std::vector<std::uint32_t>& shells, char type = 'S');
  std::uint32_t body(std::int64_t type, const std::vector<std::uint32_t>& regions);

  // A closed polyhedron: planar faces (vertex indices anticlockwise seen from outside) with line
  // edges, shared between faces. `inward` makes it the boundary of a void: loops reversed and
  // faces of sense '-' on planes that face out of the polyhedron. The faces, in order.
  std::vector<std::uint32_t> polyhedron(const std::vector<Vec3>& points, const std::vector<std::vector<int>>& faces,
                                        bool inward = false);
  // An axis-aligned box between two corners: its six faces, bottom, top, then the sides from the
  // one at the lowest y anticlockwise about z.
  std::vector<std::uint32_t> box(const Vec3& low, const Vec3& high);
  // The colour attribute chain of one colour; set it as "attributes_features".
  std::uint32_t colour(const std::string& identifier, double r, double g, double bl);

 private:
  std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> fins_;  // edge → (forward, backward)
  std::map<std::uint32_t, std::uint32_t> last_loops_;  // face → its last loop
  std::map<std::uint32_t, std::uint32_t> fins_at_vertex_;  // vertex → the first fin of its chain
};

// A curve's data with the first `dimensions` coordinates of its points (a pcurve's 2, a 3D
// curve's 3, in millimetres for 3D and stored in metres), weighted when any weight is not 1.
BsplineData bspline_data(const geometry::NurbsCurve& curve, int dimensions);

// A body and what its STEP must show.
struct FixtureBody {
  std::string name;
  NodeBuilder nodes;
  std::uint32_t body = 0;
  int solids = 0;
  int faces = 0;
  double volume = 0;  // mm³ (0 for sheets and wires)
  double area = 0;    // mm², sheets
  double area_tolerance = 1e-9;  // relative
  double max_tolerance = 0;      // mm: the widest edge or vertex tolerance a reader may grant (0: not checked)
  double volume_tolerance = 1e-6;  // relative; fitted curves bound some faces
  // Distinct edges as a STEP reader builds them: with the seams it adds to periodic faces bounded
  // by circles alone, and the degenerate edges at the poles of spheres and lemons (0: not checked).
  int edges = 0;
};

// One solid of the built faces (one shell in one region) with its volume.
FixtureBody one_solid(std::string name, NodeBuilder&& nodes, BrepBuilder& s, const std::vector<std::uint32_t>& faces,
                      double volume);

std::vector<FixtureBody> fixture_bodies();

// A cylinder of radius 5 about z on z = 0, cut at the top by the plane through (0, 0, 10) that
// rises along x at 30°: its top edge is an ellipse with one vertex, at the angle `vertex_angle`
// about z from x. `top_curve` makes that edge's curve node, running anticlockwise about z, given
// the builder and the cylinder's and the cutting plane's surface nodes (the plane's x axis
// rises along the ellipse's major axis, its y is the world y).
struct ObliqueCut {
  std::uint32_t cylinder = 0;
  std::uint32_t plane = 0;
  double radius = 5, height = 10, slope = 0;  // slope: tan 30°
  // The point of the ellipse above the cylinder's point at an angle about z.
  Vec3 ellipse_point(double angle) const;
};
FixtureBody oblique_cut_cylinder(std::string name,
                                 const std::function<std::uint32_t(BrepBuilder&, const ObliqueCut&)>& top_curve,
                                 double vertex_angle = 0);

// The oblique cut whose ellipse is an intersection curve given by a closed chart of `segments`
// equal steps about z from x, with its one vertex halfway along the first. The chart is coarser
// than the edge (whose ends are one point), so it is refined at 16 points a segment before it is
// cut: the fit runs over 16 spans a segment. Open CASCADE splits the ellipse where the cylinder's
// seam meets it, and its own curves of the ellipse on the cylinder cost the volume some 5e-5 of
// itself (with an exact ELLIPSE edge it is exact).
FixtureBody oblique_cut_closed_chart(int segments);

// A 20 × 20 sheet on z = 0 with a hole bounded by one closed edge (a circle of radius 5, or an
// ellipse of semi-axes 6 and 3) that touches the sheet's top side from inside at the edge's one
// vertex, where the top side is split in two. The vertex lies at `vertex_angle` of the curve's
// own parameter; the curve's normal is +z or −z (`normal_up`).
FixtureBody sheet_with_touching_hole(bool ellipse, double vertex_angle, bool normal_up);

// A cylindrical band (radius 5 about z, from z = 0 to 10) as a sheet: two whole circles, each
// with one vertex at the angle `vertex_angle` about z from x, and a window of 0.6 rad by 2 between
// z = 4 and 6 centred at `window_angle` (0: on the cylinder's own seam, along x).
FixtureBody band_with_window(double vertex_angle, double window_angle);

// A moulded dome cut by a rib: a cubic B-curve profile spun about z from radius 35 up to its end
// at radius 11.35, z = 30, where its tangent points up and inward; the solid under the dome with
// y ≥ 1, above the plane through the profile's point at t = 0.4 (radius 26.4) and below z = 30.
// The rib plane y = 1 meets the dome in two INTERSECTION edges, each with a coarse chart of two
// points whose second point is the profile's end. The profile continued past its end crosses the
// axis and, spun, forms a flat cone above the dome that solves both surfaces' equations too.
FixtureBody dome_rib();
// The dome's profile, a cubic Bézier curve in y = 0 (x = radius, z = height), at t in [0, 1].
Vec3 dome_rib_profile_point(double t);

// Sheets of one face on surfaces closed in one or both directions, bounded by loops that go
// round a closed direction or cross a seam: single closed edges (with their vertex on the seam,
// off it, or none), and a five-edge patch across both seams of a torus. The surfaces: a B-spline
// cylinder closed in u (rational, exact), a periodic cubic B-spline tube, a torus, a spun cubic
// profile and a swept closed section; a disc and a four-edge patch across the seam of offsets of the
// periodic tube, and a band between rims round them and round offsets of a tube closed but stored
// clamped; a coil spring's wire (a circle swept along a helix) in faces between sections split in
// two arcs, or split along the wire too.
std::vector<FixtureBody> closed_surface_loop_faces();

// Faces whose edges run along or touch the boundary of their surface, where readers' own curves
// of the edges on the faces strayed past it: discs on a bicubic patch (with weights or without)
// bounded by one closed edge, an SP-curve or a 3D B-spline curve, whose vertex is where it
// touches the patch's side, or runs along its top.
std::vector<FixtureBody> boundary_loop_faces();

// Faces whose loops readers misread unless they are written with care. Bands on a cylinder, cone,
// sphere and torus between a whole circle and a loop round the axis with two notches whose sides
// run along the axis, one side at the surface's own seam above the circle's vertex (sheets); an
// apple torus (major 1.404, minor 46) whose dome over a disc is bounded by its rim and a vertex
// loop at its apex (a solid); a shaft's cylinder between two circles with a keyway whose end
// touches the upper circle, in one loop through the touching vertex twice (a sheet), which Open
// CASCADE reads back valid as it is written; a band whose upper loop's notch edge, a trimmed
// curve, hooks back across the widest gap between the loops' vertices (a sheet); crescents between
// two arcs that touch inside one another at a vertex, where the loop turns back on itself (sheets).
std::vector<FixtureBody> seam_and_pole_faces();

// Solids about z whose side, on a cylinder (`slope` 0) or a cone of radius 5 + slope·z whose x
// axis is the world's x, has its seam away from that direction. Stepped: from z = 0 to 6, its top
// lowered by 2 over the sector from the angle `a1` round to `a0` + 2π (a0 < a1), so that the side
// is a band between the bottom circle (its vertex at `vertex_angle`) and a loop that runs along the
// axis at a0 and a1; the translator writes a seam into it in the widest gap between those angles.
// Else a frustum from z = 0 to 6 whose side has a seam edge of its own along the axis at
// `vertex_angle`, where the top circle has its vertex and the bottom circle, in two halves, one of
// its two.
FixtureBody solid_with_seam_aside(bool stepped, double slope, double a0, double a1, double vertex_angle);

// A face on the plane z = 0 (normal +z) bounded by an arc of radius `big` about the origin from
// the vertex V = (big, 0, 0) anticlockwise over `big_span`, a line, and an arc of radius `small`
// back to V, which leaves V (against the loop) over `small_span` anticlockwise about its centre.
// At `tilt` 0 that centre lies on the x axis and the small arc touches the big one inside it at V,
// where the loop turns back on itself; a tilt (radians) turns the small arc's centre about V, so
// that it leaves V outside the big circle and crosses the big arc further on.
struct ArcsAtAVertex {
  double big, small, big_span, small_span, tilt;
};
std::uint32_t arcs_at_a_vertex_face(BrepBuilder& s, const ArcsAtAVertex& arcs, std::int64_t node_id);

// A disc on a spun ridge: the profile is two cubic arcs (a knot of multiplicity 3 between them)
// meeting at a corner of 53° at radius 60, height 20, spun about z; the disc's rim, one closed
// SP-curve edge with its vertex, crosses the ridge twice inside its spans, turning a corner there.
FixtureBody spun_ridge_disc();

// A sheet on the offset by −0.5 of a cubic B-spline surface whose v runs a quarter round of
// radius 1 into a straight 30 mm, tangent to it (the offset's bend jumps from 2 to 0 there), at a
// knot of multiplicity 3 stored as two knots 1e-10 apart; u runs along x, its knot 0 tripled. The
// face spans u from 0 to 0.5 and all of v; two of its four SP-curve edges, one along u = 0, cross
// the knot line.
FixtureBody offset_crease_sheet();

// A sheet on the offset by `distance` of a bicubic net of 9 × 8 poles, a profile in the plane
// y = 0 turned a quarter about z. The profile runs from radius 20 out to a corner at (35, 0, 50)
// and back to radius 20 at height 175; at the corner its tangent turns 9.6° within its v knots
// 0.29531131893653795 (twice) and 0.29531131904767582, 1.1e-10 apart, so the offset turns round
// an arc of radius |distance| there. The face spans u from 0 to 0.5 and all of v; its edges along
// u = 0 (the pcurve from (0, 0) to (0, 1)) and u = 0.5 cross the corner.
FixtureBody offset_corner_sheet(double distance);

// A prism on an ellipse of semi-axes 5 and 3 whose side lies on the offset by 1 of a rational
// B-spline net of two cubic half ellipses, whose weights kink where they meet, with its rims'
// vertices on the net's seam (u = 0) or off it (0.25), and its volume. Kept out of
// fixture_bodies: Open CASCADE's adaptive volume of it is 12 % short.
FixtureBody offset_half_ellipse_prism(double rim_start);
double offset_half_ellipse_prism_volume();

// One cube of edge 10 at the origin: body colour and a face colour, for style tests.
FixtureBody coloured_block();

// A cube of edge 10 at the origin with a slit in its top: two line edges from (5, 3, 10) to
// (5, 7, 10) along one another, an inner loop of the top face on one side and, on the other, the
// only loop of a face of no area on the plane x = 5.
FixtureBody slit_block();

// A plate of 10 × 10 × `thickness` at the origin whose body tolerance (res_linear) is `tolerance`
// (mm), however short its edges.

// Bodies whose two-edge loops are the two halves of one rim curve (about z, radius 4): a
// half-sphere on its base, and a block of 20 with a half-sphere on its top whose rim is a circle,
// or a closed rational B-curve with the top on a B-spline patch. The halves bound faces on both
// sides and are no slit.
std::vector<FixtureBody> half_circle_rims();

// Sheets of one face whose loops a check of their turn misread: a torus with three windows and a
// sphere with a hole through it or a blind one, with no outer loop (torus_with_windows,
// sphere_with_hole), the blind hole's sphere written about an axis through the hole; a disc
// between a closed cubic B-spline of sixteen spans round radius 10, stored periodic, with its
// vertex at 0.9 of its range, a hair before its end or at its end, and a circle of radius 9.5;
// the two-edge sliver thinner than its tolerance, and one bowed 1 mm (two_edge_sliver).
std::vector<FixtureBody> loop_guard_faces();
// The torus of major 20 and minor 5 about z but for windows of two meridian and two parallel arcs
// each: one across both seams, or three. Its loops are all holes.
FixtureBody torus_with_windows(int count);
// The sphere of radius 10 about the origin but for the holes a cylinder of radius 3 along x cuts:
// the one where it leaves through +x, across the sphere's seam, or, `through`, both.
FixtureBody sphere_with_hole(bool through);
// A face (node id 6922) on z = 0 between two vertices 24.8 mm apart along x: a line that passes
// 0.00053 mm off the first vertex (below it) and a one-span cubic between them whose middle
// stands `bow` mm off their chord, with an edge tolerance of 0.00106 mm. Its loop runs along the
// line and back along the cubic, or, `reversed`, the other way round: anticlockwise for a thin
// bow below the chord (above the line) or any bow above.
FixtureBody two_edge_sliver(double bow, bool reversed);

// A tube closed in u with period 1 (the periodic ring of radii 5 and 5.8 swept from z = 0 to 10)
// between two plane caps, whose top rim, the iso-line v = 1, is split by three vertices at u 0.36,
// 0.69 and 0.85: the last edge runs through the surface's seam at u = 1. The rim's curve is one
// SP-curve along the whole iso-line (u rising or falling), the same cut by trimmed curves to each
// edge's stretch (the last one's parameters past the end of the SP-curve's range), or an
// intersection with the top plane charted round from the seam. `first`, other than AsRim: one
// body whose first edge (u 0.36 to 0.69) has for its curve a B-curve of 32 chords along the rim
// instead: the stretch from the seam to its end vertex, which does not reach its start vertex, or
// its own stretch stored running from its end vertex back to its start.
enum class FirstRimEdge { AsRim, FromTheSeam, RunningBack };
std::vector<FixtureBody> split_closed_boundaries(FirstRimEdge first = FirstRimEdge::AsRim);

// A half tube on a closed rational B-spline base (a rational quadratic circle of radius 4 about z,
// u in [0, 1] from +x anticlockwise, 90° a quarter, v up z from 0 to 10) or on its offset by 1:
// the solid between the round face over u in [a, a + 0.5], the plane through its two straight
// sides (across the axis) and the planes z = 0 and 10. The round face's top edge runs between
// vertices half a turn apart along an SP-curve without a trim whose 2D curve goes a whole period
// round along v = 1 (u rising): the edge is the half of that circle over u in [a, a + 0.5] alone.
struct HalfTubeRim {
  bool offset = false;
  bool seam_inside = false;      // a = 0.75: the base's seam (u = 0, +x) inside the face; else a = 0.25
  bool reversed = false;         // the SP-curve's sense is '-', the edge running from u = a + 0.5 to a
  bool stored_periodic = false;  // the 2D curve a uniform quadratic with unclamped knots; else a clamped line
  // Where the 2D curve starts: at the edge's start vertex, at its end vertex, or at the seam.
  enum class CurveStart { EdgeStart, EdgeEnd, Seam } curve_start = CurveStart::EdgeStart;
};
struct HalfTubeFixture {
  FixtureBody body;
  std::uint32_t rim_edge = 0, round_face = 0;
  Vec3 rim_middle;  // the point of the top edge halfway between its vertices (u = a + 0.25)
};
HalfTubeFixture half_tube_rim(const HalfTubeRim& rim);

}  // namespace tessora::xt::testing
