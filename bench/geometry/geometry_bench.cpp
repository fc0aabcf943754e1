// The kernel's evaluation against Open CASCADE on the same random rational curves and surfaces,
// in the same run. Each iteration evaluates one parameter (pair) of a fixed list.
#include <benchmark/benchmark.h>

#include <gp_Pnt.hxx>
#include <gp_Vec.hxx>

#include <random>
#include <vector>

#include "random_nurbs.hpp"

namespace tessora::geometry {
namespace {

// Measures points and derivatives of one curve and one surface, kernel and Open CASCADE in turn.
// Each shape is built once from a fixed seed, on first use, together with its Open CASCADE copy
// and a list of random parameters. The benchmark functions fetch that fixture before timing starts
// and hand run a lambda holding a single evaluation, so both sides go through the same loop and
// indexing. The lists must hold kParameters entries, since run wraps its index at that number.
constexpr std::size_t kParameters = 1024;

struct CurveFixture {
  NurbsCurve curve;
  Handle(Geom_BSplineCurve) occt;
  std::vector<double> t;
};

struct SurfaceFixture {
  NurbsSurface surface;
  Handle(Geom_BSplineSurface) occt;
  std::vector<std::pair<double, double>> uv;
};

// A rational cubic curve of 16 spans.
const CurveFixture& curve_fixture() {
  static const CurveFixture fixture = [] {
    std::mt19937_64 rng(21);
    CurveFixture f{testing::random_curve(rng, 3, 16, true), {}, {}};
    (void)f.curve.validate();
    // The copy is made from the finished curve, so both sides evaluate the same shape; a later
    // change to the curve would not reach it.
    f.occt = testing::to_occt(f.curve);
    std::uniform_real_distribution<double> t(0.0, 1.0);
    for (std::size_t i = 0; i < kParameters; ++i) f.t.push_back(t(rng));
    return f;
  }();
  return fixture;
}

// A bicubic rational surface of 8 × 8 spans.
const SurfaceFixture& surface_fixture() {
  static const SurfaceFixture fixture = [] {
    std::mt19937_64 rng(22);
    SurfaceFixture f{testing::random_surface(rng, 3, 3, 8, 8, true), {}, {}};
    (void)f.surface.validate();
    f.occt = testing::to_occt(f.surface);
    // The two directions are sampled over different ranges, u from 0 to 1 and v from -1 to 2, so
    // the members of a pair must not be swapped.
    std::uniform_real_distribution<double> u(0.0, 1.0), v(-1.0, 2.0);
    for (std::size_t i = 0; i < kParameters; ++i) f.uv.emplace_back(u(rng), v(rng));
    return f;
  }();
  return fixture;
}

// Evaluates one parameter (pair) of the fixture's list per iteration.
template <class Params, class Eval>
void run(benchmark::State& state, const Params& params, Eval eval) {
  std::size_t i = 0;
  // Iteration 1023 uses the last entry and iteration 1024 starts over at the first. The lambda has
  // to pass its own results to DoNotOptimize, because whatever it returns is dropped here.
  for (auto _ : state) eval(params[i++ % kParameters]);
}

void CurvePoint_Tessora(benchmark::State& state) {
  const auto& f = curve_fixture();
  run(state, f.t, [&](double t) { benchmark::DoNotOptimize(f.curve.point_at(t)); });
}

void CurvePoint_Occt(benchmark::State& state) {
  const auto& f = curve_fixture();
  run(state, f.t, [&](double t) {
    gp_Pnt p;
    // D0 delivers its point through the reference, so p itself is what has to be kept from being
    // optimised away.
    f.occt->D0(t, p);
    benchmark::DoNotOptimize(p);
  });
}

void CurveSmallDerivatives2_Tessora(benchmark::State& state) {
  const auto& f = curve_fixture();
  run(state, f.t, [&](double t) { benchmark::DoNotOptimize(f.curve.small_derivatives(t, 2)); });
}

void CurveDerivatives2_Tessora(benchmark::State& state) {
  const auto& f = curve_fixture();
  // Asks for the same order at the same parameters as CurveSmallDerivatives2_Tessora, so the two
  // rows differ only in the method called.
  run(state, f.t, [&](double t) { benchmark::DoNotOptimize(f.curve.derivatives(t, 2)); });
}

void CurveD2_Occt(benchmark::State& state) {
  const auto& f = curve_fixture();
  run(state, f.t, [&](double t) {
    gp_Pnt p;
    gp_Vec d1, d2;
    // D2 fills the point and both derivatives in one call, matching the order 2 requested from the
    // kernel.
    f.occt->D2(t, p, d1, d2);
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(d1);
    benchmark::DoNotOptimize(d2);
  });
}

void SurfacePoint_Tessora(benchmark::State& state) {
  const auto& f = surface_fixture();
  run(state, f.uv, [&](const auto& uv) { benchmark::DoNotOptimize(f.surface.point_at(uv.first, uv.second)); });
}

void SurfacePoint_Occt(benchmark::State& state) {
  const auto& f = surface_fixture();
  run(state, f.uv, [&](const auto& uv) {
    gp_Pnt p;
    f.occt->D0(uv.first, uv.second, p);
    benchmark::DoNotOptimize(p);
  });
}

void SurfaceSmallDerivatives1_Tessora(benchmark::State& state) {
  const auto& f = surface_fixture();
  run(state, f.uv,
      [&](const auto& uv) { benchmark::DoNotOptimize(f.surface.small_derivatives(uv.first, uv.second, 1)); });
}

void SurfaceD1_Occt(benchmark::State& state) {
  const auto& f = surface_fixture();
  run(state, f.uv, [&](const auto& uv) {
    gp_Pnt p;
    gp_Vec du, dv;
    f.occt->D1(uv.first, uv.second, p, du, dv);
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(du);
    benchmark::DoNotOptimize(dv);
  });
}

void SurfaceSmallDerivatives2_Tessora(benchmark::State& state) {
  const auto& f = surface_fixture();
  run(state, f.uv,
      [&](const auto& uv) { benchmark::DoNotOptimize(f.surface.small_derivatives(uv.first, uv.second, 2)); });
}

void SurfaceD2_Occt(benchmark::State& state) {
  const auto& f = surface_fixture();
  run(state, f.uv, [&](const auto& uv) {
    gp_Pnt p;
    gp_Vec du, dv, duu, dvv, duv;
    // The two pure second derivatives come before the mixed one in this argument list, so duv goes
    // last.
    f.occt->D2(uv.first, uv.second, p, du, dv, duu, dvv, duv);
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(duu);
    benchmark::DoNotOptimize(duv);
  });
}

BENCHMARK(CurvePoint_Tessora);
BENCHMARK(CurvePoint_Occt);
BENCHMARK(CurveSmallDerivatives2_Tessora);
BENCHMARK(CurveDerivatives2_Tessora);
BENCHMARK(CurveD2_Occt);
BENCHMARK(SurfacePoint_Tessora);
BENCHMARK(SurfacePoint_Occt);
BENCHMARK(SurfaceSmallDerivatives1_Tessora);
BENCHMARK(SurfaceD1_Occt);
BENCHMARK(SurfaceSmallDerivatives2_Tessora);
BENCHMARK(SurfaceD2_Occt);

}  // namespace
}  // namespace tessora::geometry
