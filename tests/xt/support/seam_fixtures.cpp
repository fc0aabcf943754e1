#include "seam_fixtures.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

#include "base/number_format.hpp"
#include "shared_helpers.hpp"

namespace tessora::xt::testing {
namespace {

Vec3 unit_of(const Vec3& v) { return (1 / v.length()) * v; }

// The closed section: a uniform cubic B-spline through the eight points at radius 5 (even) and
// 5.8 (odd) at steps of 45°, anticlockwise in its own (x, y), with its point and derivative at u.
struct Ring {
  static Vec3 control(int i) {
    const int k = ((i % 8) + 8) % 8;
    const double r = k % 2 ? 5.8 : 5;
    return {r * std::cos(k * kPi / 4), r * std::sin(k * kPi / 4), 0};
  }
  static std::pair<Vec3, Vec3> at(double u) {
    const double k = std::floor(u), t = u - k;
    const int i = static_cast<int>(k);
    const double b[4] = {(1 - t) * (1 - t) * (1 - t) / 6, (3 * t * t * t - 6 * t * t + 4) / 6,
                         (-3 * t * t * t + 3 * t * t + 3 * t + 1) / 6, t * t * t / 6};
    const double d[4] = {-0.5 * (1 - t) * (1 - t), 1.5 * t * t - 2 * t, -1.5 * t * t + t + 0.5, 0.5 * t * t};
    Vec3 p, dp;
    for (int j = 0; j < 4; ++j) {
      p = p + b[j] * control(i + j);
      dp = dp + d[j] * control(i + j);
    }
    return {p, dp};
  }
  // The ring as the file stores a periodic curve: the first three points again after the eighth,
  // knots −3 … 11, valid over [0, 8]; each point mapped by `place` (millimetres to millimetres).
  static BsplineData data(const std::function<Vec3(const Vec3&)>& place) {
    BsplineData d;
    d.degree = 3;
    for (int i = 0; i < 11; ++i) {
      const Vec3 p = place(control(i));
      d.vertices.insert(d.vertices.end(), {p.x / 1000, p.y / 1000, p.z / 1000});
    }
    for (int k = -3; k <= 11; ++k) d.knots.push_back(k);
    d.multiplicities.assign(d.knots.size(), 1);
    return d;
  }
};

constexpr double kHeight = 10;

// The prism's side at (u, z), offset by `distance` along its outward normal.
Vec3 side_point(double u, double z, double distance) {
  const auto [p, dp] = Ring::at(u);
  return p + distance * unit_of(dp.cross(kZ)) + Vec3{0, 0, z};
}

// The area inside a closed plane curve given at n + 1 points round (the last the first again),
// by the shoelace rule: within 1e-9 of itself at the sample counts used here.
double shoelace(const std::function<std::pair<double, double>(double)>& at, int n) {
  double twice = 0;
  for (int i = 0; i < n; ++i) {
    const auto [x0, y0] = at(double(i) / n);
    const auto [x1, y1] = at(double(i + 1) / n);
    twice += x0 * y1 - x1 * y0;
  }
  return twice / 2;
}

std::uint32_t pcurve_line(BrepBuilder& s, std::uint32_t surface, double u0, double v0, double u1, double v1) {
  return s.sp_curve(surface, *geometry::NurbsCurve::create(1, {0, 0, 1, 1}, {{u0, v0, 0, 1}, {u1, v1, 0, 1}}));
}

}  // namespace

std::string prism_side_name(PrismSide side) {
  switch (side) {
    case PrismSide::bsurface: return "periodic B-spline surface";
    case PrismSide::offset_out: return "offset out of a periodic B-spline surface";
    case PrismSide::offset_in: return "offset in of a periodic B-spline surface";
    case PrismSide::swept: return "swept periodic section";
  }
  return "";
}

FixtureBody closed_section_prism(PrismSide side, const std::vector<double>& cuts, double slant) {
  NodeBuilder n;
  BrepBuilder s(n);
  const double distance = side == PrismSide::offset_out ? 0.8 : side == PrismSide::offset_in ? -0.8 : 0;
  std::uint32_t surface = 0;
  if (side == PrismSide::swept) {
    const auto section = n.b_curve(Ring::data([](const Vec3& p) { return p; }));
    surface = n.add(code::kSweptSurf, {{"section", pointer(section)}, {"sweep", vec(0, 0, 1)}});
  } else {
    // u along the ring, v from z = 0 to 10: the net's points, bottom and top of each ring point.
    BsplineData u = Ring::data([](const Vec3& p) { return p; }), v;
    u.vertices.clear();
    for (int i = 0; i < 11; ++i) {
      for (const double z : {0.0, kHeight}) {
        const Vec3 p = Ring::control(i) + Vec3{0, 0, z};
        u.vertices.insert(u.vertices.end(), {p.x / 1000, p.y / 1000, p.z / 1000});
      }
    }
    v.degree = 1;
    v.knots = {0, 1};
    v.multiplicities = {2, 2};
    surface = n.b_surface(u, v, 11, 2);
    if (distance != 0) surface = s.offset(surface, distance);
  }
  // The side's second parameter at a height: z in metres along a swept surface, else z / 10.
  const auto v_at = [&](double z) { return side == PrismSide::swept ? z / 1000 : z / kHeight; };
  std::vector<double> at = cuts;
  at.push_back(cuts.front() + 8);
  std::vector<std::uint32_t> bottom_vertices, top_vertices, risers;
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    const Vec3 low = side_point(at[i], 0, distance);
    bottom_vertices.push_back(s.vertex(low));
    top_vertices.push_back(s.vertex(side_point(at[i] + slant, kHeight, distance)));
    const auto riser = slant == 0 ? s.line(low, kZ) : pcurve_line(s, surface, at[i], v_at(0), at[i] + slant, v_at(kHeight));
    risers.push_back(s.edge(riser, bottom_vertices.back(), top_vertices.back()));
  }
  std::vector<std::uint32_t> bottoms, tops, faces;
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    const std::size_t next = (i + 1) % cuts.size();
    bottoms.push_back(s.edge(pcurve_line(s, surface, at[i], v_at(0), at[i + 1], v_at(0)), bottom_vertices[i],
                             bottom_vertices[next]));
    tops.push_back(s.edge(pcurve_line(s, surface, at[i] + slant, v_at(kHeight), at[i + 1] + slant, v_at(kHeight)),
                          top_vertices[i],
                          top_vertices[next]));
    faces.push_back(
        s.face(surface, '+', {{{bottoms[i], true}, {risers[next], true}, {tops[i], false}, {risers[i], false}}}));
  }
  std::vector<BrepBuilder::Use> under, over;
  for (std::size_t i = cuts.size(); i-- > 0;) under.push_back({bottoms[i], false});
  for (const auto edge : tops) over.push_back({edge, true});
  faces.push_back(s.face(s.plane({0, 0, 0}, kZ, kX), '-', {under}));
  faces.push_back(s.face(s.plane({0, 0, kHeight}, kZ, kX), '+', {over}));
  const double area = shoelace(
      [&](double f) {
        const Vec3 p = side_point(8 * f, 0, distance);
        return std::pair{p.x, p.y};
      },
      20000);
  std::string name = "prism on the " + prism_side_name(side) + " cut at u";
  for (const double c : cuts) name += " " + std::to_string(c);
  if (slant != 0) name += " slanting " + std::to_string(slant);
  return one_solid(std::move(name), std::move(n), s, faces, area * kHeight);
}

FixtureBody closed_profile_ring(double from, double to, double slant, double offset) {
  NodeBuilder n;
  BrepBuilder s(n);
  const double centre = 20;
  const auto place = [&](const Vec3& p) { return Vec3{centre + p.x, 0, p.y}; };
  // The section's point at a profile parameter, moved by `offset` along the spun surface's
  // normal, which points into the ring: the profile runs anticlockwise in its own plane.
  const auto section = [&](double t) {
    const auto [p, dp] = Ring::at(t);
    return place(p) + offset * unit_of(Vec3{-dp.y, 0, dp.x});
  };
  std::uint32_t surface = s.spun(n.b_curve(Ring::data(place)), {0, 0, 0}, kZ);
  if (offset != 0) surface = s.offset(surface, offset);
  // A cut round the axis, starting and ending at angle 0, where its profile parameter is `at`:
  // a circle, or a periodic cubic SP-curve (profile parameter, angle) of 48 spans.
  const auto cut = [&](double at) {
    const Vec3 p = section(at);
    const auto vertex = s.vertex(p);
    if (slant == 0) return s.edge(s.circle({0, 0, p.z}, kZ, kX, p.x), vertex, vertex);
    const int spans = 48;
    BsplineData d;
    d.degree = 3;
    d.dimension = 2;
    for (int j = -1; j <= spans + 1; ++j) {
      const double angle = 2 * kPi * j / spans;
      d.vertices.insert(d.vertices.end(), {at + slant * std::sin(angle), angle});
    }
    for (int k = -3; k <= spans + 3; ++k) d.knots.push_back(k);
    d.multiplicities.assign(d.knots.size(), 1);
    const auto pcurve = n.add(code::kSpCurve, {{"surface", pointer(surface)}, {"b_curve", pointer(n.b_curve(d))},
                                               {"sense", character('+')}});
    return s.edge(pcurve, vertex, vertex);
  };
  const auto first = cut(from), second = cut(to);
  // The spun surface's normal points into the ring: the faces are its '-' side. Seen from
  // outside, a band's loop runs along its cut of larger profile parameter against the angle.
  const auto a = s.face(surface, '-', {{{first, true}}, {{second, false}}});
  const auto b = s.face(surface, '-', {{{second, true}}, {{first, false}}});
  // Pappus: 2π times the section's ∬ x dA, which is ∮ x²/2 dz round it.
  double moment = 0;
  const int steps = 20000;
  for (int i = 0; i < steps; ++i) {
    const Vec3 p0 = section(8.0 * i / steps), p1 = section(8.0 * (i + 1) / steps);
    moment += (p0.x * p0.x + p0.x * p1.x + p1.x * p1.x) / 6 * (p1.z - p0.z);
  }
  std::string name = "ring spun from a closed profile, bands cut at " + std::to_string(from) + " and " + std::to_string(to);
  if (slant != 0) name += " slanting " + std::to_string(slant);
  if (offset != 0) name += " on its offset by " + std::to_string(offset);
  return one_solid(std::move(name), std::move(n), s, {a, b}, 2 * kPi * moment);
}

Vec3 PeriodicCubic::at(double u) const {
  const int n = static_cast<int>(points.size());
  const double k = std::floor(u), t = u - k;
  const double b[4] = {(1 - t) * (1 - t) * (1 - t) / 6, (3 * t * t * t - 6 * t * t + 4) / 6,
                       (-3 * t * t * t + 3 * t * t + 3 * t + 1) / 6, t * t * t / 6};
  Vec3 p;
  for (int j = 0; j < 4; ++j) p = p + b[j] * points[static_cast<std::size_t>(((static_cast<int>(k) + j) % n + n) % n)];
  return p;
}

Vec3 PeriodicCubic::derivative(double u) const {
  const int n = static_cast<int>(points.size());
  const double k = std::floor(u), t = u - k;
  const double d[4] = {-0.5 * (1 - t) * (1 - t), 1.5 * t * t - 2 * t, -1.5 * t * t + t + 0.5, 0.5 * t * t};
  Vec3 p;
  for (int j = 0; j < 4; ++j) p = p + d[j] * points[static_cast<std::size_t>(((static_cast<int>(k) + j) % n + n) % n)];
  return p;
}

double PeriodicCubic::area() const {
  // x y′ is of degree 5 on each span: the three-point Gauss rule is exact.
  const double nodes[3] = {-std::sqrt(0.6), 0, std::sqrt(0.6)}, weights[3] = {5.0 / 9, 8.0 / 9, 5.0 / 9};
  double area = 0;
  for (std::size_t span = 0; span < points.size(); ++span) {
    for (int g = 0; g < 3; ++g) {
      const double u = static_cast<double>(span) + 0.5 + 0.5 * nodes[g];
      area += 0.5 * weights[g] * at(u).x * derivative(u).y;
    }
  }
  return area;
}

BsplineData PeriodicCubic::data() const {
  const int n = static_cast<int>(points.size());
  BsplineData d;
  d.degree = 3;
  for (int i = 0; i < n + 3; ++i) {
    const Vec3& p = points[static_cast<std::size_t>(i % n)];
    d.vertices.insert(d.vertices.end(), {p.x / 1000, p.y / 1000, p.z / 1000});
  }
  for (int k = -3; k <= n + 3; ++k) d.knots.push_back(k);
  d.multiplicities.assign(d.knots.size(), 1);
  return d;
}

FixtureBody ball_cut_by_closed_edge(const BallCut& cut) {
  NodeBuilder n;
  BrepBuilder s(n);
  const double radius = 62;
  const int spans = cut.spans;
  const Vec3 axis = unit_of(cut.axis);
  const Vec3 x_axis = unit_of(cut.x_axis - cut.x_axis.dot(axis) * axis), y_axis = axis.cross(x_axis);
  const auto surface = s.sphere({0, 0, 0}, axis, x_axis, radius);
  // The points, the last ones repeating the first ones' directions bit for bit, so that a curve
  // through them closes on the sphere even where it passes through a pole, whose longitude any
  // rounding changes.
  const auto point = [&](int j) { return radius * unit_of(cut.direction(2 * kPi * ((j % spans + spans) % spans) / spans)); };
  std::uint32_t curve = 0;
  Vec3 start, halfway;
  if (cut.edge == BallEdge::sp_curve) {
    // The pcurve: a uniform cubic over [0, spans] whose points are the curve's (longitude,
    // latitude) a step apart, the longitude unwrapped along the curve; it closes on the sphere.
    BsplineData d;
    d.degree = 3;
    d.dimension = 2;
    std::vector<std::pair<double, double>> uv;
    for (int j = -1; j <= spans + 1; ++j) {
      const Vec3 p = (1 / radius) * point(j);
      double u = std::atan2(p.dot(y_axis), p.dot(x_axis));
      if (!uv.empty()) u = uv.back().first + std::remainder(u - uv.back().first, 2 * kPi);
      uv.emplace_back(u, std::asin(std::clamp(p.dot(axis), -1.0, 1.0)));
      d.vertices.insert(d.vertices.end(), {uv.back().first, uv.back().second});
    }
    for (int k = -3; k <= spans + 3; ++k) d.knots.push_back(k);
    d.multiplicities.assign(d.knots.size(), 1);
    curve = n.add(code::kSpCurve, {{"surface", pointer(surface)}, {"b_curve", pointer(n.b_curve(d))},
                                   {"sense", character('+')}});
    const auto on_sphere = [&](std::size_t i) {
      const double u = (uv[i].first + 4 * uv[i + 1].first + uv[i + 2].first) / 6;
      const double v = (uv[i].second + 4 * uv[i + 1].second + uv[i + 2].second) / 6;
      return radius * (std::cos(v) * (std::cos(u) * x_axis + std::sin(u) * y_axis) + std::sin(v) * axis);
    };
    start = on_sphere(0);
    halfway = on_sphere(static_cast<std::size_t>(spans / 2));
  } else {
    std::vector<Vec3> points;
    for (int j = 0; j < spans; ++j) points.push_back(point(j));
    if (cut.edge == BallEdge::b_curve) {
      const PeriodicCubic spline{points};
      curve = n.b_curve(spline.data());
      start = spline.at(0);
      halfway = spline.at(spans / 2);
    } else {
      const Vec3 sweep = unit_of(cut.sweep);
      std::vector<Vec3> feet;
      for (const Vec3& p : points) feet.push_back(p - p.dot(sweep) * sweep);
      const PeriodicCubic section{feet};
      const auto swept = n.add(code::kSweptSurf, {{"section", pointer(n.b_curve(section.data()))},
                                                  {"sweep", vec(sweep.x, sweep.y, sweep.z)}});
      std::vector<Vec3> chart;
      for (int k = 0; k <= 4 * spans; ++k) {
        const Vec3 foot = section.at((k % (4 * spans)) / 4.0);
        chart.push_back(foot + std::sqrt(radius * radius - foot.dot(foot)) * sweep);
      }
      curve = s.intersection(surface, swept, chart);
      start = chart.front();
      halfway = chart[static_cast<std::size_t>(2 * spans)];
    }
  }
  std::vector<BrepBuilder::Use> left, right;
  if (cut.vertices == 2) {
    const auto a = s.vertex(start), b = s.vertex(halfway);
    const auto first = s.edge(curve, a, b), second = s.edge(curve, b, a);
    left = {{first, true}, {second, true}};
    right = {{second, false}, {first, false}};
  } else {
    const auto edge = cut.vertices == 0 ? s.ring_edge(curve) : [&] {
      const auto vertex = s.vertex(start);
      return s.edge(curve, vertex, vertex);
    }();
    left = {{edge, true}};
    right = {{edge, false}};
  }
  // The faces on either side of the edge.
  return one_solid("ball cut by one closed edge, " + cut.name, std::move(n), s,
                   {s.face(surface, '+', {left}), s.face(surface, '+', {right})}, 4 * kPi * radius * radius * radius / 3);
}

FixtureBody star_prism(const StarPrism& star) {
  NodeBuilder n;
  BrepBuilder s(n);
  const double height = 3, tip = 30, notch = 16;
  // The star's polygon, anticlockwise from the tip on +x, and its perimeter.
  std::vector<Vec3> corners;
  for (int k = 0; k < 2 * star.corners; ++k) {
    const double angle = kPi * k / star.corners, r = k % 2 ? notch : tip;
    corners.push_back(star.centre + Vec3{r * std::cos(angle), r * std::sin(angle), 0});
  }
  const double side = (corners[1] - corners[0]).length(), perimeter = side * static_cast<double>(corners.size());
  PeriodicCubic outline;
  for (int i = 0; i < star.points; ++i) {
    const double along = perimeter * i / star.points;
    const auto k = static_cast<std::size_t>(along / side);
    const Vec3 &a = corners[k % corners.size()], &b = corners[(k + 1) % corners.size()];
    outline.points.push_back(a + (along / side - static_cast<double>(k)) * (b - a));
  }
  PeriodicCubic lid = outline;
  for (Vec3& p : lid.points) p.z = height;
  // The side's net, vertex after vertex along v within each u: round the outline and up, or up
  // and round.
  BsplineData round = outline.data(), up{.degree = 1, .knots = {0, 1}, .multiplicities = {2, 2}};
  const BsplineData bottom_data = outline.data(), top_data = lid.data();
  const auto vertex_at = [&](const BsplineData& ring, std::size_t i) {
    return std::vector<double>(ring.vertices.begin() + static_cast<std::ptrdiff_t>(3 * i),
                               ring.vertices.begin() + static_cast<std::ptrdiff_t>(3 * i + 3));
  };
  const std::size_t count = bottom_data.vertices.size() / 3;
  std::vector<double> net;
  for (std::size_t a = 0; a < (star.transposed ? 2 : count); ++a) {
    for (std::size_t b = 0; b < (star.transposed ? count : 2); ++b) {
      const std::size_t i = star.transposed ? b : a;
      const auto p = vertex_at((star.transposed ? a : b) == 0 ? bottom_data : top_data, i);
      net.insert(net.end(), p.begin(), p.end());
    }
  }
  const auto rounds = static_cast<std::int64_t>(count);
  BsplineData& first = star.transposed ? up : round;
  first.vertices = std::move(net);
  const auto wall = star.transposed ? n.b_surface(up, round, 2, rounds) : n.b_surface(round, up, rounds, 2);
  const auto rim = [&](const PeriodicCubic& curve) {
    const auto c = n.b_curve(curve.data());
    if (!star.vertices) return s.ring_edge(c);
    const auto vertex = s.vertex(curve.at(0));
    return s.edge(c, vertex, vertex);
  };
  const auto bottom_edge = rim(outline), top_edge = rim(lid);
  const auto bottom = s.face(s.plane({0, 0, 0}, kZ, kX), '-', {{{bottom_edge, false}}});
  const auto top = s.face(s.plane({0, 0, height}, kZ, kX), '+', {{{top_edge, true}}});
  // Round then up, the surface's normal points out of the prism; up then round, into it.
  const auto side_face = s.face(wall, star.transposed ? '-' : '+', {{{bottom_edge, true}}, {{top_edge, false}}});
  return one_solid("star prism of " + std::to_string(star.corners) + " corners, " + std::to_string(star.points) +
                       " control points" + (star.vertices ? ", rims with a vertex" : ", ring rims") +
                       (star.transposed ? ", side stored up and round" : ""),
                   std::move(n), s, {bottom, side_face, top}, outline.area() * height);
}

namespace {

// The offset by `distance` of the section (in y = 0) along its normal in that plane, the tangent
// turned a quarter about y (up for a section running along x): points from `from` to `to`, along
// each stretch between the knots inside that stand as often as the degree and, where the section
// turns a corner at one, round the offset's arc about it the short way.
std::vector<Vec3> offset_path(const geometry::NurbsCurve& section, double from, double to, double distance) {
  const auto at = [&](double t) {
    const auto [p, tangent] = *section.tangent(t, 0, 1);
    return p + distance * Vec3{-tangent.z, 0, tangent.x};
  };
  std::vector<double> breaks = {from};
  for (std::size_t i = section.degree + 1; i + section.degree < section.knots.size(); ++i) {
    const double k = section.knots[i];
    if (k > from && k < to && k != breaks.back() &&
        std::count(section.knots.begin(), section.knots.end(), k) >= static_cast<std::ptrdiff_t>(section.degree)) {
      breaks.push_back(k);
    }
  }
  breaks.push_back(to);
  std::vector<Vec3> path;
  const int steps = 20000;
  const double nudge = 1e-12;
  for (std::size_t j = 0; j + 1 < breaks.size(); ++j) {
    const double t0 = breaks[j] + (j > 0 ? nudge : 0), t1 = breaks[j + 1] - (j + 2 < breaks.size() ? nudge : 0);
    if (j > 0) {
      const Vec3 centre = *section.point_at(breaks[j]);
      const Vec3 a = path.back() - centre, b = at(t0) - centre;
      const double a0 = std::atan2(a.z, a.x), turn = std::remainder(std::atan2(b.z, b.x) - a0, 2 * kPi);
      for (int i = 1; i < 1000; ++i) {
        const double angle = a0 + turn * i / 1000;
        path.push_back(centre + std::fabs(distance) * Vec3{std::cos(angle), 0, std::sin(angle)});
      }
    }
    for (int i = 0; i <= steps; ++i) path.push_back(at(t0 + (t1 - t0) * i / steps));
  }
  return path;
}

// A line's pcurve (u, v) from (u0, v0) to (u1, v1), or (v, u) when `swapped`.
geometry::NurbsCurve pcurve_segment(double u0, double v0, double u1, double v1, bool swapped) {
  if (swapped) {
    std::swap(u0, v0);
    std::swap(u1, v1);
  }
  return *geometry::NurbsCurve::create(1, {0, 0, 1, 1}, {{u0, v0, 0, 1}, {u1, v1, 0, 1}});
}

// A solid of revolution about z inside the offset of the section spun: its profile (x, z) taken
// to the radius 20 + z at the height x, the block's stretch of the offset spun between two caps.
FixtureBody solid_inside_spun_offset(const OffsetBlock& block) {
  NodeBuilder n;
  BrepBuilder s(n);
  const double inner = 20;
  const auto turned = [&](const Vec3& p) { return Vec3{inner + p.z, 0, p.x}; };
  geometry::NurbsCurve profile = block.section;
  for (auto& q : profile.control_points) {
    const Vec3 p = turned({q.x, q.y, q.z});
    q = {p.x, p.y, p.z, 1};
  }
  // The spun surface's normal, ∂u × ∂v with v the angle, points to the axis where the profile
  // rises: against the section's normal turned, so the offset that is the section's by
  // `distance`, turned, is the spun surface's by −distance.
  std::vector<Vec3> path = offset_path(block.section, block.from, block.to, block.distance);
  for (Vec3& p : path) p = turned(p);
  const auto surface = s.offset(s.spun(s.bspline(profile), {0, 0, 0}, kZ), -block.distance);
  const Vec3 low = path.front(), high = path.back();
  const auto ring = [&](const Vec3& p) {
    const auto vertex = s.vertex(p);
    return s.edge(s.circle({0, 0, p.z}, kZ, kX, p.x), vertex, vertex);
  };
  const auto bottom = ring(low), top = ring(high);
  // Seen from outside the band's loops run along its lower rim round z and back along the upper.
  const std::vector<std::uint32_t> faces = {
      s.face(surface, '-', {{{bottom, true}}, {{top, false}}}),
      s.face(s.plane({0, 0, low.z}, {0, 0, -1}, kX), '+', {{{bottom, false}}}),
      s.face(s.plane({0, 0, high.z}, kZ, kX), '+', {{{top, true}}}),
  };
  // π ∫ r² dz along the offset, frustum by frustum.
  double volume = 0;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    const double r0 = path[i].x, r1 = path[i + 1].x;
    volume += kPi * (r0 * r0 + r0 * r1 + r1 * r1) / 3 * (path[i + 1].z - path[i].z);
  }
  return one_solid(block.name, std::move(n), s, faces, volume);
}

}  // namespace

FixtureBody block_under_offset(const OffsetBlock& block) {
  if (block.base == OffsetBase::spun) return solid_inside_spun_offset(block);
  NodeBuilder n;
  BrepBuilder s(n);
  const double width = 20, floor = -5;
  const geometry::NurbsCurve& section = block.section;
  // The base: the section swept along y, or as a B-spline net whose lines along the section are
  // the section at y = 0 and y = 20 (its u, or its v). The second parameter along y: metres on
  // the sweep, 0 to 1 on the net. A net along v has its normal down, so its offset runs the other
  // way and the face lies on its '-' side.
  std::uint32_t base = 0;
  const bool along_v = block.base == OffsetBase::net_along_v;
  const double across = block.base == OffsetBase::extrusion ? width / 1000 : 1;
  if (block.base == OffsetBase::extrusion) {
    base = n.add(code::kSweptSurf, {{"section", pointer(s.bspline(section))}, {"sweep", vec(0, 1, 0)}});
  } else {
    std::vector<std::vector<geometry::Vec4>> lines;
    for (const double y : {0.0, width}) {
      lines.emplace_back();
      for (const auto& q : section.control_points) lines.back().push_back({q.x, y, q.z, 1});
    }
    std::vector<std::vector<geometry::Vec4>> rows = lines;
    if (!along_v) {
      rows.assign(section.control_points.size(), {});
      for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = {lines[0][i], lines[1][i]};
    }
    base = s.bspline_surface(along_v ? *geometry::NurbsSurface::create(1, section.degree, {0, 0, 1, 1}, section.knots, rows)
                                     : *geometry::NurbsSurface::create(section.degree, 1, section.knots, {0, 0, 1, 1}, rows));
  }
  const auto surface = s.offset(base, along_v ? -block.distance : block.distance);
  const std::vector<Vec3> path = offset_path(section, block.from, block.to, block.distance);
  const Vec3 left = path.front(), right = path.back();
  const double x0 = left.x, x1 = right.x;
  const Vec3 corners[8] = {{x0, 0, floor}, {x1, 0, floor}, {x1, width, floor}, {x0, width, floor},
                           left,           right,          right + Vec3{0, width, 0}, left + Vec3{0, width, 0}};
  std::uint32_t v[8];
  for (int i = 0; i < 8; ++i) v[i] = s.vertex(corners[i]);
  const auto line = [&](int a, int b) { return s.edge(s.line(corners[a], unit_of(corners[b] - corners[a])), v[a], v[b]); };
  // The two ends of the top, SP-curves along the offset over the block's stretch of the section,
  // and the block's straight edges.
  const auto along = [&](double y) {
    return s.sp_curve(surface, pcurve_segment(block.from, y, block.to, y, along_v));
  };
  const auto front_top = s.edge(along(0), v[4], v[5]);
  const auto back_top = s.edge(along(across), v[7], v[6]);
  const auto ab = line(0, 1), bc = line(1, 2), cd = line(2, 3), da = line(3, 0);
  const auto ae = line(0, 4), bf = line(1, 5), cg = line(2, 6), dh = line(3, 7);
  const auto fg = line(5, 6), he = line(7, 4);
  std::vector<std::uint32_t> faces = {
      s.face(surface, along_v ? '-' : '+', {{{front_top, true}, {fg, true}, {back_top, false}, {he, true}}}),
      s.face(s.plane({0, 0, floor}, kZ, kX), '-', {{{da, false}, {cd, false}, {bc, false}, {ab, false}}}),
      s.face(s.plane({0, 0, 0}, {0, -1, 0}, kX), '+', {{{ab, true}, {bf, true}, {front_top, false}, {ae, false}}}),
      s.face(s.plane({x1, 0, 0}, kX, {0, 1, 0}), '+', {{{bc, true}, {cg, true}, {fg, false}, {bf, false}}}),
      s.face(s.plane({0, width, 0}, {0, 1, 0}, kX), '+', {{{cd, true}, {dh, true}, {back_top, true}, {cg, false}}}),
      s.face(s.plane({x0, 0, 0}, {-1, 0, 0}, {0, 1, 0}), '+', {{{da, true}, {ae, true}, {he, false}, {dh, false}}}),
  };
  // The section's area between the floor and the offset, ∫ (z − floor) dx along the offset.
  double under = 0;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) under += ((path[i].z + path[i + 1].z) / 2 - floor) * (path[i + 1].x - path[i].x);
  return one_solid(block.name, std::move(n), s, faces, width * under);
}

FixtureBody block_under_extended_offset(int degree) {
  // On [−0.01, 0] the first points lie on the x axis: a straight piece, tangent to the rest at
  // the double knot.
  auto section =
      degree == 3 ? *geometry::NurbsCurve::create(
                        3, {-0.01, -0.01, -0.01, -0.01, 0, 0, 1, 1, 1, 1},
                        {{-0.3, 0, 0, 1}, {-0.2, 0, 0, 1}, {-0.1, 0, 0, 1}, {12, 0, 0, 1}, {25, 0, 8, 1}, {40, 0, 8, 1}})
                  : *geometry::NurbsCurve::create(
                        2, {-0.01, -0.01, -0.01, 0, 0, 0.5, 1, 1, 1},
                        {{-0.4, 0, 0, 1}, {-0.2, 0, 0, 1}, {0, 0, 0, 1}, {15, 0, 0, 1}, {25, 0, 8, 1}, {40, 0, 8, 1}});
  return block_under_offset({"block under the offset of an extrusion whose section runs on past the face",
                             std::move(section), 0, 1, 2, OffsetBase::extrusion});
}

std::string knot_under_offset_name(const KnotUnderOffset& row) {
  const char* joints[] = {"smooth", "tangent only", "a corner of 1e-4 rad", "a corner of 10°"};
  const char* starts[] = {"starting at the knot", "starting a little past the knot", "across the knot"};
  const char* bases[] = {"an extrusion", "a B-spline net along u", "a B-spline net along v", "a spun surface"};
  return std::string(row.base == OffsetBase::spun ? "solid inside" : "block under") + " the offset " +
         (row.distance > 0 ? "out" : "in") + " by " + format_plain(std::fabs(row.distance)) + " of " +
         bases[static_cast<int>(row.base)] + " of a degree " +
         std::to_string(row.degree) + " section, " + joints[static_cast<int>(row.joint)] + " at its " +
         std::to_string(row.degree) + "-fold knot, the face " + starts[static_cast<int>(row.start)];
}

FixtureBody block_under_offset_over_a_knot(const KnotUnderOffset& row) {
  // The section in y = 0 (x along, z up): a first span over [−0.3, 0] rising from the origin to
  // the join J, then two spans over [0, 1] rising to (40, 8), bending gently (no bend of the
  // quadratic's below a radius of 80): Open CASCADE's plain integral over an offset face, whose
  // area grows with the bend, takes too few points to follow sharper bends that jump at knots.
  const int p = row.degree;
  std::vector<Vec3> before = p == 2 ? std::vector<Vec3>{{0, 0, 0}, {5, 0, 0.4}, {11, 0, 1.5}}
                                    : std::vector<Vec3>{{0, 0, 0}, {4, 0, 0}, {9, 0, 0.8}, {15, 0, 2.2}};
  const double a = -0.3, k = 0, h = 0.5, b = 1;
  const Vec3 join = before.back();
  // The derivative leaving J matches the one arriving (smooth), runs the same way at half the
  // speed (tangent only), or is turned up about y: by 1e-4 rad, a corner whose offset's sides
  // part or overlap by 2e-4 mm, within the fits' tolerance, or by 10°, whose offset on its outer
  // side (below) turns round an arc about J.
  const Vec3 arriving = (1 / (k - a)) * (join - before[before.size() - 2]);
  Vec3 leaving = arriving;
  if (row.joint == Joint::tangent) leaving = 0.5 * arriving;
  if (row.joint == Joint::slight_corner || row.joint == Joint::corner) {
    const double angle = row.joint == Joint::corner ? 10 * kPi / 180 : 1e-4;
    leaving = {std::cos(angle) * arriving.x - std::sin(angle) * arriving.z, 0,
               std::sin(angle) * arriving.x + std::cos(angle) * arriving.z};
  }
  std::vector<Vec3> points = before;
  points.push_back(join + (h - k) * leaving);
  const std::vector<Vec3> rest = p == 2 ? std::vector<Vec3>{{32, 0, 6}, {40, 0, 8}}
                                        : std::vector<Vec3>{{30, 0, 7}, {34, 0, 8}, {40, 0, 8}};
  points.insert(points.end(), rest.begin(), rest.end());
  std::vector<double> knots(p + 1, a);
  knots.insert(knots.end(), p, k);
  knots.push_back(h);
  knots.insert(knots.end(), p + 1, b);
  std::vector<geometry::Vec4> control;
  for (const Vec3& q : points) control.push_back({q.x, q.y, q.z, 1});
  auto section = *geometry::NurbsCurve::create(p, std::move(knots), std::move(control));
  const double from = row.start == FaceStart::at_knot ? k : row.start == FaceStart::past_knot ? k - 0.01 : a;
  return block_under_offset({knot_under_offset_name(row), std::move(section), from, b, row.distance, row.base});
}

}  // namespace tessora::xt::testing
