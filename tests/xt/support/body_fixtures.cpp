#include "body_fixtures.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "base/number_format.hpp"
#include "geometry/interpolate.hpp"
#include "geometry/surface.hpp"

namespace tessora::xt::testing {
namespace {

constexpr double kPi = std::numbers::pi;

FieldValue metres(const Vec3& mm) { return vec(mm.x / 1000, mm.y / 1000, mm.z / 1000); }
FieldValue unit(const Vec3& v) { return vec(v.x, v.y, v.z); }

Vec3 normalised(const Vec3& v) { return (1 / v.length()) * v; }

// ∫ f over [a, b] by Simpson's rule.
double integral(const std::function<double(double)>& f, double a, double b) {
  const int steps = 400;
  const double h = (b - a) / steps;
  double sum = 0;
  for (int i = 0; i <= steps; ++i) sum += (i == 0 || i == steps ? 1 : i % 2 ? 4 : 2) * f(a + i * h);
  return sum * h / 3;
}

// A full knot vector as distinct knots with their multiplicities.
void add_knots(BsplineData& d, const std::vector<double>& knots) {
  for (const double k : knots) {
    if (!d.knots.empty() && d.knots.back() == k) {
      ++d.multiplicities.back();
    } else {
      d.knots.push_back(k);
      d.multiplicities.push_back(1);
    }
  }
}

}  // namespace

BsplineData bspline_data(const geometry::NurbsCurve& curve, int dimensions) {
  BsplineData d;
  d.degree = static_cast<std::int64_t>(curve.degree);
  d.rational = std::any_of(curve.control_points.begin(), curve.control_points.end(),
                           [](const geometry::Vec4& p) { return p.w != 1; });
  d.dimension = dimensions + (d.rational ? 1 : 0);
  const double scale = dimensions == 3 ? 1e-3 : 1;
  for (const geometry::Vec4& p : curve.control_points) {
    const double xyz[] = {p.x, p.y, p.z};
    for (int i = 0; i < dimensions; ++i) d.vertices.push_back(scale * xyz[i]);
    if (d.rational) d.vertices.push_back(p.w);
  }
  add_knots(d, curve.knots);
  return d;
}

std::uint32_t BrepBuilder::line(const Vec3& point, const Vec3& direction) {
  return b.add(code::kLine, {{"pvec", metres(point)}, {"direction", unit(direction)}});
}

std::uint32_t BrepBuilder::circle(const Vec3& centre, const Vec3& normal, const Vec3& x_axis, double radius) {
  return b.add(code::kCircle, {{"centre", metres(centre)}, {"normal", unit(normal)}, {"x_axis", unit(x_axis)},
                               {"radius", real(radius / 1000)}});
}

std::uint32_t BrepBuilder::ellipse(const Vec3& centre, const Vec3& normal, const Vec3& x_axis, double major,
                                   double minor) {
  return b.add(code::kEllipse, {{"centre", metres(centre)}, {"normal", unit(normal)}, {"x_axis", unit(x_axis)},
                                {"major_radius", real(major / 1000)}, {"minor_radius", real(minor / 1000)}});
}

std::uint32_t BrepBuilder::plane(const Vec3& point, const Vec3& normal, const Vec3& x_axis, char sense) {
  return b.add(code::kPlane,
               {{"pvec", metres(point)}, {"normal", unit(normal)}, {"x_axis", unit(x_axis)}, {"sense", character(sense)}});
}

std::uint32_t BrepBuilder::cylinder(const Vec3& point, const Vec3& axis, const Vec3& x_axis, double radius) {
  return b.add(code::kCylinder,
               {{"pvec", metres(point)}, {"axis", unit(axis)}, {"x_axis", unit(x_axis)}, {"radius", real(radius / 1000)}});
}

std::uint32_t BrepBuilder::cone(const Vec3& point, const Vec3& axis, const Vec3& x_axis, double radius, double sin,
                                double cos) {
  return b.add(code::kCone, {{"pvec", metres(point)}, {"axis", unit(axis)}, {"x_axis", unit(x_axis)},
                             {"radius", real(radius / 1000)}, {"sin_half_angle", real(sin)}, {"cos_half_angle", real(cos)}});
}

std::uint32_t BrepBuilder::sphere(const Vec3& centre, const Vec3& axis, const Vec3& x_axis, double radius) {
  return b.add(code::kSphere,
               {{"centre", metres(centre)}, {"axis", unit(axis)}, {"x_axis", unit(x_axis)}, {"radius", real(radius / 1000)}});
}

std::uint32_t BrepBuilder::torus(const Vec3& centre, const Vec3& axis, const Vec3& x_axis, double major, double minor) {
  return b.add(code::kTorus, {{"centre", metres(centre)}, {"axis", unit(axis)}, {"x_axis", unit(x_axis)},
                              {"major_radius", real(major / 1000)}, {"minor_radius", real(minor / 1000)}});
}

std::uint32_t BrepBuilder::offset(std::uint32_t surface, double distance) {
  return b.add(code::kOffsetSurf, {{"surface", pointer(surface)}, {"offset", real(distance / 1000)}});
}

std::uint32_t BrepBuilder::spun(std::uint32_t profile, const Vec3& axis_point, const Vec3& axis) {
  return b.add(code::kSpunSurf, {{"profile", pointer(profile)}, {"base", metres(axis_point)}, {"axis", unit(axis)}});
}

std::uint32_t BrepBuilder::bilinear(const Vec3& a, const Vec3& bb, const Vec3& c, const Vec3& d) {
  BsplineData u;
  u.degree = 1;
  u.knots = {0, 1};
  u.multiplicities = {2, 2};
  // Rows along u (a → b), each along v: (a, d), (b, c).
  for (const Vec3& p : {a, d, bb, c}) u.vertices.insert(u.vertices.end(), {p.x / 1000, p.y / 1000, p.z / 1000});
  return b.b_surface(u, u, 2, 2);
}

std::uint32_t BrepBuilder::ruled(const geometry::NurbsCurve& a, const geometry::NurbsCurve& bb) {
  if (a.knots != bb.knots || a.control_points.size() != bb.control_points.size()) {
    throw std::invalid_argument("ruled: the curves differ in knots or points");
  }
  BsplineData u = bspline_data(a, 3), v = u;
  u.degree = 1;
  u.knots = {0, 1};
  u.multiplicities = {2, 2};
  u.vertices.clear();
  for (const auto* row : {&a, &bb}) {
    for (const geometry::Vec4& p : row->control_points) {
      u.vertices.insert(u.vertices.end(), {p.x / 1000, p.y / 1000, p.z / 1000});
      if (u.rational) u.vertices.push_back(p.w);
    }
  }
  return b.b_surface(u, v, 2, static_cast<std::int64_t>(a.control_points.size()));
}

std::uint32_t BrepBuilder::bspline(const geometry::NurbsCurve& curve) { return b.b_curve(bspline_data(curve, 3)); }

std::uint32_t BrepBuilder::bspline_surface(const geometry::NurbsSurface& surface) {
  bool rational = false;
  for (const auto& row : surface.control_points) {
    for (const geometry::Vec4& p : row) rational = rational || p.w != 1;
  }
  BsplineData u{.degree = static_cast<std::int64_t>(surface.degree_u), .dimension = rational ? 4 : 3, .rational = rational};
  BsplineData v{.degree = static_cast<std::int64_t>(surface.degree_v)};
  add_knots(u, surface.knots_u);
  add_knots(v, surface.knots_v);
  for (const auto& row : surface.control_points) {
    for (const geometry::Vec4& p : row) {
      u.vertices.insert(u.vertices.end(), {p.x / 1000, p.y / 1000, p.z / 1000});
      if (rational) u.vertices.push_back(p.w);
    }
  }
  return b.b_surface(u, v, static_cast<std::int64_t>(surface.control_points.size()),
                     static_cast<std::int64_t>(surface.control_points[0].size()));
}

std::uint32_t BrepBuilder::sp_curve(std::uint32_t surface, const geometry::NurbsCurve& pcurve) {
  const auto curve = b.b_curve(bspline_data(pcurve, 2));
  return b.add(code::kSpCurve, {{"surface", pointer(surface)}, {"b_curve", pointer(curve)}, {"sense", character('+')}});
}

std::uint32_t BrepBuilder::intersection(std::uint32_t first, std::uint32_t second, const std::vector<Vec3>& chart,
                                        std::optional<Vec3> start, std::optional<Vec3> end) {
  std::vector<FieldValue> points;
  for (const Vec3& p : chart) points.push_back(metres(p));
  const auto chart_node = b.add(code::kChart, {{"hvec", FieldValue::array(std::move(points))}});
  const auto limit = [&](const Vec3& p) {
    return b.add(code::kLimit, {{"type", character('T')}, {"hvec", FieldValue::array({metres(p)})}});
  };
  Fields fields = {{"surface", pointers({first, second})}, {"chart", pointer(chart_node)}};
  if (start) fields.push_back({"start", pointer(limit(*start))});
  if (end) fields.push_back({"end", pointer(limit(*end))});
  return b.add(code::kIntersection, std::move(fields));
}

std::uint32_t BrepBuilder::vertex(const Vec3& point) {
  const auto p = b.add(code::kPoint, {{"pvec", metres(point)}});
  return b.add(code::kVertex, {{"point", pointer(p)}, {"tolerance", real(1e-8)}});
}

std::uint32_t BrepBuilder::edge(std::uint32_t curve, std::uint32_t start, std::uint32_t end) {
  const auto e = b.add(code::kEdge, {{"curve", pointer(curve)}, {"tolerance", real(1e-8)}});
  const auto forward = b.add(code::kHalfedge, {{"edge", pointer(e)}, {"vertex", pointer(end)}, {"sense", character('+')}});
  const auto backward =
      b.add(code::kHalfedge, {{"edge", pointer(e)}, {"vertex", pointer(start)}, {"sense", character('-')}, {"other", pointer(forward)}});
  b.set(forward, "other", pointer(backward));
  b.set(e, "halfedge", pointer(forward));
  fins_[e] = {forward, backward};
  // Each vertex leads through its "halfedge" and the fins' "next_at_vx" to every fin ending there.
  for (const auto& [fin, vertex] : {std::pair{forward, end}, std::pair{backward, start}}) {
    if (vertex == 0) continue;
    if (const auto head = fins_at_vertex_.find(vertex); head != fins_at_vertex_.end()) {
      b.set(fin, "next_at_vx", pointer(head->second));
    }
    b.set(vertex, "halfedge", pointer(fin));
    fins_at_vertex_[vertex] = fin;
  }
  return e;
}

FixtureBody one_solid(std::string name, NodeBuilder&& nodes, BrepBuilder& s, const std::vector<std::uint32_t>& faces,
                     double volume) {
  FixtureBody out;
  out.name = std::move(name);
  out.body = s.body(1, {s.region({s.shell(faces)})});
  out.nodes = std::move(nodes);
  out.solids = 1;
  out.faces = static_cast<int>(faces.size());
  out.volume = volume;
  return out;
}

std::uint32_t BrepBuilder::ring_edge(std::uint32_t curve) { return edge(curve, 0, 0); }

std::uint32_t BrepBuilder::face(std::uint32_t surface, char sense, const std::vector<std::vector<Use>>& loops,
                                std::optional<std::int64_t> node_id) {
  Fields fields = {{"surface", pointer(surface)}, {"sense", character(sense)}};
  if (node_id) fields.push_back({"node_id", integer(*node_id)});
  const auto f = b.add(code::kFace, std::move(fields));
  for (const auto& uses : loops) add_loop(f, uses);
  return f;
}

void BrepBuilder::add_loop(std::uint32_t face, const std::vector<Use>& uses) {
  const auto loop = b.add(code::kLoop, {{"face", pointer(face)}});
  std::vector<std::uint32_t> fins;
  for (const Use& use : uses) {
    const auto it = fins_.find(use.edge);
    if (it == fins_.end()) throw std::invalid_argument("no edge " + std::to_string(use.edge));
    fins.push_back(use.forward ? it->second.first : it->second.second);
  }
  for (std::size_t i = 0; i < fins.size(); ++i) {
    b.set(fins[i], "loop", pointer(loop));
    b.set(fins[i], "forward", pointer(fins[(i + 1) % fins.size()]));
  }
  if (!fins.empty()) b.set(loop, "halfedge", pointer(fins[0]));
  const auto last = last_loops_.find(face);
  if (last != last_loops_.end()) {
    b.set(last->second, "next", pointer(loop));
  } else {
    b.set(face, "loop", pointer(loop));
  }
  last_loops_[face] = loop;
}

std::uint32_t BrepBuilder::shell(const std::vector<std::uint32_t>& faces) {
  const auto s = b.add(code::kShell, {{"face", pointer(faces.empty() ? 0 : faces[0])}});
  for (std::size_t i = 0; i + 1 < faces.size(); ++i) b.set(faces[i], "next", pointer(faces[i + 1]));
  return s;
}

std::uint32_t BrepBuilder::wire_shell(const std::vector<std::uint32_t>& edges) {
  const auto s = b.add(code::kShell, {{"edge", pointer(edges.empty() ? 0 : edges[0])}});
  for (std::size_t i = 0; i + 1 < edges.size(); ++i) b.set(edges[i], "next", pointer(edges[i + 1]));
  return s;
}

std::uint32_t BrepBuilder::region(const std::vector<std::uint32_t>& shells, char type) {
  const auto r = b.add(code::kRegion, {{"shell", pointer(shells.empty() ? 0 : shells[0])}, {"type", character(type)}});
  for (std::size_t i = 0; i + 1 < shells.size(); ++i) b.set(shells[i], "next", pointer(shells[i + 1]));
  return r;
}

std::uint32_t BrepBuilder::body(std::int64_t type, const std::vector<std::uint32_t>& regions) {
  const auto body = b.add(code::kBody, {{"body_type", integer(type)}, {"region", pointer(regions.empty() ? 0 : regions[0])},
                                        {"res_linear", real(1e-8)}});
  for (std::size_t i = 0; i + 1 < regions.size(); ++i) b.set(regions[i], "next", pointer(regions[i + 1]));
  return body;
}

std::vector<std::uint32_t> BrepBuilder::polyhedron(const std::vector<Vec3>& points,
                                                   const std::vector<std::vector<int>>& faces, bool inward) {
  std::vector<std::uint32_t> vertices;
  for (const Vec3& p : points) vertices.push_back(vertex(p));
  std::map<std::pair<int, int>, std::uint32_t> edges;
  std::vector<std::uint32_t> out;
  for (const auto& corners : faces) {
    const Vec3& p0 = points[corners[0]];
    const Vec3 normal = normalised((points[corners[1]] - p0).cross(points[corners[2]] - p0));
    const auto surface = plane(p0, normal, normalised(points[corners[1]] - p0));
    std::vector<int> ring = corners;
    if (inward) std::reverse(ring.begin(), ring.end());
    std::vector<Use> uses;
    for (std::size_t i = 0; i < ring.size(); ++i) {
      const int a = ring[i];
      const int c = ring[(i + 1) % ring.size()];
      const auto key = std::minmax(a, c);
      auto it = edges.find(key);
      if (it == edges.end()) {
        const auto e = edge(line(points[a], normalised(points[c] - points[a])), vertices[a], vertices[c]);
        it = edges.emplace(key, e).first;
        uses.push_back({e, true});
      } else {
        uses.push_back({it->second, false});
      }
    }
    out.push_back(face(surface, inward ? '-' : '+', {uses}));
  }
  return out;
}

std::uint32_t BrepBuilder::colour(const std::string& identifier, double r, double g, double bl) {
  return b.attribute(b.attribute_definition(identifier), b.real_values({r, g, bl}));
}

namespace {

// Corners of an axis-aligned box and its faces, anticlockwise from outside.
std::vector<Vec3> box_points(const Vec3& lo, const Vec3& hi) {
  return {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z},
          {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
}
const std::vector<std::vector<int>> kBoxFaces = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                                 {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};

}  // namespace

std::vector<std::uint32_t> BrepBuilder::box(const Vec3& low, const Vec3& high) {
  return polyhedron(box_points(low, high), kBoxFaces);
}

namespace {

const Vec3 kX{1, 0, 0}, kZ{0, 0, 1};

// `nodes` binds without moving: the body's nodes are added while the arguments are evaluated, in
// whichever order, and only then is the builder moved.
FixtureBody solid(std::string name, NodeBuilder&& nodes, std::uint32_t body, int faces, double volume, int edges) {
  FixtureBody f;
  f.name = std::move(name);
  f.nodes = std::move(nodes);
  f.body = body;
  f.solids = 1;
  f.faces = faces;
  f.volume = volume;
  f.edges = edges;
  return f;
}

FixtureBody block() {
  NodeBuilder n;
  BrepBuilder s(n);
  const auto faces = s.polyhedron(box_points({0, 0, 0}, {10, 20, 30}), kBoxFaces);
  return solid("block", std::move(n), s.body(1, {s.region({s.shell(faces)})}), 6, 6000, 12);
}

// The planes face inwards and carry the node sense '-': the body is the same block.
FixtureBody block_on_reversed_planes() {
  NodeBuilder n;
  BrepBuilder s(n);
  const auto points = box_points({0, 0, 0}, {10, 10, 10});
  std::vector<std::uint32_t> vertices;
  for (const Vec3& p : points) vertices.push_back(s.vertex(p));
  std::map<std::pair<int, int>, std::uint32_t> edges;
  std::vector<std::uint32_t> faces;
  for (const auto& corners : kBoxFaces) {
    const Vec3& p0 = points[corners[0]];
    const Vec3 outward = normalised((points[corners[1]] - p0).cross(points[corners[2]] - p0));
    const auto plane = s.plane(p0, -1.0 * outward, normalised(points[corners[1]] - p0), '-');
    std::vector<BrepBuilder::Use> uses;
    for (std::size_t i = 0; i < corners.size(); ++i) {
      const int a = corners[i], c = corners[(i + 1) % corners.size()];
      auto it = edges.find(std::minmax(a, c));
      if (it == edges.end()) {
        const auto e = s.edge(s.line(points[a], normalised(points[c] - points[a])), vertices[a], vertices[c]);
        edges.emplace(std::minmax(a, c), e);
        uses.push_back({e, true});
      } else {
        uses.push_back({it->second, false});
      }
    }
    faces.push_back(s.face(plane, '+', {uses}));
  }
  return solid("block on reversed planes", std::move(n), s.body(1, {s.region({s.shell(faces)})}), 6, 1000, 12);
}

// A circle edge that starts and ends at one vertex.
std::uint32_t circle_edge(BrepBuilder& s, const Vec3& centre, double r) {
  const auto v = s.vertex(centre + r * kX);
  return s.edge(s.circle(centre, kZ, kX, r), v, v);
}

FixtureBody cylinder(bool ring_edges) {
  NodeBuilder n;
  BrepBuilder s(n);
  const double r = 5, h = 12;
  const auto bottom_edge = ring_edges ? s.ring_edge(s.circle({0, 0, 0}, kZ, kX, r)) : circle_edge(s, {0, 0, 0}, r);
  const auto top_edge = ring_edges ? s.ring_edge(s.circle({0, 0, h}, kZ, kX, r)) : circle_edge(s, {0, 0, h}, r);
  const auto bottom = s.face(s.plane({0, 0, 0}, kZ, kX), '-', {{{bottom_edge, false}}});
  const auto top = s.face(s.plane({0, 0, h}, kZ, kX), '+', {{{top_edge, true}}});
  const auto side = s.face(s.cylinder({0, 0, 0}, kZ, kX, r), '+', {{{bottom_edge, true}}, {{top_edge, false}}});
  return solid(ring_edges ? "cylinder with ring edges" : "cylinder", std::move(n),
               s.body(1, {s.region({s.shell({bottom, side, top})})}), 3, kPi * r * r * h, 3);
}

// A frustum widening upwards: radius 5 at z = 0, 10 at z = 5.
FixtureBody cone() {
  NodeBuilder n;
  BrepBuilder s(n);
  const double h = std::sqrt(0.5);
  const auto bottom_edge = circle_edge(s, {0, 0, 0}, 5);
  const auto top_edge = circle_edge(s, {0, 0, 5}, 10);
  const auto bottom = s.face(s.plane({0, 0, 0}, kZ, kX), '-', {{{bottom_edge, false}}});
  const auto top = s.face(s.plane({0, 0, 5}, kZ, kX), '+', {{{top_edge, true}}});
  const auto side = s.face(s.cone({0, 0, 0}, kZ, kX, 5, h, h), '+', {{{bottom_edge, true}}, {{top_edge, false}}});
  return solid("cone", std::move(n), s.body(1, {s.region({s.shell({bottom, side, top})})}), 3,
               kPi * 5 / 3 * (25 + 50 + 100), 3);
}

FixtureBody whole_sphere() {
  NodeBuilder n;
  BrepBuilder s(n);
  const auto f = s.face(s.sphere({1, 2, 3}, kZ, kX, 7), '+', {});
  return solid("whole sphere", std::move(n), s.body(1, {s.region({s.shell({f})})}), 1, 4.0 / 3 * kPi * 343, 3);
}

FixtureBody whole_torus() {
  NodeBuilder n;
  BrepBuilder s(n);
  const auto f = s.face(s.torus({0, 0, 0}, kZ, kX, 10, 2), '+', {});
  return solid("whole torus", std::move(n), s.body(1, {s.region({s.shell({f})})}), 1, 2 * kPi * kPi * 10 * 4, 2);
}

// A cube of 10 with a cubic void of 6; the void's shell comes first.
FixtureBody block_with_void() {
  NodeBuilder n;
  BrepBuilder s(n);
  const auto inner = s.polyhedron(box_points({2, 2, 2}, {8, 8, 8}), kBoxFaces, true);
  const auto outer = s.polyhedron(box_points({0, 0, 0}, {10, 10, 10}), kBoxFaces);
  FixtureBody f = solid("block with a void", std::move(n),
                        s.body(1, {s.region({s.shell(inner), s.shell(outer)})}), 12, 1000 - 216, 24);
  return f;
}

// The block's top face on a flat B-spline patch.
FixtureBody block_with_bspline_top() {
  NodeBuilder n;
  BrepBuilder s(n);
  const auto faces = s.polyhedron(box_points({0, 0, 0}, {10, 10, 10}), kBoxFaces);
  // Face 1 is the top (4, 5, 6, 7); u along x, v along y gives the normal +z.
  n.set(faces[1], "surface", pointer(s.bilinear({0, 0, 10}, {10, 0, 10}, {10, 10, 10}, {0, 10, 10})));
  return solid("B-spline face", std::move(n), s.body(1, {s.region({s.shell(faces)})}), 6, 1000, 12);
}

// The top face on a plane offset by 2 from z = 8, the side on a cylinder offset by 1 from radius 4.
FixtureBody offsets() {
  NodeBuilder n;
  BrepBuilder s(n);
  const double h = 10;
  const auto bottom_edge = circle_edge(s, {0, 0, 0}, 5);
  const auto top_edge = circle_edge(s, {0, 0, h}, 5);
  const auto bottom = s.face(s.plane({0, 0, 0}, kZ, kX), '-', {{{bottom_edge, false}}});
  const auto top = s.face(s.offset(s.plane({0, 0, 8}, kZ, kX), 2), '+', {{{top_edge, true}}});
  const auto side = s.face(s.offset(s.cylinder({0, 0, 0}, kZ, kX, 4), 1), '+', {{{bottom_edge, true}}, {{top_edge, false}}});
  return solid("offset plane and cylinder", std::move(n), s.body(1, {s.region({s.shell({bottom, side, top})})}), 3,
               kPi * 25 * h, 3);
}

// A quarter of a cylinder of radius 5 about z (x, y ≥ 0) from z = 0 to 10 whose round side lies on
// the offset by 1 of a B-spline surface, the rational quarter cylinder of radius 4 (u round z from
// x, v up z, one span each way), whose normal points out: written as an OFFSET_SURFACE of that
// B-spline surface, with the arcs of the ends and the lines at its sides on it.
FixtureBody offset_bspline() {
  NodeBuilder n;
  BrepBuilder s(n);
  const double h = 10, r = 4, w = std::sqrt(0.5), R = r + 1;
  BsplineData u{.degree = 2, .rational = true, .knots = {0, 1}, .multiplicities = {3, 3}};
  u.dimension = 4;
  const double net[3][3] = {{1, 0, 1}, {1, 1, w}, {0, 1, 1}};
  for (const auto& c : net) {
    for (const double z : {0.0, h}) u.vertices.insert(u.vertices.end(), {r * c[0] * c[2] / 1000, r * c[1] * c[2] / 1000, z * c[2] / 1000, c[2]});
  }
  const BsplineData v{.degree = 1, .knots = {0, 1}, .multiplicities = {2, 2}};
  const Vec3 y_axis{0, 1, 0}, o0{0, 0, 0}, x0{R, 0, 0}, y0{0, R, 0}, o1{0, 0, h}, x1{R, 0, h}, y1{0, R, h};
  const auto vo0 = s.vertex(o0), vx0 = s.vertex(x0), vy0 = s.vertex(y0), vo1 = s.vertex(o1), vx1 = s.vertex(x1),
             vy1 = s.vertex(y1);
  const auto arc0 = s.edge(s.circle(o0, kZ, kX, R), vx0, vy0);
  const auto arc1 = s.edge(s.circle(o1, kZ, kX, R), vx1, vy1);
  const auto axis = s.edge(s.line(o0, kZ), vo0, vo1);
  const auto side_x = s.edge(s.line(x0, kZ), vx0, vx1);
  const auto side_y = s.edge(s.line(y0, kZ), vy0, vy1);
  const auto rx0 = s.edge(s.line(o0, kX), vo0, vx0), ry0 = s.edge(s.line(o0, y_axis), vo0, vy0);
  const auto rx1 = s.edge(s.line(o1, kX), vo1, vx1), ry1 = s.edge(s.line(o1, y_axis), vo1, vy1);
  const auto bottom = s.face(s.plane(o0, kZ, kX), '-', {{{ry0, true}, {arc0, false}, {rx0, false}}});
  const auto top = s.face(s.plane(o1, kZ, kX), '+', {{{rx1, true}, {arc1, true}, {ry1, false}}});
  const auto round = s.face(s.offset(n.b_surface(u, v, 3, 2), 1), '+',
                            {{{arc0, true}, {side_y, true}, {arc1, false}, {side_x, false}}});
  const auto wall_x = s.face(s.plane(o0, {0, -1, 0}, kX), '+', {{{rx0, true}, {side_x, true}, {rx1, false}, {axis, false}}});
  const auto wall_y = s.face(s.plane(o0, {-1, 0, 0}, y_axis), '+', {{{axis, true}, {ry1, true}, {side_y, false}, {ry0, false}}});
  FixtureBody body = solid("offset B-spline quarter cylinder", std::move(n),
                           s.body(1, {s.region({s.shell({bottom, top, round, wall_x, wall_y})})}), 5, kPi * R * R * h / 4, 9);
  body.max_tolerance = 1e-5;
  return body;
}

// A cylinder of radius 5 about z from z = 0 to 10 whose side lies on an offset of the rational
// B-spline cylinder of radius 4 (four quarter turns, v up z): by 1 along its normal out when its
// circles run anticlockwise about z, by −1 along its normal in when they run clockwise. The net's
// weights kink where the quarters meet, which readers cannot offset: the side is written on the
// surface of revolution the net describes.
FixtureBody offset_revolved_bspline(bool clockwise) {
  NodeBuilder n;
  BrepBuilder s(n);
  const double h = 10, r = 4, w = std::sqrt(0.5), turn = clockwise ? -1 : 1;
  BsplineData u{.degree = 2, .rational = true, .knots = {0, 0.25, 0.5, 0.75, 1}, .multiplicities = {3, 2, 2, 2, 3}};
  u.dimension = 4;
  const double net[9][3] = {{1, 0, 1}, {1, 1, w}, {0, 1, 1}, {-1, 1, w}, {-1, 0, 1}, {-1, -1, w}, {0, -1, 1}, {1, -1, w}, {1, 0, 1}};
  for (const auto& c : net) {
    for (const double z : {0.0, h}) {
      u.vertices.insert(u.vertices.end(), {r * c[0] * c[2] / 1000, turn * r * c[1] * c[2] / 1000, z * c[2] / 1000, c[2]});
    }
  }
  const BsplineData v{.degree = 1, .knots = {0, 1}, .multiplicities = {2, 2}};
  const auto bottom_edge = circle_edge(s, {0, 0, 0}, r + 1);
  const auto top_edge = circle_edge(s, {0, 0, h}, r + 1);
  const auto bottom = s.face(s.plane({0, 0, 0}, kZ, kX), '-', {{{bottom_edge, false}}});
  const auto top = s.face(s.plane({0, 0, h}, kZ, kX), '+', {{{top_edge, true}}});
  const auto side = s.face(s.offset(n.b_surface(u, v, 9, 2), turn), clockwise ? '-' : '+',
                           {{{bottom_edge, true}}, {{top_edge, false}}});
  return solid(clockwise ? "offset of an inward B-spline cylinder" : "offset of an outward B-spline cylinder",
               std::move(n), s.body(1, {s.region({s.shell({bottom, side, top})})}), 3, kPi * 25 * h, 3);
}

}  // namespace

// A prism from z = 0 to 10 on an ellipse of semi-axes 5 and 3, whose side lies on the offset by 1
// of a B-spline surface whose sections are two rational cubic half ellipses (the affine images of
// the cubic semicircle, weights 1, 1/3, 1/3, 1, a knot of multiplicity 3 between them; v up z).
// The weights kink where the halves meet, so the net is not smooth there although the surface
// is, and readers cannot offset it. The ends are planes bounded by closed SP-curve edges along
// the side's v = 0 and 1 from u = `rim_start` (0 or 0.25) round, each with its vertex there, at
// (6, 0) or (0, 4); off the seam they are split where the seam's edge meets them. The volume is
// the section's, widened by 1 all round (area + perimeter + π), times the height:
// offset_half_ellipse_prism_volume. It is kept out of fixture_bodies: Open CASCADE's adaptive
// integration over this offset face comes out 12 % short, its plain one within 2e-3.
double offset_half_ellipse_prism_volume() {
  const double a = 5, b = 3, h = 10;
  const double perimeter =
      integral([&](double t) { return std::hypot(a * std::sin(t), b * std::cos(t)); }, 0, 2 * kPi);
  return (kPi * a * b + perimeter + kPi) * h;
}

FixtureBody offset_half_ellipse_prism(double rim_start) {
  NodeBuilder n;
  BrepBuilder s(n);
  const double a = 5, b = 3, h = 10, third = 1.0 / 3;
  BsplineData u{.degree = 3, .rational = true, .knots = {0, 0.5, 1}, .multiplicities = {4, 3, 4}};
  u.dimension = 4;
  const double net[7][3] = {{1, 0, 1}, {1, 2, third}, {-1, 2, third}, {-1, 0, 1}, {-1, -2, third}, {1, -2, third}, {1, 0, 1}};
  for (const auto& c : net) {
    for (const double z : {0.0, h}) u.vertices.insert(u.vertices.end(), {a * c[0] * c[2] / 1000, b * c[1] * c[2] / 1000, z * c[2] / 1000, c[2]});
  }
  const BsplineData v{.degree = 1, .knots = {0, 1}, .multiplicities = {2, 2}};
  const auto surface = s.offset(n.b_surface(u, v, 7, 2), 1);
  const auto rim = [&](double z) {
    const auto line = geometry::NurbsCurve::create(1, {0, 0, 1, 1},
                                                   {{rim_start, z / h, 0, 1}, {rim_start + 1, z / h, 0, 1}});
    const auto vertex = s.vertex(rim_start == 0 ? Vec3{a + 1, 0, z} : Vec3{0, b + 1, z});
    return s.edge(s.sp_curve(surface, *line), vertex, vertex);
  };
  const auto bottom_edge = rim(0), top_edge = rim(h);
  const auto bottom = s.face(s.plane({0, 0, 0}, kZ, kX), '-', {{{bottom_edge, false}}});
  const auto top = s.face(s.plane({0, 0, h}, kZ, kX), '+', {{{top_edge, true}}});
  const auto side = s.face(surface, '+', {{{bottom_edge, true}}, {{top_edge, false}}});
  return solid("offset of a prism on two rational cubic half ellipses, rims from u " + std::to_string(rim_start),
               std::move(n),
               s.body(1, {s.region({s.shell({bottom, side, top})})}), 3, 0, rim_start == 0 ? 3 : 5);
}

namespace {

// The side of a cylinder as a line spun about z; spun upwards its normal points in.
FixtureBody spun_line() {
  NodeBuilder n;
  BrepBuilder s(n);
  const double r = 6, h = 4;
  const auto bottom_edge = circle_edge(s, {0, 0, 0}, r);
  const auto top_edge = circle_edge(s, {0, 0, h}, r);
  const auto bottom = s.face(s.plane({0, 0, 0}, kZ, kX), '-', {{{bottom_edge, false}}});
  const auto top = s.face(s.plane({0, 0, h}, kZ, kX), '+', {{{top_edge, true}}});
  const auto side = s.face(s.spun(s.line({r, 0, 0}, kZ), {0, 0, 0}, kZ), '-', {{{bottom_edge, true}}, {{top_edge, false}}});
  return solid("spun line", std::move(n), s.body(1, {s.region({s.shell({bottom, side, top})})}), 3, kPi * r * r * h, 3);
}

// The slice 0 ≤ z ≤ 1.5 of the tube swept by an ellipse (centre 20 from the axis, semi-axes 5
// radial and 3 axial) about z: two faces on the spun ellipse, two annuli.
FixtureBody spun_ellipse() {
  NodeBuilder n;
  BrepBuilder s(n);
  const double z1 = 1.5;
  const double half = 5 * std::sqrt(1 - (z1 / 3) * (z1 / 3));
  const auto c0o = circle_edge(s, {0, 0, 0}, 25);
  const auto c0i = circle_edge(s, {0, 0, 0}, 15);
  const auto c1o = circle_edge(s, {0, 0, z1}, 20 + half);
  const auto c1i = circle_edge(s, {0, 0, z1}, 20 - half);
  const auto surface = s.spun(s.ellipse({20, 0, 0}, {0, -1, 0}, kX, 5, 3), {0, 0, 0}, kZ);
  const auto bottom = s.face(s.plane({0, 0, 0}, kZ, kX), '-', {{{c0o, false}}, {{c0i, true}}});
  const auto top = s.face(s.plane({0, 0, z1}, kZ, kX), '+', {{{c1o, true}}, {{c1i, false}}});
  const auto outside = s.face(surface, '-', {{{c0o, true}}, {{c1o, false}}});
  const auto inside = s.face(surface, '-', {{{c0i, false}}, {{c1i, true}}});
  const double t = z1 / 3;
  const double volume = 400 * kPi * 3 * (t * std::sqrt(1 - t * t) + std::asin(t)) / 2;
  return solid("spun ellipse", std::move(n), s.body(1, {s.region({s.shell({bottom, outside, top, inside})})}), 4, volume,
               6);
}

// The upper half of a lemon (major −2, minor 5, apexes at ±√21) on its base disc of radius 3.
FixtureBody half_lemon() {
  NodeBuilder n;
  BrepBuilder s(n);
  const auto rim = circle_edge(s, {0, 0, 0}, 3);
  const auto base = s.face(s.plane({0, 0, 0}, kZ, kX), '-', {{{rim, false}}});
  const auto dome = s.face(s.torus({0, 0, 0}, kZ, kX, -2, 5), '+', {{{rim, true}}});
  const double a = std::sqrt(21.0);
  // ∫ π (√(25 − z²) − 2)² dz from 0 to √21.
  const double volume =
      kPi * (29 * a - a * a * a / 3 - 4 * (a / 2 * std::sqrt(25 - a * a) + 12.5 * std::asin(a / 5)));
  return solid("half lemon", std::move(n), s.body(1, {s.region({s.shell({base, dome})})}), 2, volume, 3);
}

// A hyperboloid of one sheet between z = ±3: the line through (4, 0, 0) at 45° to z, spun about z
// (radius √(16 + z²)), closed by two discs of radius 5.
FixtureBody hyperboloid() {
  NodeBuilder n;
  BrepBuilder s(n);
  const double h = 3, waist = 4;
  // The rims' vertices lie where the spun line starts and ends, on the surface's seam.
  const Vec3 seam_bottom{waist, -h, -h}, seam_top{waist, h, h};
  const auto bottom_vertex = s.vertex(seam_bottom), top_vertex = s.vertex(seam_top);
  const auto bottom_edge = s.edge(s.circle({0, 0, -h}, kZ, kX, 5), bottom_vertex, bottom_vertex);
  const auto top_edge = s.edge(s.circle({0, 0, h}, kZ, kX, 5), top_vertex, top_vertex);
  const auto surface = s.spun(s.line({waist, 0, 0}, normalised({0, 1, 1})), {0, 0, 0}, kZ);
  const auto bottom = s.face(s.plane({0, 0, -h}, kZ, kX), '-', {{{bottom_edge, false}}});
  const auto top = s.face(s.plane({0, 0, h}, kZ, kX), '+', {{{top_edge, true}}});
  const auto side = s.face(surface, '-', {{{bottom_edge, true}}, {{top_edge, false}}});
  return solid("hyperboloid", std::move(n), s.body(1, {s.region({s.shell({bottom, side, top})})}), 3,
               kPi * (2 * h * waist * waist + 2 * h * h * h / 3), 3);
}

// The apple that a circle of radius 5 centred 2 from the z axis sweeps about it (the spun arc
// runs from −1.9 to 1.9 rad, short of the axis), cut by the planes z = ±3.
FixtureBody apple_slice() {
  NodeBuilder n;
  BrepBuilder s(n);
  const double h = 3, r = 5, d = 2;
  const double rim = d + std::sqrt(r * r - h * h);
  const auto bottom_edge = circle_edge(s, {0, 0, -h}, rim);
  const auto top_edge = circle_edge(s, {0, 0, h}, rim);
  const auto surface = s.spun(s.circle({d, 0, 0}, {0, -1, 0}, kX, r), {0, 0, 0}, kZ);
  n.set(surface, "start_param", real(-1.9));
  n.set(surface, "end_param", real(1.9));
  const auto bottom = s.face(s.plane({0, 0, -h}, kZ, kX), '-', {{{bottom_edge, false}}});
  const auto top = s.face(s.plane({0, 0, h}, kZ, kX), '+', {{{top_edge, true}}});
  const auto side = s.face(surface, '-', {{{bottom_edge, true}}, {{top_edge, false}}});
  // π ∫ (d + √(r² − z²))² dz over −h ≤ z ≤ h.
  const double root = 2 * (h / 2 * std::sqrt(r * r - h * h) + r * r / 2 * std::asin(h / r));
  const double volume = kPi * ((d * d + r * r) * 2 * h - 2 * h * h * h / 3 + 2 * d * root);
  return solid("apple slice", std::move(n), s.body(1, {s.region({s.shell({bottom, side, top})})}), 3, volume, 3);
}

FixtureBody sheet() {
  NodeBuilder n;
  BrepBuilder s(n);
  const std::vector<Vec3> points = {{0, 0, 0}, {4, 0, 0}, {4, 3, 0}, {0, 3, 0}};
  std::vector<std::uint32_t> v;
  for (const Vec3& p : points) v.push_back(s.vertex(p));
  std::vector<BrepBuilder::Use> uses;
  for (int i = 0; i < 4; ++i) {
    const Vec3& a = points[i];
    const Vec3& c = points[(i + 1) % 4];
    uses.push_back({s.edge(s.line(a, normalised(c - a)), v[i], v[(i + 1) % 4]), true});
  }
  const auto f = s.face(s.plane({0, 0, 0}, kZ, kX), '+', {uses});
  FixtureBody out;
  out.name = "sheet";
  out.body = s.body(3, {s.region({s.shell({f})}, 'V')});
  out.nodes = std::move(n);
  out.faces = 1;
  out.area = 12;
  out.edges = 4;
  return out;
}

FixtureBody wire() {
  NodeBuilder n;
  BrepBuilder s(n);
  const std::vector<Vec3> points = {{0, 0, 0}, {4, 0, 0}, {4, 3, 0}};
  std::vector<std::uint32_t> v;
  for (const Vec3& p : points) v.push_back(s.vertex(p));
  std::vector<std::uint32_t> edges;
  for (int i = 0; i < 3; ++i) {
    const Vec3& a = points[i];
    const Vec3& c = points[(i + 1) % 3];
    edges.push_back(s.edge(s.line(a, normalised(c - a)), v[i], v[(i + 1) % 3]));
  }
  FixtureBody out;
  out.name = "wire";
  out.body = s.body(2, {s.region({s.wire_shell(edges)}, 'V')});
  out.nodes = std::move(n);
  out.edges = 3;
  return out;
}

// The rational quadratic ellipse of semi-axes a along u and b along v about (0, 0), from (a, 0)
// anticlockwise, over [0, 1].
geometry::NurbsCurve ellipse_pcurve(double a, double b) {
  const double w = std::sqrt(0.5);
  const double xy[9][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}};
  std::vector<geometry::Vec4> points;
  for (int i = 0; i < 9; ++i) {
    const double weight = i % 2 ? w : 1;
    points.push_back({a * xy[i][0] * weight, b * xy[i][1] * weight, 0, weight});
  }
  auto curve = geometry::NurbsCurve::create(2, {0, 0, 0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 1, 1, 1}, points);
  if (!curve) throw std::runtime_error(curve.error().message());
  return std::move(*curve);
}

// A cubic through (u, v(u)) at 64 even steps of u over [u0, u1], at the parameters u.
geometry::NurbsCurve interpolated_pcurve(double u0, double u1, const std::function<double(double)>& v) {
  std::vector<Vec3> points;
  std::vector<double> parameters;
  for (int i = 0; i <= 64; ++i) {
    const double u = u0 + (u1 - u0) * i / 64;
    points.push_back({u, v(u), 0});
    parameters.push_back(u);
  }
  auto curve = geometry::interpolate_curve(points, 3, parameters);
  if (!curve) throw std::runtime_error(curve.error().message());
  return std::move(*curve);
}

// The straight pcurve from (u0, v0) to (u1, v1) over [0, 1].
geometry::NurbsCurve line_pcurve(double u0, double v0, double u1, double v1) {
  auto curve = geometry::NurbsCurve::create(1, {0, 0, 1, 1}, {{u0, v0, 0, 1}, {u1, v1, 0, 1}});
  if (!curve) throw std::runtime_error(curve.error().message());
  return std::move(*curve);
}

// A cylinder of radius 5 and height 12 whose edges are SP-curves on its side: the circles of
// constant v and the seam of constant u, which its side's loop runs along twice.
FixtureBody cylinder_of_iso_sp_curves() {
  NodeBuilder n;
  BrepBuilder s(n);
  const double r = 5, h = 12;
  const auto side_surface = s.cylinder({0, 0, 0}, kZ, kX, r);
  const auto v0 = s.vertex({r, 0, 0});
  const auto v1 = s.vertex({r, 0, h});
  const auto bottom_edge = s.edge(s.sp_curve(side_surface, line_pcurve(0, 0, 2 * kPi, 0)), v0, v0);
  const auto top_edge = s.edge(s.sp_curve(side_surface, line_pcurve(0, h / 1000, 2 * kPi, h / 1000)), v1, v1);
  const auto seam = s.edge(s.sp_curve(side_surface, line_pcurve(0, 0, 0, h / 1000)), v0, v1);
  const auto bottom = s.face(s.plane({0, 0, 0}, kZ, kX), '-', {{{bottom_edge, false}}});
  const auto top = s.face(s.plane({0, 0, h}, kZ, kX), '+', {{{top_edge, true}}});
  const auto side = s.face(side_surface, '+', {{{bottom_edge, true}, {seam, true}, {top_edge, false}, {seam, false}}});
  return solid("cylinder of iso-parameter SP-curves", std::move(n),
               s.body(1, {s.region({s.shell({bottom, side, top})})}), 3, kPi * r * r * h, 3);
}

}  // namespace

Vec3 ObliqueCut::ellipse_point(double angle) const {
  return {radius * std::cos(angle), radius * std::sin(angle), height + radius * std::cos(angle) * slope};
}

namespace {

// The cut's cylinder and plane.
ObliqueCut oblique_cut_surfaces(BrepBuilder& s) {
  ObliqueCut cut;
  cut.slope = std::tan(kPi / 6);
  const double c = std::cos(kPi / 6), sn = std::sin(kPi / 6);
  cut.cylinder = s.cylinder({0, 0, 0}, kZ, kX, cut.radius);
  cut.plane = s.plane({0, 0, cut.height}, {-sn, 0, c}, {c, 0, sn});
  return cut;
}

// The cut cylinder whose ellipse is the ring of edge uses given (anticlockwise about z).
FixtureBody oblique_cut_body(std::string name, NodeBuilder&& n, BrepBuilder& s, const ObliqueCut& cut,
                             const std::vector<BrepBuilder::Use>& ellipse, int edges) {
  const double r = cut.radius;
  std::vector<BrepBuilder::Use> below;
  for (auto it = ellipse.rbegin(); it != ellipse.rend(); ++it) below.push_back({it->edge, !it->forward});
  const auto bottom_edge = circle_edge(s, {0, 0, 0}, r);
  const auto bottom = s.face(s.plane({0, 0, 0}, kZ, kX), '-', {{{bottom_edge, false}}});
  const auto top = s.face(cut.plane, '+', {ellipse});
  const auto side = s.face(cut.cylinder, '+', {{{bottom_edge, true}}, below});
  return solid(std::move(name), std::move(n), s.body(1, {s.region({s.shell({bottom, side, top})})}), 3,
               kPi * r * r * cut.height, edges);
}

}  // namespace

FixtureBody oblique_cut_cylinder(std::string name,
                                 const std::function<std::uint32_t(BrepBuilder&, const ObliqueCut&)>& top_curve,
                                 double vertex_angle) {
  NodeBuilder n;
  BrepBuilder s(n);
  const ObliqueCut cut = oblique_cut_surfaces(s);
  const auto top_vertex = s.vertex(cut.ellipse_point(vertex_angle));
  const auto top_edge = s.edge(top_curve(s, cut), top_vertex, top_vertex);
  // Away from the seam Open CASCADE splits the ellipse where the seam meets it: one edge more.
  return oblique_cut_body(std::move(name), std::move(n), s, cut, {{top_edge, true}}, vertex_angle == 0 ? 3 : 4);
}

FixtureBody oblique_cut_closed_chart(int segments) {
  FixtureBody out = oblique_cut_cylinder(
      segments == 6 ? "cylinder cut by an oblique plane"
                    : "cylinder cut by an oblique plane, chart of " + std::to_string(segments) + " segments",
      [&](BrepBuilder& s, const ObliqueCut& cut) {
        std::vector<Vec3> chart;
        for (int k = 0; k <= segments; ++k) chart.push_back(cut.ellipse_point(k % segments * 2 * kPi / segments));
        return s.intersection(cut.cylinder, cut.plane, chart);
      },
      kPi / segments);
  out.volume_tolerance = 1e-4;
  return out;
}

namespace {

// The oblique cut with its ellipse in two edges between vertices at 30° and 210°: the first
// cut from the closed six-point chart, the second an open chart of the points between with
// limits at the two vertices. Open CASCADE splits the second where the cylinder's seam meets it.
FixtureBody oblique_cut_in_halves() {
  NodeBuilder n;
  BrepBuilder s(n);
  const ObliqueCut cut = oblique_cut_surfaces(s);
  std::vector<Vec3> chart;
  for (int k = 0; k <= 6; ++k) chart.push_back(cut.ellipse_point(k % 6 * kPi / 3));
  const Vec3 pa = cut.ellipse_point(kPi / 6), pb = cut.ellipse_point(7 * kPi / 6);
  const auto a = s.vertex(pa), b = s.vertex(pb);
  const auto first = s.edge(s.intersection(cut.cylinder, cut.plane, chart), a, b);
  const std::vector<Vec3> rest = {cut.ellipse_point(4 * kPi / 3), cut.ellipse_point(5 * kPi / 3), cut.ellipse_point(0)};
  const auto second = s.edge(s.intersection(cut.cylinder, cut.plane, rest, pb, pa), b, a);
  FixtureBody f = oblique_cut_body("cylinder cut by an oblique plane, the cut in halves", std::move(n), s, cut,
                                   {{first, true}, {second, true}}, 5);
  f.volume_tolerance = 1e-4;
  return f;
}

// The oblique cut's ellipse exactly, as a pcurve on the cutting plane (exact too), as a pcurve on
// the cylinder (fitted) and as an intersection curve (fitted).
std::vector<FixtureBody> oblique_cuts() {
  std::vector<FixtureBody> out;
  out.push_back(oblique_cut_cylinder("oblique cut, ellipse", [](BrepBuilder& s, const ObliqueCut& cut) {
    const double c = std::cos(kPi / 6), sn = std::sin(kPi / 6);
    return s.ellipse({0, 0, cut.height}, {-sn, 0, c}, {c, 0, sn}, cut.radius / c, cut.radius);
  }));
  out.push_back(oblique_cut_cylinder("oblique cut, ellipse as an SP-curve on the plane",
                                     [](BrepBuilder& s, const ObliqueCut& cut) {
                                       const double major = cut.radius / std::cos(kPi / 6);
                                       return s.sp_curve(cut.plane, ellipse_pcurve(major / 1000, cut.radius / 1000));
                                     }));
  // Open CASCADE's volume of a face bounded by a rational B-spline carries its own error.
  out.back().volume_tolerance = 1e-5;
  out.push_back(oblique_cut_cylinder("oblique cut, ellipse as an SP-curve on the cylinder",
                                     [](BrepBuilder& s, const ObliqueCut& cut) {
                                       return s.sp_curve(cut.cylinder, interpolated_pcurve(0, 2 * kPi, [&](double u) {
                                                           return (cut.height + cut.radius * cut.slope * std::cos(u)) / 1000;
                                                         }));
                                     }));
  out.back().volume_tolerance = 1e-5;
  out.push_back(oblique_cut_closed_chart(6));
  out.push_back(oblique_cut_in_halves());
  return out;
}

}  // namespace

std::vector<FixtureBody> fixture_bodies() {
  std::vector<FixtureBody> out;
  out.push_back(block());
  out.push_back(block_on_reversed_planes());
  out.push_back(cylinder(false));
  out.push_back(cylinder(true));
  out.push_back(cone());
  out.push_back(whole_sphere());
  out.push_back(whole_torus());
  out.push_back(block_with_void());
  out.push_back(block_with_bspline_top());
  out.push_back(offsets());
  out.push_back(offset_bspline());
  out.push_back(offset_revolved_bspline(false));
  out.push_back(offset_revolved_bspline(true));
  out.push_back(spun_line());
  out.push_back(spun_ellipse());
  out.push_back(half_lemon());
  out.push_back(hyperboloid());
  out.push_back(apple_slice());
  out.push_back(sheet());
  out.push_back(wire());
  for (auto& cut : oblique_cuts()) out.push_back(std::move(cut));
  out.push_back(cylinder_of_iso_sp_curves());
  return out;
}

FixtureBody sheet_with_touching_hole(bool ellipse, double vertex_angle, bool normal_up) {
  NodeBuilder n;
  BrepBuilder s(n);
  const double major = ellipse ? 6 : 5, minor = ellipse ? 3 : 5, a = vertex_angle;
  const Vec3 normal = normal_up ? kZ : Vec3{0, 0, -1};
  // The x axis turned so that the curve's point at `a` is its top, where the tangent runs along x:
  // the y of major·cos t·x + minor·sin t·(normal × x) has its largest value at t = a.
  const double sign = normal_up ? 1 : -1;
  double turn = std::atan2(sign * minor * std::cos(a), major * std::sin(a));
  const auto offset_at = [&](double angle) {
    const Vec3 x{std::cos(turn), std::sin(turn), 0};
    return major * std::cos(angle) * x + minor * std::sin(angle) * normal.cross(x);
  };
  if (offset_at(a).y < 0) turn += kPi;
  const Vec3 x_axis{std::cos(turn), std::sin(turn), 0};
  const Vec3 touch{10, 20, 0};
  const Vec3 centre = touch - offset_at(a);
  const auto curve =
      ellipse ? s.ellipse(centre, normal, x_axis, major, minor) : s.circle(centre, normal, x_axis, major);

  const std::vector<Vec3> corners = {{0, 0, 0}, {20, 0, 0}, {20, 20, 0}, touch, {0, 20, 0}};
  std::vector<std::uint32_t> v;
  for (const Vec3& p : corners) v.push_back(s.vertex(p));
  std::vector<BrepBuilder::Use> outer;
  for (std::size_t i = 0; i < corners.size(); ++i) {
    const std::size_t j = (i + 1) % corners.size();
    outer.push_back({s.edge(s.line(corners[i], normalised(corners[j] - corners[i])), v[i], v[j]), true});
  }
  // The hole runs clockwise about +z: against a curve that runs anticlockwise about +z.
  const auto hole = s.edge(curve, v[3], v[3]);
  const auto f = s.face(s.plane({0, 0, 0}, kZ, kX), '+', {outer, {{hole, !normal_up}}});
  FixtureBody out;
  out.name = std::string(ellipse ? "ellipse" : "circle") + " hole touching at " + std::to_string(a) +
             (normal_up ? ", normal +z" : ", normal -z");
  out.body = s.body(3, {s.region({s.shell({f})}, 'V')});
  out.nodes = std::move(n);
  out.faces = 1;
  out.area = 400 - kPi * major * minor;
  out.edges = 6;
  return out;
}

FixtureBody band_with_window(double vertex_angle, double window_angle) {
  NodeBuilder n;
  BrepBuilder s(n);
  const double r = 5, half = 0.3;
  const auto at = [&](double angle, double z) { return Vec3{r * std::cos(angle), r * std::sin(angle), z}; };
  const auto ring = [&](double z) {
    const auto v = s.vertex(at(vertex_angle, z));
    return s.edge(s.circle({0, 0, z}, kZ, kX, r), v, v);
  };
  const auto bottom = ring(0), top = ring(10);
  const double w0 = window_angle - half, w1 = window_angle + half;
  const auto a = s.vertex(at(w0, 4)), b = s.vertex(at(w1, 4)), c = s.vertex(at(w1, 6)), d = s.vertex(at(w0, 6));
  const auto ad = s.edge(s.line(at(w0, 4), kZ), a, d);
  const auto bc = s.edge(s.line(at(w1, 4), kZ), b, c);
  const auto ab = s.edge(s.circle({0, 0, 4}, kZ, kX, r), a, b);
  const auto dc = s.edge(s.circle({0, 0, 6}, kZ, kX, r), d, c);
  // Seen from outside: the band's bottom runs with the angle, its top against it, the window
  // clockwise.
  const auto f = s.face(s.cylinder({0, 0, 0}, kZ, kX, r), '+',
                        {{{bottom, true}}, {{top, false}}, {{ad, true}, {dc, true}, {bc, false}, {ab, false}}});
  FixtureBody out;
  out.name = "band with a window at " + std::to_string(window_angle) + ", vertices at " + std::to_string(vertex_angle);
  out.body = s.body(3, {s.region({s.shell({f})}, 'V')});
  out.nodes = std::move(n);
  out.faces = 1;
  out.area = 2 * kPi * r * 10 - 2 * half * r * 2;
  return out;
}

namespace {

// The end tangent rises 1 in 50 over a long handle, so that the continuation reaches far past
// the axis.
std::vector<Vec3> dome_rib_profile() {
  const double slope = 0.02, handle = 14 / std::hypot(1.0, slope);
  return {{35, 0, 20}, {25, 0, 29}, {11.35 + handle, 0, 30 - handle * slope}, {11.35, 0, 30}};
}

constexpr double kDomeRibStart = 0.4;  // the profile parameter of the bottom rim

}  // namespace

// De Casteljau's steps over the four control points.
Vec3 dome_rib_profile_point(double t) {
  std::vector<Vec3> p = dome_rib_profile();
  for (std::size_t level = p.size() - 1; level > 0; --level) {
    for (std::size_t i = 0; i < level; ++i) p[i] = (1 - t) * p[i] + t * p[i + 1];
  }
  return p[0];
}

FixtureBody dome_rib() {
  NodeBuilder n;
  BrepBuilder s(n);
  const double top = 30, bottom_z = dome_rib_profile_point(kDomeRibStart).z;
  const double r0 = dome_rib_profile_point(kDomeRibStart).x, r1 = dome_rib_profile().back().x;
  const double x0 = std::sqrt(r0 * r0 - 1), x1 = std::sqrt(r1 * r1 - 1);
  const Vec3 a_left{-x0, 1, bottom_z}, a_right{x0, 1, bottom_z}, b_left{-x1, 1, top}, b_right{x1, 1, top};
  const auto va_left = s.vertex(a_left), va_right = s.vertex(a_right), vb_left = s.vertex(b_left),
             vb_right = s.vertex(b_right);

  BsplineData profile;
  profile.degree = 3;
  for (const Vec3& p : dome_rib_profile()) profile.vertices.insert(profile.vertices.end(), {p.x / 1000, p.y / 1000, p.z / 1000});
  profile.knots = {0, 1};
  profile.multiplicities = {4, 4};
  const auto dome_surface = s.spun(n.b_curve(profile), {0, 0, 0}, kZ);
  const auto rib_surface = s.plane({0, 1, 0}, {0, 1, 0}, kX);

  const auto left = s.edge(s.intersection(dome_surface, rib_surface, {a_left, b_left}), va_left, vb_left);
  const auto right = s.edge(s.intersection(dome_surface, rib_surface, {a_right, b_right}), va_right, vb_right);
  const auto bottom_line = s.edge(s.line(a_left, kX), va_left, va_right);
  const auto top_line = s.edge(s.line(b_left, kX), vb_left, vb_right);
  const auto bottom_arc = s.edge(s.circle({0, 0, bottom_z}, kZ, kX, r0), va_right, va_left);
  const auto top_arc = s.edge(s.circle({0, 0, top}, kZ, kX, r1), vb_right, vb_left);

  const auto bottom = s.face(s.plane({0, 0, bottom_z}, kZ, kX), '-', {{{bottom_arc, false}, {bottom_line, false}}});
  const auto lid = s.face(s.plane({0, 0, top}, kZ, kX), '+', {{{top_arc, true}, {top_line, true}}});
  const auto rib = s.face(rib_surface, '-', {{{bottom_line, true}, {right, true}, {top_line, false}, {left, false}}});
  // Spun inwards and upwards, the dome's normal points into the solid.
  const auto dome = s.face(dome_surface, '-', {{{bottom_arc, true}, {left, true}, {top_arc, false}, {right, false}}});

  // The slices z = const are circular segments r ≤ R(z), y ≥ 1: Simpson's rule over the profile.
  const auto slice = [](double t) {
    const double r = dome_rib_profile_point(t).x;
    return r * r * std::acos(1 / r) - std::sqrt(r * r - 1);
  };
  const int steps = 2000;
  const double h = (1 - kDomeRibStart) / steps;
  double volume = 0;
  for (int i = 0; i <= steps; ++i) {
    const double t = kDomeRibStart + i * h;
    const double dz = (dome_rib_profile_point(std::min(t + 1e-6, 1.0)).z - dome_rib_profile_point(std::max(t - 1e-6, 0.0)).z) /
                      (std::min(t + 1e-6, 1.0) - std::max(t - 1e-6, 0.0));
    volume += (i == 0 || i == steps ? 1 : i % 2 ? 4 : 2) * slice(t) * dz;
  }
  volume *= h / 3;
  auto out = solid("dome cut by a rib", std::move(n), s.body(1, {s.region({s.shell({bottom, lid, rib, dome})})}), 4,
                   volume, 6);
  out.volume_tolerance = 1e-5;
  return out;
}

FixtureBody coloured_block() {
  NodeBuilder n;
  BrepBuilder s(n);
  const auto faces = s.polyhedron(box_points({0, 0, 0}, {10, 10, 10}), kBoxFaces);
  n.set(faces[1], "attributes_features", pointer(s.colour("SDL/TYSA_COLOUR", 1, 0, 0)));
  const auto body = s.body(1, {s.region({s.shell(faces)})});
  n.set(body, "attributes_features", pointer(s.colour("SDL/TYSA_COLOUR_2", 0, 0.5, 1)));
  return solid("coloured block", std::move(n), body, 6, 1000, 12);
}


namespace {

// The closed quadratic pcurve round (uc, vc) through the corners and mid-sides of the box of
// half-widths a and b, anticlockwise from (uc + a, vc): a smooth loop of four parabolic arcs.
geometry::NurbsCurve pcurve_loop(double uc, double vc, double a, double b) {
  const double us[] = {1, 1, 0, -1, -1, -1, 0, 1, 1}, vs[] = {0, 1, 1, 1, 0, -1, -1, -1, 0};
  std::vector<geometry::Vec4> points;
  for (int i = 0; i < 9; ++i) points.push_back({uc + a * us[i], vc + b * vs[i], 0, 1});
  return *geometry::NurbsCurve::create(2, {0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 4}, std::move(points));
}

FixtureBody sheet_of(std::string name, NodeBuilder&& nodes, BrepBuilder& s, const std::vector<std::uint32_t>& faces,
                     double area, double area_tolerance) {
  FixtureBody out;
  out.name = std::move(name);
  out.body = s.body(3, {s.region({s.shell(faces)}, 'V')});
  out.nodes = std::move(nodes);
  out.faces = static_cast<int>(faces.size());
  out.area = area;
  out.area_tolerance = area_tolerance;
  // Every edge lies on the face's surface: fitted ones within the fit's 0.001 mm.
  out.max_tolerance = 0.002;
  return out;
}

FixtureBody one_face_sheet(std::string name, NodeBuilder&& nodes, BrepBuilder& s, std::uint32_t face, double area,
                           double area_tolerance) {
  return sheet_of(std::move(name), std::move(nodes), s, {face}, area, area_tolerance);
}

Vec3 radial(double angle) { return {std::cos(angle), std::sin(angle), 0}; }

// Where a loop's single closed edge has its vertex: at an angle of its own, or none (a ring edge).
using VertexAt = std::optional<double>;

// The closed edge on `curve` with its vertex at `point`, or a ring edge.
std::uint32_t closed_edge(BrepBuilder& s, std::uint32_t curve, const std::optional<Vec3>& point) {
  if (!point) return s.ring_edge(curve);
  const auto v = s.vertex(*point);
  return s.edge(curve, v, v);
}

// A uniform cubic B-spline closed round the z axis through eight points (radius `r` at even and
// `r2` at odd steps of 45°) at height z, as periodic data: the first three points again after the
// eighth, knots −3 … 11, valid over [0, 8].
std::vector<Vec3> periodic_ring(double r, double r2, double z) {
  std::vector<Vec3> points;
  for (int i = 0; i < 11; ++i) points.push_back(((i % 2) ? r2 : r) * radial(i * kPi / 4) + Vec3{0, 0, z});
  return points;
}
std::vector<double> periodic_knots() {
  std::vector<double> knots;
  for (int k = -3; k <= 11; ++k) knots.push_back(k);
  return knots;
}
// The ring's point at the whole knot k.
Vec3 periodic_point(const std::vector<Vec3>& ring, int k) {
  k = ((k % 8) + 8) % 8;
  return (1.0 / 6) * (ring[k] + 4 * ring[k + 1] + ring[k + 2]);
}
std::uint32_t periodic_b_curve(NodeBuilder& n, const std::vector<Vec3>& ring) {
  BsplineData d;
  d.degree = 3;
  for (const Vec3& p : ring) d.vertices.insert(d.vertices.end(), {p.x / 1000, p.y / 1000, p.z / 1000});
  d.knots = periodic_knots();
  d.multiplicities.assign(d.knots.size(), 1);
  return n.b_curve(d);
}
// Length of the closed ring, by Simpson's rule over its eight spans.
double periodic_length(const std::vector<Vec3>& ring) {
  const auto tangent = [&](int k, double t) {
    const Vec3 &p0 = ring[k], &p1 = ring[k + 1], &p2 = ring[k + 2], &p3 = ring[k + 3];
    // Derivative of the uniform cubic segment's blending functions.
    const double b0 = -0.5 * (1 - t) * (1 - t), b1 = 1.5 * t * t - 2 * t, b2 = -1.5 * t * t + t + 0.5,
                 b3 = 0.5 * t * t;
    return (b0 * p0 + b1 * p1 + b2 * p2 + b3 * p3).length();
  };
  const int steps = 200;
  double length = 0;
  for (int k = 0; k < 8; ++k) {
    for (int i = 0; i <= steps; ++i) length += (i == 0 || i == steps ? 1 : i % 2 ? 4 : 2) * tangent(k, double(i) / steps);
  }
  return length / (3 * steps);
}

// The rational quadratic circle of radius r about z through the origin, from +x round through +y
// over [0, 1], angle 90° at each quarter: its knots, and its nine points with their weights.
BsplineData rational_circle_knots() {
  BsplineData d;
  d.degree = 2;
  d.rational = true;
  d.dimension = 4;
  d.knots = {0, 0.25, 0.5, 0.75, 1};
  d.multiplicities = {3, 2, 2, 2, 3};
  return d;
}
std::pair<Vec3, double> rational_circle_point(int i, double r) {
  const double reach = i % 2 ? std::sqrt(2.0) : 1;
  return {r * reach * radial(i * kPi / 4), i % 2 ? std::sqrt(0.5) : 1};
}

// The B-spline cylinder of radius 5 about z from z = 0 to 10, closed in u (a rational quadratic
// circle over u in [0, 1], angle 90° at each quarter) and linear in v (z = 10 v).
std::uint32_t bspline_cylinder(NodeBuilder& n, double r) {
  BsplineData u = rational_circle_knots(), v;
  for (int i = 0; i < 9; ++i) {
    const auto [p, weight] = rational_circle_point(i, r);
    for (const double z : {0.0, 10.0}) {
      u.vertices.insert(u.vertices.end(), {weight * p.x / 1000, weight * p.y / 1000, weight * z / 1000, weight});
    }
  }
  v.degree = 1;
  v.knots = {0, 1};
  v.multiplicities = {2, 2};
  return n.b_surface(u, v, 9, 2);
}

// The periodic tube: the periodic ring swept from z = 0 to 10 (v in [0, 1]), its u in [0, period]
// (the ring's knots scaled to it).
std::uint32_t periodic_tube(NodeBuilder& n, const std::vector<Vec3>& bottom, const std::vector<Vec3>& top,
                            double period = 8) {
  BsplineData u, v;
  u.degree = 3;
  u.knots = periodic_knots();
  for (double& knot : u.knots) knot *= period / 8;
  u.multiplicities.assign(u.knots.size(), 1);
  for (std::size_t i = 0; i < bottom.size(); ++i) {
    for (const Vec3& p : {bottom[i], top[i]}) u.vertices.insert(u.vertices.end(), {p.x / 1000, p.y / 1000, p.z / 1000});
  }
  v.degree = 1;
  v.knots = {0, 1};
  v.multiplicities = {2, 2};
  return n.b_surface(u, v, static_cast<std::int64_t>(bottom.size()), 2);
}

std::string vertex_text(const VertexAt& at) { return at ? "vertex at " + std::to_string(*at) : "no vertex"; }

// Bands on the two B-spline tubes between z0 and z1 (1-edge loops round u), and discs bounded by
// one closed SP-curve round (uc, v = 0.5) that goes round neither direction, alone or as a hole in
// the whole band.
void bspline_tube_faces(std::vector<FixtureBody>& out) {
  const double r = 5;
  for (const auto& [z0, z1] : {std::pair{0.0, 10.0}, std::pair{2.0, 8.0}}) {
    for (const VertexAt at : {VertexAt{0.0}, VertexAt{1.0}, VertexAt{}}) {
      NodeBuilder n;
      BrepBuilder s(n);
      const auto surface = bspline_cylinder(n, r);
      const auto ring = [&](double z) {
        const auto c = s.circle({0, 0, z}, kZ, at ? radial(*at) : kX, r);
        return closed_edge(s, c, at ? std::optional(r * radial(*at) + Vec3{0, 0, z}) : std::nullopt);
      };
      const auto bottom = ring(z0), top = ring(z1);
      const auto f = s.face(surface, '+', {{{bottom, true}}, {{top, false}}});
      out.push_back(one_face_sheet("B-spline cylinder band z " + std::to_string(z0) + ".." + std::to_string(z1) +
                                       ", " + vertex_text(at),
                                   std::move(n), s, f, 2 * kPi * r * (z1 - z0), 1e-7));
    }
  }
  const std::vector<Vec3> low = periodic_ring(5, 5.8, 0), high = periodic_ring(5, 5.8, 10);
  // The rings' vertices at one knot, at two (bottom, top), or none.
  using Knots = std::optional<std::pair<int, int>>;
  for (const Knots& knots : {Knots{{0, 0}}, Knots{{3, 3}}, Knots{{0, 3}}, Knots{}}) {
    NodeBuilder n;
    BrepBuilder s(n);
    const auto surface = periodic_tube(n, low, high);
    const auto ring = [&](const std::vector<Vec3>& points, int k) {
      return closed_edge(s, periodic_b_curve(n, points), knots ? std::optional(periodic_point(points, k)) : std::nullopt);
    };
    const auto bottom = ring(low, knots ? knots->first : 0), top = ring(high, knots ? knots->second : 0);
    const auto f = s.face(surface, '+', {{{bottom, true}}, {{top, false}}});
    // Open CASCADE's adaptive area of the band whose seam it moves to the rings' vertex (at
    // knot 3) is 6e-5 high; its plain integration finds it within 1e-7.
    out.push_back(one_face_sheet("periodic B-spline tube band, " +
                                     (knots ? "vertices at knots " + std::to_string(knots->first) + " and " +
                                                  std::to_string(knots->second)
                                            : std::string("no vertex")),
                                 std::move(n), s, f, 10 * periodic_length(low), 1e-4));
  }
  // Discs: on the exact cylinder clear of its seam (u in [0, 1]) or beside it; on the periodic
  // tube across its seam (u from −1 to 1 of [0, 8]) or clear of it.
  struct Disc {
    bool periodic;
    double uc, a;
    double start_angle;  // of the disc's start (uc + a, 0.5) about z, for the exact cylinder
  };
  for (const Disc& d : {Disc{false, 0.5, 0.125, 5 * kPi / 4}, Disc{false, 0.125, 0.125, kPi / 2},
                        Disc{true, 0, 1, 0}, Disc{true, 4, 1, 0}}) {
    for (const bool hole : {false, true}) {
      NodeBuilder n;
      BrepBuilder s(n);
      const auto surface = d.periodic ? periodic_tube(n, low, high) : bspline_cylinder(n, r);
      const Vec3 start = d.periodic ? periodic_point(periodic_ring(5, 5.8, 5), static_cast<int>(d.uc + d.a))
                                    : r * radial(d.start_angle) + Vec3{0, 0, 5};
      const auto rim = closed_edge(s, s.sp_curve(surface, pcurve_loop(d.uc, 0.5, d.a, 0.2)), start);
      std::vector<std::vector<BrepBuilder::Use>> loops;
      if (hole) {
        const auto ring = [&](const std::vector<Vec3>& points, double z) {
          if (d.periodic) return closed_edge(s, periodic_b_curve(n, points), std::nullopt);
          return closed_edge(s, s.circle({0, 0, z}, kZ, kX, r), std::nullopt);
        };
        loops = {{{ring(low, 0), true}}, {{ring(high, 10), false}}, {{rim, false}}};
      } else {
        loops = {{{rim, true}}};
      }
      const auto f = s.face(surface, '+', loops);
      out.push_back(one_face_sheet(std::string(d.periodic ? "periodic B-spline tube" : "B-spline cylinder") +
                                       (hole ? " band with a hole" : " disc") + " round u " + std::to_string(d.uc),
                                   std::move(n), s, f, 0, 0));
    }
  }
  // On the tube offset by 0.8 out and in, a disc and a patch of four edges across its seam, and a
  // band between two rims round it whose vertices lie at knot 3. Open CASCADE keeps an offset's closed B-spline base as
  // it is written, not periodic: it granted the disc's edge a tolerance of 1.3 mm and found half
  // its area, and put no seam into the band, which it found invalid.
  for (const double d : {0.8, -0.8}) {
    // The offset's point at the whole knot k of the ring at height z: the ring's tangent there
    // runs along the chord of its control points k and k + 2, and the offset moves out along it
    // turned clockwise about z.
    const auto offset_point = [&](int k, double z) {
      const std::vector<Vec3> ring = periodic_ring(5, 5.8, z);
      return periodic_point(ring, k) + d * normalised((ring[k + 2] - ring[k]).cross(kZ));
    };
    {
      NodeBuilder n;
      BrepBuilder s(n);
      const auto surface = s.offset(periodic_tube(n, low, high), d);
      const auto rim = closed_edge(s, s.sp_curve(surface, pcurve_loop(0, 0.5, 1, 0.2)), offset_point(1, 5));
      out.push_back(one_face_sheet("disc across the seam of the periodic B-spline tube offset by " + std::to_string(d),
                                   std::move(n), s, s.face(surface, '+', {{{rim, true}}}), 0, 0));
    }
    {
      // Four SP-curve edges along u = ±1 (whole knots 7 and 1) and v = 0.3 and 0.7.
      NodeBuilder n;
      BrepBuilder s(n);
      const auto surface = s.offset(periodic_tube(n, low, high), d);
      const auto corner = [&](int k, double v) { return s.vertex(offset_point(k, 10 * v)); };
      const auto a = corner(7, 0.3), b = corner(1, 0.3), c = corner(1, 0.7), e = corner(7, 0.7);
      const auto side = [&](double u0, double v0, double u1, double v1, std::uint32_t from, std::uint32_t to) {
        const auto line = geometry::NurbsCurve::create(1, {0, 0, 1, 1}, {{u0, v0, 0, 1}, {u1, v1, 0, 1}});
        return s.edge(s.sp_curve(surface, *line), from, to);
      };
      const auto f = s.face(surface, '+',
                            {{{side(-1, 0.3, 1, 0.3, a, b), true}, {side(1, 0.3, 1, 0.7, b, c), true},
                              {side(1, 0.7, -1, 0.7, c, e), true}, {side(-1, 0.7, -1, 0.3, e, a), true}}});
      out.push_back(one_face_sheet("patch of four edges across the seam of the periodic B-spline tube offset by " +
                                       std::to_string(d),
                                   std::move(n), s, f, 0, 0));
    }
    // The rims' vertices at one knot, or the top's three knots on from the bottom's, so that no
    // one seam through a vertex runs through both.
    for (const int top_knot : {3, 6}) {
      NodeBuilder n;
      BrepBuilder s(n);
      const auto surface = s.offset(periodic_tube(n, low, high), d);
      const auto rim = [&](double v, int k) {
        const auto line = geometry::NurbsCurve::create(1, {0, 0, 1, 1}, {{double(k), v, 0, 1}, {k + 8.0, v, 0, 1}});
        return closed_edge(s, s.sp_curve(surface, *line), offset_point(k, 10 * v));
      };
      const auto bottom = rim(0.2, 3), top = rim(0.8, top_knot);
      out.push_back(one_face_sheet("band between rims on the periodic B-spline tube offset by " + std::to_string(d) +
                                       ", vertices at knots 3 and " + std::to_string(top_knot),
                                   std::move(n), s, s.face(surface, '+', {{{bottom, true}}, {{top, false}}}), 0, 0));
    }
  }
}

// A cubic B-spline ring round z at height z, closed but stored clamped (not periodic): nine
// points from (5, 0) round to it again, its end legs along y so that it turns smoothly through
// its start; knots 0 … 6, valid over [0, 6].
geometry::NurbsCurve clamped_ring(double z) {
  const double xy[][2] = {{5, 0}, {5, 2.5}, {2, 5.5}, {-3, 4.5}, {-5.5, 0}, {-3, -4.5}, {2, -5.5}, {5, -2.5}, {5, 0}};
  std::vector<geometry::Vec4> points;
  for (const auto& p : xy) points.push_back({p[0], p[1], z, 1});
  return *geometry::NurbsCurve::create(3, {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 6, 6, 6}, std::move(points));
}

// The clamped ring swept from z = 0 to 10 (v in [0, 1]).
std::uint32_t clamped_tube(NodeBuilder& n) {
  const geometry::NurbsCurve low = clamped_ring(0), high = clamped_ring(10);
  BsplineData u = bspline_data(low, 3), v;
  u.vertices.clear();
  for (std::size_t i = 0; i < low.control_points.size(); ++i) {
    for (const auto& p : {low.control_points[i], high.control_points[i]}) {
      u.vertices.insert(u.vertices.end(), {p.x / 1000, p.y / 1000, p.z / 1000});
    }
  }
  v.degree = 1;
  v.knots = {0, 1};
  v.multiplicities = {2, 2};
  return n.b_surface(u, v, static_cast<std::int64_t>(low.control_points.size()), 2);
}

// Bands between two rims round the clamped tube offset by 0.8 out and in, each rim one closed
// edge with its vertex at u = `at`: both on the tube's own seam, both at u = 3, or apart. The rims
// are SP-curves along v = 0.2 and 0.8, or intersections with the planes z = 2 and 8 given by
// charts of 12 points (the tube's normal is level: the offset's sections are the ring's). Open
// CASCADE puts no seam of its own into a band on an offset surface whose rims' vertices lie on the
// seam its written form fixes (there at u = 3): its repair throws and the face is invalid. The
// tube's normal points out (its ring runs anticlockwise about z).
void clamped_tube_offset_bands(std::vector<FixtureBody>& out) {
  for (const bool charts : {false, true}) {
    for (const double d : {0.8, -0.8}) {
      for (const auto& at : {std::pair{0.0, 0.0}, std::pair{3.0, 3.0}, std::pair{2.0, 4.5}}) {
        NodeBuilder n;
        BrepBuilder s(n);
        const auto surface = s.offset(clamped_tube(n), d);
        const auto offset_point = [&](double u, double z) {
          const auto tangent = clamped_ring(z).tangent(std::fmod(u, 6), 0, 6);
          return tangent->first + d * normalised(tangent->second.cross({0, 0, 1}));
        };
        const auto rim = [&](double v, double u) {
          const double z = 10 * v;
          if (!charts) {
            const auto line = geometry::NurbsCurve::create(1, {0, 0, 1, 1}, {{u, v, 0, 1}, {u + 6, v, 0, 1}});
            return closed_edge(s, s.sp_curve(surface, *line), offset_point(u, z));
          }
          std::vector<Vec3> chart;
          for (int k = 0; k <= 12; ++k) chart.push_back(offset_point(u + k % 12 * 0.5, z));
          return closed_edge(s, s.intersection(surface, s.plane({0, 0, z}, kZ, kX), chart), chart.front());
        };
        const auto bottom = rim(0.2, at.first), top = rim(0.8, at.second);
        out.push_back(one_face_sheet("band between " + std::string(charts ? "intersection" : "SP-curve") +
                                         " rims on the clamped closed B-spline tube offset by " + std::to_string(d) +
                                         ", vertices at u " + std::to_string(at.first) + " and " +
                                         std::to_string(at.second),
                                     std::move(n), s, s.face(surface, '+', {{{bottom, true}}, {{top, false}}}), 0, 0));
      }
    }
  }
}

// The torus of major radius 20 and minor 5 about z: its point at (u, v), u about z from x and v
// round the tube from the outer equator.
constexpr double kMajor = 20, kMinor = 5;
Vec3 torus_point(double u, double v) {
  return (kMajor + kMinor * std::cos(v)) * radial(u) + Vec3{0, 0, kMinor * std::sin(v)};
}
// The parallel at v (running with u) and the meridian at u (running with v).
std::uint32_t parallel(BrepBuilder& s, double v, double start) {
  return s.circle({0, 0, kMinor * std::sin(v)}, kZ, radial(start), kMajor + kMinor * std::cos(v));
}
std::uint32_t meridian(BrepBuilder& s, double u, double start) {
  const Vec3 r = radial(u), t = {-r.y, r.x, 0};
  return s.circle(kMajor * r, -1 * t, std::cos(start) * r + std::sin(start) * kZ, kMinor);
}
// The torus's area over u in [u0, u1] and v in [v0, v1].
double torus_area(double u0, double u1, double v0, double v1) {
  return kMinor * (u1 - u0) * (kMajor * (v1 - v0) + kMinor * (std::sin(v1) - std::sin(v0)));
}

void torus_faces(std::vector<FixtureBody>& out) {
  // Between two meridians (a pipe bend) or two parallels (across the outer equator, the seam of
  // v, or clear of it), each a ring with its vertex at the same angle `at` along it.
  struct Rings {
    bool meridians;
    double a, b;  // the rings' u (meridians) or v (parallels)
  };
  for (const Rings& rings : {Rings{true, 0.5, 2.0}, Rings{true, -0.5, 1.0}, Rings{false, -kPi / 2, kPi / 2},
                             Rings{false, 0.5, 2.5}}) {
    for (const VertexAt at : {VertexAt{0.0}, VertexAt{1.0}, VertexAt{}}) {
      NodeBuilder n;
      BrepBuilder s(n);
      const auto surface = s.torus({0, 0, 0}, kZ, kX, kMajor, kMinor);
      const double start = at.value_or(0);
      const auto side = [&](double w) {
        const auto curve = rings.meridians ? meridian(s, w, start) : parallel(s, w, start);
        const Vec3 point = rings.meridians ? torus_point(w, start) : torus_point(start, w);
        return closed_edge(s, curve, at ? std::optional(point) : std::nullopt);
      };
      const auto first = side(rings.a), second = side(rings.b);
      // Anticlockwise in (u, v): the meridian at the larger u and the parallel at the smaller v
      // run forward.
      const auto f = s.face(surface, '+', {{{rings.meridians ? second : first, true}},
                                           {{rings.meridians ? first : second, false}}});
      const double area = rings.meridians ? torus_area(rings.a, rings.b, 0, 2 * kPi)
                                          : torus_area(0, 2 * kPi, rings.a, rings.b);
      out.push_back(one_face_sheet(std::string("torus between ") + (rings.meridians ? "meridians at u " : "parallels at v ") +
                                       std::to_string(rings.a) + ", " + std::to_string(rings.b) + ", " +
                                       vertex_text(at),
                                   std::move(n), s, f, area, 1e-7));
    }
  }
  // A disc bounded by one closed SP-curve that goes round neither direction, across both seams,
  // one of them or neither, with its vertex where the pcurve starts or halfway round.
  for (const auto& [uc, vc] : {std::pair{0.0, 0.0}, std::pair{0.0, 1.5}, std::pair{1.5, 0.0}, std::pair{1.5, 1.5}}) {
    for (const bool halfway : {false, true}) {
      NodeBuilder n;
      BrepBuilder s(n);
      const auto surface = s.torus({0, 0, 0}, kZ, kX, kMajor, kMinor);
      const double a = 0.2, b = 0.5;
      const Vec3 vertex = torus_point(halfway ? uc - a : uc + a, vc);
      const auto rim = closed_edge(s, s.sp_curve(surface, pcurve_loop(uc, vc, a, b)), vertex);
      const auto f = s.face(surface, '+', {{{rim, true}}});
      out.push_back(one_face_sheet("torus disc round (" + std::to_string(uc) + ", " + std::to_string(vc) + ")" +
                                       (halfway ? ", vertex halfway" : ""),
                                   std::move(n), s, f, 0, 0));
    }
  }
  // A patch of five edges across both seams: the parallel at v0 split where it meets u = 0.
  for (const auto& [u0, u1, v0, v1] : {std::tuple{-0.4, 0.6, -0.7, 0.5}, std::tuple{0.3, 1.3, 0.4, 1.6}}) {
    NodeBuilder n;
    BrepBuilder s(n);
    const auto surface = s.torus({0, 0, 0}, kZ, kX, kMajor, kMinor);
    const double um = (u0 + u1) / 2;
    const auto a = s.vertex(torus_point(u0, v0)), m = s.vertex(torus_point(um, v0)), b = s.vertex(torus_point(u1, v0)),
               c = s.vertex(torus_point(u1, v1)), d = s.vertex(torus_point(u0, v1));
    const auto low = parallel(s, v0, 0), high = parallel(s, v1, 0);
    const auto am = s.edge(low, a, m), mb = s.edge(low, m, b), dc = s.edge(high, d, c);
    const auto bc = s.edge(meridian(s, u1, 0), b, c), ad = s.edge(meridian(s, u0, 0), a, d);
    const auto f = s.face(surface, '+', {{{am, true}, {mb, true}, {bc, true}, {dc, false}, {ad, false}}});
    out.push_back(one_face_sheet("torus patch of five edges u " + std::to_string(u0) + ".." + std::to_string(u1) +
                                     ", v " + std::to_string(v0) + ".." + std::to_string(v1),
                                 std::move(n), s, f, torus_area(u0, u1, v0, v1), 1e-7));
  }
}

// A cubic Bézier profile in y = 0 (x the radius) spun about z, and a closed section swept along z.
using Profile = std::array<Vec3, 4>;
const Profile kSpunProfile = {Vec3{10, 0, 0}, Vec3{13, 0, 3}, Vec3{7, 0, 7}, Vec3{8, 0, 10}};
// A dome: the profile ends on the axis, square to it.
const Profile kDomeProfile = {Vec3{10, 0, 0}, Vec3{10, 0, 5}, Vec3{5, 0, 8}, Vec3{0, 0, 8}};
Vec3 spun_profile_point(const Profile& profile, double t) {
  std::vector<Vec3> p(profile.begin(), profile.end());
  for (std::size_t level = p.size() - 1; level > 0; --level) {
    for (std::size_t i = 0; i < level; ++i) p[i] = (1 - t) * p[i] + t * p[i + 1];
  }
  return p[0];
}
std::uint32_t spun_profile_surface(NodeBuilder& n, BrepBuilder& s, const Profile& profile) {
  BsplineData d;
  d.degree = 3;
  for (const Vec3& p : profile) d.vertices.insert(d.vertices.end(), {p.x / 1000, p.y / 1000, p.z / 1000});
  d.knots = {0, 1};
  d.multiplicities = {4, 4};
  return s.spun(n.b_curve(d), {0, 0, 0}, kZ);
}
// The spun surface's area between profile parameters t0 and t1, by Simpson's rule.
double spun_area(const Profile& profile, double t0, double t1) {
  const int steps = 400;
  double area = 0;
  const double h = (t1 - t0) / steps;
  for (int i = 0; i <= steps; ++i) {
    const double t = t0 + i * h;
    const double e = 1e-6;
    // The Bézier polynomial runs on past its ends.
    const Vec3 tangent = (1 / (2 * e)) * (spun_profile_point(profile, t + e) - spun_profile_point(profile, t - e));
    area += (i == 0 || i == steps ? 1 : i % 2 ? 4 : 2) * spun_profile_point(profile, t).x * tangent.length();
  }
  return 2 * kPi * area * h / 3;
}
Vec3 spun_point(const Profile& profile, double t, double angle) {
  const Vec3 p = spun_profile_point(profile, t);
  return p.x * radial(angle) + Vec3{0, 0, p.z};
}

void swept_and_spun_faces(std::vector<FixtureBody>& out) {
  // Spun: the band between the profile's ends (1-edge loops round the axis), whole or with a
  // disc cut out across the profile's own seam or clear of it. Its normal points inwards.
  for (const VertexAt at : {VertexAt{0.0}, VertexAt{1.0}, VertexAt{}}) {
    for (const std::optional<double> hole : {std::optional<double>{}, std::optional(0.0), std::optional(2.0)}) {
      NodeBuilder n;
      BrepBuilder s(n);
      const auto surface = spun_profile_surface(n, s, kSpunProfile);
      const auto ring = [&](double t) {
        const Vec3 p = spun_profile_point(kSpunProfile, t);
        const auto c = s.circle({0, 0, p.z}, kZ, radial(at.value_or(0)), p.x);
        return closed_edge(s, c, at ? std::optional(spun_point(kSpunProfile, t, *at)) : std::nullopt);
      };
      const auto bottom = ring(0), top = ring(1);
      std::vector<std::vector<BrepBuilder::Use>> loops = {{{bottom, false}}, {{top, true}}};
      if (hole) {
        const double a = 0.15, b = 0.4;
        loops.push_back({{closed_edge(s, s.sp_curve(surface, pcurve_loop(0.5, *hole, a, b)), spun_point(kSpunProfile, 0.5 + a, *hole)),
                          false}});
      }
      const auto f = s.face(surface, '+', loops);
      out.push_back(one_face_sheet("spun band, " + vertex_text(at) +
                                       (hole ? ", hole round angle " + std::to_string(*hole) : std::string()),
                                   std::move(n), s, f, hole ? 0 : spun_area(kSpunProfile, 0, 1), 1e-6));
    }
  }
  // The band with its bottom rim's vertex at angle 0 and its top's at 1.
  {
    NodeBuilder n;
    BrepBuilder s(n);
    const auto surface = spun_profile_surface(n, s, kSpunProfile);
    const auto ring = [&](double t, double at) {
      const Vec3 p = spun_profile_point(kSpunProfile, t);
      return closed_edge(s, s.circle({0, 0, p.z}, kZ, radial(at), p.x), spun_point(kSpunProfile, t, at));
    };
    const auto f = s.face(surface, '+', {{{ring(0, 0), false}}, {{ring(1, 1), true}}});
    out.push_back(one_face_sheet("spun band, vertices at angles 0 and 1", std::move(n), s, f,
                                 spun_area(kSpunProfile, 0, 1), 1e-6));
  }
  // A dome spun from a profile that ends on the axis, bounded by its rim alone: the loop round
  // the axis closes at the pole.
  for (const VertexAt at : {VertexAt{0.0}, VertexAt{1.0}, VertexAt{}}) {
    NodeBuilder n;
    BrepBuilder s(n);
    const auto surface = spun_profile_surface(n, s, kDomeProfile);
    const auto rim = closed_edge(s, s.circle({0, 0, 0}, kZ, radial(at.value_or(0)), 10),
                                 at ? std::optional(spun_point(kDomeProfile, 0, *at)) : std::nullopt);
    const auto f = s.face(surface, '+', {{{rim, false}}});
    out.push_back(one_face_sheet("spun dome, " + vertex_text(at), std::move(n), s, f, spun_area(kDomeProfile, 0, 1),
                                 1e-6));
  }
  // Swept: the periodic ring (z = 0) swept 10 along z, between its copies at each end. Open
  // CASCADE's adaptive area of a face on a linear extrusion comes out 1/16 high (its plain
  // integration finds the band's 329.1 mm² within 1e-3), so the area is not checked.
  const std::vector<Vec3> low = periodic_ring(5, 6.5, 0), high = periodic_ring(5, 6.5, 10);
  // The rings' vertices at one knot, or at two (bottom, top).
  for (const auto& [k, top_k] : {std::pair{0, 0}, std::pair{3, 3}, std::pair{0, 3}}) {
    for (const std::optional<double> hole : {std::optional<double>{}, std::optional(0.0), std::optional(4.0)}) {
      NodeBuilder n;
      BrepBuilder s(n);
      const auto section = periodic_b_curve(n, low);
      const auto surface = n.add(code::kSweptSurf, {{"section", pointer(section)}, {"sweep", vec(0, 0, 1)}});
      const auto ring = [&](const std::vector<Vec3>& points, int at) {
        return closed_edge(s, periodic_b_curve(n, points), periodic_point(points, at));
      };
      const auto bottom = ring(low, k), top = ring(high, top_k);
      std::vector<std::vector<BrepBuilder::Use>> loops = {{{bottom, true}}, {{top, false}}};
      if (hole) {
        const Vec3 start = periodic_point(periodic_ring(5, 6.5, 5), static_cast<int>(*hole + 1));
        loops.push_back({{closed_edge(s, s.sp_curve(surface, pcurve_loop(*hole, 0.005, 1, 0.002)), start), false}});
      }
      const auto f = s.face(surface, '+', loops);
      out.push_back(one_face_sheet("swept band, vertices at knots " + std::to_string(k) + " and " + std::to_string(top_k) +
                                       (hole ? ", hole round knot " + std::to_string(*hole) : std::string()),
                                   std::move(n), s, f, 0, 0));
    }
  }
}

// A patch of five edges across the seam of the periodic tube or of the extrusion of its ring:
// u from −1 to 1 of [0, 8], z from 3 to 7, its bottom split where it crosses the seam. The sides
// are lines, the bottom and top SP-curves.
void seam_patches(std::vector<FixtureBody>& out) {
  for (const bool swept : {false, true}) {
    NodeBuilder n;
    BrepBuilder s(n);
    const std::vector<Vec3> low = periodic_ring(5, 5.8, 0), high = periodic_ring(5, 5.8, 10);
    std::uint32_t surface = 0;
    if (swept) {
      surface = n.add(code::kSweptSurf, {{"section", pointer(periodic_b_curve(n, low))}, {"sweep", vec(0, 0, 1)}});
    } else {
      surface = periodic_tube(n, low, high);
    }
    const double z0 = 3, z1 = 7;
    const auto v = [&](double z) { return swept ? z / 1000 : z / 10; };
    const auto corner = [&](int k, double z) { return s.vertex(periodic_point(periodic_ring(5, 5.8, z), k)); };
    const auto a = corner(-1, z0), m = corner(0, z0), b = corner(1, z0), c = corner(1, z1), d = corner(-1, z1);
    const auto across = [&](double u0, double u1, double z) {
      return s.sp_curve(surface, *geometry::NurbsCurve::create(1, {0, 0, 1, 1}, {{u0, v(z), 0, 1}, {u1, v(z), 0, 1}}));
    };
    const auto side = [&](int k) { return s.line(periodic_point(periodic_ring(5, 5.8, z0), k), kZ); };
    const auto am = s.edge(across(-1, 0, z0), a, m), mb = s.edge(across(0, 1, z0), m, b);
    const auto dc = s.edge(across(-1, 1, z1), d, c);
    const auto bc = s.edge(side(1), b, c), ad = s.edge(side(-1), a, d);
    const auto f = s.face(surface, '+', {{{am, true}, {mb, true}, {bc, true}, {dc, false}, {ad, false}}});
    out.push_back(one_face_sheet(std::string(swept ? "swept" : "periodic B-spline tube") +
                                     " patch of five edges across the seam",
                                 std::move(n), s, f, 0, 0));
  }
}

// A patch of five edges across the seam of a spun surface (the band's, and the dome's written
// as a B-spline surface): profile parameter from 0.2 to 0.6, angle from −0.5 to 0.5, its bottom
// arc split on the seam. The arcs are circles, the sides SP-curves.
void spun_seam_patches(std::vector<FixtureBody>& out) {
  for (const Profile* profile : {&kSpunProfile, &kDomeProfile}) {
    NodeBuilder n;
    BrepBuilder s(n);
    const auto surface = spun_profile_surface(n, s, *profile);
    const double t0 = 0.2, t1 = 0.6, w = 0.5;
    const auto corner = [&](double t, double angle) { return s.vertex(spun_point(*profile, t, angle)); };
    const auto a = corner(t0, -w), m = corner(t0, 0), b = corner(t0, w), c = corner(t1, w), d = corner(t1, -w);
    const auto arc = [&](double t) {
      const Vec3 p = spun_profile_point(*profile, t);
      return s.circle({0, 0, p.z}, kZ, kX, p.x);
    };
    const auto side = [&](double angle) {
      return s.sp_curve(surface,
                        *geometry::NurbsCurve::create(1, {0, 0, 1, 1}, {{t0, angle, 0, 1}, {t1, angle, 0, 1}}));
    };
    const auto low = arc(t0), high = arc(t1);
    const auto am = s.edge(low, a, m), mb = s.edge(low, m, b), dc = s.edge(high, d, c);
    const auto bc = s.edge(side(w), b, c), ad = s.edge(side(-w), a, d);
    // Anticlockwise about the surface's normal, which points inwards: in (t, angle) the arc at t0
    // runs against the angle.
    const auto f = s.face(surface, '+', {{{mb, false}, {am, false}, {ad, true}, {dc, true}, {bc, false}}});
    out.push_back(one_face_sheet(std::string(profile == &kDomeProfile ? "spun dome" : "spun band") +
                                     " patch of five edges across the seam",
                                 std::move(n), s, f, spun_area(*profile, t0, t1) * (2 * w) / (2 * kPi), 1e-6));
  }
}

// A bicubic Bézier patch over 30 × 30 (x = 30 u, y = 30 v) that rises and twists towards v = 1.
geometry::NurbsSurface rising_patch() {
  const double z[4][4] = {{0, 2, 2, 0}, {2, 6, 6, 3}, {1, 5, 7, 4}, {0, 2, 4, 6}};
  std::vector<std::vector<geometry::Vec4>> rows(4);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) rows[i].push_back({10.0 * i, 10.0 * j, z[i][j], 1});
  }
  const std::vector<double> knots = {0, 0, 0, 0, 1, 1, 1, 1};
  return *geometry::NurbsSurface::create(3, 3, knots, knots, std::move(rows));
}

// The same patch with weights that pull it towards its middle control points and push it from
// its corners' neighbours.
geometry::NurbsSurface rational_rising_patch() {
  geometry::NurbsSurface patch = rising_patch();
  const double weights[4][4] = {{1, 0.7, 0.8, 1}, {0.6, 2, 1.5, 0.9}, {1.2, 1.4, 2.5, 0.7}, {1, 0.8, 0.6, 1}};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      geometry::Vec4& p = patch.control_points[i][j];
      const double w = weights[i][j];
      p = {w * p.x, w * p.y, w * p.z, w};
    }
  }
  return *geometry::NurbsSurface::create(3, 3, patch.knots_u, patch.knots_v, std::move(patch.control_points));
}


// The area of the surface over the region a closed pcurve bounds anticlockwise: by Green's
// theorem the loop integral of F dv, F(u, v) the integral of |Su × Sv| from u = 0 to u, both by
// Gauss–Legendre rules over the pcurve's spans (its knots 0 … 4) and over [0, u]. A pcurve past a
// side of the surface counts as running along it.
double area_inside(const geometry::NurbsSurface& surface, const geometry::NurbsCurve& loop) {
  static constexpr double x[] = {-0.9739065285171717, -0.8650633666889845, -0.6794095682990244, -0.4333953941292472,
                                 -0.1488743389816312, 0.1488743389816312,  0.4333953941292472,  0.6794095682990244,
                                 0.8650633666889845,  0.9739065285171717};
  static constexpr double w[] = {0.0666713443086881, 0.1494513491505806, 0.2190863625159820, 0.2692667193099963,
                                 0.2955242247147529, 0.2955242247147529, 0.2692667193099963, 0.2190863625159820,
                                 0.1494513491505806, 0.0666713443086881};
  const auto element = [&](double u, double v) {
    const auto d = *surface.first_derivatives(u, v);
    return d.du.cross(d.dv).length();
  };
  const auto inner = [&](double u, double v) {
    double sum = 0;
    for (int k = 0; k < 16; ++k) {  // 16 panels of [0, u]
      for (int i = 0; i < 10; ++i) sum += w[i] * element(u * (k + 0.5 + 0.5 * x[i]) / 16, v);
    }
    return sum * u / 32;
  };
  double area = 0;
  for (int span = 0; span < 4; ++span) {
    for (int k = 0; k < 256; ++k) {
      for (int i = 0; i < 10; ++i) {
        const double t = span + (k + 0.5 + 0.5 * x[i]) / 256;
        const auto d = *loop.derivatives(t, 1);
        // Past a side the face runs along it, where v changes no more.
        const bool inside = d[0].y > 0 && d[0].y < 1;
        area += w[i] * inner(d[0].x, std::clamp(d[0].y, 0.0, 1.0)) * (inside ? d[1].y : 0) / 512;
      }
    }
  }
  return area;
}

// The cubic 3D curve through the surface's points of a closed pcurve at 16 parameters a span of its
// four, at those parameters: closed, and off the surface between them by the interpolation's
// error, as a modeller's fitted curve of an edge is.
geometry::NurbsCurve curve_through(const geometry::NurbsSurface& surface, const geometry::NurbsCurve& loop) {
  std::vector<Vec3> points;
  std::vector<double> ts;
  for (int i = 0; i <= 64; ++i) {
    ts.push_back(i / 16.0);
    const auto uv = *loop.point_at(ts.back());
    points.push_back(*surface.point_at(uv.x, uv.y));
  }
  return *geometry::interpolate_curve(points, 3, ts);
}

// Discs on the rising patch bounded by one closed edge whose vertex is where it touches a
// boundary of the surface: the top (v = 1), a side (u = 1 or 0) or the bottom (v = 0), or where it
// runs 0.002 past the top, along which its edge then runs. The edge's curve is the SP-curve of the
// loop, or a 3D B-spline curve through points of it (on the patch, and on the patch with weights).
void boundary_touching_discs(std::vector<FixtureBody>& out) {
  struct Disc {
    const char* side;
    double uc, vc, a, b;
    double vertex_t;  // the pcurve's parameter at the touching point
    double area_tolerance;
    bool sp_curve = true;
    bool rational = false;
  };
  // The loop that runs past the top follows it there: the cubic fitted to its edge rounds the
  // corners where it meets the top by a few micrometres. The 3D curves stray from the patch
  // between their points by up to a micrometre.
  for (const Disc& d : {Disc{"top", 0.5, 0.7, 0.25, 0.3, 1, 1e-6}, Disc{"right side", 0.6, 0.45, 0.4, 0.3, 0, 1e-6},
                        Disc{"bottom", 0.4, 0.35, 0.3, 0.35, 3, 1e-6},
                        Disc{"top, running past it,", 0.5, 0.7, 0.25, 0.302, 1, 1e-5},
                        Disc{"top", 0.5, 0.7, 0.25, 0.3, 1, 1e-5, false}, Disc{"left side", 0.4, 0.5, 0.4, 0.3, 2, 1e-5, false},
                        Disc{"top", 0.5, 0.7, 0.25, 0.3, 1, 1e-5, false, true},
                        Disc{"left side", 0.4, 0.5, 0.4, 0.3, 2, 1e-5, false, true}}) {
    NodeBuilder n;
    BrepBuilder s(n);
    const geometry::NurbsSurface patch = d.rational ? rational_rising_patch() : rising_patch();
    const auto surface = s.bspline_surface(patch);
    const geometry::NurbsCurve loop = pcurve_loop(d.uc, d.vc, d.a, d.b);
    const auto at = *loop.point_at(d.vertex_t);
    const auto curve = d.sp_curve ? s.sp_curve(surface, loop) : n.b_curve(bspline_data(curve_through(patch, loop), 3));
    const auto rim = closed_edge(s, curve, *patch.point_at(at.x, at.y));
    const auto f = s.face(surface, '+', {{{rim, true}}});
    out.push_back(one_face_sheet(std::string(d.rational ? "rational " : "") + "B-spline disc touching the surface's " +
                                     d.side + " at its vertex" + (d.sp_curve ? "" : ", its edge a 3D B-spline curve"),
                                 std::move(n), s, f, area_inside(patch, loop), d.area_tolerance));
  }
}


// A coil spring's wire: a circle of radius 1 (rational quadratic, closed in u over [0, 1]) swept
// along a cubic B-spline (v over [0, 10]) whose control points lie on a helix of radius 10 and
// pitch 4, one every 45°, each section in the plane of the helix's normal and binormal there.
// Sections at a v and lines along the wire at a u are the surface's iso-curves: exact B-spline
// curves on it.
geometry::NurbsSurface coil_spring() {
  const double major = 10, minor = 1, rise = 4 / (2 * kPi);
  const double w = std::sqrt(0.5);
  std::vector<std::vector<geometry::Vec4>> rows(9);
  for (int j = 0; j < 13; ++j) {
    const double s = j * kPi / 4;
    const Vec3 centre = major * radial(s) + Vec3{0, 0, rise * s};
    const Vec3 normal = -1 * radial(s);
    const Vec3 tangent = normalised(major * Vec3{-std::sin(s), std::cos(s), 0} + Vec3{0, 0, rise});
    const Vec3 binormal = tangent.cross(normal);
    for (int i = 0; i < 9; ++i) {
      const double weight = i % 2 ? w : 1, reach = i % 2 ? std::sqrt(2.0) : 1, angle = i * kPi / 4;
      const Vec3 p = centre + minor * reach * (std::cos(angle) * normal + std::sin(angle) * binormal);
      rows[i].push_back({weight * p.x, weight * p.y, weight * p.z, weight});
    }
  }
  std::vector<double> knots_v = {0, 0, 0, 0};
  for (int k = 1; k < 10; ++k) knots_v.push_back(k);
  knots_v.insert(knots_v.end(), {10, 10, 10, 10});
  return *geometry::NurbsSurface::create(2, 3, {0, 0, 0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 1, 1, 1}, knots_v,
                                         std::move(rows));
}

// The coil's wire between sections at v = 0, 4 and 8 (two faces of about half a turn), written
// round it (each face between its two sections, each section two arcs between vertices at u = a
// and a + 1/2: loops of two edges) or also split along it at those vertices (four faces, loops of
// two arcs and two lines along the wire, rational where a is no quarter). The vertices lie on the
// surface's own seam (a = 0) or off it (a = 1/4 or 0.3, where the faces along the wire run across
// the seam).
void coil_spring_faces(std::vector<FixtureBody>& out) {
  const geometry::NurbsSurface coil = coil_spring();
  const geometry::NurbsSurface along_wire = *geometry::transposed(coil);  // its iso-curves at a v are the coil's at that u
  const auto area = [&](double v0, double v1) {
    return integral([&](double v) {
      return integral([&](double u) {
        const auto d = *coil.first_derivatives(u, v);
        return d.du.cross(d.dv).length();
      }, 0, 1);
    }, v0, v1);
  };
  const double vs[] = {0, 4, 8};
  for (const bool along : {false, true}) {
    for (const double a : {0.0, 0.25, 0.3}) {
      NodeBuilder n;
      BrepBuilder s(n);
      const auto surface = s.bspline_surface(coil);
      // Vertices at (a, v) and (a + 1/2, v), the two arcs of each section between them, and the
      // wire's two lines through them.
      const double us[] = {a, a + 0.5};
      std::vector<std::array<std::uint32_t, 2>> corners, arcs;
      for (const double v : vs) {
        const auto section = n.b_curve(bspline_data(*coil.iso_curve_at_v(v), 3));
        const std::array<std::uint32_t, 2> at = {s.vertex(*coil.point_at(us[0], v)), s.vertex(*coil.point_at(us[1], v))};
        corners.push_back(at);
        arcs.push_back({s.edge(section, at[0], at[1]), s.edge(section, at[1], at[0])});
      }
      std::array<std::uint32_t, 2> lines{};
      if (along) {
        for (const int side : {0, 1}) lines[side] = n.b_curve(bspline_data(*along_wire.iso_curve_at_v(us[side]), 3));
      }
      std::vector<std::uint32_t> faces;
      for (std::size_t k = 0; k + 1 < std::size(vs); ++k) {
        if (!along) {
          faces.push_back(s.face(surface, '+', {{{arcs[k][0], true}, {arcs[k][1], true}},
                                                {{arcs[k + 1][1], false}, {arcs[k + 1][0], false}}}));
          continue;
        }
        std::array<std::uint32_t, 2> rise;
        for (const int side : {0, 1}) rise[side] = s.edge(lines[side], corners[k][side], corners[k + 1][side]);
        for (const int half : {0, 1}) {
          // Anticlockwise in (u, v): along the lower arc, up the far line, back along the upper
          // arc, down the near line.
          faces.push_back(s.face(surface, '+', {{{arcs[k][half], true}, {rise[1 - half], true},
                                                 {arcs[k + 1][half], false}, {rise[half], false}}}));
        }
      }
      // Open CASCADE's adaptive area of the faces round the wire whose seam is written off the
      // surface's own (through the vertices at a + 1/2) comes out up to 6e-3 high; its plain
      // integration finds each variant's within 3e-4, as it does the faces whose vertices lie on
      // the surface's seam.
      out.push_back(sheet_of(std::string("coil spring ") + (along ? "split along its wire" : "round its wire") +
                                 ", vertices at u " + std::to_string(a),
                             std::move(n), s, faces, area(vs[0], vs[2]), !along && a > 0 ? 1e-2 : 1e-6));
    }
  }
}
}  // namespace

FixtureBody spun_ridge_disc() {
  const Profile rising = {Vec3{40, 0, 0}, Vec3{50, 0, 4}, Vec3{56, 0, 12}, Vec3{60, 0, 20}};
  const Profile falling = {Vec3{60, 0, 20}, Vec3{56, 0, 28}, Vec3{50, 0, 36}, Vec3{40, 0, 40}};
  NodeBuilder n;
  BrepBuilder s(n);
  BsplineData d;
  d.degree = 3;
  for (std::size_t i = 0; i < 7; ++i) {
    const Vec3& p = i < 4 ? rising[i] : falling[i - 3];
    d.vertices.insert(d.vertices.end(), {p.x / 1000, p.y / 1000, p.z / 1000});
  }
  d.knots = {0, 0.5, 1};
  d.multiplicities = {4, 3, 4};
  const auto surface = s.spun(n.b_curve(d), {0, 0, 0}, kZ);
  // The rim starts at u = 0.75 (half way along the falling arc), angle 0.
  const auto rim = closed_edge(s, s.sp_curve(surface, pcurve_loop(0.45, 0, 0.3, 0.4)), spun_point(falling, 0.5, 0));
  return one_face_sheet("disc across a spun ridge", std::move(n), s, s.face(surface, '+', {{{rim, true}}}), 0, 0);
}

namespace {
// A sheet on the offset by `distance` of `base` over u from 0 to 0.5 and all of v, its four edges
// SP-curves along its sides; the pcurve along u = 0 runs up v when `rising_side` (the edge is
// used reversed), down v otherwise.
FixtureBody offset_patch_sheet(std::string name, const geometry::NurbsSurface& base, double distance,
                               bool rising_side) {
  NodeBuilder n;
  BrepBuilder s(n);
  const auto surface = s.offset(s.bspline_surface(base), distance);
  const auto corner = [&](double u, double v) {
    return s.vertex(*base.point_at(u, v) + distance * *base.normal(u, v));
  };
  const auto a = corner(0, 0), b = corner(0.5, 0), c = corner(0.5, 1), e = corner(0, 1);
  const auto side = [&](double u0, double v0, double u1, double v1, std::uint32_t from, std::uint32_t to) {
    const auto line = geometry::NurbsCurve::create(1, {0, 0, 1, 1}, {{u0, v0, 0, 1}, {u1, v1, 0, 1}});
    return s.edge(s.sp_curve(surface, *line), from, to);
  };
  std::vector<BrepBuilder::Use> loop{{side(0, 0, 0.5, 0, a, b), true}, {side(0.5, 0, 0.5, 1, b, c), true},
                                     {side(0.5, 1, 0, 1, c, e), true}};
  loop.push_back(rising_side ? BrepBuilder::Use{side(0, 0, 0, 1, a, e), false}
                             : BrepBuilder::Use{side(0, 1, 0, 0, e, a), true});
  const auto f = s.face(surface, '+', {loop});
  return one_face_sheet(std::move(name), std::move(n), s, f, 0, 0);
}
}  // namespace

FixtureBody offset_crease_sheet() {
  const double r = 0.5, k = 0.5523 * r;  // the quarter round's radius and its cubic's handle
  const double profile[7][2] = {{0, 0}, {0, k}, {r - k, r}, {r, r}, {30, r}, {60, r}, {90, r}};
  std::vector<std::vector<geometry::Vec4>> net;
  for (int i = 0; i < 7; ++i) {
    net.emplace_back();
    for (const auto& [y, z] : profile) net.back().push_back({10.0 * (i - 3), y, z, 1});
  }
  const auto base = *geometry::NurbsSurface::create(3, 3, {-1, -1, -1, -1, 0, 0, 0, 1, 1, 1, 1},
                                                    {0, 0, 0, 0, 0.5, 0.5, 0.5 + 1e-10, 1, 1, 1, 1}, net);
  return offset_patch_sheet("sheet on an offset across a tripled knot", base, -0.4, false);
}

FixtureBody offset_corner_sheet(double distance) {
  // The profile (radius, height): a cubic rising from radius 20 to the corner at (35, 50), which
  // it reaches 4.8° out from the axis, and two cubic spans leaving it 4.8° in and falling back to
  // radius 20 at height 175.
  const double lean = 4.8 * std::numbers::pi / 180;
  const double profile[8][2] = {{20, 0},
                                {27, 12},
                                {35 - 15 * std::tan(lean), 35},
                                {35, 50},
                                {35 - 20 * std::sin(lean), 50 + 20 * std::cos(lean)},
                                {28, 110},
                                {20, 145},
                                {20, 175}};
  // Rows a quarter turn about z apart in all, on a polygon round the circle whose first leg
  // leaves the profile's plane square to it.
  const double step = std::numbers::pi / 16;
  std::vector<std::vector<geometry::Vec4>> net;
  for (int i = 0; i < 9; ++i) {
    const double reach = i == 0 || i == 8 ? 1 : 1 / std::cos(step);
    const double c = reach * std::cos(i * step), s = reach * std::sin(i * step);
    net.emplace_back();
    for (const auto& [r, z] : profile) net.back().push_back({r * c, r * s, z, 1});
  }
  const auto base = *geometry::NurbsSurface::create(
      3, 3, {0, 0, 0, 0, 1.0 / 6, 2.0 / 6, 3.0 / 6, 4.0 / 6, 5.0 / 6, 1, 1, 1, 1},
      {0, 0, 0, 0, 0.29531131893653795, 0.29531131893653795, 0.29531131904767582, 0.65, 1, 1, 1, 1}, net);
  return offset_patch_sheet("sheet on the offset by " + std::to_string(distance) + " of a net with a corner", base,
                            distance, true);
}

std::vector<FixtureBody> closed_surface_loop_faces() {
  std::vector<FixtureBody> out;
  bspline_tube_faces(out);
  clamped_tube_offset_bands(out);
  torus_faces(out);
  swept_and_spun_faces(out);
  seam_patches(out);
  spun_seam_patches(out);
  coil_spring_faces(out);
  return out;
}

std::vector<FixtureBody> boundary_loop_faces() {
  std::vector<FixtureBody> out;
  boundary_touching_discs(out);
  return out;
}

FixtureBody slit_block() {
  NodeBuilder n;
  BrepBuilder s(n);
  auto faces = s.polyhedron(box_points({0, 0, 0}, {10, 10, 10}), kBoxFaces);
  const Vec3 from{5, 3, 10}, to{5, 7, 10};
  const auto a = s.vertex(from), c = s.vertex(to);
  const auto one = s.edge(s.line(from, {0, 1, 0}), a, c);
  const auto two = s.edge(s.line(from, {0, 1, 0}), a, c);
  s.add_loop(faces[1], {{one, true}, {two, false}});
  faces.push_back(s.face(s.plane(from, {1, 0, 0}, {0, 1, 0}), '+', {{{two, true}, {one, false}}}));
  return solid("slit block", std::move(n), s.body(1, {s.region({s.shell(faces)})}), 6, 1000, 12);
}

namespace {

// A surface of revolution about z by its meridian: the radius and height at the second parameter
// s, the rate ρ·|dP/ds| at which area grows with s per radian, and, for spheres and tori, the
// meridian circle's centre offset along the radial direction and its radius.
struct Meridian {
  std::string name;
  std::function<std::uint32_t(BrepBuilder&)> surface;
  std::function<double(double)> radius, height, area_rate;
  std::optional<std::pair<double, double>> circle;  // (centre's distance from the axis, radius)
  double s0, s1, notch;                             // band from s0 to s1, notches down to `notch`
};

std::vector<Meridian> meridians() {
  const double r = 19.5, tan = 0.5, cone_r = 10, R = 15, major = 20, minor = 5;
  const double cos = 1 / std::sqrt(1 + tan * tan), sin = tan * cos;
  return {
      {"cylinder", [=](BrepBuilder& s) { return s.cylinder({0, 0, 0}, kZ, kX, r); }, [=](double) { return r; },
       [](double z) { return z; }, [=](double) { return r; }, std::nullopt, 0, 20, 12},
      {"cone", [=](BrepBuilder& s) { return s.cone({0, 0, 0}, kZ, kX, cone_r, sin, cos); },
       [=](double z) { return cone_r + tan * z; }, [](double z) { return z; },
       [=](double z) { return (cone_r + tan * z) / cos; }, std::nullopt, 0, 10, 6},
      {"sphere", [=](BrepBuilder& s) { return s.sphere({0, 0, 0}, kZ, kX, R); },
       [=](double a) { return R * std::cos(a); }, [=](double a) { return R * std::sin(a); },
       [=](double a) { return R * R * std::cos(a); }, std::pair{0.0, R}, -0.5, 0.6, 0.3},
      {"torus", [=](BrepBuilder& s) { return s.torus({0, 0, 0}, kZ, kX, major, minor); },
       [=](double v) { return major + minor * std::cos(v); }, [=](double v) { return minor * std::sin(v); },
       [=](double v) { return minor * (major + minor * std::cos(v)); }, std::pair{major, minor}, -1.0, 1.2, 0.5},
  };
}

FixtureBody notched_band(const Meridian& m) {
  NodeBuilder n;
  BrepBuilder s(n);
  const auto point = [&](double angle, double t) { return m.radius(t) * radial(angle) + Vec3{0, 0, m.height(t)}; };
  const auto parallel = [&](double t) { return s.circle({0, 0, m.height(t)}, kZ, kX, m.radius(t)); };
  // A side from the notch's floor up to the top, along the axis.
  const auto side = [&](double angle, std::uint32_t low, std::uint32_t high) {
    if (!m.circle) return s.edge(s.line(point(angle, m.notch), normalised(point(angle, m.s1) - point(angle, m.notch))), low, high);
    const Vec3 out = radial(angle);
    return s.edge(s.circle(m.circle->first * out, out.cross(kZ), out, m.circle->second), low, high);
  };
  const auto bottom_vertex = s.vertex(point(0, m.s0));
  const auto bottom = s.edge(parallel(m.s0), bottom_vertex, bottom_vertex);
  // The top loop with the angle: for each notch [b, c], down its side at b, along its floor, up
  // at c, then along the top to the next notch; written against the angle.
  const double notches[2][2] = {{0, 0.6}, {kPi, kPi + 0.6}};
  const auto top = parallel(m.s1), floor = parallel(m.notch);
  std::vector<std::uint32_t> top_vertices, floor_vertices;
  for (const auto& [b, c] : notches) {
    for (const double a : {b, c}) {
      top_vertices.push_back(s.vertex(point(a, m.s1)));
      floor_vertices.push_back(s.vertex(point(a, m.notch)));
    }
  }
  std::vector<BrepBuilder::Use> with_angle;
  double notch_area = 0;
  for (int k = 0; k < 2; ++k) {
    const auto tb = top_vertices[2 * k], tc = top_vertices[2 * k + 1];
    const auto fb = floor_vertices[2 * k], fc = floor_vertices[2 * k + 1];
    with_angle.push_back({side(notches[k][0], fb, tb), false});
    with_angle.push_back({s.edge(floor, fb, fc), true});
    with_angle.push_back({side(notches[k][1], fc, tc), true});
    with_angle.push_back({s.edge(top, tc, top_vertices[(2 * k + 2) % 4]), true});
    notch_area += (notches[k][1] - notches[k][0]) * integral(m.area_rate, m.notch, m.s1);
  }
  std::vector<BrepBuilder::Use> against;
  for (auto it = with_angle.rbegin(); it != with_angle.rend(); ++it) against.push_back({it->edge, !it->forward});
  const auto f = s.face(m.surface(s), '+', {{{bottom, true}}, against});
  return one_face_sheet(m.name + " band with notches along the axis", std::move(n), s, f,
                        2 * kPi * integral(m.area_rate, m.s0, m.s1) - notch_area, 1e-6);
}

// The dome of an apple torus over the disc at height 20, its apex vertex on the axis.
FixtureBody apple_dome() {
  NodeBuilder n;
  BrepBuilder s(n);
  const double major = 1.404, minor = 46, z0 = 20;
  const double apex = std::sqrt(minor * minor - major * major);
  const double rim_radius = major + std::sqrt(minor * minor - z0 * z0);
  const auto rim = circle_edge(s, {0, 0, z0}, rim_radius);
  const auto base = s.face(s.plane({0, 0, z0}, kZ, kX), '-', {{{rim, false}}});
  const auto dome = s.face(s.torus({0, 0, 0}, kZ, kX, major, minor), '+', {{{rim, true}}});
  // The apex as a loop of one fin without an edge, after the rim's loop (made right after the
  // face node).
  const auto loop = n.add(code::kLoop, {{"face", pointer(dome)}});
  const auto fin = n.add(code::kHalfedge, {{"vertex", pointer(s.vertex({0, 0, apex}))}, {"loop", pointer(loop)}});
  n.set(fin, "forward", pointer(fin));
  n.set(loop, "halfedge", pointer(fin));
  n.set(dome + 1, "next", pointer(loop));
  // π ∫ (major + √(minor² − z²))² dz from z0 to the apex.
  const auto root_integral = [&](double z) {
    return (z * std::sqrt(std::max(0.0, minor * minor - z * z)) + minor * minor * std::asin(std::min(1.0, z / minor))) / 2;
  };
  const auto antiderivative = [&](double z) {
    return (major * major + minor * minor) * z - z * z * z / 3 + 2 * major * root_integral(z);
  };
  FixtureBody body = solid("apple torus dome with its apex vertex", std::move(n),
                           s.body(1, {s.region({s.shell({base, dome})})}), 2,
                           kPi * (antiderivative(apex) - antiderivative(z0)), 0);
  body.volume_tolerance = 1e-5;
  return body;
}

// A shaft of radius 10 from z = 0 to 30 with a keyway 0.8 rad wide between two planes that cut
// the cylinder in ellipses: its upper end touches the top circle at angle 0, its lower end runs
// down to z = 12. Only the cylinder's face, as a sheet: its lower circle, and one loop round the
// keyway from the touching vertex, round the top circle (against the angle) and back into the
// keyway.
FixtureBody keyed_shaft() {
  NodeBuilder n;
  BrepBuilder s(n);
  const double r = 10, length = 30, low = 12, w = 0.4, tilt = 0.8;
  const double span = std::sqrt(1 + tilt * tilt);
  // z on the upper end's ellipse z = length − tilt·(r − x), and on the lower one's.
  const auto upper = [&](double a) { return Vec3{r * std::cos(a), r * std::sin(a), length - tilt * r * (1 - std::cos(a))}; };
  const auto lower = [&](double a) { return Vec3{r * std::cos(a), r * std::sin(a), low + tilt * r * (1 - std::cos(a))}; };
  const auto upper_ellipse = s.ellipse({0, 0, length - tilt * r}, normalised({-tilt, 0, 1}), normalised({1, 0, tilt}),
                                       r * span, r);
  const auto lower_ellipse = s.ellipse({0, 0, low + tilt * r}, normalised({tilt, 0, 1}), normalised({1, 0, -tilt}),
                                       r * span, r);
  const auto touch = s.vertex(upper(0));
  const auto ua = s.vertex(upper(w)), ub = s.vertex(upper(-w)), la = s.vertex(lower(w)), lb = s.vertex(lower(-w));
  const auto to_side = s.edge(upper_ellipse, touch, ua), from_side = s.edge(upper_ellipse, ub, touch);
  const auto down = s.edge(s.line(upper(w), {0, 0, -1}), ua, la), up = s.edge(s.line(lower(-w), kZ), lb, ub);
  const auto end = s.edge(lower_ellipse, lb, la);
  const auto top = s.edge(s.circle({0, 0, length}, kZ, kX, r), touch, touch);
  const auto bottom = circle_edge(s, {0, 0, 0}, r);
  const auto f = s.face(s.cylinder({0, 0, 0}, kZ, kX, r), '+',
                        {{{bottom, true}},
                         {{to_side, true}, {down, true}, {end, false}, {up, true}, {from_side, true}, {top, false}}});
  // The keyway: ∫ (upper − lower) r da over [−w, w].
  const double keyway = r * ((length - low) * 2 * w - 2 * tilt * r * (2 * w - 2 * std::sin(w)));
  return one_face_sheet("shaft with a keyway touching its end circle", std::move(n), s, f,
                        2 * kPi * r * length - keyway, 1e-6);
}

// A band on the cylinder of radius 5 about z from z = 0 to 10 whose upper loop hooks back on
// itself: from the top circle at angle 2 a notch edge runs out to angle 4 at z = 7, back to angle 2
// at z = 5.5 and on to angle 0 at z = 4, whence a line along the axis rises to the top circle at
// angle 0. The notch edge is a trimmed curve over a rational B-curve of three quadratic arcs on
// the cylinder (joined with corners); the lower circle is split at angles 4.5 and 5. Only the
// cylinder's face, as a sheet.
FixtureBody hooked_band() {
  NodeBuilder n;
  BrepBuilder s(n);
  const double r = 5;
  struct Arc {
    double from, to, z0, z1;  // angles about z, heights
  };
  const Arc arcs[] = {{2, 4, 10, 7}, {4, 2, 7, 5.5}, {2, 0, 5.5, 4}};
  const auto at = [&](double angle, double z) { return r * radial(angle) + Vec3{0, 0, z}; };
  BsplineData d;
  d.degree = 2;
  d.rational = true;
  d.dimension = 4;
  d.knots = {0, 1, 2, 3};
  d.multiplicities = {3, 2, 2, 3};
  const auto add_point = [&](const Vec3& p, double w) {
    d.vertices.insert(d.vertices.end(), {w * p.x / 1000, w * p.y / 1000, w * p.z / 1000, w});
  };
  for (const Arc& a : arcs) {
    const double half = std::fabs(a.to - a.from) / 2;
    if (&a == &arcs[0]) add_point(at(a.from, a.z0), 1);
    add_point(r / std::cos(half) * radial((a.from + a.to) / 2) + Vec3{0, 0, (a.z0 + a.z1) / 2}, std::cos(half));
    add_point(at(a.to, a.z1), 1);
  }
  const auto hook_curve = n.add(code::kTrimmedCurve, {{"basis_curve", pointer(n.b_curve(d))}, {"parm_1", real(0)},
                                                      {"parm_2", real(3)}});
  const auto corner = s.vertex(at(0, 10)), start = s.vertex(at(2, 10)), foot = s.vertex(at(0, 4));
  const auto top = s.edge(s.circle({0, 0, 10}, kZ, kX, r), start, corner);
  const auto hook = s.edge(hook_curve, start, foot);
  const auto rise = s.edge(s.line(at(0, 4), kZ), foot, corner);
  const auto base = s.circle({0, 0, 0}, kZ, kX, r);
  const auto b0 = s.vertex(at(4.5, 0)), b1 = s.vertex(at(5, 0));
  const auto short_arc = s.edge(base, b0, b1), long_arc = s.edge(base, b1, b0);
  const auto f = s.face(s.cylinder({0, 0, 0}, kZ, kX, r), '+',
                        {{{short_arc, true}, {long_arc, true}}, {{top, false}, {hook, true}, {rise, true}}});
  // The notch's area in (angle, z), by the shoelace over the hook's arcs densely sampled and the
  // open top from angle 0 to 2.
  std::vector<std::pair<double, double>> outline{{0, 10}};
  for (const Arc& a : arcs) {
    const double half = std::fabs(a.to - a.from) / 2, w = std::cos(half);
    for (int i = 0; i <= 4000; ++i) {
      const double t = i / 4000.0, b0 = (1 - t) * (1 - t), b1 = 2 * t * (1 - t) * w, b2 = t * t;
      // The arc's angle on the circle from its rational form, and its height with the same weights.
      const Vec3 p = (1 / (b0 + b1 + b2)) * (b0 * radial(a.from) + b1 / w * radial((a.from + a.to) / 2) + b2 * radial(a.to));
      const double angle = std::atan2(p.y, p.x) < -0.5 ? std::atan2(p.y, p.x) + 2 * kPi : std::atan2(p.y, p.x);
      outline.emplace_back(angle, (b0 * a.z0 + b1 * (a.z0 + a.z1) / 2 + b2 * a.z1) / (b0 + b1 + b2));
    }
  }
  double twice = 0;
  for (std::size_t i = 0; i < outline.size(); ++i) {
    const auto& [u0, z0] = outline[i];
    const auto& [u1, z1] = outline[(i + 1) % outline.size()];
    twice += u0 * z1 - u1 * z0;
  }
  // Open CASCADE's own curves of the hook's arcs on the cylinder cost the area some 1e-5 of itself.
  return one_face_sheet("band whose upper loop hooks back past the widest gap between its vertices", std::move(n), s,
                        f, r * (2 * kPi * 10 - std::fabs(twice) / 2), 5e-5);
}

}  // namespace

std::uint32_t arcs_at_a_vertex_face(BrepBuilder& s, const ArcsAtAVertex& arcs, std::int64_t node_id) {
  const double big = arcs.big, small = arcs.small;
  const Vec3 centre = Vec3{big, 0, 0} - small * radial(-arcs.tilt);
  const Vec3 turn = big * radial(0), wide = big * radial(arcs.big_span);
  const Vec3 narrow = centre + small * radial(arcs.small_span - arcs.tilt);
  const auto v = s.vertex(turn), w = s.vertex(wide), n = s.vertex(narrow);
  const auto outer = s.edge(s.circle({0, 0, 0}, kZ, kX, big), v, w);
  const auto across = s.edge(s.line(wide, normalised(narrow - wide)), w, n);
  const auto inner = s.edge(s.circle(centre, kZ, radial(-arcs.tilt), small), v, n);
  return s.face(s.plane({0, 0, 0}, kZ, kX), '+', {{{outer, true}, {across, true}, {inner, false}}}, node_id);
}

namespace {

// Crescents between arcs that touch inside one another at a vertex, where the loop turns back on
// itself, as arc pairs of a bracket (R 1 and r 0.4) and of a wheel (R 27.5 and r 6). The area: the
// triangle of the three vertices, with the big arc's segment and less the small one's.
std::vector<FixtureBody> tangent_arc_crescents() {
  std::vector<FixtureBody> out;
  const std::pair<const char*, ArcsAtAVertex> pairs[] = {{"R 1 and r 0.4", {1, 0.4, 1.742, 1.903, 0}},
                                                          {"R 27.5 and r 6", {27.5, 6, 0.58, 1.903, 0}}};
  for (const auto& [radii, arcs] : pairs) {
    NodeBuilder n;
    BrepBuilder s(n);
    const auto f = arcs_at_a_vertex_face(s, arcs, 1);
    const Vec3 turn = arcs.big * radial(0), wide = arcs.big * radial(arcs.big_span);
    const Vec3 narrow = Vec3{arcs.big - arcs.small, 0, 0} + arcs.small * radial(arcs.small_span);
    const double triangle = 0.5 * (wide - turn).cross(narrow - turn).z;
    const auto segment = [](double r, double span) { return 0.5 * r * r * (span - std::sin(span)); };
    out.push_back(one_face_sheet(std::string("crescent between arcs of ") + radii + " touching at their vertex",
                                 std::move(n), s, f,
                                 triangle + segment(arcs.big, arcs.big_span) - segment(arcs.small, arcs.small_span),
                                 1e-6));
  }
  return out;
}

}  // namespace

std::vector<FixtureBody> seam_and_pole_faces() {
  std::vector<FixtureBody> out;
  for (const Meridian& m : meridians()) out.push_back(notched_band(m));
  out.push_back(apple_dome());
  out.push_back(keyed_shaft());
  out.push_back(hooked_band());
  for (auto& crescent : tangent_arc_crescents()) out.push_back(std::move(crescent));
  return out;
}

namespace {

// The rational quadratic circle of radius r about z at `centre` as a closed B-curve.
std::uint32_t rational_circle(NodeBuilder& n, const Vec3& centre, double r) {
  BsplineData d = rational_circle_knots();
  for (int i = 0; i < 9; ++i) {
    auto [p, weight] = rational_circle_point(i, r);
    p = p + centre;
    d.vertices.insert(d.vertices.end(), {weight * p.x / 1000, weight * p.y / 1000, weight * p.z / 1000, weight});
  }
  return n.b_curve(d);
}

}  // namespace

std::vector<FixtureBody> half_circle_rims() {
  std::vector<FixtureBody> out;
  const double r = 4;
  // The two halves of the rim about z at `centre`, from +x to −x and back, on one curve.
  const auto halves = [&](BrepBuilder& s, std::uint32_t curve, const Vec3& centre) {
    const auto east = s.vertex(centre + r * kX), west = s.vertex(centre - r * kX);
    return std::pair{s.edge(curve, east, west), s.edge(curve, west, east)};
  };
  {
    NodeBuilder n;
    BrepBuilder s(n);
    const auto [north, south] = halves(s, s.circle({0, 0, 0}, kZ, kX, r), {0, 0, 0});
    const auto dome = s.face(s.sphere({0, 0, 0}, kZ, kX, r), '+', {{{north, true}, {south, true}}});
    const auto base = s.face(s.plane({0, 0, 0}, kZ, kX), '-', {{{south, false}, {north, false}}});
    out.push_back(solid("half-sphere on the two halves of its rim circle", std::move(n),
                        s.body(1, {s.region({s.shell({dome, base})})}), 2, 2 * kPi * r * r * r / 3, 0));
  }
  for (const bool bspline : {false, true}) {
    NodeBuilder n;
    BrepBuilder s(n);
    auto faces = s.polyhedron(box_points({-10, -10, -10}, {10, 10, 0}), kBoxFaces);
    const Vec3 centre{0, 0, 0};
    const auto rim = bspline ? rational_circle(n, centre, r) : s.circle(centre, kZ, kX, r);
    const auto [north, south] = halves(s, rim, centre);
    if (bspline) n.set(faces[1], "surface", pointer(s.bilinear({-10, -10, 0}, {10, -10, 0}, {10, 10, 0}, {-10, 10, 0})));
    s.add_loop(faces[1], {{south, false}, {north, false}});
    faces.push_back(s.face(s.sphere(centre, kZ, kX, r), '+', {{{north, true}, {south, true}}}));
    out.push_back(solid(std::string("block with a half-sphere on the halves of a ") +
                            (bspline ? "B-spline rim on a B-spline top" : "circle"),
                        std::move(n), s.body(1, {s.region({s.shell(faces)})}), 7,
                        4000 + 2 * kPi * r * r * r / 3, 0));
  }
  return out;
}


namespace {

// The torus of major 20 and minor 5 about z but for windows [u0, u1] × [v0, v1], each bounded by
// two meridian and two parallel arcs, clockwise in (u, v).
FixtureBody torus_with_windows(const std::vector<std::array<double, 4>>& windows) {
  NodeBuilder n;
  BrepBuilder s(n);
  const auto surface = s.torus({0, 0, 0}, kZ, kX, kMajor, kMinor);
  std::vector<std::vector<BrepBuilder::Use>> loops;
  double area = torus_area(0, 2 * kPi, 0, 2 * kPi);
  for (const auto& [u0, u1, v0, v1] : windows) {
    const auto a = s.vertex(torus_point(u0, v0)), b = s.vertex(torus_point(u1, v0)), c = s.vertex(torus_point(u1, v1)),
               d = s.vertex(torus_point(u0, v1));
    // Up the meridian at u0, along the parallel at v1, down at u1 and back along v0.
    loops.push_back({{s.edge(meridian(s, u0, 0), a, d), true},
                     {s.edge(parallel(s, v1, 0), d, c), true},
                     {s.edge(meridian(s, u1, 0), b, c), false},
                     {s.edge(parallel(s, v0, 0), a, b), false}});
    area -= torus_area(u0, u1, v0, v1);
  }
  const auto f = s.face(surface, '+', loops);
  return one_face_sheet("torus with " + std::to_string(windows.size()) + " windows and no outer loop", std::move(n), s,
                        f, area, 1e-6);
}

}  // namespace

FixtureBody torus_with_windows(int count) {
  if (count == 1) return torus_with_windows({{-0.3, 0.4, -0.5, 0.5}});
  return torus_with_windows({{0.3, 0.9, -0.5, 0.5}, {2.3, 2.9, 2, 3}, {4.3, 4.9, 3.5, 4.5}});
}

FixtureBody sphere_with_hole(bool through) {
  NodeBuilder n;
  BrepBuilder s(n);
  const double r = 10, hole = 3, x = std::sqrt(r * r - hole * hole);
  std::vector<std::vector<BrepBuilder::Use>> loops;
  for (const double side : through ? std::vector<double>{1, -1} : std::vector<double>{1}) {
    const auto v = s.vertex({side * x, 0, hole});
    loops.push_back({{s.edge(s.circle({side * x, 0, 0}, side * kX, kZ, hole), v, v), false}});
  }
  const auto f = s.face(s.sphere({0, 0, 0}, kZ, kX, r), '+', loops);
  return one_face_sheet(std::string("sphere with a ") + (through ? "hole through it" : "blind hole") +
                            " and no outer loop",
                        std::move(n), s, f, 4 * kPi * r * r - loops.size() * 2 * kPi * r * (r - x), 1e-6);
}

namespace {

// A disc on z = 0 between a uniform cubic B-spline closed round the z axis through sixteen
// control points, stored periodic (their first three again after them, knots −3 … 19, valid
// over [0, 16]), scaled to pass radius 10 at its knots, and a circle of radius 9.5; the spline's
// vertex at `vertex` of its range.
FixtureBody spline_ring_sheet(double vertex) {
  NodeBuilder n;
  BrepBuilder s(n);
  constexpr int kSpans = 16;
  const double step = 2 * kPi / kSpans, rho = 10 * 6 / (4 + 2 * std::cos(step));
  std::vector<Vec3> ring;
  for (int i = 0; i < kSpans + 3; ++i) ring.push_back(rho * radial(i * step));
  BsplineData d;
  d.degree = 3;
  for (const Vec3& p : ring) d.vertices.insert(d.vertices.end(), {p.x / 1000, p.y / 1000, p.z / 1000});
  for (int k = -3; k <= kSpans + 3; ++k) d.knots.push_back(k);
  d.multiplicities.assign(d.knots.size(), 1);
  // The uniform cubic's point at t in [0, 16].
  const auto point = [&](double t) {
    const int k = std::min(static_cast<int>(std::floor(t)), kSpans - 1);
    const double f = t - k, g = 1 - f;
    return (g * g * g / 6) * ring[k] + ((3 * f * f * f - 6 * f * f + 4) / 6) * ring[k + 1] +
           ((-3 * f * f * f + 3 * f * f + 3 * f + 1) / 6) * ring[k + 2] + (f * f * f / 6) * ring[k + 3];
  };
  const auto v = s.vertex(point(vertex * kSpans));
  const auto outer = s.edge(n.b_curve(d), v, v);
  const auto f = s.face(s.plane({0, 0, 0}, kZ, kX), '+', {{{outer, true}}, {{circle_edge(s, {0, 0, 0}, 9.5), false}}});
  double twice = 0;
  const int samples = 16000;
  for (int i = 0; i < samples; ++i) {
    const Vec3 a = point(kSpans * double(i) / samples), b = point(kSpans * double(i + 1) / samples);
    twice += a.x * b.y - a.y * b.x;
  }
  return one_face_sheet("ring inside a closed cubic B-spline with its vertex at " + tessora::format_debug(vertex) +
                            " of its range",
                        std::move(n), s, f, twice / 2 - kPi * 9.5 * 9.5, 1e-6);
}

}  // namespace

FixtureBody two_edge_sliver(double bow, bool reversed) {
  NodeBuilder n;
  BrepBuilder s(n);
  const double length = 24.8, tolerance = 0.00106;
  const Vec3 first{0, 0, 0}, last{length, 0, 0}, off{0, -0.00053, 0};
  const auto a = s.vertex(first), b = s.vertex(last);
  const auto line = s.edge(s.line(off, normalised(last - off)), a, b);
  const auto cubic = geometry::NurbsCurve::create(
      3, {0, 0, 0, 0, 1, 1, 1, 1},
      {{0, 0, 0, 1}, {length / 3, 4 * bow / 3, 0, 1}, {2 * length / 3, 4 * bow / 3, 0, 1}, {length, 0, 0, 1}});
  const auto bowed = s.edge(s.bspline(*cubic), a, b);
  for (const std::uint32_t node : {a, b, line, bowed}) n.set(node, "tolerance", real(tolerance / 1000));
  const std::vector<BrepBuilder::Use> loop =
      reversed ? std::vector<BrepBuilder::Use>{{bowed, true}, {line, false}}
               : std::vector<BrepBuilder::Use>{{line, true}, {bowed, false}};
  const auto f = s.face(s.plane({0, 0, 0}, kZ, kX), '+', {loop}, 6922);
  // Between the line and the cubic y = 4·bow·t(1 − t).
  const double area = std::fabs(2 * bow / 3 * length + 0.5 * 0.00053 * length);
  FixtureBody out = one_face_sheet("sliver between a line and a cubic bowed " + std::to_string(bow) +
                                       (reversed ? ", reversed" : ""),
                                   std::move(n), s, f, area, 1e-3);
  out.max_tolerance = 2 * tolerance;
  return out;
}

std::vector<FixtureBody> loop_guard_faces() {
  std::vector<FixtureBody> out;
  out.push_back(torus_with_windows(3));
  out.push_back(sphere_with_hole(true));
  out.push_back(sphere_with_hole(false));
  for (const double vertex : {0.9, 1 - 5e-10, 1.0}) out.push_back(spline_ring_sheet(vertex));
  out.push_back(two_edge_sliver(-0.0001, false));
  out.push_back(two_edge_sliver(1, false));
  return out;
}

namespace {

// The uniform cubic ring of periodic_ring at s in [0, 8] of its own parameter.
Vec3 periodic_ring_point(const std::vector<Vec3>& ring, double s) {
  const double whole = std::floor(s);
  const int k = std::clamp(static_cast<int>(whole), 0, 7);
  const double t = s - k;
  const double b0 = (1 - t) * (1 - t) * (1 - t) / 6, b1 = (3 * t * t * t - 6 * t * t + 4) / 6,
               b2 = (-3 * t * t * t + 3 * t * t + 3 * t + 1) / 6, b3 = t * t * t / 6;
  return b0 * ring[k] + b1 * ring[k + 1] + b2 * ring[k + 2] + b3 * ring[k + 3];
}

// The area the ring encloses, as a polygon of 8 × 4096 of its points.
double periodic_ring_area(const std::vector<Vec3>& ring) {
  const int n = 8 * 4096;
  double twice = 0;
  for (int i = 0; i < n; ++i) {
    const Vec3 a = periodic_ring_point(ring, 8.0 * i / n), b = periodic_ring_point(ring, 8.0 * (i + 1) / n);
    twice += a.x * b.y - b.x * a.y;
  }
  return twice / 2;
}

}  // namespace

std::vector<FixtureBody> split_closed_boundaries(FirstRimEdge first) {
  const bool miss = first != FirstRimEdge::AsRim;
  const std::vector<Vec3> low = periodic_ring(5, 5.8, 0), high = periodic_ring(5, 5.8, 10);
  const auto top_point = [&](double u) { return periodic_ring_point(high, 8 * (u - std::floor(u))); };
  const double cuts[] = {0.36, 0.69, 0.85};
  // The top rim's curve: the tube's iso-line v = 1, as an SP-curve running u from 0 to 1 or from
  // 1 to 0, or an intersection with the top plane charted from the seam round.
  enum class Rim { SpUp, SpDown, TrimmedUp, TrimmedDown, Chart };
  const std::pair<Rim, const char*> rims[] = {{Rim::SpUp, "SP-curve, u rising"},
                                              {Rim::SpDown, "SP-curve, u falling"},
                                              {Rim::TrimmedUp, "trimmed SP-curve, u rising"},
                                              {Rim::TrimmedDown, "trimmed SP-curve, u falling"},
                                              {Rim::Chart, "intersection charted from the seam"}};
  std::vector<FixtureBody> out;
  for (const auto& [rim, what] : rims) {
    if (miss && rim != Rim::SpUp) continue;
    NodeBuilder n;
    BrepBuilder s(n);
    const auto surface = periodic_tube(n, low, high, 1);
    const auto top_plane = s.plane({0, 0, 10}, kZ, kX);
    const auto bottom = closed_edge(s, periodic_b_curve(n, low), periodic_point(low, 0));
    std::uint32_t vertices[3];
    for (int i = 0; i < 3; ++i) vertices[i] = s.vertex(top_point(cuts[i]));
    const bool down = rim == Rim::SpDown || rim == Rim::TrimmedDown;
    std::uint32_t whole = 0;
    if (rim == Rim::Chart) {
      std::vector<Vec3> chart;
      for (int i = 0; i <= 64; ++i) chart.push_back(top_point(i / 64.0));
      whole = s.intersection(surface, top_plane, chart);
    } else {
      std::vector<geometry::Vec4> ends = {{0, 1, 0, 1}, {1, 1, 0, 1}};
      if (down) std::swap(ends[0], ends[1]);
      whole = s.sp_curve(surface, *geometry::NurbsCurve::create(1, {0, 0, 1, 1}, std::move(ends)));
    }
    // Edge i runs anticlockwise about z from cut i to cut i + 1, the last through the seam.
    std::uint32_t edges[3];
    for (int i = 0; i < 3; ++i) {
      const double a = cuts[i], b = i == 2 ? cuts[0] + 1 : cuts[i + 1];
      std::uint32_t curve = whole;
      if (rim == Rim::TrimmedUp || rim == Rim::TrimmedDown) {
        const double p1 = down ? 1 - b : a, p2 = down ? 1 - a : b;
        curve = n.add(code::kTrimmedCurve, {{"basis_curve", pointer(whole)},
                                            {"point_1", metres(top_point(down ? b : a))},
                                            {"point_2", metres(top_point(down ? a : b))},
                                            {"parm_1", real(p1)},
                                            {"parm_2", real(p2)},
                                            {"sense", character(down ? '-' : '+')}});
      }
      if (miss && i == 0) {
        const bool back = first == FirstRimEdge::RunningBack;
        std::vector<geometry::Vec4> piece;
        std::vector<double> knots = {0};
        for (int k = 0; k <= 32; ++k) {
          const Vec3 p = top_point((back ? b : 1) - (back ? b - a : 1 - b) * k / 32);
          piece.push_back({p.x, p.y, p.z, 1});
          knots.push_back(k);
        }
        knots.push_back(32);
        curve = s.bspline(*geometry::NurbsCurve::create(1, std::move(knots), std::move(piece)));
      }
      edges[i] = down && rim != Rim::TrimmedDown && !(miss && i == 0)
                     ? s.edge(curve, vertices[(i + 1) % 3], vertices[i])
                     : s.edge(curve, vertices[i], vertices[(i + 1) % 3]);
    }
    // Uses of the rim's edges anticlockwise about z: forward unless the edge runs the other way.
    const auto uses = [&](bool anticlockwise) {
      std::vector<BrepBuilder::Use> loop;
      for (int k = 0; k < 3; ++k) {
        const int i = anticlockwise ? k : 2 - k;
        const bool reversed_edge = down && rim != Rim::TrimmedDown && !(miss && i == 0);
        loop.push_back({edges[i], anticlockwise != reversed_edge});
      }
      return loop;
    };
    std::vector<std::uint32_t> faces = {
        s.face(surface, '+', {{{bottom, true}}, uses(false)}),
        s.face(top_plane, '+', {uses(true)}),
        s.face(s.plane({0, 0, 0}, Vec3{0, 0, -1}, kX), '+', {{{bottom, false}}}),
    };
    FixtureBody body = solid(std::string("tube closed in u, its top rim split in three across the seam: ") + what,
                             std::move(n), s.body(1, {s.region({s.shell(faces)})}), 3, 10 * periodic_ring_area(high), 0);
    body.volume_tolerance = 1e-5;
    out.push_back(std::move(body));
  }
  return out;
}

HalfTubeFixture half_tube_rim(const HalfTubeRim& rim) {
  NodeBuilder n;
  BrepBuilder s(n);
  const double h = 10, r = rim.offset ? 5 : 4, a = rim.seam_inside ? 0.75 : 0.25;
  const auto base = bspline_cylinder(n, 4);
  const auto surface = rim.offset ? s.offset(base, 1) : base;
  // u at the quarter knots is a quarter turn each.
  const auto at = [&](double u, double z) { return r * radial(2 * kPi * u) + Vec3{0, 0, z}; };
  const auto b0 = s.vertex(at(a, 0)), b1 = s.vertex(at(a + 0.5, 0)), t0 = s.vertex(at(a, h)), t1 = s.vertex(at(a + 0.5, h));
  const auto bottom_arc = s.edge(s.circle({0, 0, 0}, kZ, kX, r), b0, b1);
  const auto side0 = s.edge(s.line(at(a, 0), kZ), b0, t0), side1 = s.edge(s.line(at(a + 0.5, 0), kZ), b1, t1);
  const auto bottom_chord = s.edge(s.line(at(a, 0), normalised(at(a + 0.5, 0) - at(a, 0))), b0, b1);
  const auto top_chord = s.edge(s.line(at(a + 0.5, h), normalised(at(a, h) - at(a + 0.5, h))), t1, t0);
  // The 2D curve from u = c once round to c + 1 along v = 1.
  using Start = HalfTubeRim::CurveStart;
  const double edge_start = rim.reversed ? a + 0.5 : a, edge_end = rim.reversed ? a : a + 0.5;
  const double c = rim.curve_start == Start::EdgeStart ? edge_start : rim.curve_start == Start::EdgeEnd ? edge_end : 0;
  std::uint32_t sp = 0;
  if (rim.stored_periodic) {
    // Knots −2 … 6 and points at their Greville abscissae: u = c + t/4 over the valid [0, 4].
    BsplineData d{.degree = 2, .dimension = 2};
    for (int k = -2; k <= 6; ++k) d.knots.push_back(k);
    d.multiplicities.assign(d.knots.size(), 1);
    for (int i = 0; i < 6; ++i) d.vertices.insert(d.vertices.end(), {c + (i - 0.5) / 4, 1});
    sp = n.add(code::kSpCurve, {{"surface", pointer(surface)}, {"b_curve", pointer(n.b_curve(d))}, {"sense", character('+')}});
  } else {
    sp = s.sp_curve(surface, *geometry::NurbsCurve::create(1, {0, 0, 1, 1}, {{c, 1, 0, 1}, {c + 1, 1, 0, 1}}));
  }
  if (rim.reversed) n.set(sp, "sense", character('-'));
  const auto top_arc = rim.reversed ? s.edge(sp, t1, t0) : s.edge(sp, t0, t1);
  const bool top_arc_rising = !rim.reversed;  // the edge runs as u rises, from t0 to t1
  const Vec3 middle = radial(2 * kPi * (a + 0.25));
  const auto round = s.face(surface, '+', {{{bottom_arc, true}, {side1, true}, {top_arc, !top_arc_rising}, {side0, false}}});
  const auto bottom = s.face(s.plane({0, 0, 0}, Vec3{0, 0, -1}, kX), '+', {{{bottom_arc, false}, {bottom_chord, true}}});
  const auto top = s.face(s.plane({0, 0, h}, kZ, kX), '+', {{{top_arc, top_arc_rising}, {top_chord, true}}});
  const auto across = s.face(s.plane({0, 0, 0}, -1.0 * middle, kZ), '+',
                             {{{bottom_chord, false}, {side0, true}, {top_chord, false}, {side1, false}}});
  const std::string name = std::string("half tube, its rim a whole SP-curve round") + (rim.offset ? ", offset" : "") +
                           (rim.seam_inside ? ", seam inside" : ", seam outside") + (rim.reversed ? ", sense -" : ", sense +") +
                           (rim.stored_periodic ? ", stored periodic" : ", clamped") +
                           (rim.curve_start == Start::EdgeStart ? ", from the edge's start"
                            : rim.curve_start == Start::EdgeEnd ? ", from the edge's end"
                                                                : ", from the seam");
  HalfTubeFixture out;
  out.body = solid(name, std::move(n), s.body(1, {s.region({s.shell({round, bottom, top, across})})}), 4,
                   kPi * r * r * h / 2, 0);
  out.body.volume_tolerance = 1e-4;
  out.rim_edge = top_arc;
  out.round_face = round;
  out.rim_middle = r * middle + Vec3{0, 0, h};
  return out;
}

FixtureBody solid_with_seam_aside(bool stepped, double slope, double a0, double a1, double vertex_angle) {
  NodeBuilder n;
  BrepBuilder s(n);
  const double r0 = 5, height = 6, step = 2;
  const auto radius = [&](double z) { return r0 + slope * z; };
  const auto at = [&](double angle, double z) { return radius(z) * radial(angle) + Vec3{0, 0, z}; };
  // ∫ radius² dz from a to b.
  const auto squared = [&](double a, double b) {
    return r0 * r0 * (b - a) + r0 * slope * (b * b - a * a) + slope * slope * (b * b * b - a * a * a) / 3;
  };
  const auto ring = [&](std::uint32_t vertex, double z) {
    return s.edge(s.circle({0, 0, z}, kZ, kX, radius(z)), vertex, vertex);
  };
  const double c = 1 / std::sqrt(1 + slope * slope);
  const auto side_surface = slope == 0 ? s.cylinder({0, 0, 0}, kZ, kX, r0) : s.cone({0, 0, 0}, kZ, kX, r0, slope * c, c);
  const auto along = [&](double angle, double z0, double z1, std::uint32_t from, std::uint32_t to) {
    return s.edge(s.line(at(angle, z0), normalised(at(angle, z1) - at(angle, z0))), from, to);
  };
  const auto foot = s.vertex(at(vertex_angle, 0));
  const std::string shape = slope == 0 ? "cylinder" : "cone of slope " + std::to_string(slope);
  if (!stepped) {
    // The bottom circle in halves, as a lathe leaves it.
    const auto opposite = s.vertex(at(vertex_angle + kPi, 0));
    const auto bottom_circle = s.circle({0, 0, 0}, kZ, kX, r0);
    const auto first = s.edge(bottom_circle, foot, opposite), second = s.edge(bottom_circle, opposite, foot);
    const auto floor = s.face(s.plane({0, 0, 0}, kZ, kX), '-', {{{second, false}, {first, false}}});
    const auto head = s.vertex(at(vertex_angle, height));
    const auto top = ring(head, height);
    const auto seam = along(vertex_angle, 0, height, foot, head);
    const auto side =
        s.face(side_surface, '+', {{{first, true}, {second, true}, {seam, true}, {top, false}, {seam, false}}});
    const auto lid = s.face(s.plane({0, 0, height}, kZ, kX), '+', {{{top, true}}});
    return solid(shape + " with its own seam at " + std::to_string(vertex_angle), std::move(n),
                 s.body(1, {s.region({s.shell({floor, side, lid})})}), 3, kPi * squared(0, height), 0);
  }
  const auto bottom = ring(foot, 0);
  const auto base = s.face(s.plane({0, 0, 0}, kZ, kX), '-', {{{bottom, false}}});
  const double low = height - step;
  const auto centre_top = s.vertex({0, 0, height}), centre_low = s.vertex({0, 0, low});
  const auto p0t = s.vertex(at(a0, height)), p1t = s.vertex(at(a1, height));
  const auto p0s = s.vertex(at(a0, low)), p1s = s.vertex(at(a1, low));
  const auto arc_top = s.edge(s.circle({0, 0, height}, kZ, kX, radius(height)), p0t, p1t);
  const auto arc_low = s.edge(s.circle({0, 0, low}, kZ, kX, radius(low)), p1s, p0s);
  const auto side0 = along(a0, low, height, p0s, p0t), side1 = along(a1, low, height, p1s, p1t);
  const auto spoke = [&](std::uint32_t centre, double z, double angle, std::uint32_t rim) {
    return s.edge(s.line({0, 0, z}, radial(angle)), centre, rim);
  };
  const auto top0 = spoke(centre_top, height, a0, p0t), top1 = spoke(centre_top, height, a1, p1t);
  const auto low0 = spoke(centre_low, low, a0, p0s), low1 = spoke(centre_low, low, a1, p1s);
  const auto axis = s.edge(s.line({0, 0, low}, kZ), centre_low, centre_top);
  // Seen from outside: the bottom circle runs with the angle, the upper loop against it.
  const auto side = s.face(side_surface, '+',
                           {{{bottom, true}}, {{arc_top, false}, {side0, false}, {arc_low, false}, {side1, true}}});
  const auto lid = s.face(s.plane({0, 0, height}, kZ, kX), '+', {{{top0, true}, {arc_top, true}, {top1, false}}});
  const auto tread = s.face(s.plane({0, 0, low}, kZ, kX), '+', {{{low1, true}, {arc_low, true}, {low0, false}}});
  const Vec3 out0{std::sin(a0), -std::cos(a0), 0}, out1{-std::sin(a1), std::cos(a1), 0};
  const auto riser0 = s.face(s.plane({0, 0, 0}, out0, kZ), '+', {{{low0, true}, {side0, true}, {top0, false}, {axis, false}}});
  const auto riser1 = s.face(s.plane({0, 0, 0}, out1, kZ), '+', {{{axis, true}, {top1, true}, {side1, false}, {low1, false}}});
  const double notch = (a0 + 2 * kPi - a1) / 2 * squared(low, height);
  return solid("stepped " + shape + " lowered from " + std::to_string(a1) + " to " + std::to_string(a0) +
                   ", its circle's vertex at " + std::to_string(vertex_angle),
               std::move(n), s.body(1, {s.region({s.shell({base, side, lid, tread, riser0, riser1})})}), 6,
               kPi * squared(0, height) - notch, 0);
}

}  // namespace tessora::xt::testing
