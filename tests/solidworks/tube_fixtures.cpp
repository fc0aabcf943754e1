#include "tube_fixtures.hpp"

#include <cmath>
#include <numbers>

#include "body_fixtures.hpp"
#include "fixtures.hpp"
#include "transmit_writer.hpp"

namespace tessora::solidworks::fixtures {

namespace xtt = xt::testing;
namespace sdf = saved_display::fixtures;
using Use = xtt::BrepBuilder::Use;

namespace {

constexpr double kPi = std::numbers::pi;
constexpr int kFacets = 24;  // about a tube's axis, as SolidWorks facets small tubes
constexpr int kChart = 6;    // points of a cut tube's bore curve; the translator refines between them
const Vec3 kX{1, 0, 0}, kY{0, 1, 0}, kZ{0, 0, 1};

// Radius of the regular polygon of `kFacets` sides round a circle of `radius` (its corners on
// the circle, the first at `first_corner`) in the direction `angle`.
double facet_radius(double radius, double first_corner, double angle) {
  const double step = 2 * kPi / kFacets;
  const double from_corner = std::fmod(std::fmod(angle - first_corner, step) + step, step);
  return radius * std::cos(step / 2) / std::cos(from_corner - step / 2);
}

// Points at `kFacets` + 1 angles round a circle (the last repeats the first), from `x_axis`
// towards `normal` × `x_axis`: the first is the circle's vertex.
std::vector<Vec3> ring(const Vec3& centre, const Vec3& normal, const Vec3& x_axis, double radius) {
  const Vec3 y_axis = normal.cross(x_axis);
  std::vector<Vec3> out;
  for (int k = 0; k <= kFacets; ++k) {
    const double a = 2 * kPi * (k % kFacets) / kFacets;
    out.push_back(centre + radius * (std::cos(a) * x_axis + std::sin(a) * y_axis));
  }
  return out;
}

// One strip zipping two rings of equal length.
std::vector<Vec3> zip(const std::vector<Vec3>& a, const std::vector<Vec3>& b) {
  std::vector<Vec3> out;
  for (std::size_t i = 0; i < a.size(); ++i) {
    out.push_back(a[i]);
    out.push_back(b[i]);
  }
  return out;
}

std::vector<Vec3> placed(const Placement& place, std::vector<Vec3> points) {
  for (Vec3& p : points) p = place.point(p);
  return points;
}

// A circle edge starting and ending at its point along `x_axis`, or without a vertex (`ring`).
std::uint32_t circle_edge(xtt::BrepBuilder& s, const Placement& place, const Vec3& centre, const Vec3& normal,
                          const Vec3& x_axis, double radius, bool ring = false) {
  const auto circle = s.circle(place.point(centre), place.direction(normal), place.direction(x_axis), radius);
  if (ring) return s.ring_edge(circle);
  const auto v = s.vertex(place.point(centre + radius * x_axis));
  return s.edge(circle, v, v);
}

// Where a tube of outer radius `outer` along x, cut against the same radius along z, meets the
// cut: points of the tube's surface of radius `radius` at the ring's angles about x (from y
// towards z), each on the facet of both faceted tubes, so inside both cylinders by up to their
// chord sag. The points at the precise vertices are exact.
std::vector<Vec3> cut_ring(double outer, double radius, bool exact_sides) {
  std::vector<Vec3> out;
  const double step = 2 * kPi / kFacets;
  for (int k = 0; k <= kFacets; ++k) {
    const int i = k % kFacets;
    const double a = step * i;
    const bool vertex = i == 0 || (exact_sides && 2 * i == kFacets);
    // Midway along a facet of this tube; exact at a vertex.
    const double r = vertex ? radius : radius * std::cos(step / 2);
    const double y = r * std::cos(a), z = r * std::sin(a);
    double x = std::sqrt(std::max(0.0, outer * outer - y * y));
    if (!vertex) {
      for (int pass = 0; pass < 8; ++pass) {
        const double rho = facet_radius(outer, step / 2, std::atan2(y, x));
        x = std::sqrt(std::max(0.0, rho * rho - y * y));
      }
    }
    out.push_back({x, y, z});
  }
  return out;
}

}  // namespace

Vec3 Placement::direction(const Vec3& d) const {
  const auto& r = rotation;
  return {r[0] * d.x + r[1] * d.y + r[2] * d.z, r[3] * d.x + r[4] * d.y + r[5] * d.z,
          r[6] * d.x + r[7] * d.y + r[8] * d.z};
}

TubePart::TubePart() = default;

Member TubePart::tube(const Tube& t) {
  xtt::BrepBuilder s(nodes_);
  const Placement& p = t.place;
  const double R = t.outer, r = t.inner, L = t.length;
  const Vec3 far{L, 0, 0};
  // Circles about x run from y towards z.
  const bool rod = r == 0 && !t.cut;
  const auto far_outer = circle_edge(s, p, far, kX, kY, R, t.ring_edges);
  const auto far_inner = rod ? 0 : circle_edge(s, p, far, kX, kY, r, t.ring_edges);
  const auto outer_surface = s.cylinder(p.point({0, 0, 0}), p.direction(kX), p.direction(kY), R);
  const auto inner_surface = rod ? 0 : s.cylinder(p.point({0, 0, 0}), p.direction(kX), p.direction(kY), r);
  // An end's loops: its outer circle, and its inner one unless it is a rod's disc.
  const auto end_loops = [&](std::uint32_t outer, std::uint32_t inner, bool forward) {
    std::vector<std::vector<Use>> loops{{{outer, forward}}};
    if (!rod) loops.push_back({{inner, !forward}});
    return loops;
  };
  std::uint32_t outer_face = 0, inner_face = 0, start_face = 0;
  std::vector<Vec3> start_outer, start_inner;
  if (!t.cut) {
    const auto start_o = circle_edge(s, p, {0, 0, 0}, kX, kY, R, t.ring_edges);
    const auto start_i = rod ? 0 : circle_edge(s, p, {0, 0, 0}, kX, kY, r, t.ring_edges);
    outer_face = s.face(outer_surface, '+', {{{start_o, true}}, {{far_outer, false}}}, t.face_ids[0]);
    if (!rod) inner_face = s.face(inner_surface, '-', {{{start_i, false}}, {{far_inner, true}}}, t.face_ids[1]);
    start_face = s.face(s.plane(p.point({0, 0, 0}), p.direction(kX), p.direction(kY)), '-',
                        end_loops(start_o, start_i, false), t.face_ids[3]);
    start_outer = ring({0, 0, 0}, kX, kY, R);
    start_inner = ring({0, 0, 0}, kX, kY, r);
  } else {
    // The outer cylinders meet in the planes x = z and x = -z: two half ellipses between the
    // points where the tubes touch, (0, ±R, 0). The inner cylinder meets the other tube's outer
    // one in a closed space curve, given by a chart.
    const double h = std::sqrt(0.5);
    const auto side_a = s.vertex(p.point({0, R, 0})), side_b = s.vertex(p.point({0, -R, 0}));
    const auto upper = s.edge(s.ellipse(p.point({0, 0, 0}), p.direction({h, 0, -h}), p.direction({h, 0, h}),
                                        R * std::sqrt(2.0), R),
                              side_a, side_b);
    const auto lower = s.edge(s.ellipse(p.point({0, 0, 0}), p.direction({h, 0, h}), p.direction({h, 0, -h}),
                                        R * std::sqrt(2.0), R),
                              side_b, side_a);
    // Its x axis away from the cut, so that the face lies clear of the surface's seam.
    const auto cut_surface = s.cylinder(p.point({0, 0, 0}), p.direction(kZ), p.direction({-1, 0, 0}), R);
    std::vector<Vec3> chart;
    for (int k = 0; k <= kChart; ++k) {
      const double a = 2 * kPi * (k % kChart) / kChart;
      chart.push_back(p.point({std::sqrt(R * R - r * r * std::cos(a) * std::cos(a)), r * std::cos(a), r * std::sin(a)}));
    }
    const auto inner_vertex = s.vertex(chart[0]);
    const auto bore = s.edge(s.intersection(inner_surface, cut_surface, chart), inner_vertex, inner_vertex);
    outer_face = s.face(outer_surface, '+', {{{upper, true}, {lower, true}}, {{far_outer, false}}}, t.face_ids[0]);
    inner_face = s.face(inner_surface, '-', {{{bore, false}}, {{far_inner, true}}}, t.face_ids[1]);
    start_face = s.face(cut_surface, '-', {{{lower, false}, {upper, false}}, {{bore, true}}}, t.face_ids[3]);
    start_outer = cut_ring(R, R, true);
    start_inner = cut_ring(R, r, false);
  }
  const auto far_face = s.face(s.plane(p.point(far), p.direction(kX), p.direction(kY)), '+',
                               end_loops(far_outer, far_inner, true), t.face_ids[2]);
  std::vector<std::uint32_t> faces{outer_face, inner_face, far_face, start_face};
  if (rod) faces.erase(faces.begin() + 1);
  Member out;
  out.body = s.body(1, {s.region({s.shell(faces)})});
  if (t.name) name_body(nodes_, name_definition_, out.body, *t.name);
  const auto far_o = placed(p, ring(far, kX, kY, R)), far_i = placed(p, ring(far, kX, kY, r));
  const auto start_o = placed(p, start_outer), start_i = placed(p, start_inner);
  out.faces = {{t.face_ids[0], {zip(start_o, far_o)}},
               {t.face_ids[1], {zip(start_i, far_i)}},
               {t.face_ids[2], {zip(far_o, far_i)}},
               {t.face_ids[3], {zip(start_o, start_i)}}};
  if (rod) out.faces.erase(out.faces.begin() + 1);
  return out;
}

Member TubePart::bent_rod(const BentRod& rod) {
  xtt::BrepBuilder s(nodes_);
  const Placement& p = rod.place;
  constexpr double kRadius = 10, kBend = 40;
  const Vec3 bend_centre{kBend, 0, 0};
  // The rod's cross-section at `angle` along the bend: its centre, the direction it runs and
  // the outward direction from the bend's centre, which every circle takes as its x axis.
  struct Section {
    Vec3 centre, normal, x_axis;
  };
  const auto section = [&](double angle) {
    return Section{{kBend - kBend * std::cos(angle), 0, kBend * std::sin(angle)},
                   {std::sin(angle), 0, std::cos(angle)},
                   {-std::cos(angle), 0, std::sin(angle)}};
  };
  const Section low{{0, 0, -100}, kZ, {-1, 0, 0}}, start = section(0), end = section(kPi / 2);
  const Section top{{140, 0, kBend}, kX, kZ};
  const auto edge_at = [&](const Section& c) {
    return circle_edge(s, p, c.centre, c.normal, c.x_axis, kRadius, rod.ring_edges);
  };
  const auto low_edge = edge_at(low), start_edge = edge_at(start), end_edge = edge_at(end), top_edge = edge_at(top);
  const auto low_disc = s.face(s.plane(p.point(low.centre), p.direction(kZ), p.direction(kX)), '-',
                               {{{low_edge, false}}}, rod.face_ids[0]);
  const auto lower = s.face(s.cylinder(p.point(low.centre), p.direction(kZ), p.direction(kX), kRadius), '+',
                            {{{low_edge, true}}, {{start_edge, false}}}, rod.face_ids[1]);
  const auto bend = s.face(s.torus(p.point(bend_centre), p.direction(kY), p.direction({-1, 0, 0}), kBend, kRadius),
                           '+', {{{start_edge, true}}, {{end_edge, false}}}, rod.face_ids[2]);
  const auto upper = s.face(s.cylinder(p.point(end.centre), p.direction(kX), p.direction(kZ), kRadius), '+',
                            {{{end_edge, true}}, {{top_edge, false}}}, rod.face_ids[3]);
  const auto top_disc = s.face(s.plane(p.point(top.centre), p.direction(kX), p.direction(kZ)), '+',
                               {{{top_edge, true}}}, rod.face_ids[4]);
  Member out;
  out.body = s.body(1, {s.region({s.shell({low_disc, lower, bend, upper, top_disc})})});
  if (rod.name) name_body(nodes_, name_definition_, out.body, *rod.name);

  // The display: rings of the sections; those of the bend and the upper cylinder sunk into the
  // rod but for the vertices.
  const auto rim = [&](const Section& c, double inset) {
    auto points = ring(c.centre, c.normal, c.x_axis, kRadius - inset);
    points.front() = points.back() = c.centre + kRadius * c.x_axis;
    return placed(p, points);
  };
  const auto disc = [&](const Section& c) {
    return placed(p, std::vector<Vec3>(kFacets + 1, c.centre));
  };
  const double inset = rod.display_inset;
  std::vector<std::vector<Vec3>> bend_strips;
  for (int k = 0; k < 6; ++k) bend_strips.push_back(zip(rim(section(kPi / 12 * k), inset), rim(section(kPi / 12 * (k + 1)), inset)));
  out.faces = {{rod.face_ids[0], {zip(rim(low, 0), disc(low))}},
               {rod.face_ids[1], {zip(rim(low, 0), rim(start, 0))}},
               {rod.face_ids[2], bend_strips},
               {rod.face_ids[3], {zip(rim(end, inset), rim(top, inset))}},
               {rod.face_ids[4], {zip(rim(top, 0), disc(top))}}};
  return out;
}

Member TubePart::tube_bend(const TubeBend& t) {
  xtt::BrepBuilder s(nodes_);
  const Placement& p = t.place;
  const Vec3 centre{0, t.bend, 0};
  // The section at `angle` along the bend: its centre, the direction the tube runs and the
  // outward direction from the bend's axis, which the circles take as their x axis.
  const auto centre_at = [&](double angle) { return centre + t.bend * Vec3{std::sin(angle), -std::cos(angle), 0}; };
  const auto runs_at = [](double angle) { return Vec3{std::cos(angle), std::sin(angle), 0}; };
  const auto out_at = [](double angle) { return Vec3{std::sin(angle), -std::cos(angle), 0}; };
  const double end = kPi / 2;
  const auto circle_at = [&](double angle, double radius) {
    return circle_edge(s, p, centre_at(angle), runs_at(angle), out_at(angle), radius, true);
  };
  const auto start_o = circle_at(0, t.outer), start_i = circle_at(0, t.inner);
  const auto end_o = circle_at(end, t.outer), end_i = circle_at(end, t.inner);
  const auto torus = [&](double minor) {
    return s.torus(p.point(centre), p.direction(kZ), p.direction(out_at(0)), t.bend, minor);
  };
  const auto outer_face = s.face(torus(t.outer), '+', {{{start_o, true}}, {{end_o, false}}}, t.face_ids[0]);
  const auto inner_face = s.face(torus(t.inner), '-', {{{start_i, false}}, {{end_i, true}}}, t.face_ids[1]);
  const auto start_face = s.face(s.plane(p.point(centre_at(0)), p.direction(runs_at(0)), p.direction(out_at(0))), '-',
                                 {{{start_o, false}}, {{start_i, true}}}, t.face_ids[2]);
  const auto end_face = s.face(s.plane(p.point(centre_at(end)), p.direction(runs_at(end)), p.direction(out_at(end))),
                               '+', {{{end_o, true}}, {{end_i, false}}}, t.face_ids[3]);
  Member out;
  out.body = s.body(1, {s.region({s.shell({outer_face, inner_face, start_face, end_face})})});
  if (t.name) name_body(nodes_, name_definition_, out.body, *t.name);
  const auto rim = [&](double angle, double radius) {
    return placed(p, ring(centre_at(angle), runs_at(angle), out_at(angle), radius));
  };
  out.faces = {{t.face_ids[0], {}}, {t.face_ids[1], {}},
               {t.face_ids[2], {zip(rim(0, t.outer), rim(0, t.inner))}},
               {t.face_ids[3], {zip(rim(end, t.outer), rim(end, t.inner))}}};
  constexpr int kSteps = 6;
  for (int k = 0; k < kSteps; ++k) {
    const double a = end * k / kSteps, b = end * (k + 1) / kSteps;
    out.faces[0].strips.push_back(zip(rim(a, t.outer), rim(b, t.outer)));
    out.faces[1].strips.push_back(zip(rim(a, t.inner), rim(b, t.inner)));
  }
  return out;
}

Member TubePart::mitred_bar(const MitredBar& bar) {
  xtt::BrepBuilder s(nodes_);
  const double l = bar.length, w = bar.side;
  std::vector<Vec3> corners;
  for (const double z : {0.0, w}) {
    for (const Vec3& c : {Vec3{0, 0, z}, Vec3{l, 0, z}, Vec3{l - w, w, z}, Vec3{w, w, z}}) corners.push_back(bar.place.point(c));
  }
  // Anticlockwise seen from outside: outer, inner, bottom, top, start, end.
  const std::vector<std::vector<int>> quads = {{0, 1, 5, 4}, {3, 7, 6, 2}, {0, 3, 2, 1},
                                               {4, 5, 6, 7}, {0, 4, 7, 3}, {1, 2, 6, 5}};
  const auto faces = s.polyhedron(corners, quads);
  Member out;
  for (std::size_t i = 0; i < faces.size(); ++i) {
    nodes_.set(faces[i], "node_id", xtt::integer(bar.face_ids[i]));
    // One strip of two triangles, both anticlockwise seen from outside.
    const auto& q = quads[i];
    out.faces.push_back({bar.face_ids[i], {{corners[q[0]], corners[q[1]], corners[q[3]], corners[q[2]]}}});
  }
  out.body = s.body(1, {s.region({s.shell(faces)})});
  if (bar.name) name_body(nodes_, name_definition_, out.body, *bar.name);
  return out;
}

std::array<Placement, 4> square_frame(double length) {
  return {Placement{{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}}, Placement{{0, -1, 0, 1, 0, 0, 0, 0, 1}, {length, 0, 0}},
          Placement{{-1, 0, 0, 0, -1, 0, 0, 0, 1}, {length, length, 0}},
          Placement{{0, 1, 0, -1, 0, 0, 0, 0, 1}, {0, length, 0}}};
}

ByteVector TubePart::file(const std::vector<Shown>& shown, bool face_ids) const {
  return sdf::ole_file({{"Contents/DisplayLists", display(shown, face_ids)}, {"Partition", stream_of_blocks({block()})}});
}

ByteVector TubePart::block() const { return xtt::write_transmit(nodes_.spec(xtt::Form::Neutral)); }

ByteVector TubePart::display(const std::vector<Shown>& shown, bool face_ids) {
  sdf::DisplayListWriter display;
  int face = 0;
  for (const Shown& body : shown) {
    for (const DisplayFace& f : body.faces) {
      std::vector<std::uint32_t> strips;
      std::vector<sdf::DisplayListWriter::Vertex> vertices;
      for (const auto& strip : f.strips) {
        strips.push_back(static_cast<std::uint32_t>(strip.size()));
        for (const Vec3& v : strip) {
          vertices.push_back({static_cast<float>(v.x / 1000), static_cast<float>(v.y / 1000), static_cast<float>(v.z / 1000)});
        }
      }
      display.face(strips, true, vertices);
      if (face_ids && f.face_id) {
        display.bytes(sdf::part_face_records(sdf::surf_id_text(++face), static_cast<std::int32_t>(*f.face_id),
                                             sdf::visual_properties(0x808080, 0x8100)));
      }
    }
    display.body(body.name);
  }
  return display.take();
}

double enclosed_volume(const std::vector<DisplayFace>& faces) {
  double six_times = 0;
  for (const DisplayFace& face : faces) {
    for (const auto& strip : face.strips) {
      for (std::size_t k = 0; k + 2 < strip.size(); ++k) {
        const Vec3& a = strip[k + (k % 2)];
        const Vec3& b = strip[k + 1 - (k % 2)];
        six_times += a.dot(b.cross(strip[k + 2]));
      }
    }
  }
  return six_times / 6;
}

std::pair<ByteVector, std::vector<std::string>> welded_frame(int posts) {
  TubePart part;
  std::vector<TubePart::Shown> shown;
  const std::array<double, 9> upright{0, 1, 0, 0, 0, 1, 1, 0, 0}, along{1, 0, 0, 0, 1, 0, 0, 0, 1},
      back{-1, 0, 0, 0, -1, 0, 0, 0, 1};
  for (int i = 0; i < posts; ++i) {
    const double y = 100.0 * i;
    shown.push_back({"Post[" + std::to_string(i + 1) + "]",
                     part.tube({.place = {upright, {0, y, -100}}, .length = 200, .face_ids = {5, 6, 7, 8}, .name = u"Post"}).faces});
    for (int k = 0; k < 4; ++k) {
      const Placement place{k % 2 ? back : along, {0, y, k < 2 ? -50.0 : 50.0}};
      shown.push_back({"Rail[" + std::to_string(4 * i + k + 1) + "]",
                       part.tube({.place = place, .length = 300, .cut = true, .name = u"Rail"}).faces});
    }
  }
  std::vector<std::string> names;
  for (const auto& body : shown) names.push_back(body.name);
  return {part.file(shown, true), names};
}

}  // namespace tessora::solidworks::fixtures
