#include "thread_fixtures.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <numbers>
#include <stdexcept>
#include <string>

#include "geometry/interpolate.hpp"

namespace tessora::xt::testing {
namespace {

constexpr double kRadius = 2;  // of the side at z = 0
constexpr double kPitch = 0.4;
constexpr int kArcs = 6;  // a turn of a helix
constexpr double kBandStart = 1;  // the band's lowest point above the rod's bottom
constexpr double kWall = 3;       // of a tube, beyond the side's widest point
const Vec3 kPlace{20, -10, 40};  // where the rod's axis, up z, starts

struct Side {
  double slope = 0;  // dr/dz
  double radius(double z) const { return kRadius + slope * z; }
  Vec3 at(double angle, double z) const { return kPlace + Vec3{radius(z) * std::cos(angle), radius(z) * std::sin(angle), z}; }
  Vec3 normal(double angle) const {
    const Vec3 n{std::cos(angle), std::sin(angle), -slope};
    return (1 / n.length()) * n;
  }
};

// The least-squares (a, b) of v = a·x + b·y.
std::pair<double, double> solve(const Vec3& x, const Vec3& y, const Vec3& v) {
  const double xx = x.dot(x), xy = x.dot(y), yy = y.dot(y), xv = x.dot(v), yv = y.dot(v);
  const double det = xx * yy - xy * xy;
  return {(xv * yy - yv * xy) / det, (yv * xx - xv * xy) / det};
}

// A chain of `arcs` rational quadratic arcs through homogeneous control points (2·arcs + 1), with
// double knots between the arcs, over [0, 1].
geometry::NurbsCurve arc_chain(std::vector<geometry::Vec4> points, int arcs) {
  std::vector<double> knots{0, 0, 0};
  for (int q = 1; q < arcs; ++q) knots.insert(knots.end(), {1.0 * q, 1.0 * q});
  knots.insert(knots.end(), {1.0 * arcs, 1.0 * arcs, 1.0 * arcs});
  for (double& k : knots) k /= arcs;
  auto curve = geometry::NurbsCurve::create(2, knots, std::move(points));
  if (!curve) throw std::runtime_error(curve.error().message());
  return std::move(*curve);
}

// A helix-like curve on the side from (angle, z) up `arcs` sixths of a turn, rising a sixth of the
// pitch each, every one a rational quadratic arc between double knots: on a cylinder a circle's arc
// rising as its control points do, on a cone the section of the side by the plane through the
// arc's ends and middle. Its knots run over [0, 1], as a modeller keeps them.
geometry::NurbsCurve helix(const Side& side, double angle, double z, int arcs) {
  std::vector<geometry::Vec4> points;
  const auto push = [&](const Vec3& p, double w) { points.push_back({w * p.x, w * p.y, w * p.z, w}); };
  const double step = 2 * std::numbers::pi / kArcs, rise = kPitch / kArcs;
  for (int q = 0; q < arcs; ++q) {
    const double a0 = angle + q * step, z0 = z + q * rise;
    const Vec3 p0 = side.at(a0, z0), p2 = side.at(a0 + step, z0 + rise), m = side.at(a0 + step / 2, z0 + rise / 2);
    if (side.slope == 0) {
      const double half = step / 2, r = side.radius(0) / std::cos(half);
      if (q == 0) push(p0, 1);
      push(kPlace + Vec3{r * std::cos(a0 + half), r * std::sin(a0 + half), z0 + rise / 2}, std::cos(half));
      push(p2, 1);
      continue;
    }
    const Vec3 plane = (p2 - p0).cross(m - p0);
    const Vec3 d0 = plane.cross(side.normal(a0)), d2 = plane.cross(side.normal(a0 + step));
    const auto [s, t] = solve(d0, -1 * d2, p2 - p0);
    (void)t;
    const Vec3 p1 = p0 + s * d0;
    const auto [beta, gamma] = solve(p1 - p0, p2 - p0, m - p0);
    const double alpha = 1 - beta - gamma;
    const double w = beta / (2 * std::sqrt(alpha * gamma));
    if (q == 0) push(p0, 1);
    push(p1, w);
    push(p2, 1);
  }
  return arc_chain(std::move(points), arcs);
}

// The same stretch of helix as `helix`, as a cubic through points of the true helix, 32 a turn,
// over knots in [0, 1]: within about 1e-5 mm of the side, as a modeller's fitted helix lies.
geometry::NurbsCurve fitted_helix(const Side& side, double angle, double z, int arcs) {
  const int n = arcs * 32 / kArcs;
  std::vector<Vec3> points;
  std::vector<double> parameters;
  const double turn = 2 * std::numbers::pi;
  for (int i = 0; i <= n; ++i) {
    const double t = static_cast<double>(i) / n;
    points.push_back(side.at(angle + t * arcs * turn / kArcs, z + t * arcs * kPitch / kArcs));
    parameters.push_back(t);
  }
  auto curve = geometry::interpolate_curve(points, 3, parameters);
  if (!curve) throw std::runtime_error(curve.error().message());
  return std::move(*curve);
}

// The curve moved up the axis by `rise`.
geometry::NurbsCurve raised(geometry::NurbsCurve curve, double rise) {
  for (geometry::Vec4& p : curve.control_points) p.z += p.w * rise;
  return curve;
}

}  // namespace

FixtureBody thread_band_rod(const ThreadBand& band) {
  const int arcs = static_cast<int>(std::lround(band.turns * kArcs));
  FixtureBody out;
  if (band.swept && band.cone) throw std::invalid_argument("a swept band lies on a cylinder");
  out.name = std::string(band.inner ? "bore" : "rod") + (band.cone ? " on a cone" : "") +
             (band.fitted ? ", fitted helices," : "") + " with a " + (band.swept ? "swept B-spline " : "") + "band of " +
             std::to_string(band.turns) + " turns";
  BrepBuilder s{out.nodes};
  const Side side{band.cone ? std::tan(10 * std::numbers::pi / 180) : 0};
  const double top = kBandStart + arcs * kPitch / kArcs, length = top + 1;
  const double start = 0.7;  // the angle at which the band's lower helix passes its lowest height
  const double width = 2 * std::numbers::pi / 4;  // the angle by which the upper helix lags: a quarter pitch up
  const Vec3 axis{0, 0, 1}, x{1, 0, 0};
  const auto surface = band.cone ? s.cone(kPlace, axis, x, kRadius, std::sin(10 * std::numbers::pi / 180),
                                          std::cos(10 * std::numbers::pi / 180))
                                 : s.cylinder(kPlace, axis, x, kRadius);
  // As a modeller keeps them, the helices run on past the band's ends, where horizontal arcs cut
  // them between their knots.
  const double step = 2 * std::numbers::pi / kArcs, rise = kPitch / kArcs;
  const auto make = band.fitted ? fitted_helix : helix;
  const auto lower_curve = make(side, start - 2 * step, kBandStart - 2 * rise, arcs + 4);
  // Swept, the upper helix is the lower one raised, the far row of the band's surface.
  const auto upper_curve = band.swept ? raised(lower_curve, kPitch * width / (2 * std::numbers::pi))
                                      : make(side, start - width - 2 * step, kBandStart - 2 * rise, arcs + 4);
  const double low = kBandStart + 0.3 * rise, high = top - 0.3 * rise;
  const auto at_height = [](const geometry::NurbsCurve& curve, double z) {
    double a = curve.knots.front(), b = curve.knots.back();
    for (int i = 0; i < 200; ++i) {
      const double t = (a + b) / 2;
      ((*curve.point_at(t)).z - kPlace.z < z ? a : b) = t;
    }
    return *curve.point_at(a);
  };
  const auto lower = s.bspline(lower_curve), upper = s.bspline(upper_curve);
  const auto a0 = s.vertex(at_height(lower_curve, low)), a1 = s.vertex(at_height(lower_curve, high));
  const auto b0 = s.vertex(at_height(upper_curve, low)), b1 = s.vertex(at_height(upper_curve, high));
  const auto lower_edge = s.edge(lower, a0, a1), upper_edge = s.edge(upper, b0, b1);
  const auto bottom_arc = s.edge(s.circle(kPlace + Vec3{0, 0, low}, axis, x, side.radius(low)), b0, a0);
  const auto top_arc = s.edge(s.circle(kPlace + Vec3{0, 0, high}, axis, x, side.radius(high)), b1, a1);
  // Anticlockwise about the side's outward normal, as the angle and the height run.
  std::vector<BrepBuilder::Use> band_loop{{lower_edge, true}, {top_arc, false}, {upper_edge, false}, {bottom_arc, true}};
  const auto rim = [&](double z, double radius) {
    const auto v = s.vertex(kPlace + Vec3{radius * std::cos(2.0), radius * std::sin(2.0), z});
    return s.edge(s.circle(kPlace + Vec3{0, 0, z}, axis, x, radius), v, v);
  };
  const auto bottom = rim(0, side.radius(0)), up = rim(length, side.radius(length));
  std::vector<BrepBuilder::Use> hole;
  for (auto it = band_loop.rbegin(); it != band_loop.rend(); ++it) hole.push_back({it->edge, !it->forward});
  std::vector<std::vector<BrepBuilder::Use>> band_loops{band_loop};
  std::vector<std::vector<BrepBuilder::Use>> rest_loops{{{bottom, true}}, {{up, false}}, hole};
  const auto reverse = [](std::vector<std::vector<BrepBuilder::Use>>& loops) {
    for (auto& loop : loops) {
      std::vector<BrepBuilder::Use> back;
      for (auto it = loop.rbegin(); it != loop.rend(); ++it) back.push_back({it->edge, !it->forward});
      loop = back;
    }
  };
  const double side_volume =
      std::numbers::pi * length * (std::pow(side.radius(0), 2) + side.radius(0) * side.radius(length) + std::pow(side.radius(length), 2)) / 3;
  std::vector<std::uint32_t> faces;
  // The swept surface runs up across the band and along the helix anticlockwise about the axis:
  // its normal points to the axis.
  const auto band_surface = band.swept ? s.ruled(lower_curve, upper_curve) : surface;
  const char band_sense = band.swept == band.inner ? '+' : '-';
  if (!band.inner) {
    faces.push_back(s.face(band_surface, band_sense, band_loops, 1));
    faces.push_back(s.face(surface, '+', rest_loops, 2));
    faces.push_back(s.face(s.plane(kPlace, {0, 0, -1}, x), '+', {{{bottom, false}}}, 3));
    faces.push_back(s.face(s.plane(kPlace + Vec3{0, 0, length}, axis, x), '+', {{{up, true}}}, 4));
    out.volume = side_volume;
  } else {
    reverse(band_loops);
    reverse(rest_loops);
    const double wall = side.radius(length) + kWall;
    const auto outer_bottom = rim(0, wall), outer_top = rim(length, wall);
    faces.push_back(s.face(band_surface, band_sense, band_loops, 1));
    faces.push_back(s.face(surface, '-', rest_loops, 2));
    faces.push_back(s.face(s.cylinder(kPlace, axis, x, wall), '+', {{{outer_bottom, true}}, {{outer_top, false}}}, 3));
    faces.push_back(s.face(s.plane(kPlace, {0, 0, -1}, x), '+', {{{outer_bottom, false}}, {{bottom, true}}}, 4));
    faces.push_back(s.face(s.plane(kPlace + Vec3{0, 0, length}, axis, x), '+', {{{outer_top, true}}, {{up, false}}}, 5));
    out.volume = std::numbers::pi * wall * wall * length - side_volume;
  }
  out.body = s.body(1, {s.region({s.shell(faces)})});
  out.solids = 1;
  return out;
}

}  // namespace tessora::xt::testing

namespace tessora::xt::testing {
namespace {

// Where a coil is placed: local points (its axis along z through the origin) to the model's.
struct Placement {
  Vec3 origin, x, y, z;
  Vec3 at(const Vec3& p) const { return origin + p.x * x + p.y * y + p.z * z; }
  Vec3 direction(const Vec3& d) const { return d.x * x + d.y * y + d.z * z; }
};

Placement coil_placement(bool tilted) {
  if (!tilted) return {kPlace, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const Vec3 z = (1 / 3.0) * Vec3{1, 2, 2};
  const Vec3 x = (1 / std::sqrt(5.0)) * Vec3{2, -1, 0};
  return {Vec3{-7, 13, 5}, x, z.cross(x), z};
}

// A helix of radius r about the placement's axis from the angle `angle` at height z, `arcs` sixths
// of a turn each a rational quadratic arc between double knots, turning by `step` (signed) and
// rising `rise` an arc; knots over [0, 1].
geometry::NurbsCurve placed_helix(const Placement& place, double r, double angle, double z, int arcs, double step,
                                  double rise) {
  std::vector<geometry::Vec4> points;
  const auto push = [&](double radius, double a, double height, double w) {
    const Vec3 p = place.at({radius * std::cos(a), radius * std::sin(a), height});
    points.push_back({w * p.x, w * p.y, w * p.z, w});
  };
  const double half = step / 2;
  for (int q = 0; q < arcs; ++q) {
    const double a0 = angle + q * step, z0 = z + q * rise;
    if (q == 0) push(r, a0, z0, 1);
    push(r / std::cos(half), a0 + half, z0 + rise / 2, std::cos(half));
    push(r, a0 + step, z0 + rise, 1);
  }
  return arc_chain(std::move(points), arcs);
}

}  // namespace

FixtureBody helical_coil(const HelicalCoil& coil) {
  constexpr double kInner = 4, kOuter = 5, kHeight = 0.6, kCoilPitch = 1;
  const int arcs = static_cast<int>(std::lround(coil.turns * kArcs));
  const double turn = 2 * std::numbers::pi, sign = coil.left ? -1 : 1;
  const double step = sign * turn / kArcs, rise = kCoilPitch / kArcs;
  FixtureBody out;
  out.name = std::string(coil.left ? "left" : "right") + "-hand coil of " + std::to_string(coil.turns) +
             " turns from " + std::to_string(coil.start) + (coil.tilted ? " on a skew axis" : "") +
             (coil.sp_curves ? ", its helices SP-curves" : "");
  BrepBuilder s{out.nodes};
  const Placement place = coil_placement(coil.tilted);
  // The helices at the corners of the wire's section: inner or outer, bottom or top.
  const geometry::NurbsCurve rows[2][2] = {
      {placed_helix(place, kInner, coil.start, 0, arcs, step, rise),
       placed_helix(place, kInner, coil.start, kHeight, arcs, step, rise)},
      {placed_helix(place, kOuter, coil.start, 0, arcs, step, rise),
       placed_helix(place, kOuter, coil.start, kHeight, arcs, step, rise)}};
  const double end = coil.start + arcs * step;
  // The sides on the cylinders, inner and outer, up across.
  const std::uint32_t cylinders[2] = {s.ruled(rows[0][0], rows[0][1]), s.ruled(rows[1][0], rows[1][1])};
  std::uint32_t ends[2][2][2];  // [first end or last][outer][top]
  std::uint32_t helices[2][2];  // [outer][top], from the first end to the last
  for (int o = 0; o < 2; ++o) {
    for (int t = 0; t < 2; ++t) {
      ends[0][o][t] = s.vertex(*rows[o][t].point_at(0));
      ends[1][o][t] = s.vertex(*rows[o][t].point_at(1));
      std::uint32_t curve = 0;
      if (coil.sp_curves) {
        // The side of the cylinder's surface at u = t, all along v.
        const double u = t;
        curve = s.sp_curve(cylinders[o], *geometry::NurbsCurve::create(1, {0, 0, 1, 1}, {{u, 0, 0, 1}, {u, 1, 0, 1}}));
      } else {
        curve = s.bspline(rows[o][t]);
      }
      helices[o][t] = s.edge(curve, ends[0][o][t], ends[1][o][t]);
    }
  }
  // The lines across each end, from one corner to the next: (outer, top) pairs.
  struct Corner {
    int o, t;
  };
  std::map<std::tuple<int, int, int, int, int>, std::uint32_t> lines;  // (end, from, to) → edge
  const auto line = [&](int e, Corner a, Corner b) {
    const auto key = std::tuple{e, a.o, a.t, b.o, b.t};
    if (const auto it = lines.find(key); it != lines.end()) return it->second;
    const Vec3 p = *rows[a.o][a.t].point_at(e), q = *rows[b.o][b.t].point_at(e);
    const auto edge = s.edge(s.line(p, (1 / (q - p).length()) * (q - p)), ends[e][a.o][a.t], ends[e][b.o][b.t]);
    return lines.emplace(key, edge).first->second;
  };
  // A side ruled from the helix at corner a (u = 0) to that at b (u = 1), its normal along
  // ∂u × ∂v; `outward` when that is the solid's outward normal. Its loop runs anticlockwise about
  // the normal as (u, v) run: across the first end, along b, back across the last, back along a.
  std::vector<std::uint32_t> faces;
  std::vector<BrepBuilder::Use> end_uses[2];
  const auto side = [&](Corner a, Corner b, std::uint32_t surface, bool outward, std::int64_t id) {
    std::vector<BrepBuilder::Use> loop{{line(0, a, b), true},
                                       {helices[b.o][b.t], true},
                                       {line(1, a, b), false},
                                       {helices[a.o][a.t], false}};
    if (!outward) {
      std::vector<BrepBuilder::Use> back;
      for (auto it = loop.rbegin(); it != loop.rend(); ++it) back.push_back({it->edge, !it->forward});
      loop = back;
    }
    // The ends use the lines the other way.
    const BrepBuilder::Use& first = loop[outward ? 0 : 3];
    const BrepBuilder::Use& last = loop[outward ? 2 : 1];
    end_uses[0].push_back({first.edge, !first.forward});
    end_uses[1].push_back({last.edge, !last.forward});
    faces.push_back(s.face(surface, outward ? '+' : '-', {loop}, id));
  };
  // Right-handed, ∂v runs anticlockwise about the axis: ∂u × ∂v points to the axis on the
  // cylinders and up the axis on the flanks.
  const bool right = !coil.left;
  side({0, 0}, {0, 1}, cylinders[0], right, 1);  // inner cylinder, up across
  side({1, 0}, {1, 1}, cylinders[1], !right, 2);  // outer cylinder
  side({0, 0}, {1, 0}, s.ruled(rows[0][0], rows[1][0]), !right, 3);  // bottom flank, out across
  side({0, 1}, {1, 1}, s.ruled(rows[0][1], rows[1][1]), right, 4);   // top flank
  // Each end: its four lines chained into a loop, in a plane through the axis whose outward
  // normal points back along the coil at the first end and on along it at the last.
  for (int e = 0; e < 2; ++e) {
    std::vector<BrepBuilder::Use> uses = end_uses[e], loop{uses.front()};
    // The corner a use of a line starts at (or, `at_end`, ends at).
    const auto corner = [&](const BrepBuilder::Use& u, bool at_end) {
      for (const auto& [key, edge] : lines) {
        if (edge != u.edge) continue;
        const auto [end_index, ao, at, bo, bt] = key;
        return u.forward != at_end ? std::pair{ao, at} : std::pair{bo, bt};
      }
      throw std::logic_error("no line");
    };
    uses.erase(uses.begin());
    while (!uses.empty()) {
      const auto next = std::find_if(uses.begin(), uses.end(),
                                     [&](const auto& u) { return corner(u, false) == corner(loop.back(), true); });
      if (next == uses.end()) throw std::logic_error("the end's lines make no loop");
      loop.push_back(*next);
      uses.erase(next);
    }
    const double angle = e == 0 ? coil.start : end;
    const Vec3 along = place.direction({-std::sin(angle), std::cos(angle), 0});
    const Vec3 normal = (e == 0 ? -sign : sign) * along;
    const Vec3 radial = place.direction({std::cos(angle), std::sin(angle), 0});
    faces.push_back(s.face(s.plane(place.origin, normal, radial), '+', {loop}, 5 + e));
  }
  out.body = s.body(1, {s.region({s.shell(faces)})});
  out.solids = 1;
  out.faces = static_cast<int>(faces.size());
  out.volume = kHeight * (kOuter * kOuter - kInner * kInner) / 2 * std::fabs(arcs * step);
  return out;
}

}  // namespace tessora::xt::testing
