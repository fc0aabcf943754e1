/*
 * Builds closed solids whose edges can lie a chosen small distance off the surfaces of their
 * faces, and passes on a volume worked out for the shape without that distance. Both fixtures go
 * from vertices to edges to faces, since each step needs the indices of the one before, and
 * one_solid then makes the body. An edge is shared by two faces that run along it in opposite
 * directions. Lengths here are in millimetres, while the tolerances written into nodes are divided
 * by 1000.
 */
#include "off_edge_fixtures.hpp"

#include <cmath>
#include <map>
#include <sstream>

#include "geometry/interpolate.hpp"
#include "shared_helpers.hpp"

namespace tessora::xt::testing {
namespace {

// The vector must not have zero length, as the length is divided by.
Vec3 unit_of(const Vec3& v) { return (1 / v.length()) * v; }

// Edges between a solid's vertices by their ends, and the uses of them round a loop of vertices.
class EdgesByEnds {
 public:
  explicit EdgesByEnds(BrepBuilder& s) : s_(s) {}
  // The key keeps the direction, from start to end. A second edge with the same ends in the same
  // direction takes the place of the first in the map, though both stay in the solid.
  std::uint32_t add(std::uint32_t curve, std::uint32_t from, std::uint32_t to) {
    const auto edge = s_.edge(curve, from, to);
    ends_[{from, to}] = edge;
    return edge;
  }
  // The loop through the vertices in order, each step along the edge between them.
  std::vector<BrepBuilder::Use> loop(const std::vector<std::uint32_t>& vertices) const {
    std::vector<BrepBuilder::Use> uses;
    for (std::size_t i = 0; i < vertices.size(); ++i) {
      const std::uint32_t a = vertices[i], b = vertices[(i + 1) % vertices.size()];
      // A step finds its edge in either direction and records which one it was. With an edge added
      // from 1 to 2, the step 2 to 1 uses it reversed. The last vertex steps back to the first,
      // and at() throws if two neighbours have no edge.
      if (const auto forward = ends_.find({a, b}); forward != ends_.end()) {
        uses.push_back({forward->second, true});
      } else {
        uses.push_back({ends_.at({b, a}), false});
      }
    }
    return uses;
  }

 private:
  BrepBuilder& s_;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> ends_;
};

// A cubic B-curve through `count` + 1 points of a curve given on [0, 1].
template <class Point>
std::uint32_t curve_through(BrepBuilder& s, int count, const Point& point) {
  std::vector<Vec3> points;
  std::vector<double> parameters;
  for (int i = 0; i <= count; ++i) {
    parameters.push_back(static_cast<double>(i) / count);
    points.push_back(point(parameters.back()));
  }
  // The curve meets the given one at the sampled parameters i / count; between them it is only
  // close to it, so `count` sets how well they agree.
  return s.bspline(*geometry::interpolate_curve(points, 3, parameters));
}

constexpr double kSide = 20, kFloor = -5;

// The base's profile in (y, z): level at both ends, 3 mm up between y = 4 and 16.
constexpr double kProfile[6][2] = {{0, 0}, {4, 0}, {7, 3}, {13, 3}, {16, 0}, {20, 0}};

// The net has u along x and v along the profile. Its four rows are evenly spaced, for x from 0 to
// 20 at 0, 6.67, 13.33 and 20, so x is linear in u. Six profile points of degree 3 need 6 + 3 + 1
// = 10 knots in v, hence the two inner ones.
geometry::NurbsSurface profile_extrusion(double x0, double x1) {
  std::vector<std::vector<geometry::Vec4>> net;
  for (int i = 0; i < 4; ++i) {
    const double x = x0 + (x1 - x0) * i / 3;
    net.emplace_back();
    for (const auto& [y, z] : kProfile) net.back().push_back({x, y, z, 1});
  }
  return *geometry::NurbsSurface::create(3, 3, {0, 0, 0, 0, 1, 1, 1, 1}, {0, 0, 0, 0, 1.0 / 3, 2.0 / 3, 1, 1, 1, 1},
                                         std::move(net));
}

}  // namespace

FixtureBody offset_top_with_edges_off(double distance, double off, double short_by) {
  NodeBuilder n;
  BrepBuilder s(n);
  const geometry::NurbsSurface base = profile_extrusion(short_by, kSide - short_by);
  // The profile of the offset by h, in (y, z), at v.
  const auto offset_profile = [&](double v, double h) {
    // Any u would do, because the base is straight along x and its normal has no x component.
    const Vec3 p = *base.point_at(0.5, v) + h * *base.normal(0.5, v);
    return std::pair{p.y, p.z};
  };
  // With a distance of 2 and `off` 0.01 the rim is at 2.01, while the top face lies on the offset
  // by 2. The corners need no profile point, as the offset there goes straight up.
  const double rim = distance + off;  // the rim's offset from the base; level ends lie at that height
  EdgesByEnds edges(s);
  std::map<std::pair<int, int>, std::uint32_t> top, bottom;  // by (x, y) corner, 0 or 1
  for (const int i : {0, 1}) {
    for (const int j : {0, 1}) {
      top[{i, j}] = s.vertex({kSide * i, kSide * j, rim});
      bottom[{i, j}] = s.vertex({kSide * i, kSide * j, kFloor});
      edges.add(s.line({kSide * i, kSide * j, kFloor}, kZ), bottom[{i, j}], top[{i, j}]);
    }
  }
  for (const int j : {0, 1}) {
    edges.add(s.line({0, kSide * j, rim}, kX), top[{0, j}], top[{1, j}]);
    edges.add(s.line({0, kSide * j, kFloor}, kX), bottom[{0, j}], bottom[{1, j}]);
  }
  for (const int i : {0, 1}) {
    const double x = kSide * i;
    edges.add(curve_through(s, 40,
                            [&](double v) {
                              const auto [y, z] = offset_profile(v, rim);
                              return Vec3{x, y, z};
                            }),
              top[{i, 0}], top[{i, 1}]);
    edges.add(s.line({x, 0, kFloor}, {0, 1, 0}), bottom[{i, 0}], bottom[{i, 1}]);
  }
  const auto t = [&](int i, int j) { return top.at({i, j}); };
  const auto b = [&](int i, int j) { return bottom.at({i, j}); };
  // The loops run counterclockwise seen from outside, and the planes' normals point out of the
  // solid, so each sense is '+'. Reversing one loop would make it run along its edges in the same
  // direction as its neighbours.
  const std::vector<std::uint32_t> faces = {
      s.face(s.offset(s.bspline_surface(base), distance), '+', {edges.loop({t(0, 0), t(1, 0), t(1, 1), t(0, 1)})}),
      s.face(s.plane({0, 0, kFloor}, {0, 0, -1}, kX), '+', {edges.loop({b(0, 0), b(0, 1), b(1, 1), b(1, 0)})}),
      s.face(s.plane({0, 0, 0}, {0, -1, 0}, kX), '+', {edges.loop({b(0, 0), b(1, 0), t(1, 0), t(0, 0)})}),
      s.face(s.plane({0, kSide, 0}, {0, 1, 0}, kX), '+', {edges.loop({b(0, 1), t(0, 1), t(1, 1), b(1, 1)})}),
      s.face(s.plane({0, 0, 0}, {-1, 0, 0}, kZ), '+', {edges.loop({b(0, 0), t(0, 0), t(0, 1), b(0, 1)})}),
      s.face(s.plane({kSide, 0, 0}, {1, 0, 0}, kZ), '+', {edges.loop({b(1, 0), b(1, 1), t(1, 1), t(1, 0)})}),
  };
  // The area under the offset's profile, down to the floor, by the trapezoid rule on its points.
  const int steps = 20000;
  // Uses `distance`, not `rim`, so the volume is that under the offset surface itself. If the
  // profile were level at z = 2, the area would be 20 * (2 + 5) = 140 and the volume 20 * 140 =
  // 2800.
  double area = 0;
  auto last = offset_profile(0, distance);
  for (int k = 1; k <= steps; ++k) {
    const auto next = offset_profile(static_cast<double>(k) / steps, distance);
    area += (next.first - last.first) * (0.5 * (next.second + last.second) - kFloor);
    last = next;
  }
  std::ostringstream name;
  name << "block under the offset by " << distance << " of a B-spline, its rim " << off << " mm off it and "
       << short_by << " mm past its ends";
  FixtureBody out = one_solid(name.str(), std::move(n), s, faces, kSide * area);
  // The builder was handed over with std::move, so the body is reached through `out`.
  out.nodes.set(out.body, "res_linear", real(1.13e-5));
  return out;
}

FixtureBody ridge_with_face_of_no_area(bool curved_ridge, bool curved_face, double gap) {
  NodeBuilder n;
  BrepBuilder s(n);
  EdgesByEnds edges(s);
  // Wide enough to span the gap between the two ridge edges: a gap of 0.01 gives 0.02.
  const double tolerance = gap > 0 ? 2 * gap : 1e-5;
  // The ridge from `a` to `b` at z = 10, the top's edge bowing inwards off it by `gap`.
  const double radius = 10, height = 10, round = 2;
  // The sine is zero at both ends, so the bowed edge still meets a and b, and it is largest half
  // way. With a gap of 0.01 the straight ridge passes (10, 0.01, 10) there and the curved one (0,
  // 9.99, 10).
  const auto ridge_point = [&](double t, double bow) {
    if (!curved_ridge) return Vec3{kSide * t, bow * std::sin(kPi * t), height};
    const double angle = kPi * t, r = radius - bow * std::sin(kPi * t);
    return Vec3{r * std::cos(angle), r * std::sin(angle), height};
  };
  const Vec3 a = ridge_point(0, 0), b = ridge_point(1, 0);
  const auto va = s.vertex(a), vb = s.vertex(b);
  const auto on_front = edges.add(curved_ridge ? s.circle({0, 0, height}, kZ, kX, radius) : s.line(a, kX), va, vb);
  const auto on_top = gap > 0 ? edges.add(curve_through(s, 20, [&](double t) { return ridge_point(t, gap); }), va, vb)
                              : edges.add(curved_ridge ? s.circle({0, 0, height}, kZ, kX, radius) : s.line(a, kX), va, vb);
  for (const std::uint32_t edge : {on_front, on_top}) n.set(edge, "tolerance", real(tolerance / 1000));
  // The surface of the face without area, through the ridge and facing out of the solid there.
  std::uint32_t ridge_surface = 0;
  // Both round surfaces touch the ridge from inside the solid. The torus has major radius 10 - 2 =
  // 8 and minor radius 2, so its outermost circle has the ridge's radius 10; the cylinder's axis
  // runs 2 behind the ridge. The slanted plane halves the angle between the front's normal and the
  // top's.
  if (curved_ridge) {
    ridge_surface = curved_face ? s.torus({0, 0, height}, kZ, kX, radius - round, round)
                                : s.plane({0, 0, height}, kZ, kX);
  } else {
    ridge_surface = curved_face ? s.cylinder({0, round, height}, kX, {0, -1, 0}, round)
                                : s.plane(a, unit_of({0, -1, 1}), kX);
  }
  // Goes out along one ridge edge and back along the other. The front or round side then uses
  // on_front reversed and the top uses on_top forwards, which closes the solid along the ridge.
  const auto no_area = s.face(ridge_surface, '+', {{{on_front, true}, {on_top, false}}});
  std::vector<std::uint32_t> faces;
  double volume = 0;
  if (curved_ridge) {
    // The half disc y ≥ 0 of radius 10 about z, from z = 0 to 10, its corners a0 and b0 below a
    // and b.
    const Vec3 a0{radius, 0, 0}, b0{-radius, 0, 0};
    const auto va0 = s.vertex(a0), vb0 = s.vertex(b0);
    const auto arc = s.edge(s.circle({0, 0, 0}, kZ, kX, radius), va0, vb0);
    const auto back_low = s.edge(s.line(a0, -1 * kX), va0, vb0);
    const auto back_high = s.edge(s.line(b, kX), vb, va);
    const auto up_a = s.edge(s.line(a0, kZ), va0, va);
    const auto up_b = s.edge(s.line(b0, kZ), vb0, vb);
    faces = {
        s.face(s.plane({0, 0, 0}, {0, 0, -1}, kX), '+', {{{back_low, true}, {arc, false}}}),
        s.face(s.plane({0, 0, height}, kZ, kX), '+', {{{on_top, true}, {back_high, true}}}),
        s.face(s.plane({0, 0, 0}, {0, -1, 0}, kX), '+', {{{up_a, true}, {back_high, false}, {up_b, false}, {back_low, false}}}),
        s.face(s.cylinder({0, 0, 0}, kZ, kX, radius), '+', {{{arc, true}, {up_b, true}, {on_front, false}, {up_a, false}}}),
        no_area,
    };
    volume = kPi * radius * radius / 2 * height;
  } else {
    // The block x in [0, 20], y in [0, 10], z in [0, 10]; its front y = 0 meets its top at the
    // ridge from a (0, 0, 10) to b (20, 0, 10).
    const double depth = 10;
    std::map<std::tuple<int, int, int>, std::uint32_t> v;
    for (const int i : {0, 1}) {
      for (const int j : {0, 1}) {
        for (const int k : {0, 1}) {
          // The two ridge corners are left out because they must be va and vb, where the ridge
          // edges already end.
          if (j == 0 && k == 1) continue;
          v[{i, j, k}] = s.vertex({kSide * i, depth * j, height * k});
        }
      }
    }
    v[{0, 0, 1}] = va;
    v[{1, 0, 1}] = vb;
    const auto p = [&](int i, int j, int k) { return Vec3{kSide * i, depth * j, height * k}; };
    const auto line = [&](std::tuple<int, int, int> from, std::tuple<int, int, int> to) {
      const auto [i0, j0, k0] = from;
      const auto [i1, j1, k1] = to;
      edges.add(s.line(p(i0, j0, k0), unit_of(p(i1, j1, k1) - p(i0, j0, k0))), v.at(from), v.at(to));
    };
    for (const int j : {0, 1}) {
      for (const int k : {0, 1}) {
        // The ridge has its two edges already; a third with the same ends would replace on_top in
        // the map.
        if (!(j == 0 && k == 1)) line({0, j, k}, {1, j, k});
      }
    }
    for (const int i : {0, 1}) {
      line({i, 0, 0}, {i, 1, 0});
      line({i, 0, 1}, {i, 1, 1});
      line({i, 0, 0}, {i, 0, 1});
      line({i, 1, 0}, {i, 1, 1});
    }
    const auto c = [&](int i, int j, int k) { return v.at({i, j, k}); };
    auto top = edges.loop({c(0, 0, 1), c(1, 0, 1), c(1, 1, 1), c(0, 1, 1)});
    // Both ridge edges have the same ends, so the lookup by vertices cannot tell them apart and
    // returns on_top, the later one. The uses are therefore set by hand: step 0 of the top runs
    // from va to vb, step 2 of the front from vb to va.
    top[0] = {on_top, true};
    auto front = edges.loop({c(0, 0, 0), c(1, 0, 0), c(1, 0, 1), c(0, 0, 1)});
    front[2] = {on_front, false};
    faces = {
        s.face(s.plane({0, 0, 0}, {0, 0, -1}, kX), '+', {edges.loop({c(0, 0, 0), c(0, 1, 0), c(1, 1, 0), c(1, 0, 0)})}),
        s.face(s.plane({0, 0, height}, kZ, kX), '+', {top}),
        s.face(s.plane({0, 0, 0}, {0, -1, 0}, kX), '+', {front}),
        s.face(s.plane({0, depth, 0}, {0, 1, 0}, kX), '+', {edges.loop({c(0, 1, 0), c(0, 1, 1), c(1, 1, 1), c(1, 1, 0)})}),
        s.face(s.plane({0, 0, 0}, {-1, 0, 0}, kZ), '+', {edges.loop({c(0, 0, 0), c(0, 0, 1), c(0, 1, 1), c(0, 1, 0)})}),
        s.face(s.plane({kSide, 0, 0}, {1, 0, 0}, kZ), '+', {edges.loop({c(1, 0, 0), c(1, 1, 0), c(1, 1, 1), c(1, 0, 1)})}),
        no_area,
    };
    // 20 * 10 * 10 = 2000, whatever the gap; the face along the ridge adds nothing.
    volume = kSide * depth * height;
  }
  std::ostringstream name;
  name << (curved_ridge ? "half disc" : "block") << " with a face of no area on a "
       << (curved_face ? (curved_ridge ? "torus" : "cylinder") : "plane") << " along its "
       << (curved_ridge ? "curved" : "straight") << " ridge, its edges " << gap << " mm apart";
  return one_solid(name.str(), std::move(n), s, faces, volume);
}

}  // namespace tessora::xt::testing
