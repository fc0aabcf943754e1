// Analytic surface recognition of the kernel against Open CASCADE's ShapeCustom_Surface::
// ConvertToAnalytical on the same NURBS surfaces (planes, cylinders, cones, spheres and tori in
// random frames), with each one's success rate. Each iteration recognises one surface afresh.
#include <benchmark/benchmark.h>

#include <Geom_ConicalSurface.hxx>
#include <Geom_CylindricalSurface.hxx>
#include <Geom_Plane.hxx>
#include <Geom_SphericalSurface.hxx>
#include <Geom_ToroidalSurface.hxx>
#include <ShapeCustom_Surface.hxx>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "geometry/analytic_surface.hpp"
#include "geometry/revolution.hpp"
#include "geometry/surface.hpp"
#include "random_nurbs.hpp"

namespace tessora::geometry {
namespace {

// Builds 200 NURBS surfaces whose true shape is known and asks each library to recognise it. The
// fixture is made once, on first use, and holds the kernel surface, its Open CASCADE copy and the
// expected kind, with the cone flags in a second list under the same index. Each benchmark first
// goes through all samples untimed to count correct answers, then cycles through them in the timed
// loop. As the five shapes alternate, the time reported is a mean over them.
constexpr double kPi = std::numbers::pi;

struct Sample {
  NurbsSurface surface;
  Handle(Geom_BSplineSurface) occt;
  AnalyticKind kind;
};

// A straight line as a degree 1 curve with unit weights, used as the profile that is revolved into
// cylinders and cones.
NurbsCurve segment(const Vec3& a, const Vec3& b) {
  return *NurbsCurve::create(1, {0, 0, 1, 1}, {{a.x, a.y, a.z, 1}, {b.x, b.y, b.z, 1}});
}

// Which Open CASCADE surface type stands for each kind.
bool occt_kind_matches(const Handle(Geom_Surface) & s, AnalyticKind kind, bool cone) {
  // A null handle means that Open CASCADE found no analytic form, which counts as a miss.
  if (s.IsNull()) return false;
  switch (kind) {
    case AnalyticKind::Plane:
      return s->IsKind(STANDARD_TYPE(Geom_Plane));
    // Cylinders and cones share this kind, so the flag is needed to tell which Open CASCADE type
    // to expect.
    case AnalyticKind::RuledRevolution:
      return cone ? s->IsKind(STANDARD_TYPE(Geom_ConicalSurface)) : s->IsKind(STANDARD_TYPE(Geom_CylindricalSurface));
    case AnalyticKind::Sphere:
      return s->IsKind(STANDARD_TYPE(Geom_SphericalSurface));
    case AnalyticKind::Torus:
      return s->IsKind(STANDARD_TYPE(Geom_ToroidalSurface));
    case AnalyticKind::Revolution:
      return false;
  }
  return false;
}

struct Fixture {
  std::vector<Sample> samples;
  std::vector<bool> cones;
};

// 40 surfaces of each of the five kinds.
const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture out;
    std::mt19937_64 rng(101);
    std::uniform_real_distribution<double> c(-20.0, 20.0), size(0.5, 8.0);
    for (int i = 0; i < 40; ++i) {
      const Vec3 o{c(rng), c(rng), c(rng)};
      const Vec3 a = *Vec3{c(rng), c(rng), c(rng)}.normalized();
      // The cross product with the axis is perpendicular to it, and y = a × x then completes a
      // right-handed unit frame.
      const Vec3 x = *(Vec3{c(rng), c(rng), c(rng)}.cross(a)).normalized();
      const Vec3 y = a.cross(x);
      const double r = size(rng), h = size(rng), minor = size(rng) / 2;
      const Vec3 u_dir = size(rng) * x, v_dir = size(rng) * y;
      const auto plane = *NurbsSurface::create(
          1, 1, {0, 0, 1, 1}, {0, 0, 1, 1},
          {{{o.x, o.y, o.z, 1}, {(o + v_dir).x, (o + v_dir).y, (o + v_dir).z, 1}},
           {{(o + u_dir).x, (o + u_dir).y, (o + u_dir).z, 1},
            {(o + u_dir + v_dir).x, (o + u_dir + v_dir).y, (o + u_dir + v_dir).z, 1}}});
      const auto add = [&](NurbsSurface s, AnalyticKind kind, bool cone) {
        // The conversion has to come before s is moved from in the next statement. Both lists grow
        // together here, which keeps their indices matched.
        Handle(Geom_BSplineSurface) occt = testing::to_occt(s);
        out.samples.push_back({std::move(s), occt, kind});
        out.cones.push_back(cone);
      };
      add(plane, AnalyticKind::Plane, false);
      add(*makeRevolution(o, a, segment(o + r * x, o + r * x + h * a), 2 * kPi), AnalyticKind::RuledRevolution, false);
      // The radius shrinks from r to half of it over the height, say from 4 to 2, so the cone
      // stops short of its apex.
      add(*makeRevolution(o, a, segment(o + r * x, o + 0.5 * r * x + h * a), 2 * kPi), AnalyticKind::RuledRevolution,
          true);
      add(*makeSphere(o, r, a, x), AnalyticKind::Sphere, false);
      // The tube's centre lies r + minor from the axis, which leaves its inner edge at r: with r =
      // 2 and minor = 1 it spans 2 to 4 and does not reach the axis.
      add(*makeRevolution(o, a, *makeArc(o + (r + minor) * x, x, a, minor, 0, 2 * kPi), 2 * kPi),
          AnalyticKind::Torus, false);
    }
    return out;
  }();
  return f;
}

void Recognize_Tessora(benchmark::State& state) {
  const Fixture& f = fixture();
  std::size_t recognised = 0;
  for (std::size_t i = 0; i < f.samples.size(); ++i) {
    const auto form = recognize_analytic_surface(f.samples[i].surface);
    // An empty result counts as a miss, and only the kind is compared, not radii or position.
    if (form && form->kind() == f.samples[i].kind) ++recognised;
  }
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(recognize_analytic_surface(f.samples[i++ % f.samples.size()].surface));
  state.counters["success_rate"] = static_cast<double>(recognised) / static_cast<double>(f.samples.size());
}

void Recognize_OcctConvertToAnalytical(benchmark::State& state) {
  const Fixture& f = fixture();
  std::size_t recognised = 0;
  for (std::size_t i = 0; i < f.samples.size(); ++i) {
    ShapeCustom_Surface convert(f.samples[i].occt);
    // Standard_False leaves the converter's own surface as it is; only the returned handle is
    // judged.
    if (occt_kind_matches(convert.ConvertToAnalytical(1e-7, Standard_False), f.samples[i].kind, f.cones[i])) {
      ++recognised;
    }
  }
  std::size_t i = 0;
  for (auto _ : state) {
    ShapeCustom_Surface convert(f.samples[i++ % f.samples.size()].occt);
    benchmark::DoNotOptimize(convert.ConvertToAnalytical(1e-7, Standard_False));
  }
  state.counters["success_rate"] = static_cast<double>(recognised) / static_cast<double>(f.samples.size());
}

BENCHMARK(Recognize_Tessora);
BENCHMARK(Recognize_OcctConvertToAnalytical);

}  // namespace
}  // namespace tessora::geometry
