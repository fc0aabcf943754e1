#include "vertex_fixtures.hpp"

#include <cmath>
#include <sstream>

#include "shared_helpers.hpp"

namespace tessora::xt::testing {
namespace {

constexpr double kLength = 40, kBulge = 12, kDepth = 10, kHeight = 10, kFoot = 15, kRun = 2.5;

Vec3 section_point(double s, double z) { return {kLength * s, kBulge * s * (1 - s), z}; }

geometry::NurbsCurve section_at(double z) {
  return *geometry::NurbsCurve::create(3, {0, 0, 0, 0, 1, 1, 1, 1},
                                       {{0, 0, z, 1}, {kLength / 3, kBulge / 3, z, 1}, {2 * kLength / 3, kBulge / 3, z, 1},
                                        {kLength, 0, z, 1}});
}

}  // namespace

FixtureBody extrusion_wedge_with_tolerant_corner(const Vec3& offset) {
  NodeBuilder n;
  BrepBuilder s(n);
  const auto unit = [](const Vec3& v) { return (1 / v.length()) * v; };
  const auto front = n.add(code::kSweptSurf, {{"section", pointer(s.bspline(section_at(0)))}, {"sweep", vec(0, 0, 1)}});
  const Vec3 slant_normal = unit({1, 0, -kRun});
  const auto slant = s.plane({kFoot, 0, 0}, slant_normal, kY);
  // Front corners A (left, floor), B (right, floor), C (right, top), D (left, top); the back ones
  // behind them at y = −10.
  const double s_foot = kFoot / kLength;
  const Vec3 a{0, 0, 0}, b = section_point(s_foot, 0), c = section_point(1, kHeight), d{0, 0, kHeight};
  const Vec3 a2{0, -kDepth, 0}, b2{kFoot, -kDepth, 0}, c2{kLength, -kDepth, kHeight}, d2{0, -kDepth, kHeight};
  const auto va = s.vertex(a), vb = s.vertex(b), vc = s.vertex(c + offset), vd = s.vertex(d);
  n.set(vc, "tolerance", real(1.41e-3));
  const auto va2 = s.vertex(a2), vb2 = s.vertex(b2), vc2 = s.vertex(c2), vd2 = s.vertex(d2);
  const auto line = [&](const Vec3& p, const Vec3& q, std::uint32_t vp, std::uint32_t vq) {
    return s.edge(s.line(p, unit(q - p)), vp, vq);
  };
  // The intersection of the front with the slanting end, from B up to C.
  std::vector<Vec3> chart;
  const int points = 32;
  for (int i = 0; i <= points; ++i) {
    const double t = s_foot + (1 - s_foot) * i / points;
    const Vec3 p = section_point(t, 0);
    chart.push_back({p.x, p.y, (p.x - kFoot) / kRun});
  }
  const auto bc = s.edge(s.intersection(front, slant, chart, b, c), vb, vc);
  const auto ab = s.edge(s.bspline(section_at(0)), va, vb);
  const auto dc = s.edge(s.bspline(section_at(kHeight)), vd, vc);
  const auto ad = line(a, d, va, vd);
  const auto a2a = line(a2, a, va2, va), b2b = line(b2, b, vb2, vb), c2c = line(c2, c, vc2, vc), d2d = line(d2, d, vd2, vd);
  const auto a2b2 = line(a2, b2, va2, vb2), b2c2 = line(b2, c2, vb2, vc2), d2c2 = line(d2, c2, vd2, vc2);
  const auto a2d2 = line(a2, d2, va2, vd2);
  const std::vector<std::uint32_t> faces = {
      // The extrusion's normal, the section's tangent across z, points into the solid.
      s.face(front, '-', {{{ad, true}, {dc, true}, {bc, false}, {ab, false}}}),
      s.face(s.plane({0, 0, kHeight}, kZ, kX), '+', {{{d2c2, true}, {c2c, true}, {dc, false}, {d2d, false}}}),
      s.face(s.plane({0, 0, 0}, {0, 0, -1}, kX), '+', {{{ab, true}, {b2b, false}, {a2b2, false}, {a2a, true}}}),
      s.face(s.plane({0, 0, 0}, {-1, 0, 0}, kY), '+', {{{a2a, false}, {a2d2, true}, {d2d, true}, {ad, false}}}),
      s.face(s.plane({0, -kDepth, 0}, {0, -1, 0}, kX), '+', {{{a2b2, true}, {b2c2, true}, {d2c2, false}, {a2d2, false}}}),
      s.face(slant, '+', {{{b2b, true}, {bc, true}, {c2c, false}, {b2c2, false}}}),
  };
  // Each level z holds the section's area over x in [0, X], X = 15 + 2.5 z, above y = −10:
  // ∫ (f + 10) dx = 12 (X²/80 − X³/4800) + 10 X with f = 12 (x/40)(1 − x/40); then over z.
  const auto level_integral = [&](double x) {  // ∫ of the level's area over X, up to x
    return kBulge * (x * x * x / (3 * 2 * kLength) - x * x * x * x / (4 * 3 * kLength * kLength)) + kDepth * x * x / 2;
  };
  const double volume = (level_integral(kFoot + kRun * kHeight) - level_integral(kFoot)) / kRun;
  std::ostringstream name;
  name << "extrusion wedge whose corner vertex is recorded (" << offset.x << ", " << offset.y << ", " << offset.z
       << ") off it";
  return one_solid(name.str(), std::move(n), s, faces, volume);
}

}  // namespace tessora::xt::testing
