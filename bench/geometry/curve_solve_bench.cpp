// Curve projection, interpolation and the dense solver of the kernel against Open CASCADE on the
// same data in the same run. Open CASCADE's projector is initialised once per curve, then
// performs one projection per point.
#include <benchmark/benchmark.h>

#include <GeomAPI_Interpolate.hxx>
#include <GeomAPI_ProjectPointOnCurve.hxx>
#include <TColStd_HArray1OfReal.hxx>
#include <TColgp_HArray1OfPnt.hxx>
#include <math_Gauss.hxx>
#include <math_Matrix.hxx>
#include <math_Vector.hxx>

#include <random>
#include <vector>

#include "brute_force.hpp"
#include "geometry/curve_projection.hpp"
#include "geometry/interpolate.hpp"
#include "geometry/linear_solve.hpp"
#include "random_nurbs.hpp"

namespace tessora::geometry {
namespace {

// Times three kernel operations side by side with their Open CASCADE counterparts, feeding both
// sides the same input. The projection and interpolation data sit in function-local statics, so
// the first benchmark that asks for a fixture builds it before its timed loop and later ones read
// the same object. Dense systems are instead rebuilt per call, from a seed that depends only on
// the size. Projection accuracy is measured while the fixture is built, and the benchmarks merely
// report the stored counts.
constexpr std::size_t kPoints = 1024;

// A rational cubic of 16 spans and points around it, with how often each method's distance was
// above dense brute force by more than 1e-9 of the curve's scale.
struct ProjectionFixture {
  NurbsCurve curve;
  Handle(Geom_BSplineCurve) occt;
  std::vector<Vec3> points;
  int kernel_worse = 0;
  int occt_worse = 0;
};

// Open CASCADE's projector reports perpendicular feet only, so a point whose nearest spot is an
// end of the curve would get too large a distance or none. Starting from the smaller of the two
// end distances covers that case. The projector must already be initialised with this same curve.
double occt_nearest(GeomAPI_ProjectPointOnCurve& projector, const Handle(Geom_BSplineCurve) & curve, const Vec3& q) {
  const gp_Pnt p(q.x, q.y, q.z);
  projector.Perform(p);
  double best = std::min(p.Distance(curve->StartPoint()), p.Distance(curve->EndPoint()));
  // LowerDistance throws when no foot was found, so the count is checked first.
  if (projector.NbPoints() > 0) best = std::min(best, projector.LowerDistance());
  return best;
}

const ProjectionFixture& projection_fixture() {
  static const ProjectionFixture fixture = [] {
    std::mt19937_64 rng(61);
    ProjectionFixture f{testing::random_curve(rng, 3, 16, true), {}, {}};
    (void)f.curve.validate();
    f.occt = testing::to_occt(f.curve);
    std::uniform_real_distribution<double> c(-12.0, 12.0);
    for (std::size_t i = 0; i < kPoints; ++i) f.points.push_back({c(rng), c(rng), c(rng)});
    GeomAPI_ProjectPointOnCurve projector;
    projector.Init(f.occt, f.occt->FirstParameter(), f.occt->LastParameter());
    const double tolerance = 1e-9 * 10;  // coordinates within ±10
    for (const Vec3& q : f.points) {
      // Brute force is the reference: with the tolerance of 1e-8, an answer of 2.00000002 against
      // 2.0 counts as worse, and one of 2.000000005 does not.
      const double brute = testing::brute_force_on_curve(f.curve, q).distance;
      if (project_point_to_curve(f.curve, q)->distance > brute + tolerance) ++f.kernel_worse;
      if (occt_nearest(projector, f.occt, q) > brute + tolerance) ++f.occt_worse;
    }
    return f;
  }();
  return fixture;
}

void CurveProjection_Tessora(benchmark::State& state) {
  const auto& f = projection_fixture();
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(project_point_to_curve(f.curve, f.points[i++ % kPoints]));
  state.counters["worse_than_brute"] = f.kernel_worse;
}

void CurveProjection_Occt(benchmark::State& state) {
  const auto& f = projection_fixture();
  GeomAPI_ProjectPointOnCurve projector;
  projector.Init(f.occt, f.occt->FirstParameter(), f.occt->LastParameter());
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(occt_nearest(projector, f.occt, f.points[i++ % kPoints]));
  state.counters["worse_than_brute"] = f.occt_worse;
}

// 100 points of a random cubic at chord-length parameters.
struct InterpolationFixture {
  std::vector<Vec3> points;
  std::vector<double> parameters;
  Handle(TColgp_HArray1OfPnt) occt_points;
  Handle(TColStd_HArray1OfReal) occt_parameters;
};

const InterpolationFixture& interpolation_fixture() {
  static const InterpolationFixture fixture = [] {
    std::mt19937_64 rng(62);
    const NurbsCurve source = testing::random_curve(rng, 3, 12, false);
    InterpolationFixture f;
    const int n = 100;
    // These arrays run from 1 to n, hence the i + 1 in the SetValue calls below.
    f.occt_points = new TColgp_HArray1OfPnt(1, n);
    f.occt_parameters = new TColStd_HArray1OfReal(1, n);
    double t = 0;
    for (int i = 0; i < n; ++i) {
      const Vec3 p = *source.point_at(static_cast<double>(i) / (n - 1));
      // Adds the distance to the previous point, so it must run before p is appended. Gaps of 2
      // and 3 give the parameters 0, 2 and 5.
      if (i > 0) t += (p - f.points.back()).length();
      f.points.push_back(p);
      f.parameters.push_back(t);
      f.occt_points->SetValue(i + 1, gp_Pnt(p.x, p.y, p.z));
      f.occt_parameters->SetValue(i + 1, t);
    }
    return f;
  }();
  return fixture;
}

void Interpolate_Tessora(benchmark::State& state) {
  const auto& f = interpolation_fixture();
  for (auto _ : state) benchmark::DoNotOptimize(interpolate_curve(f.points, 3, f.parameters));
}

void Interpolate_Occt(benchmark::State& state) {
  const auto& f = interpolation_fixture();
  for (auto _ : state) {
    // The interpolator is bound to its points at construction, so a new one is made per iteration.
    // Standard_False asks for a non-periodic curve.
    GeomAPI_Interpolate interpolate(f.occt_points, f.occt_parameters, Standard_False, 1e-9);
    interpolate.Perform();
    benchmark::DoNotOptimize(interpolate.Curve());
  }
}

// Well-conditioned dense systems of the size in the benchmark's argument.
struct DenseSystem {
  DenseMatrix a;
  std::vector<double> b;
  math_Matrix occt_a;
  math_Vector occt_b;

  explicit DenseSystem(int n) : occt_a(1, n, 1, n), occt_b(1, n) {
    std::mt19937_64 rng(63 + n);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    a.assign(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(n)));
    b.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        // Adding n puts the diagonal between n - 1 and n + 1, while the other entries of the row
        // sum to at most n - 1 in magnitude. For n = 8 that is at least 7 against at most 7.
        const double v = value(rng) + (i == j ? n : 0);
        a[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = v;
        occt_a(i + 1, j + 1) = v;
      }
      // One draw is stored in both right-hand sides; a second call to value would give the two
      // solvers different systems.
      b[static_cast<std::size_t>(i)] = occt_b(i + 1) = value(rng);
    }
  }
};

void SolveDense_Tessora(benchmark::State& state) {
  const DenseSystem s(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(solve_dense(s.a, s.b));
}

void SolveDense_OcctGauss(benchmark::State& state) {
  const DenseSystem s(static_cast<int>(state.range(0)));
  math_Vector x(1, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // math_Gauss factorises in its constructor and Solve only substitutes, so both stay inside the
    // loop to time a whole solution.
    math_Gauss gauss(s.occt_a);
    gauss.Solve(s.occt_b, x);
    benchmark::DoNotOptimize(x);
  }
}

BENCHMARK(CurveProjection_Tessora);
BENCHMARK(CurveProjection_Occt);
BENCHMARK(Interpolate_Tessora);
BENCHMARK(Interpolate_Occt);
BENCHMARK(SolveDense_Tessora)->Arg(8)->Arg(40)->Arg(200);
BENCHMARK(SolveDense_OcctGauss)->Arg(8)->Arg(40)->Arg(200);

}  // namespace
}  // namespace tessora::geometry
