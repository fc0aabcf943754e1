// Point projection onto a NURBS surface, the kernel against Open CASCADE on the same bicubic
// rational surface of 8 × 8 spans in the same run: GeomAPI_ProjectPointOnSurf and Extrema_ExtPS
// with its tree algorithm, each initialised once for the surface, then one projection per point.
// Points lie near the surface (within ±0.5 of a surface point) or off it (anywhere in a box
// around it). Each fixture also counts how often a method's distance was above dense brute
// force by more than 1e-9 of the surface's scale. The first projection onto a new surface
// (grids and cells built) runs against Open CASCADE's initialisation with its first projection;
// the memory a surface's projection keeps is reported at 8 × 8 and 64 × 64 spans.
#include <benchmark/benchmark.h>

#include <Extrema_ExtPS.hxx>
#include <GeomAPI_ProjectPointOnSurf.hxx>
#include <GeomAdaptor_Surface.hxx>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "brute_force.hpp"
#include "geometry/projection_cells.hpp"
#include "geometry/sample_grid.hpp"
#include "geometry/surface_projection.hpp"
#include "random_nurbs.hpp"

namespace tessora::geometry {
namespace {

constexpr std::size_t kPoints = 512;
constexpr double kInf = std::numeric_limits<double>::infinity();

NurbsSurface fresh_copy(const NurbsSurface& s) {
  return *NurbsSurface::create(s.degree_u, s.degree_v, s.knots_u, s.knots_v, s.control_points);
}

double occt_projector_distance(GeomAPI_ProjectPointOnSurf& projector, const Vec3& q) {
  projector.Perform(gp_Pnt(q.x, q.y, q.z));
  return projector.NbPoints() > 0 ? projector.LowerDistance() : kInf;
}

double occt_extrema_distance(Extrema_ExtPS& extrema, const Vec3& q) {
  extrema.Perform(gp_Pnt(q.x, q.y, q.z));
  double best = kInf;
  if (extrema.IsDone()) {
    for (int i = 1; i <= extrema.NbExt(); ++i) best = std::fmin(best, extrema.SquareDistance(i));
  }
  return std::sqrt(best);
}

struct Fixture {
  NurbsSurface surface;  // projected onto by every benchmark, its cells kept between them
  Handle(Geom_BSplineSurface) occt;
  GeomAdaptor_Surface adaptor;
  std::vector<Vec3> near;
  std::vector<Vec3> off;
  // How many points of each set a method answered farther than brute force.
  struct Worse {
    int kernel = 0, projector = 0, extrema = 0;
  } near_worse, off_worse;
};

void init_projector(GeomAPI_ProjectPointOnSurf& projector, const Fixture& f) {
  double u0, u1, v0, v1;
  f.occt->Bounds(u0, u1, v0, v1);
  projector.Init(f.occt, u0, u1, v0, v1);
}

void init_extrema(Extrema_ExtPS& extrema, const Fixture& f) {
  double u0, u1, v0, v1;
  f.occt->Bounds(u0, u1, v0, v1);
  extrema.SetFlag(Extrema_ExtFlag_MIN);
  extrema.SetAlgo(Extrema_ExtAlgo_Tree);
  extrema.Initialize(f.adaptor, u0, u1, v0, v1, 1e-9, 1e-9);
}

const Fixture& fixture() {
  static const Fixture fixture = [] {
    std::mt19937_64 rng(22);  // the surface of the evaluation benchmark
    Fixture f{testing::random_surface(rng, 3, 3, 8, 8, true), {}, {}, {}, {}, {}, {}};
    (void)f.surface.validate();
    f.occt = testing::to_occt(f.surface);
    f.adaptor.Load(f.occt);
    std::mt19937_64 points(91);
    std::uniform_real_distribution<double> u(0.0, 1.0), v(-1.0, 2.0), offset(-0.5, 0.5), box(-12.0, 12.0);
    for (std::size_t i = 0; i < kPoints; ++i) {
      f.near.push_back(*f.surface.point_at(u(points), v(points)) + Vec3{offset(points), offset(points), offset(points)});
      f.off.push_back({box(points), box(points), box(points)});
    }
    GeomAPI_ProjectPointOnSurf projector;
    init_projector(projector, f);
    Extrema_ExtPS extrema;
    init_extrema(extrema, f);
    const double tolerance = 1e-9 * std::fmax(1.0, f.surface.max_abs_control_coordinate());
    for (auto [set, worse] : {std::pair{&f.near, &f.near_worse}, std::pair{&f.off, &f.off_worse}}) {
      for (const Vec3& q : *set) {
        const double brute = testing::brute_force_on_surface(f.surface, q, 16).distance + tolerance;
        worse->kernel += project_point_to_surface(f.surface, q)->distance > brute;
        worse->projector += occt_projector_distance(projector, q) > brute;
        worse->extrema += occt_extrema_distance(extrema, q) > brute;
      }
    }
    return f;
  }();
  return fixture;
}

// One projection per iteration over the near (argument 0) or off (1) points.
template <class Project>
void run_points(benchmark::State& state, int Fixture::Worse::*worse, Project project) {
  const auto& f = fixture();
  const bool near = state.range(0) == 0;
  const auto& points = near ? f.near : f.off;
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(project(points[i++ % kPoints]));
  state.counters["worse_than_brute"] = (near ? f.near_worse : f.off_worse).*worse;
  state.SetLabel(near ? "near" : "off");
}

void SurfaceProjection_Tessora(benchmark::State& state) {
  const auto& f = fixture();
  run_points(state, &Fixture::Worse::kernel, [&](const Vec3& q) { return project_point_to_surface(f.surface, q); });
}

void SurfaceProjection_OcctProjector(benchmark::State& state) {
  GeomAPI_ProjectPointOnSurf projector;
  init_projector(projector, fixture());
  run_points(state, &Fixture::Worse::projector, [&](const Vec3& q) { return occt_projector_distance(projector, q); });
}

void SurfaceProjection_OcctExtremaTree(benchmark::State& state) {
  Extrema_ExtPS extrema;
  init_extrema(extrema, fixture());
  run_points(state, &Fixture::Worse::extrema, [&](const Vec3& q) { return occt_extrema_distance(extrema, q); });
}

// A new surface each time: the first projection builds the coarse grid and, as the local result
// is not on the surface, the projection cells (and the dense grid and ring when the search
// reaches them).
void FirstSurfaceProjection_Tessora(benchmark::State& state) {
  const auto& f = fixture();
  std::size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    NurbsSurface copy = fresh_copy(f.surface);
    state.ResumeTiming();
    benchmark::DoNotOptimize(project_point_to_surface(copy, f.off[i++ % kPoints]));
  }
}

void FirstSurfaceProjection_OcctProjector(benchmark::State& state) {
  const auto& f = fixture();
  std::size_t i = 0;
  for (auto _ : state) {
    GeomAPI_ProjectPointOnSurf projector;
    init_projector(projector, f);
    benchmark::DoNotOptimize(occt_projector_distance(projector, f.off[i++ % kPoints]));
  }
}

void FirstSurfaceProjection_OcctExtremaTree(benchmark::State& state) {
  const auto& f = fixture();
  std::size_t i = 0;
  for (auto _ : state) {
    Extrema_ExtPS extrema;
    init_extrema(extrema, f);
    benchmark::DoNotOptimize(occt_extrema_distance(extrema, f.off[i++ % kPoints]));
  }
}

template <class T>
std::size_t bytes_of(const std::vector<T>& list) {
  return list.capacity() * sizeof(T);
}

std::size_t grid_bytes(const SampleGrid& g) {
  std::size_t bytes = sizeof(g) + bytes_of(g.samples) + bytes_of(g.blocks) + bytes_of(g.groups) + bytes_of(g.tree);
  for (const auto& level : g.tree) bytes += bytes_of(level);
  return bytes;
}

// What one surface keeps for projections once every cell is built: both grids, the ring and the
// projection cells (counted from the lists' capacities, without the allocator's overhead).
void SurfaceProjectionMemory(benchmark::State& state) {
  std::mt19937_64 rng(22);
  const auto spans = static_cast<std::size_t>(state.range(0));
  const NurbsSurface s = testing::random_surface(rng, 3, 3, spans, spans, true);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const NurbsSurface copy = fresh_copy(s);
    const SampleGrid* coarse = *projection_grid(copy);
    const SampleGrid* dense = *projection_dense_grid(copy);
    const RingGrid* ring = *projection_ring_grid(copy);
    const ProjectionCells* cells = *projection_cells(copy);
    bytes = grid_bytes(*coarse) + grid_bytes(*dense) + bytes_of(ring->points);
    if (cells) {
      bytes += bytes_of(cells->us) + bytes_of(cells->vs) + bytes_of(cells->nodes) + bytes_of(cells->boxes) +
               bytes_of(cells->tree) + bytes_of(cells->node_boxes);
    }
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

BENCHMARK(SurfaceProjection_Tessora)->Arg(0)->Arg(1);
BENCHMARK(SurfaceProjection_OcctProjector)->Arg(0)->Arg(1);
BENCHMARK(SurfaceProjection_OcctExtremaTree)->Arg(0)->Arg(1);
BENCHMARK(FirstSurfaceProjection_Tessora);
BENCHMARK(FirstSurfaceProjection_OcctProjector);
BENCHMARK(FirstSurfaceProjection_OcctExtremaTree);
BENCHMARK(SurfaceProjectionMemory)->Arg(8)->Arg(64)->Iterations(1);

}  // namespace
}  // namespace tessora::geometry
