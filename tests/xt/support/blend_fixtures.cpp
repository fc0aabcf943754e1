#include "blend_fixtures.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <stdexcept>

namespace tessora::xt::testing {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr std::uint16_t kBlendedEdge = 56;
constexpr std::uint16_t kBlendBound = 59;
const Vec3 kX{1, 0, 0}, kZ{0, 0, 1};

Vec3 unit(const Vec3& v) { return (1 / v.length()) * v; }

// The point at the angle `a` about z, `rho` from the axis, at height z.
Vec3 about_z(double a, double rho, double z) { return {rho * std::cos(a), rho * std::sin(a), z}; }

// A corner of a profile in the plane x = 0, as (y, z).
struct Corner {
  double y, z;
  Vec3 at(double x) const { return {x, y, z}; }
};

// The stretch of profile from the previous corner to `end`: straight, or an arc about `centre`
// that a blend rounds (a cliff-edge blend when its first support is the edge at its start).
struct Segment {
  Corner end;
  std::optional<Corner> centre;
  bool cliff_at_start = false;
};

struct Prism {
  std::uint32_t body = 0;
  std::vector<std::uint32_t> side_surfaces;  // per segment: a plane or a BLENDED_EDGE
  std::vector<std::uint32_t> side_faces;
  int faces = 0, edges = 0;
};

// A blend spine given as the intersection of the two planes through it square to y and to z,
// charted at the x values `xs` and reversed in its node sense as real files have it. Its own
// parameter is base + scale × (metres along the chart from its first point).
struct SpineChart {
  std::vector<double> xs;
  double base = 0, scale = 1;
  // Inner chart points this far off the true spine (mm, along y), with no surfaces to refine
  // the chart on: the spine fitted through them strays from the ball's centre.
  double bow = 0;
  double parameter(double x) const { return base + scale * (x - xs.front()) / 1000; }
};

std::uint32_t charted_spine(BrepBuilder& s, const Corner& c, const SpineChart& chart) {
  std::vector<FieldValue> points;
  for (std::size_t i = 0; i < chart.xs.size(); ++i) {
    const bool inner = i > 0 && i + 1 < chart.xs.size();
    points.push_back(vec(chart.xs[i] / 1000, (c.y + (inner ? chart.bow : 0)) / 1000, c.z / 1000));
  }
  const auto chart_node = s.b.add(code::kChart, {{"base_parameter", real(chart.base)},
                                                 {"base_scale", real(chart.scale)},
                                                 {"hvec", FieldValue::array(std::move(points))}});
  const auto across_y = s.plane(c.at(0), {0, 1, 0}, kX);
  const auto across_z = s.plane(c.at(0), kZ, kX);
  return s.b.add(code::kIntersection, {{"sense", character('-')},
                                       {"surface", chart.bow != 0 ? pointers({0, 0}) : pointers({across_y, across_z})},
                                       {"chart", pointer(chart_node)}});
}

// The profile, anticlockwise about +x and closed (the last segment ends at the first corner),
// extruded from x = 0 to x = length. With a chart, blend spines are charted intersections.
Prism prism(BrepBuilder& s, const std::vector<Segment>& profile, double length, bool curves_on_blends = false,
            const SpineChart* chart = nullptr) {
  const std::size_t n = profile.size();
  const auto corner = [&](std::size_t i) { return profile[(i + n - 1) % n].end; };  // start of segment i
  std::vector<std::uint32_t> v0, v1, along;
  for (std::size_t i = 0; i < n; ++i) {
    const Corner c = corner(i);
    v0.push_back(s.vertex(c.at(0)));
    v1.push_back(s.vertex(c.at(length)));
    along.push_back(s.edge(s.line(c.at(0), kX), v0.back(), v1.back()));
  }
  std::vector<std::uint32_t> seg0, seg1;
  Prism out;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t j = (i + 1) % n;
    const Corner a = corner(i), b = profile[i].end;
    for (double x : {0.0, length}) {
      const std::uint32_t va = x == 0 ? v0[i] : v1[i], vb = x == 0 ? v0[j] : v1[j];
      std::uint32_t curve;
      if (const auto& c = profile[i].centre) {
        const Vec3 ra = a.at(x) - c->at(x), rb = b.at(x) - c->at(x);
        const Vec3 normal = ra.cross(rb).x > 0 ? kX : -1.0 * kX;
        curve = s.circle(c->at(x), normal, unit(ra), ra.length());
      } else {
        curve = s.line(a.at(x), unit(b.at(x) - a.at(x)));
      }
      (x == 0 ? seg0 : seg1).push_back(s.edge(curve, va, vb));
    }
    if (!profile[i].centre) {
      const Vec3 d = b.at(0) - a.at(0);
      out.side_surfaces.push_back(s.plane(a.at(0), unit({0, d.z, -d.y}), kX));
    } else {
      out.side_surfaces.push_back(0);  // the blend, once its neighbours exist
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    const auto& c = profile[i].centre;
    if (!c) continue;
    const Corner a = corner(i);
    const double radius = (a.at(0) - c->at(0)).length();
    const std::uint32_t previous = out.side_surfaces[(i + n - 1) % n], next = out.side_surfaces[(i + 1) % n];
    const std::uint32_t spine = chart ? charted_spine(s, *c, *chart) : s.line(c->at(0), kX);
    if (profile[i].cliff_at_start) {
      const std::uint32_t edge = s.b.add(kBlendedEdge, {{"blend_type", character('R')}, {"range", reals({0, 0})},
                                                        {"spine", pointer(s.line(a.at(0), kX))}});
      out.side_surfaces[i] = s.b.add(kBlendedEdge, {{"blend_type", character('E')},
                                                    {"range", reals({radius / 1000, radius / 1000})},
                                                    {"surface", pointers({edge, next})}, {"spine", pointer(spine)}});
    } else {
      out.side_surfaces[i] = s.b.add(kBlendedEdge, {{"blend_type", character('R')},
                                                    {"range", reals({radius / 1000, -radius / 1000})},
                                                    {"surface", pointers({previous, next})}, {"spine", pointer(spine)}});
    }
  }
  if (curves_on_blends) {
    // Every edge of a blend face as an SP-curve on the blend, in its (spine parameter in metres
    // along x, section fraction) plane: the end arcs across it, the long edges along it.
    constexpr std::uint16_t kSpCurve = 137;
    const auto on_blend = [&](std::uint32_t blend, std::uint32_t edge, std::vector<double> uv) {
      BsplineData line2d;
      line2d.degree = 1;
      line2d.dimension = 2;
      line2d.vertices = std::move(uv);
      line2d.knots = {0, 1};
      line2d.multiplicities = {2, 2};
      const auto sp = s.b.add(kSpCurve, {{"surface", pointer(blend)}, {"b_curve", pointer(s.b.b_curve(line2d))}});
      s.b.set(edge, "curve", pointer(sp));
    };
    const double start = chart ? chart->parameter(0) : 0;
    const double end = chart ? chart->parameter(length) : length / 1000;
    for (std::size_t i = 0; i < n; ++i) {
      if (!profile[i].centre) continue;
      on_blend(out.side_surfaces[i], seg0[i], {start, 0, start, 1});
      on_blend(out.side_surfaces[i], seg1[i], {end, 0, end, 1});
      on_blend(out.side_surfaces[i], along[i], {start, 0, end, 0});
      on_blend(out.side_surfaces[i], along[(i + 1) % n], {start, 1, end, 1});
    }
  }
  std::vector<BrepBuilder::Use> cap0, cap1;
  for (std::size_t i = n; i-- > 0;) cap0.push_back({seg0[i], false});
  for (std::size_t i = 0; i < n; ++i) cap1.push_back({seg1[i], true});
  std::vector<std::uint32_t> faces{s.face(s.plane({0, 0, 0}, -1.0 * kX, {0, 1, 0}), '+', {cap0})};
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t j = (i + 1) % n;
    char sense = '+';
    if (const auto& c = profile[i].centre) {
      const Vec3 ra = corner(i).at(0) - c->at(0), rb = profile[i].end.at(0) - c->at(0);
      sense = ra.cross(rb).x > 0 ? '+' : '-';  // convex: the ball's centre inside the material
    }
    out.side_faces.push_back(
        s.face(out.side_surfaces[i], sense, {{{seg0[i], true}, {along[j], true}, {seg1[i], false}, {along[i], false}}}));
    faces.push_back(out.side_faces.back());
  }
  faces.push_back(s.face(s.plane({length, 0, 0}, kX, {0, 1, 0}), '+', {cap1}));
  out.body = s.body(1, {s.region({s.shell(faces)})});
  out.faces = static_cast<int>(n) + 2;
  out.edges = 3 * static_cast<int>(n);
  return out;
}

BlendFixture prism_fixture(std::string name, NodeBuilder&& nodes, const Prism& p, double volume, TrueFillet fillet) {
  BlendFixture f;
  f.body.name = std::move(name);
  f.body.nodes = std::move(nodes);
  f.body.body = p.body;
  f.body.solids = 1;
  f.body.faces = p.faces;
  f.body.edges = p.edges;
  f.body.volume = volume;
  f.fillet = fillet;
  return f;
}

constexpr double kLength = 20;

// A 10 × 10 bar whose top back edge is rounded with radius 2; optionally its top face and the
// blend's support on it are a B-spline patch.
BlendFixture convex_block(bool bspline_top) {
  NodeBuilder n;
  BrepBuilder s(n);
  const Prism p = prism(s, {{{10, 0}}, {{10, 8}}, {{8, 10}, Corner{8, 8}}, {{0, 10}}, {{0, 0}}}, kLength);
  if (bspline_top) {
    const auto patch = s.bilinear({-5, -5, 10}, {25, -5, 10}, {25, 15, 10}, {-5, 15, 10});
    n.set(p.side_faces[3], "surface", pointer(patch));
    n.set(p.side_surfaces[2], "surface", pointers({p.side_surfaces[1], patch}));
  }
  return prism_fixture(bspline_top ? "convex fillet on a B-spline top" : "convex fillet", std::move(n), p,
                       (100 - (4 - kPi)) * kLength, {{0, 8, 8}, kX, 0, 2});
}

// The convex fillet whose edges are SP-curves on the blend: the end arcs, across it, are written
// as exact circles, the long edges are fitted through its sections.
BlendFixture convex_block_with_curves_on_the_blend() {
  NodeBuilder n;
  BrepBuilder s(n);
  const Prism p = prism(s, {{{10, 0}}, {{10, 8}}, {{8, 10}, Corner{8, 8}}, {{0, 10}}, {{0, 0}}}, kLength, true);
  BlendFixture f = prism_fixture("convex fillet with SP-curves on the blend", std::move(n), p,
                                 (100 - (4 - kPi)) * kLength, {{0, 8, 8}, kX, 0, 2});
  f.approximations = 3;  // the surface and the two long edges
  return f;
}

// The same on a spine that is a charted intersection curve: the SP-curves' u is the
// intersection's own parameter, which the spine fitted from its chart does not keep, and its
// reversed sense leaves the blend's supports in their order.
BlendFixture convex_block_with_curves_on_a_charted_spine() {
  NodeBuilder n;
  BrepBuilder s(n);
  const SpineChart chart{{-3, 5, 23}, 0.004, 0.9};
  const Prism p = prism(s, {{{10, 0}}, {{10, 8}}, {{8, 10}, Corner{8, 8}}, {{0, 10}}, {{0, 0}}}, kLength, true, &chart);
  BlendFixture f = prism_fixture("convex fillet with SP-curves on a blend along an intersection", std::move(n), p,
                                 (100 - (4 - kPi)) * kLength, {{0, 8, 8}, kX, 0, 2});
  f.approximations = 3;
  return f;
}

// The convex fillet on a spine fitted through a chart bowed 0.15 mm off the true spine, which
// the ball of radius 2 cannot follow (its supports stand 2.15 mm off): the sections' centres are
// refined onto both supports, and the surface is the true fillet.
BlendFixture convex_block_on_a_straying_spine() {
  NodeBuilder n;
  BrepBuilder s(n);
  const SpineChart chart{{-3, 10, 23}, 0, 1, 0.15};
  const Prism p = prism(s, {{{10, 0}}, {{10, 8}}, {{8, 10}, Corner{8, 8}}, {{0, 10}}, {{0, 0}}}, kLength, false, &chart);
  return prism_fixture("convex fillet on a straying spine", std::move(n), p, (100 - (4 - kPi)) * kLength,
                       {{0, 8, 8}, kX, 0, 2});
}

// An L of a 20 × 5 base and a 5 × 20 wall, the inner corner filled with radius 2.
BlendFixture concave_l_block() {
  NodeBuilder n;
  BrepBuilder s(n);
  const Prism p = prism(
      s, {{{20, 0}}, {{20, 5}}, {{7, 5}}, {{5, 7}, Corner{7, 7}}, {{5, 20}}, {{0, 20}}, {{0, 0}}}, kLength);
  return prism_fixture("concave fillet", std::move(n), p, (175 + 4 - kPi) * kLength, {{0, 7, 7}, kX, 0, 2});
}

// A bar whose top back edge is cut by a ball of radius 4 about (·, 7, 6): tangent to the top, it
// meets the back face at a cliff edge.
BlendFixture cliff_edge_block() {
  NodeBuilder n;
  BrepBuilder s(n);
  const double zc = 6 + std::sqrt(7.0);
  Segment arc{{7, 10}, Corner{7, 6}, true};
  const Prism p = prism(s, {{{10, 0}}, {{10, zc}}, arc, {{0, 10}}, {{0, 0}}}, kLength);
  const double removed = 12 - 1.5 * std::sqrt(7.0) - 8 * std::asin(0.75);
  return prism_fixture("cliff-edge blend", std::move(n), p, (100 - removed) * kLength, {{0, 7, 6}, kX, 0, 4});
}

// A fin 1.62 wide whose top is two rounds of radius 0.8 about (·, 0.8, 5) and (·, 0.82, 5), each
// on a side and a plane that touches it 10 degrees past the top, with the crease where they meet
// filled by a blend of radius 1 resting on both rounds. The rounds' tubes nearly touch there
// (their normals 0.6 degrees apart), and the second round's spine is written 5e-5 mm high, as
// fitted spines stray: meeting both rounds exactly would throw the fillet's centres 0.0045 mm
// across the crease and its edges off the rounds.
BlendFixture fin_with_a_crease_fillet() {
  NodeBuilder n;
  BrepBuilder s(n);
  const double r = 0.8, rf = 1, d = 0.01, lift = 5e-5, zc = 5;
  const double m = r + d, h = std::sqrt((r + rf) * (r + rf) - d * d);
  const Corner c1{m - d, zc}, c2{m + d, zc}, cf{m, zc + h};
  const auto contact = [&](const Corner& c) {
    const double k = r / (r + rf);
    return Corner{c.y + k * (cf.y - c.y), c.z + k * (cf.z - c.z)};
  };
  const Corner q1 = contact(c1), q2 = contact(c2);
  const Prism p = prism(s, {{{2 * m, 0}}, {{2 * m, zc}}, {q2, c2}, {q1, cf}, {{0, zc}, c1}, {{0, 0}}}, kLength);
  const auto tangent_plane = [&](const Corner& c, double degrees) {
    const Vec3 normal{0, std::cos(degrees * kPi / 180), std::sin(degrees * kPi / 180)};
    return s.plane(c.at(0) + r * normal, normal, kX);
  };
  const std::uint32_t right = p.side_surfaces[1], left = p.side_surfaces[5];
  const std::uint32_t round2 = p.side_surfaces[2], fillet = p.side_surfaces[3], round1 = p.side_surfaces[4];
  n.set(round2, "surface", pointers({right, tangent_plane(c2, 100)}));
  n.set(round2, "spine", pointer(s.line(Vec3{0, c2.y, c2.z + lift}, kX)));
  n.set(round1, "surface", pointers({tangent_plane(c1, 80), left}));
  n.set(fillet, "surface", pointers({round2, round1}));
  // The profile's area: the shoelace sum over its lines and arcs.
  const auto line_term = [](const Corner& a, const Corner& b) { return 0.5 * (a.y * b.z - b.y * a.z); };
  const auto arc_term = [](const Corner& c, double radius, double a0, double a1) {
    return 0.5 * (radius * radius * (a1 - a0) +
                  radius * (c.y * (std::sin(a1) - std::sin(a0)) - c.z * (std::cos(a1) - std::cos(a0))));
  };
  const double area = line_term({0, 0}, {2 * m, 0}) + line_term({2 * m, 0}, {2 * m, zc}) +
                      arc_term(c2, r, 0, std::atan2(h, -d)) + arc_term(cf, rf, std::atan2(-h, d), std::atan2(-h, -d)) +
                      arc_term(c1, r, std::atan2(h, d), kPi) + line_term({0, zc}, {0, 0});
  BlendFixture f = prism_fixture("fillet in a crease between two rounds", std::move(n), p, area * kLength,
                                 {cf.at(0), kX, 0, rf});
  f.more_fillets = {{c1.at(0), kX, 0, r}, {Vec3{0, c2.y, c2.z + lift}, kX, 0, r}};
  f.approximations = 3;
  return f;
}

// The circle of radius rho about z at height z as a rational B-spline of four quarter arcs over
// [0, 1], anticlockwise from +x; the first quarter takes `first_quarter` of the range and the
// others share the rest, so the parameter runs unevenly round it.
NurbsCurve quarter_arc_circle(double rho, double z, double first_quarter) {
  const double w = std::sqrt(0.5), rest = (1 - first_quarter) / 3;
  const double xy[9][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}};
  std::vector<Vec4> points;
  for (int i = 0; i < 9; ++i) {
    const double weight = i % 2 ? w : 1;
    points.push_back({rho * xy[i][0] * weight, rho * xy[i][1] * weight, z * weight, weight});
  }
  const double a = first_quarter, b = a + rest, c = b + rest;
  return NurbsCurve::create(2, {0, 0, 0, a, a, b, b, c, c, 1, 1, 1}, std::move(points)).value();
}

// The spine of a rounded cylinder's blend, and how its rims on the blend are given.
struct RoundSpine {
  std::optional<double> first_quarter;  // a circle; else the B-spline circle of quarter_arc_circle
  bool charted_rims = false;            // circles; else intersections with the blend's bounds
  // Charted rims: where their charts start (and their vertices stand) about z, by default 100°;
  // the points round them; and whether they have vertices.
  std::optional<double> rim_start;
  int rim_points = 7;
  bool rim_vertices = true;
};

// A cylinder of radius 10 and height 10 whose top edge is rounded with radius 2. On a B-spline
// spine or with charted rims, the rims' samples lie wide apart along the spine, and their vertices
// stand at 100°, away from the spine's start.
BlendFixture rounded_cylinder(RoundSpine round_spine = {}) {
  NodeBuilder n;
  BrepBuilder s(n);
  const double R = 10, H = 10, r = 2;
  const auto side_surface = s.cylinder({0, 0, 0}, kZ, kX, R);
  const auto top_surface = s.plane({0, 0, H}, kZ, kX);
  const auto spine = round_spine.first_quarter ? s.bspline(quarter_arc_circle(R - r, H - r, *round_spine.first_quarter))
                                               : s.circle({0, 0, H - r}, kZ, kX, R - r);
  const auto blend = n.add(kBlendedEdge, {{"blend_type", character('R')}, {"range", reals({r / 1000, r / 1000})},
                                          {"surface", pointers({side_surface, top_surface})},
                                          {"spine", pointer(spine)}});
  // A rim, its vertex at the angle `at`: a circle, or on `support` an intersection with the
  // blend's bound, charted from the vertex at every rim_points-th of a turn (without a vertex
  // when the rims have none).
  const auto ring = [&](double z, double radius, std::optional<std::uint32_t> support, double at) {
    const auto v = s.vertex(about_z(at, radius, z));
    if (!support) return s.edge(s.circle({0, 0, z}, kZ, kX, radius), v, v);
    const int points = round_spine.rim_points;
    std::vector<Vec3> chart;
    for (int k = 0; k <= points; ++k) chart.push_back(about_z(at + k % points * 2 * kPi / points, radius, z));
    const auto bound = n.add(kBlendBound, {{"blend", pointer(blend)}});
    const auto curve = s.intersection(*support, bound, chart);
    return round_spine.rim_vertices ? s.edge(curve, v, v) : s.ring_edge(curve);
  };
  const bool charted = round_spine.charted_rims;
  const double at = round_spine.rim_start.value_or(charted || round_spine.first_quarter ? kPi * 5 / 9 : 0);
  const auto c0 = ring(0, R, std::nullopt, 0);
  const auto c1 = ring(H - r, R, charted ? std::optional(side_surface) : std::nullopt, at);
  const auto c2 = ring(H, R - r, charted ? std::optional(top_surface) : std::nullopt, at);
  const auto bottom = s.face(s.plane({0, 0, 0}, kZ, kX), '-', {{{c0, false}}});
  const auto side = s.face(side_surface, '+', {{{c0, true}}, {{c1, false}}});
  const auto round = s.face(blend, '+', {{{c1, true}}, {{c2, false}}});
  const auto top = s.face(top_surface, '+', {{{c2, true}}});
  BlendFixture f;
  f.body.name = "rounded cylinder";
  if (round_spine.first_quarter) f.body.name += " on an unevenly parametrised B-spline spine";
  if (charted) f.body.name += ", its rims charted";
  f.body.body = s.body(1, {s.region({s.shell({bottom, side, round, top})})});
  f.body.nodes = std::move(n);
  f.body.solids = 1;
  f.body.faces = 4;
  f.body.edges = 5;
  // Pappus: the corner square less the quarter disc, turned about the axis.
  const double moment = r * r * (R - r / 2) - kPi * r * r / 4 * (R - r) - r * r * r / 3;
  f.body.volume = kPi * R * R * H - 2 * kPi * moment;
  f.fillet = {{0, 0, H - r}, kZ, R - r, r};
  if (at != 0) f.body.edges = 6;      // a reader splits the cylinder's rim where its seam meets it
  if (charted) f.approximations = 3;  // the surface and the two rims
  return f;
}

// The trough blend's point at spine parameter u and section fraction v, as the blend model gives
// it with the sections' centres refined onto both supports (the spine only runs near them).
Vec3 trough_sheet_corner(const Trough& g, double u, double v) {
  const Blend blend = trough_blend(g);
  const Vec3 a = g.spine_at(-12), b = g.spine_at(12);
  const Curve spine{NurbsCurve::create(1, {0, 0, 1, 1}, {{a.x, a.y, a.z, 1}, {b.x, b.y, b.z, 1}}).value()};
  return blend_surface_point(BlendSweep{blend, g.r, spine, nullptr, true}, u, v).value();
}

}  // namespace

double TrueFillet::distance(const Vec3& p) const {
  const Vec3 d = p - centre;
  const double h = d.dot(axis);
  const double rho = (d - h * axis).length();
  const double from_spine = spine_radius > 0 ? std::hypot(rho - spine_radius, h) : rho;
  return std::fabs(from_spine - radius);
}

Blend trough_blend(const Trough& g) {
  std::vector<Vec4> bottom;
  for (const Vec3& p : g.bottom) bottom.push_back({p.x, p.y, p.z, 1});
  const Curve section{NurbsCurve::create(2, {0, 0, 0, 1, 1, 1}, std::move(bottom)).value()};
  return Blend{{BlendSupport{BlendSupport::Surface{Surface{Surface::Plane{Frame{g.wall_point, g.n, g.along}}}}},
                BlendSupport{BlendSupport::Surface{Surface{Surface::Swept{section, kX}}}}},
               g.r};
}

TroughSheet trough_blend_sheet(int faces) {
  const Trough g;
  const auto metres = [](BsplineData& data, const Vec3& p) {
    data.vertices.insert(data.vertices.end(), {p.x / 1000, p.y / 1000, p.z / 1000});
  };
  NodeBuilder n;
  BrepBuilder s(n);
  BsplineData bottom;
  bottom.degree = 2;
  for (const Vec3& p : g.bottom) metres(bottom, p);
  bottom.knots = {0, 1};
  bottom.multiplicities = {3, 3};
  const auto trough = n.add(code::kSweptSurf, {{"section", pointer(n.b_curve(bottom))}, {"sweep", vec(1, 0, 0)}});
  BsplineData straight;
  for (double mm : {-12.0, 12.0}) metres(straight, g.spine_at(mm));
  straight.knots = {0, 1};
  straight.multiplicities = {2, 2};
  TroughSheet out;
  out.blend = n.add(kBlendedEdge, {{"blend_type", character('R')}, {"range", reals({g.r / 1000, g.r / 1000})},
                                   {"surface", pointers({s.plane(g.wall_point, g.n, g.along), trough})},
                                   {"spine", pointer(n.b_curve(straight))}});
  // Corners and edges in the blend's (spine parameter, section fraction) plane: the spine's
  // parameter runs from 0 to 1 over its 24 mm. Faces are split at the sections us[1 .. faces − 1].
  const double u0 = 7.0 / 24, u1 = 17.0 / 24;
  std::vector<double> us;
  for (int k = 0; k <= faces; ++k) us.push_back(u0 + (u1 - u0) * k / faces);
  // The corners along the contact with the wall (v = 0), then back along the trough's (v = 1).
  std::vector<std::uint32_t> low, high(us.size());
  for (const double u : us) low.push_back(s.vertex(trough_sheet_corner(g, u, 0)));
  for (std::size_t j = us.size(); j-- > 0;) high[j] = s.vertex(trough_sheet_corner(g, us[j], 1));
  const auto edge = [&](std::array<double, 2> a, std::array<double, 2> b, std::uint32_t from, std::uint32_t to) {
    const auto pcurve = NurbsCurve::create(1, {0, 0, 1, 1}, {{a[0], a[1], 0, 1}, {b[0], b[1], 0, 1}}).value();
    return s.edge(s.sp_curve(out.blend, pcurve), from, to);
  };
  std::vector<std::uint32_t> face_nodes;
  std::uint32_t split = 0;  // the section between this face and the one before, up the blend
  for (int k = 0; k < faces; ++k) {
    const double ua = us[k], ub = us[k + 1];
    std::vector<BrepBuilder::Use> loop;
    loop.push_back({edge({ua, 0}, {ub, 0}, low[k], low[k + 1]), true});
    const std::uint32_t right = edge({ub, 0}, {ub, 1}, low[k + 1], high[k + 1]);
    loop.push_back({right, true});
    loop.push_back({edge({ub, 1}, {ua, 1}, high[k + 1], high[k]), true});
    loop.push_back(k == 0 ? BrepBuilder::Use{edge({ua, 1}, {ua, 0}, high[k], low[k]), true} : BrepBuilder::Use{split, false});
    split = right;
    face_nodes.push_back(s.face(out.blend, '+', {loop}));
  }
  out.face = face_nodes.front();
  out.body.name = faces == 1 ? "blend of a ball nearly as round as its trough"
                             : "blend of a ball nearly as round as its trough, in " + std::to_string(faces) + " faces";
  out.body.body = s.body(3, {s.region({s.shell(face_nodes)}, 'V')});
  out.body.nodes = std::move(n);
  out.body.faces = faces;
  out.body.edges = 3 * faces + 1;
  return out;
}

namespace {

// The arc about `centre` from `from` to `to` (less than a half turn) as an edge.
std::uint32_t arc_edge(BrepBuilder& s, const Vec3& centre, std::uint32_t from, const Vec3& a, std::uint32_t to,
                       const Vec3& b) {
  const Vec3 ra = a - centre, rb = b - centre;
  return s.edge(s.circle(centre, unit(ra.cross(rb)), unit(ra), ra.length()), from, to);
}

// The circle about z through the points at the angles 0 and kBoundarySheetTurn, from the first.
std::uint32_t ring_arc(BrepBuilder& s, double rho, double z, std::uint32_t from, std::uint32_t to) {
  return s.edge(s.circle({0, 0, z}, kZ, kX, rho), from, to);
}

std::vector<Vec3> chart_about_z(double rho, double z, double a0, double a1, int points) {
  std::vector<Vec3> out;
  for (int i = 0; i < points; ++i) out.push_back(about_z(a0 + (a1 - a0) * i / (points - 1), rho, z));
  return out;
}

FixtureBody boundary_sheet(std::string name, NodeBuilder&& nodes, std::uint32_t body, int faces, int edges) {
  FixtureBody f;
  f.name = std::move(name);
  f.nodes = std::move(nodes);
  f.body = body;
  f.faces = faces;
  f.edges = edges;
  f.max_tolerance = 1e-5;
  return f;
}

}  // namespace

FixtureBody blend_on_a_blend_sheet() {
  NodeBuilder n;
  BrepBuilder s(n);
  const double turn = kBoundarySheetTurn, h = std::sqrt(2.0);
  // The supporting blend about (12, 2) in the (ρ, z) plane; the resting blend about (12 − 2√2,
  // 2 − 2√2), 4 away along 45 degrees down and in, on the plane 2 below it.
  const double rho_s = 12, z_s = 2, rho_b = 12 - 2 * h, z_b = 2 - 2 * h;
  const auto support_spine = s.circle({0, 0, z_s}, kZ, kX, rho_s);
  const auto supporting = n.add(kBlendedEdge, {{"blend_type", character('R')}, {"range", reals({0.002, 0.002})},
                                               {"surface", pointers({s.cylinder({0, 0, 0}, kZ, kX, 10),
                                                                     s.plane({0, 0, 0}, kZ, kX)})},
                                               {"spine", pointer(support_spine)}});
  const auto offset = n.add(kBlendedEdge, {{"blend_type", character('R')}, {"range", reals({0.004, 0.004})},
                                           {"surface", pointers({s.cylinder({0, 0, 0}, kZ, kX, 8),
                                                                 s.plane({0, 0, -2}, kZ, kX)})},
                                           {"spine", pointer(support_spine)}});
  const auto spine = s.intersection(s.plane({0, 0, z_b}, kZ, kX), offset, chart_about_z(rho_b, z_b, -0.2, turn + 0.2, 3));
  const auto floor = s.plane({0, 0, z_b - 2}, kZ, kX);
  const auto resting = n.add(kBlendedEdge, {{"blend_type", character('R')}, {"range", reals({0.002, 0.002})},
                                            {"surface", pointers({floor, supporting})}, {"spine", pointer(spine)}});
  // Vertices at both angles: on the floor, on the supporting blend, and where that blend meets the post.
  std::array<std::uint32_t, 2> on_floor{}, on_support{}, on_post{};
  std::array<std::uint32_t, 2> across_resting{}, across_supporting{};
  for (int k = 0; k < 2; ++k) {
    const double a = k * turn;
    const Vec3 floor_point = about_z(a, rho_b, z_b - 2), support_point = about_z(a, rho_s - h, z_s - h);
    const Vec3 post_point = about_z(a, 10, z_s);
    on_floor[k] = s.vertex(floor_point);
    on_support[k] = s.vertex(support_point);
    on_post[k] = s.vertex(post_point);
    across_resting[k] = arc_edge(s, about_z(a, rho_b, z_b), on_floor[k], floor_point, on_support[k], support_point);
    across_supporting[k] = arc_edge(s, about_z(a, rho_s, z_s), on_post[k], post_point, on_support[k], support_point);
  }
  const auto bound = [&] { return n.add(kBlendBound, {{"blend", pointer(resting)}}); };
  const auto shared = s.edge(s.intersection(bound(), supporting, chart_about_z(rho_s - h, z_s - h, 0, turn, 2)),
                             on_support[0], on_support[1]);
  const auto on_plane = s.edge(s.intersection(floor, bound(), chart_about_z(rho_b, z_b - 2, 0, turn, 2)),
                               on_floor[0], on_floor[1]);
  const auto along_post = ring_arc(s, 10, z_s, on_post[0], on_post[1]);
  // Both faces' normals point from the resting blend's spine towards the supporting blend's.
  const auto resting_face = s.face(resting, '+', {{{on_plane, true}, {across_resting[1], true}, {shared, false},
                                                   {across_resting[0], false}}});
  const auto supporting_face = s.face(supporting, '-', {{{across_supporting[0], true}, {shared, true},
                                                         {across_supporting[1], false}, {along_post, false}}});
  const auto body = s.body(3, {s.region({s.shell({resting_face, supporting_face})}, 'V')});
  return boundary_sheet("blend resting on a blend, charted coarsely", std::move(n), body, 2, 7);
}

namespace {

// The cliff-edge blend of radius 1 under the plane z = 0.5 through the edge circle of radius 10 at
// z = 0, its spine `spine_shift` mm out from the ball's centres.
struct CliffEdgeAboutZ {
  static constexpr double r = 1, z_top = 0.5, z_c = -0.5;
  double rho = 10 + std::sqrt(r * r - z_c * z_c);  // the ball passes through (10, 0)
  std::uint32_t top = 0, blend = 0;

  CliffEdgeAboutZ(NodeBuilder& n, BrepBuilder& s, double spine_shift) {
    top = s.plane({0, 0, z_top}, kZ, kX);
    const auto cliff = n.add(kBlendedEdge, {{"blend_type", character('R')}, {"range", reals({0, 0})},
                                            {"spine", pointer(s.circle({0, 0, 0}, kZ, kX, 10))}});
    blend = n.add(kBlendedEdge, {{"blend_type", character('E')}, {"range", reals({r / 1000, r / 1000})},
                                 {"surface", pointers({top, cliff})},
                                 {"spine", pointer(s.circle({0, 0, z_c}, kZ, kX, rho + spine_shift))}});
  }
};

}  // namespace

FixtureBody cliff_edge_boundary_sheet() {
  NodeBuilder n;
  BrepBuilder s(n);
  const CliffEdgeAboutZ e(n, s, 0);
  const double turn = kBoundarySheetTurn, z_top = e.z_top, z_c = e.z_c, rho = e.rho;
  const auto top = e.top, blend = e.blend;
  std::array<std::uint32_t, 2> on_top{}, on_cliff{}, across{};
  for (int k = 0; k < 2; ++k) {
    const double a = k * turn;
    const Vec3 top_point = about_z(a, rho, z_top), cliff_point = about_z(a, 10, 0);
    on_top[k] = s.vertex(top_point);
    on_cliff[k] = s.vertex(cliff_point);
    across[k] = arc_edge(s, about_z(a, rho, z_c), on_top[k], top_point, on_cliff[k], cliff_point);
  }
  const auto bound = n.add(kBlendBound, {{"blend", pointer(blend)}});
  const auto on_plane = s.edge(s.intersection(top, bound, chart_about_z(rho, z_top, 0, turn, 4)), on_top[0], on_top[1]);
  const auto along_cliff = ring_arc(s, 10, 0, on_cliff[0], on_cliff[1]);
  const auto face = s.face(blend, '+', {{{on_plane, true}, {across[1], true}, {along_cliff, false}, {across[0], false}}});
  const auto body = s.body(3, {s.region({s.shell({face})}, 'V')});
  return boundary_sheet("cliff-edge blend on a plane, charted coarsely", std::move(n), body, 1, 4);
}

FixtureBody open_blend_on_an_uneven_spine(bool charted_sides) {
  NodeBuilder n;
  BrepBuilder s(n);
  const double R = 10, H = 10, r = 2, a0 = kPi / 2, a1 = 2 * kPi;
  const auto side_surface = s.cylinder({0, 0, 0}, kZ, kX, R);
  const auto top_surface = s.plane({0, 0, H}, kZ, kX);
  const auto blend =
      n.add(kBlendedEdge, {{"blend_type", character('R')}, {"range", reals({r / 1000, r / 1000})},
                           {"surface", pointers({side_surface, top_surface})},
                           {"spine", pointer(s.bspline(quarter_arc_circle(R - r, H - r, kUnevenFirstQuarter)))}});
  std::uint32_t on_side[2], on_top[2], across[2];
  for (int k = 0; k < 2; ++k) {
    const double a = k ? a1 : a0;
    const Vec3 side_point = about_z(a, R, H - r), top_point = about_z(a, R - r, H);
    on_side[k] = s.vertex(side_point);
    on_top[k] = s.vertex(top_point);
    across[k] = arc_edge(s, about_z(a, R - r, H - r), on_side[k], side_point, on_top[k], top_point);
  }
  // A side of the face, anticlockwise about z from its first vertex to its second; charted, from
  // the angle c0 to c1.
  const auto side = [&](std::uint32_t support, double rho, double z, const std::uint32_t (&ends)[2], double c0,
                        double c1) {
    if (!charted_sides) return s.edge(s.circle({0, 0, z}, kZ, kX, rho), ends[0], ends[1]);
    const auto bound = n.add(kBlendBound, {{"blend", pointer(blend)}});
    return s.edge(s.intersection(support, bound, chart_about_z(rho, z, c0, c1, 9)), ends[0], ends[1]);
  };
  const auto along_side = side(side_surface, R, H - r, on_side, 0, 2 * kPi);
  const auto along_top = side(top_surface, R - r, H, on_top, 3 * kPi / 8, 17 * kPi / 8);
  const auto face =
      s.face(blend, '+', {{{along_side, true}, {across[1], true}, {along_top, false}, {across[0], false}}});
  const auto body = s.body(3, {s.region({s.shell({face})}, 'V')});
  std::string name = "open blend on an unevenly parametrised B-spline spine";
  if (charted_sides) name += ", its sides charted past their ends";
  FixtureBody f = boundary_sheet(std::move(name), std::move(n), body, 1, 4);
  // The torus band over three quarters of a turn.
  f.area = (a1 - a0) * r * (kPi / 2 * (R - r) + r);
  f.area_tolerance = 1e-6;
  return f;
}

FixtureBody cliff_edge_ring_segment(double spine_shift, double edge_tolerance) {
  NodeBuilder n;
  BrepBuilder s(n);
  const CliffEdgeAboutZ e(n, s, spine_shift);
  const double turn = kBoundarySheetTurn, r = e.r, z_top = e.z_top, z_c = e.z_c, rho = e.rho, z_low = -2, outer = 13;
  const auto top = e.top, blend = e.blend;
  // The profile in the (ρ, z) half-plane, anticlockwise: the bottom, the outer wall, the top,
  // the blend from the top down to the cliff edge, the inner wall.
  struct ProfileCorner {
    double rho, z;
  };
  const std::array<ProfileCorner, 5> corners{{{10, z_low}, {outer, z_low}, {outer, z_top}, {rho, z_top}, {10, 0}}};
  std::array<std::array<std::uint32_t, 5>, 2> v{}, profile{};
  for (int k = 0; k < 2; ++k) {
    const double a = k * turn;
    const Vec3 radial{std::cos(a), std::sin(a), 0};
    for (std::size_t i = 0; i < 5; ++i) v[k][i] = s.vertex(about_z(a, corners[i].rho, corners[i].z));
    const auto point = [&](std::size_t i) { return about_z(a, corners[i].rho, corners[i].z); };
    profile[k][0] = s.edge(s.line(point(0), radial), v[k][0], v[k][1]);
    profile[k][1] = s.edge(s.line(point(1), kZ), v[k][1], v[k][2]);
    profile[k][2] = s.edge(s.line(point(2), -1.0 * radial), v[k][2], v[k][3]);
    profile[k][3] = arc_edge(s, about_z(a, rho, z_c), v[k][3], point(3), v[k][4], point(4));
    profile[k][4] = s.edge(s.line(point(4), -1.0 * kZ), v[k][4], v[k][0]);
  }
  std::array<std::uint32_t, 5> along{};
  for (std::size_t i = 0; i < 5; ++i) {
    if (i == 3) {
      const auto bound = n.add(kBlendBound, {{"blend", pointer(blend)}});
      along[i] = s.edge(s.intersection(top, bound, chart_about_z(rho, z_top, 0, turn, 4)), v[0][i], v[1][i]);
    } else {
      along[i] = ring_arc(s, corners[i].rho, corners[i].z, v[0][i], v[1][i]);
    }
  }
  if (edge_tolerance > 0) n.set(along[3], "tolerance", real(edge_tolerance / 1000));
  const std::array<std::pair<std::uint32_t, char>, 5> sides{{{s.plane({0, 0, z_low}, -1.0 * kZ, kX), '+'},
                                                             {s.cylinder({0, 0, 0}, kZ, kX, outer), '+'},
                                                             {top, '+'},
                                                             {blend, '+'},
                                                             {s.cylinder({0, 0, 0}, kZ, kX, 10), '-'}}};
  std::vector<std::uint32_t> faces;
  std::vector<BrepBuilder::Use> start_cap, end_cap;
  for (std::size_t i = 0; i < 5; ++i) {
    const std::size_t j = (i + 1) % 5;
    faces.push_back(s.face(sides[i].first, sides[i].second, {{{profile[0][i], false}, {along[i], true},
                                                              {profile[1][i], true}, {along[j], false}}}));
    start_cap.push_back({profile[0][i], true});
    end_cap.push_back({profile[1][4 - i], false});
  }
  faces.push_back(s.face(s.plane({0, 0, 0}, {0, -1, 0}, kX), '+', {start_cap}));
  faces.push_back(s.face(s.plane({0, 0, 0}, {-std::sin(turn), std::cos(turn), 0}, {std::cos(turn), std::sin(turn), 0}),
                         '+', {end_cap}));
  FixtureBody f = boundary_sheet("cliff-edge blend on a spine standing " + std::to_string(spine_shift) +
                                     " mm off its centres",
                                 std::move(n), s.body(1, {s.region({s.shell(faces)})}), 7, 15);
  f.solids = 1;
  // The turn times the profile's moment about the axis, ∮ ρ²/2 dz anticlockwise: the outer and
  // inner walls and the blend's arc from the top (90°) to the cliff edge (150°).
  double moment = outer * outer / 2 * (z_top - z_low) + 10.0 * 10.0 / 2 * (z_low - 0);
  constexpr int kSteps = 2000;
  for (int k = 0; k < kSteps; ++k) {
    const double theta = kPi / 2 + (k + 0.5) * (kPi / 3) / kSteps;
    const double at = rho + r * std::cos(theta);
    moment += at * at / 2 * r * std::cos(theta) * (kPi / 3) / kSteps;
  }
  f.volume = turn * moment;
  f.max_tolerance = 0;
  return f;
}

TwinSupportSheet ball_and_post_fillet_sheet(SphereSupport support, BoundBlend bound_blend) {
  NodeBuilder n;
  BrepBuilder s(n);
  constexpr double R = 10, post = 4, r = 2;
  const double turn = kBoundarySheetTurn, rho_c = post + r, z_c = std::sqrt((R + r) * (R + r) - rho_c * rho_c);
  // Where the ball touches the sphere, R/(R + r) of the way out to its centre, and the post.
  const double rho_s = R / (R + r) * rho_c, z_s = R / (R + r) * z_c;
  const auto ball = s.sphere({0, 0, 0}, kZ, kX, R);
  const auto post_surface = s.cylinder({0, 0, 0}, kZ, kX, post);
  const auto twin = [&] { return s.sphere({0, 0, 0}, kZ, kX, R); };
  std::array<std::uint32_t, 2> supports{ball, post_surface};
  if (support == SphereSupport::twin) supports[0] = twin();
  if (support == SphereSupport::twins_both) supports = {twin(), twin()};
  if (support == SphereSupport::twin_one_ulp_larger) {
    // The stored metres whose millimetres are the next double above R.
    double stored = R / 1000;
    while (stored * 1000 <= R) stored = std::nextafter(stored, 1.0);
    supports[0] = twin();
    n.set(supports[0], "radius", real(stored));
  }
  const bool stretch = bound_blend != BoundBlend::face_blend;
  const auto blend = n.add(kBlendedEdge, {{"blend_type", character('R')}, {"range", reals({r / 1000, r / 1000})},
                                          {"surface", pointers({supports[0], supports[1]})},
                                          {"spine", pointer(stretch ? s.bspline(quarter_arc_circle(rho_c, z_c, 0.25))
                                                                    : s.circle({0, 0, z_c}, kZ, kX, rho_c))}});
  std::uint32_t named = blend;
  if (stretch) {
    // The spine's arc as one rational quadratic span; the stretch rests on the ball's own node
    // where the face's blend rests on a twin.
    const double a0 = 0.45, a1 = 0.75, w = std::cos((a1 - a0) / 2);
    const auto weighted = [](const Vec3& p, double weight) { return Vec4{weight * p.x, weight * p.y, weight * p.z, weight}; };
    const auto arc = NurbsCurve::create(2, {0, 0, 0, 1, 1, 1},
                                        {weighted(about_z(a0, rho_c, z_c), 1),
                                         weighted(about_z((a0 + a1) / 2, rho_c / w, z_c), w),
                                         weighted(about_z(a1, rho_c, z_c), 1)})
                         .value();
    const double stretch_r = bound_blend == BoundBlend::stretch ? r : r + 0.5;
    named = n.add(kBlendedEdge, {{"blend_type", character('R')}, {"range", reals({stretch_r / 1000, stretch_r / 1000})},
                                 {"surface", pointers({ball, post_surface})}, {"spine", pointer(s.bspline(arc))}});
  }
  std::array<std::uint32_t, 2> on_equator{}, on_ball{}, on_post{}, meridians{}, across{};
  for (int k = 0; k < 2; ++k) {
    const double a = k * turn;
    const Vec3 equator_point = about_z(a, R, 0), ball_point = about_z(a, rho_s, z_s), post_point = about_z(a, post, z_c);
    on_equator[k] = s.vertex(equator_point);
    on_ball[k] = s.vertex(ball_point);
    on_post[k] = s.vertex(post_point);
    meridians[k] = arc_edge(s, {0, 0, 0}, on_equator[k], equator_point, on_ball[k], ball_point);
    across[k] = arc_edge(s, about_z(a, rho_c, z_c), on_ball[k], ball_point, on_post[k], post_point);
  }
  const auto bound = n.add(kBlendBound, {{"blend", pointer(named)}});
  const auto boundary = s.intersection(ball, bound, chart_about_z(rho_s, z_s, 0, turn, stretch ? 7 : 2));
  const auto shared = s.edge(boundary, on_ball[0], on_ball[1]);
  const auto equator = ring_arc(s, R, 0, on_equator[0], on_equator[1]);
  const auto round_post = ring_arc(s, post, z_c, on_post[0], on_post[1]);
  // Both faces' normals point out of the ball and the post, towards the blend's spine.
  const auto ball_face = s.face(ball, '+', {{{equator, true}, {meridians[1], true}, {shared, false},
                                            {meridians[0], false}}});
  const auto blend_face = s.face(blend, '-', {{{shared, true}, {across[1], true}, {round_post, false},
                                              {across[0], false}}});
  const auto body = s.body(3, {s.region({s.shell({ball_face, blend_face})}, 'V')});
  const char* through[] = {"its own node", "a twin node", "a twin one ulp larger", "twins for both supports"};
  const char* naming[] = {"", ", its boundary naming a stretch of it",
                          ", its boundary naming a stretch of another radius"};
  FixtureBody f = boundary_sheet(std::string("fillet at a post's foot on a ball, resting on it through ") +
                                     through[static_cast<int>(support)] + naming[static_cast<int>(bound_blend)],
                                 std::move(n), body, 2, 7);
  // The sphere's band, R·turn per unit of height, and the torus band from the section's angle of
  // 180° (the post) to 240° (the ball): turn · r · ∫ (ρ_c + r cos θ) dθ.
  f.area = turn * (R * z_s + r * (rho_c * kPi / 3 - r * std::sqrt(3.0) / 2));
  f.area_tolerance = 1e-6;
  // The boundary's fit keeps within 1e-5 mm of the contacts between its seven chart points, and
  // the loft within a micrometre of the blend.
  if (stretch) f.max_tolerance = 2e-5;
  return {std::move(f), boundary};
}

FixtureBody rounded_cylinder_band(double rim_start, int rim_points) {
  FixtureBody f = rounded_cylinder({std::nullopt, true, rim_start, rim_points, false}).body;
  f.name += " without vertices, from " + std::to_string(rim_start) + " at " + std::to_string(rim_points) + " points";
  return f;
}

std::vector<BlendFixture> blend_fixture_bodies() {
  std::vector<BlendFixture> out;
  out.push_back(convex_block(false));
  out.push_back(convex_block(true));
  out.push_back(convex_block_with_curves_on_the_blend());
  out.push_back(convex_block_with_curves_on_a_charted_spine());
  out.push_back(convex_block_on_a_straying_spine());
  out.push_back(concave_l_block());
  out.push_back(cliff_edge_block());
  out.push_back(rounded_cylinder());
  out.push_back(rounded_cylinder({kUnevenFirstQuarter}));
  out.push_back(rounded_cylinder({std::nullopt, true}));
  out.push_back(fin_with_a_crease_fillet());
  return out;
}

NurbsCurve CreasedWall::section(double out, double z) const {
  // Each piece is a cubic Bezier from joint i to joint i + 1, its inner points a quarter of the
  // chord along the tangents at the joints (perpendicular to the joints' radii, so the pieces
  // bulge unevenly between joints at different radii). With double knots the joints themselves
  // are not control points: each is the midpoint of its neighbours.
  const auto joint = [&](int i) {
    const double a = 2 * kPi * i / joints;
    return std::make_pair(about_z(a, i % 2 == 0 ? 60.0 : 66.0, 0), Vec3{-std::sin(a), std::cos(a), 0});
  };
  const auto chord = [&](int i) { return (joint(i + 1).first - joint(i).first).length(); };
  std::vector<Vec3> net;
  for (int i = 0; i < joints; ++i) {
    const auto [p, tangent] = joint(i);
    const auto [q, next_tangent] = joint(i + 1);
    const double h = 0.25 * chord(i);
    net.push_back(p + h * tangent);
    net.push_back(q - h * next_tangent);
  }
  if (out != 0) {
    // Each leg of the closed net moved out by `out` along its normal, each point where its two
    // moved legs meet: close to the curve's offset.
    const std::size_t n = net.size();
    const auto outward = [](const Vec3& a, const Vec3& b) { return unit(Vec3{b.y - a.y, a.x - b.x, 0}); };
    std::vector<Vec3> moved(n);
    for (std::size_t j = 0; j < n; ++j) {
      const Vec3& a = net[(j + n - 1) % n];
      const Vec3& p = net[j];
      const Vec3& b = net[(j + 1) % n];
      const Vec3 na = outward(a, p), nb = outward(p, b);
      // The point x with x·na = p·na + out and x·nb = p·nb + out, in the plane.
      const double det = na.x * nb.y - na.y * nb.x;
      const double ca = p.dot(na) + out, cb = p.dot(nb) + out;
      moved[j] = std::fabs(det) < 1e-12 ? p + out * na : Vec3{(ca * nb.y - cb * na.y) / det, (na.x * cb - nb.x * ca) / det, 0};
    }
    net = std::move(moved);
  }
  const Vec3 start = 0.5 * (net.back() + net.front());
  net.insert(net.begin(), start);
  net.push_back(start);
  std::vector<Vec4> points;
  for (const Vec3& p : net) points.push_back({p.x, p.y, z, 1});
  std::vector<double> knots{0, 0, 0, 0};
  for (int i = 1; i < joints; ++i) knots.insert(knots.end(), {double(i), double(i)});
  knots.insert(knots.end(), 4, double(joints));
  return NurbsCurve::create(3, std::move(knots), std::move(points)).value();
}

Blend creased_wall_blend(const CreasedWall& g) {
  const NurbsCurve section = g.section();
  std::vector<std::vector<Vec4>> rows;
  for (const Vec4& p : section.control_points) rows.push_back({{p.x, p.y, -10, 1}, {p.x, p.y, 20, 1}});
  NurbsSurface base = NurbsSurface::create(3, 1, section.knots, {0, 0, 1, 1}, std::move(rows)).value();
  Surface wall{Surface::Offset{Owned<Surface>(Surface{std::move(base)}), true, g.thickness}};
  const Surface floor{Surface::Plane{Frame{Vec3{0, 0, 0}, kZ, kX}}};
  return Blend{{BlendSupport{BlendSupport::Surface{std::move(wall)}}, BlendSupport{BlendSupport::Surface{floor}}}, g.r};
}

Curve creased_wall_spine(const CreasedWall& g) { return Curve{g.section(g.thickness + g.r, g.r)}; }

namespace {

// A cubic bump over [−30, 30] as the B-spline function x ↦ f(x) (its curve (x, f(x), 0), x
// running with the parameter): control values b(x) = (1 − (x/30)²)²·(1 + tilt·x/30) at the
// Greville abscissae of the knots, 0 at both ends. `interior`: the distinct inner knots, each
// doubled when `doubled`.
NurbsCurve bump(const std::vector<double>& interior, bool doubled, double tilt) {
  std::vector<double> knots(4, -30.0);
  for (const double k : interior) knots.insert(knots.end(), doubled ? 2 : 1, k);
  knots.insert(knots.end(), 4, 30.0);
  std::vector<Vec4> points;
  for (std::size_t i = 0; i + 4 < knots.size(); ++i) {
    const double x = (knots[i + 1] + knots[i + 2] + knots[i + 3]) / 3;
    const double s = 1 - (x / 30) * (x / 30);
    points.push_back({x, s * s * (1 + tilt * x / 30), 0, 1});
  }
  return NurbsCurve::create(3, std::move(knots), std::move(points)).value();
}

// The plateau's dome and what the blend on its rim needs of it.
struct Dome {
  static constexpr double half = 30, base = 10, lift = 12, plateau = 18, r = 2;
  NurbsCurve f, g;
  NurbsSurface surface;

  explicit Dome(bool creased)
      : f(creased ? bump({-17, -8.5, -3, 4, 12.5}, true, 0.2) : bump({-20, -10, 0, 10, 20}, false, 0.2)),
        g(creased ? bump({-14, -6, 1.5, 9, 19}, true, -0.15) : bump({-20, -10, 0, 10, 20}, false, -0.15)),
        surface(net()) {}

  NurbsSurface net() const {
    std::vector<std::vector<Vec4>> rows;
    for (const Vec4& a : f.control_points) {
      rows.emplace_back();
      for (const Vec4& b : g.control_points) rows.back().push_back({a.x, b.x, base + lift * a.y * b.y, 1});
    }
    return NurbsSurface::create(3, 3, f.knots, g.knots, std::move(rows)).value();
  }

  double height(double x, double y) const { return surface.point_at(x, y).value().z; }

  // The section of the blend whose centre lies in the direction `angle` about z: the ball's
  // contact with the dome, its centre (r below the dome along its normal, r below the plateau)
  // and its contact with the plateau.
  struct Section {
    Vec3 dome, centre, plateau;
    // How far the contact with the dome lies out from the centre, level.
    double level() const { return std::hypot(dome.x - centre.x, dome.y - centre.y); }
  };
  Section section(double angle) const {
    const auto at = [&](double rho) {
      const double x = rho * std::cos(angle), y = rho * std::sin(angle);
      const Vec3 foot = surface.point_at(x, y).value();
      return Section{foot, foot - r * surface.normal(x, y).value(), {}};
    };
    double lo = 0, hi = half - 1;
    for (int i = 0; i < 80; ++i) {
      const double mid = (lo + hi) / 2;
      (at(mid).centre.z > plateau - r ? lo : hi) = mid;
    }
    Section s = at((lo + hi) / 2);
    s.centre.z = plateau - r;
    s.plateau = s.centre + Vec3{0, 0, r};
    return s;
  }

  // The slab's volume: under the dome, less what the plateau and the blend take off its top.
  // The removed part is summed over cells of 0.1 mm; in the blend's band the top is the ball's
  // upper side in the vertical plane square to the spine (the spine is level), a point's height
  // there following from its level distance from the spine.
  double volume() const {
    const auto integral = [](const NurbsCurve& c) {
      double sum = 0;
      for (std::size_t i = 0; i < c.control_points.size(); ++i) {
        sum += c.control_points[i].y * (c.knots[i + 4] - c.knots[i]) / 4;
      }
      return sum;
    };
    double volume = 4 * half * half * base + lift * integral(f) * integral(g);
    constexpr int kSections = 720;
    std::vector<Section> ring;
    double reach = 0;
    for (int k = 0; k < kSections; ++k) {
      ring.push_back(section(2 * kPi * k / kSections));
      reach = std::max({reach, std::fabs(ring.back().dome.x), std::fabs(ring.back().dome.y)});
    }
    const double cell = 0.1;
    const int cells = static_cast<int>(std::ceil((reach + 0.5) / cell));
    double removed = 0;
    for (int i = -cells; i < cells; ++i) {
      for (int j = -cells; j < cells; ++j) {
        const double x = (i + 0.5) * cell, y = (j + 0.5) * cell;
        const double h = height(x, y);
        if (h <= plateau - r) continue;
        // The nearest point of the level polyline of centres, searched near the point's own angle.
        const double a = std::atan2(y, x);
        const int k0 = static_cast<int>(std::lround(std::remainder(a, 2 * kPi) / (2 * kPi) * kSections));
        double best = INFINITY, signed_distance = 0, reach_here = 0;
        for (int dk = -12; dk <= 12; ++dk) {
          const Section& p = ring[(k0 + dk + 2 * kSections) % kSections];
          const Section& q = ring[(k0 + dk + 1 + 2 * kSections) % kSections];
          const double ex = q.centre.x - p.centre.x, ey = q.centre.y - p.centre.y;
          const double t = std::clamp(((x - p.centre.x) * ex + (y - p.centre.y) * ey) / (ex * ex + ey * ey), 0.0, 1.0);
          const double dx = x - (p.centre.x + t * ex), dy = y - (p.centre.y + t * ey);
          const double d = std::hypot(dx, dy);
          if (d < best) {
            best = d;
            // Outward: to the right of the anticlockwise polyline.
            signed_distance = dx * ey - dy * ex >= 0 ? d : -d;
            reach_here = (1 - t) * p.level() + t * q.level();
          }
        }
        double top = h;
        if (signed_distance <= 0) {
          top = plateau;
        } else if (signed_distance < reach_here) {
          top = plateau - r + std::sqrt(r * r - signed_distance * signed_distance);
        }
        removed += std::max(0.0, h - top) * cell * cell;
      }
    }
    return volume - removed;
  }
};

std::vector<Vec3> closed_chart(int points, double from, const std::function<Vec3(double)>& at) {
  std::vector<Vec3> chart;
  for (int k = 0; k < points; ++k) chart.push_back(at(from + 2 * kPi * k / points));
  chart.push_back(chart.front());
  return chart;
}

}  // namespace

FixtureBody plateau_band(const PlateauBand& row) {
  const Dome dome(row.creased);
  NodeBuilder n;
  BrepBuilder s(n);
  const auto dome_surface = s.bspline_surface(dome.surface);
  const auto plateau = s.plane({0, 0, Dome::plateau}, kZ, kX);
  const double r = Dome::r, start = 0.4;
  const auto centre = [&](double a) { return dome.section(a).centre; };
  const auto spine = s.intersection(s.offset(dome_surface, -r), s.plane({0, 0, Dome::plateau - r}, kZ, kX),
                                    closed_chart(96, start + row.spine_start, centre));
  const auto blend = n.add(kBlendedEdge, {{"blend_type", character('R')}, {"range", reals({r / 1000, r / 1000})},
                                          {"surface", pointers({dome_surface, plateau})}, {"spine", pointer(spine)}});
  const int rim_points = row.coarse ? 7 : 64;
  const auto rim = [&](std::uint32_t support, double from, Vec3 Dome::Section::*contact, bool vertex) {
    const auto bound = n.add(kBlendBound, {{"blend", pointer(blend)}});
    const auto chart = closed_chart(rim_points, from, [&](double a) { return dome.section(a).*contact; });
    const auto curve = s.intersection(support, bound, chart);
    if (!vertex) return s.ring_edge(curve);
    const auto v = s.vertex(chart.front());
    return s.edge(curve, v, v);
  };
  const auto dome_rim = rim(dome_surface, start, &Dome::Section::dome, row.dome_rim_vertex);
  const auto plateau_rim = rim(plateau, start + row.plateau_rim_start, &Dome::Section::plateau, false);
  std::vector<std::uint32_t> faces = s.box({-Dome::half, -Dome::half, 0}, {Dome::half, Dome::half, Dome::base});
  n.set(faces[1], "surface", pointer(dome_surface));
  s.add_loop(faces[1], {{dome_rim, false}});
  if (row.split) {
    // Each section's arc, about its centre in the vertical plane through its contact with the
    // dome, crosses the plane where it rises at the angle φ above the level.
    const double cut = 17.9, rise = (cut - (Dome::plateau - r)) / r, level = std::sqrt(1 - rise * rise);
    const auto across = [&](double a) {
      const Dome::Section section = dome.section(a);
      const Vec3 out = section.dome - section.centre;
      if (!(out.z < rise * r)) throw std::logic_error("the plane misses a section of the blend");
      return section.centre + (r * level / std::hypot(out.x, out.y)) * Vec3{out.x, out.y, 0} + Vec3{0, 0, r * rise};
    };
    const auto cut_plane = s.plane({0, 0, cut}, kZ, kX);
    const auto middle = s.ring_edge(s.intersection(blend, cut_plane, closed_chart(64, start + 0.9, across)));
    faces.push_back(s.face(blend, '+', {{{dome_rim, true}}, {{middle, false}}}));
    faces.push_back(s.face(blend, '+', {{{middle, true}}, {{plateau_rim, false}}}));
  } else {
    faces.push_back(s.face(blend, '+', {{{dome_rim, true}}, {{plateau_rim, false}}}));
  }
  faces.push_back(s.face(plateau, '+', {{{plateau_rim, true}}}));
  FixtureBody f;
  f.name = std::string("plateau band on a ") + (row.creased ? "creased" : "smooth") + " dome, rims charted " +
           (row.coarse ? "coarsely" : "densely") + ", spine from " + std::to_string(row.spine_start) +
           ", plateau rim from " + std::to_string(row.plateau_rim_start) +
           (row.dome_rim_vertex ? ", dome rim with a vertex" : "") + (row.split ? ", split across" : "");
  f.body = s.body(1, {s.region({s.shell(faces)})});
  f.nodes = std::move(n);
  f.solids = 1;
  f.faces = row.split ? 9 : 8;
  f.edges = row.split ? 17 : 15;  // with the seams a reader adds to the bands
  f.volume = dome.volume();
  return f;
}

}  // namespace tessora::xt::testing
