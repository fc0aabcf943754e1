#include "geometry/surface_projection.hpp"

#include <GeomAPI_ProjectPointOnSurf.hxx>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <bit>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "brute_force.hpp"
#include "fixtures.hpp"
#include "geometry/global_search.hpp"
#include "geometry/kernel_error.hpp"
#include "geometry/kept_structures.hpp"
#include "geometry/profile.hpp"
#include "geometry/projection_cells.hpp"
#include "geometry/revolution.hpp"
#include "geometry/sample_grid.hpp"
#include "geometry/surface_newton.hpp"
#include "random_nurbs.hpp"
#include "scoped_env.hpp"

namespace tessora::geometry {
namespace {

using testing::read_file;
using testing::ScopedEnv;
constexpr double kInf = std::numeric_limits<double>::infinity();

// Open CASCADE's nearest orthogonal projection onto the same surface, +infinity when it reports
// none (it reports extrema only, never a point on the boundary that is not one).
double occt_distance(const Handle(Geom_BSplineSurface) & occt, const Vec3& q) {
  GeomAPI_ProjectPointOnSurf projector(gp_Pnt(q.x, q.y, q.z), occt);
  return projector.NbPoints() > 0 ? projector.LowerDistance() : kInf;
}

double surface_scale(const NurbsSurface& s) { return std::max(1.0, s.max_abs_control_coordinate()); }

ParameterDomain domain_of(const NurbsSurface& s) {
  const auto [lo_u, hi_u] = *s.u_domain();
  const auto [lo_v, hi_v] = *s.v_domain();
  return {lo_u, hi_u, lo_v, hi_v};
}

// The same data without any filled cell.
NurbsSurface fresh_copy(const NurbsSurface& s) {
  return *NurbsSurface::create(s.degree_u, s.degree_v, s.knots_u, s.knots_v, s.control_points);
}

// Query points on, near and far from a surface.
std::vector<Vec3> query_points(std::mt19937_64& rng, const NurbsSurface& s, int count) {
  const ParameterDomain d = domain_of(s);
  std::uniform_real_distribution<double> u(d.lo_u, d.hi_u), v(d.lo_v, d.hi_v), offset(-0.5, 0.5), far(-40.0, 40.0);
  std::vector<Vec3> out;
  for (int k = 0; k < count; ++k) {
    switch (k % 3) {
      case 0: out.push_back(*s.point_at(u(rng), v(rng))); break;
      case 1: out.push_back(*s.point_at(u(rng), v(rng)) + Vec3{offset(rng), offset(rng), offset(rng)}); break;
      default: out.push_back({far(rng), far(rng), far(rng)}); break;
    }
  }
  return out;
}

// Never farther than dense brute force or Open CASCADE by more than 1e-9 of the surface's scale;
// a point on the surface is answered within the kernel's 1e-7, where Newton and the global
// search stop.
void expect_never_worse(const NurbsSurface& s, const std::vector<Vec3>& queries, const std::string& label) {
  const Handle(Geom_BSplineSurface) occt = testing::to_occt(s);
  const double slack = 1e-9 * surface_scale(s);
  for (const Vec3& q : queries) {
    auto got = project_point_to_surface(s, q);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->distance, (got->point - q).length());
    EXPECT_EQ(got->point, *s.point_at(got->u, got->v));
    const double brute = testing::brute_force_on_surface(s, q).distance;
    const double occt_d = occt_distance(occt, q);
    const double on_surface = std::fmin(brute, occt_d) <= 1e-7 ? 1e-7 : 0.0;
    EXPECT_LE(got->distance, brute + slack + on_surface) << label << " q " << q.debug_text();
    EXPECT_LE(got->distance, occt_d + slack + on_surface) << label << " q " << q.debug_text();
  }
}

// A full revolution of a random rational generatrix, one control point off the seam moved a
// little so that no analytic form or affine sphere applies: closed in u.
NurbsSurface moved_revolution(std::mt19937_64& rng, std::size_t degree) {
  NurbsCurve generatrix = testing::random_curve(rng, degree, 2, true);
  for (Vec4& p : generatrix.control_points) p.x = std::fabs(p.x) + 3 * p.w;  // off the axis
  NurbsSurface s = *makeRevolution({0, 0, 0}, {0, 0, 1}, generatrix, 2 * std::numbers::pi);
  s.control_points[3][1].z += 0.05 * s.control_points[3][1].w;
  return fresh_copy(s);
}

// Random rational surfaces of degrees 1 to 5, open and closed; points on, near and far.
TEST(ProjectPointToSurface, NeverWorseThanBruteForceOrOpenCascade) {
  ScopedEnv env;
  std::mt19937_64 rng(201);
  for (std::size_t degree_u = 1; degree_u <= 5; ++degree_u) {
    for (int trial = 0; trial < 3; ++trial) {
      const std::size_t degree_v = 1 + static_cast<std::size_t>(rng() % 5);
      const std::size_t spans_u = 1 + rng() % 3, spans_v = 1 + rng() % 3;
      NurbsSurface s = testing::random_surface(rng, degree_u, degree_v, spans_u, spans_v, trial != 0);
      ASSERT_TRUE(s.validate());
      expect_never_worse(s, query_points(rng, s, 12),
                         "degrees " + std::to_string(degree_u) + "x" + std::to_string(degree_v) + " trial " +
                             std::to_string(trial));
    }
    const NurbsSurface closed = moved_revolution(rng, degree_u);
    ASSERT_EQ(closed.analytic_form(), nullptr);
    ASSERT_EQ(*closed.closed_flags(), (std::pair{true, false}));
    expect_never_worse(closed, query_points(rng, closed, 12), "revolution of degree " + std::to_string(degree_u));
  }
}

struct Outcome {
  SurfaceProjection projection;
  bool cells_built;
};

Outcome project_fresh(const NurbsSurface& s, const Vec3& q, std::source_location site = std::source_location::current()) {
  const NurbsSurface copy = fresh_copy(s);
  auto got = project_point_to_surface(copy, q, site);
  EXPECT_TRUE(got) << got.error().message();
  return {got ? *got : SurfaceProjection{}, copy.projection_cells.filled()};
}

// Switches that only save work change no bit of any result; the global stage off builds no cells.
TEST(ProjectPointToSurface, WorkSavingSwitchesChangeNoBit) {
  std::mt19937_64 rng(5);
  std::vector<std::pair<NurbsSurface, Vec3>> cases;
  for (int k = 0; k < 24; ++k) {
    const NurbsSurface s = testing::random_surface(rng, 1 + k % 4, 1 + (k / 4) % 4, 1 + k % 5, 2, true);
    for (const Vec3& q : query_points(rng, s, 3)) cases.emplace_back(s, q);
  }
  std::vector<SurfaceProjection> reference;
  {
    ScopedEnv env;
    for (const auto& [s, q] : cases) reference.push_back(project_fresh(s, q).projection);
  }
  for (const char* name : {"VOREL_PROJECTION_SCAN_TREE", "VOREL_PROJECTION_PRUNED_SCAN", "VOREL_PROJECTION_BOUND_FIRST",
                           "VOREL_PROJECTION_SCAN_HINT", "VOREL_PROJECTION_NODE_BOXES",
                           "VOREL_PROJECTION_NEWTON_CYCLE_EXIT"}) {
    ScopedEnv env{{name, "0"}};
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const SurfaceProjection got = project_fresh(cases[i].first, cases[i].second).projection;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got.u), std::bit_cast<std::uint64_t>(reference[i].u)) << name << " " << i;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got.v), std::bit_cast<std::uint64_t>(reference[i].v)) << name << " " << i;
      EXPECT_EQ(got.point, reference[i].point) << name;
    }
  }
  ScopedEnv env{{"VOREL_PROJECTION_GLOBAL", "0"}};
  for (const auto& [s, q] : cases) EXPECT_FALSE(project_fresh(s, q).cells_built);
}

// A random surface and point where the local search settles in a farther minimum and only the
// global stage finds the nearer one: the global result replaces it and writes an audit row,
// unless the call site is excluded.
TEST(ProjectPointToSurface, GlobalStageFindsTheNearerMinimumAndAuditsIt) {
  std::mt19937_64 rng(31);
  std::optional<std::pair<NurbsSurface, Vec3>> found;
  SurfaceProjection local;
  for (int k = 0; k < 400 && !found; ++k) {
    const NurbsSurface s = testing::random_surface(rng, 3, 3, 2, 2, true);
    for (const Vec3& q : query_points(rng, s, 3)) {
      ScopedEnv env{{"VOREL_PROJECTION_GLOBAL", "0"}};
      local = project_fresh(s, q).projection;
      if (local.distance > testing::brute_force_on_surface(s, q).distance + 1e-3) {
        found.emplace(s, q);
        break;
      }
    }
  }
  ASSERT_TRUE(found) << "no surface where the local search misses";
  const auto& [s, q] = *found;
  const auto folder = std::filesystem::temp_directory_path() / ("tessora-global-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto audit = folder / ("projection-audit-" + std::to_string(::getpid()) + ".tsv");
  {
    ScopedEnv env{{"VOREL_PROJECTION_AUDIT", folder.c_str()}};
    const Outcome global = project_fresh(s, q);
    EXPECT_TRUE(global.cells_built);
    EXPECT_LT(global.projection.distance, local.distance - 1e-3);
    const std::string row = read_file(audit);
    EXPECT_NE(row.find("surface_projection_test.cpp:"), std::string::npos) << row;
    EXPECT_NE(row.find("\t3x3 cp "), std::string::npos) << row;
  }
  std::filesystem::remove(audit);
  {
    ScopedEnv env{{"VOREL_PROJECTION_AUDIT", folder.c_str()},
                  {"VOREL_PROJECTION_GLOBAL_EXCEPT", "surface_projection_test.cpp"}};
    const Outcome excluded = project_fresh(s, q);
    EXPECT_EQ(excluded.projection.u, local.u);
    EXPECT_EQ(excluded.projection.v, local.v);
    EXPECT_FALSE(std::filesystem::exists(audit));
  }
  std::filesystem::remove_all(folder);
}

// Where the plain global search misses (its corner run settles on a cell's border, or a cell
// holds two minima), the witness finds the nearer point; switched off, the plain answer stands.
TEST(ProjectPointToSurface, WitnessFindsMinimaThePlainCellSearchMisses) {
  std::mt19937_64 rng(41);
  int found = 0;
  for (int k = 0; k < 300 && found < 3; ++k) {
    const NurbsSurface s = testing::random_surface(rng, 1 + k % 4, 2 + k % 3, 2, 2, true);
    for (const Vec3& q : query_points(rng, s, 3)) {
      SurfaceProjection plain;
      {
        ScopedEnv env{{"VOREL_PROJECTION_WITNESS", "0"}};
        plain = project_fresh(s, q).projection;
      }
      ScopedEnv env;
      const SurfaceProjection witnessed = project_fresh(s, q).projection;
      EXPECT_LE(witnessed.distance, plain.distance + 1e-12) << k;  // within the resolution
      if (witnessed.distance < plain.distance - 1e-3) {
        ++found;
        EXPECT_LE(witnessed.distance, testing::brute_force_on_surface(s, q).distance + 1e-7) << k;
      }
    }
  }
  EXPECT_EQ(found, 3);
}

TEST(ProjectPointToSurface, ClosedFormsFirstAndCellsOnlyWhenNeeded) {
  ScopedEnv env;
  const NurbsSurface plane = *NurbsSurface::create(1, 1, {0, 0, 1, 1}, {0, 0, 1, 1},
                                                   {{{0, 0, 0, 1}, {0, 1, 0, 1}}, {{1, 0, 0, 1}, {1, 1, 0, 1}}});
  auto on_plane = *project_point_to_surface(plane, {0.25, 0.5, 3});
  EXPECT_EQ(on_plane.distance, 3);
  EXPECT_FALSE(plane.projection_grid.filled());
  EXPECT_EQ(plane.debug_text().find("projection_grid: <empty>") != std::string::npos, true);

  // A query at a coarse sample: distance 0, Newton converged at once, no global search.
  std::mt19937_64 rng(3);
  const NurbsSurface s = testing::random_surface(rng, 3, 2, 2, 2, true);
  (void)s.closed_flags();
  const Sample sample = (*coarse_grid_samples(s))[7];
  auto at_sample = *project_point_to_surface(s, {sample.x, sample.y, sample.z});
  EXPECT_EQ(at_sample.distance, 0);
  EXPECT_EQ(at_sample.u, sample.u);
  EXPECT_TRUE(s.projection_grid.filled());
  EXPECT_FALSE(s.projection_cells.filled());
  const std::string text = s.debug_text();
  EXPECT_EQ(text.rfind("NurbsSurface { degree_u: 3, degree_v: 2, knots_u: [", 0), 0u) << text.substr(0, 80);
  EXPECT_NE(text.find("validated: true, closed_directions: (false, false), projection_grid: SampleGrid { samples: ["),
            std::string::npos);
  EXPECT_NE(text.find("projection_cells: <empty>, transposed_of: none }"), std::string::npos);
}

// A NaN query ends in bounded time: every cell is a candidate, each cell Newton run stops at its
// first non-finite step.
TEST(ProjectPointToSurface, NonFiniteQueriesEnd) {
  ScopedEnv env;
  std::mt19937_64 rng(9);
  const NurbsSurface s = testing::random_surface(rng, 3, 3, 4, 4, true);
  for (const Vec3& q : {Vec3{NAN, 0, 0}, Vec3{NAN, NAN, NAN}, Vec3{kInf, 0, 0}, Vec3{1e300, -1e300, 0}}) {
    auto got = project_point_to_surface(s, q);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_TRUE(std::isfinite(got->u) && std::isfinite(got->v));
  }
}

// Past the sample cap the projection fails with a clear text; past the cell cap the surface gets
// no cells and the local result stands.
TEST(ProjectPointToSurface, CapsOnGridsAndCells) {
  ScopedEnv env;
  const auto grid_surface = [](std::size_t spans) {
    std::vector<double> knots = {0};
    for (std::size_t i = 0; i <= spans; ++i) knots.push_back(static_cast<double>(i));
    knots.push_back(static_cast<double>(spans));
    std::vector<std::vector<Vec4>> points(spans + 1, std::vector<Vec4>(spans + 1));
    for (std::size_t i = 0; i <= spans; ++i) {
      for (std::size_t j = 0; j <= spans; ++j) {
        points[i][j] = {double(i), double(j), std::sin(0.1 * double(i)) * std::cos(0.2 * double(j)), 1};
      }
    }
    return *NurbsSurface::create(1, 1, knots, knots, std::move(points));
  };
  // 400 × 400 spans of degree 1: 16 coarse samples per span pair, 2.56 million in all.
  const NurbsSurface huge = grid_surface(400);
  auto refused = project_point_to_surface(huge, {3.5, 7.25, 2});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "SampleGrid: 2560000 samples exceed the limit of 2097152");
  EXPECT_FALSE(huge.projection_grid.filled());
  // 200 × 200 spans: 600 × 600 cells, past the cell cap.
  const NurbsSurface large = grid_surface(200);
  auto cells = ProjectionCells::build(large);
  ASSERT_TRUE(cells);
  EXPECT_FALSE(cells->has_value());
  auto got = project_point_to_surface(large, *large.point_at(100.3, 50.6) + Vec3{0, 0, 1e-3});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_LE(got->distance, 1e-3);
  ASSERT_TRUE(large.projection_cells.filled());
  EXPECT_EQ(*large.projection_cells.get(), nullptr);
}

// Projections on several threads, each onto surfaces of its own.
TEST(ProjectPointToSurface, ThreadsWithSurfacesOfTheirOwn) {
  ScopedEnv env;
  std::vector<std::vector<double>> results(6);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([t, &results] {
      std::mt19937_64 rng(100 + t % 3);
      const NurbsSurface s = testing::random_surface(rng, 3, 2, 3, 3, true);
      for (const Vec3& q : query_points(rng, s, 12)) results[t].push_back(project_point_to_surface(s, q)->distance);
    });
  }
  for (auto& thread : threads) thread.join();
  for (std::size_t t = 3; t < results.size(); ++t) EXPECT_EQ(results[t], results[t - 3]);
}

// A copy with the same data takes the grids and cells an earlier copy built; data that differs in
// one bit of one control point, or in a knot's sign of zero, builds its own.
TEST(ProjectPointToSurface, CopiesShareStructuresOnlyWithTheSameData) {
  ScopedEnv env;
  std::mt19937_64 rng(17);
  const NurbsSurface s = testing::random_surface(rng, 3, 3, 3, 3, true);
  const Vec3 far = *s.point_at(0.4, 0.6) + Vec3{5, -3, 7};
  const auto built = [&](const NurbsSurface& copy) {
    auto got = project_point_to_surface(copy, far);
    EXPECT_TRUE(got) << got.error().message();
    EXPECT_TRUE(copy.projection_cells.filled() && copy.projection_grid.filled());
    return std::pair{copy.projection_cells.get()->get(), copy.projection_grid.get()->get()};
  };
  const NurbsSurface first = fresh_copy(s);
  const auto kept = built(first);
  ASSERT_NE(kept.first, nullptr);
  EXPECT_EQ(built(fresh_copy(s)), kept);

  NurbsSurface moved = fresh_copy(s);
  Vec4& p = moved.control_points[1][2];
  p.y = std::nextafter(p.y, kInf);
  NurbsSurface signed_zero = fresh_copy(s);
  ASSERT_EQ(signed_zero.knots_u.front(), 0.0);
  for (std::size_t i = 0; i <= signed_zero.degree_u; ++i) signed_zero.knots_u[i] = -0.0;
  for (const NurbsSurface* other : {&moved, &signed_zero}) {
    const auto own = built(*other);
    EXPECT_NE(own.first, kept.first);
    EXPECT_NE(own.second, kept.second);
  }
}

// A net made by swapping another's parameters projects as that net does, its foot's parameters
// swapped, with a last foot or without, and builds no structures of its own. A copy owns a copy
// of the net it swaps: copies on different threads share no run-once cell.
TEST(ProjectPointToSurface, TransposedNetsProjectThroughTheNetTheySwap) {
  ScopedEnv env;
  std::mt19937_64 rng(23);
  for (int k = 0; k < 8; ++k) {
    const NurbsSurface s = testing::random_surface(rng, 1 + k % 3, 2 + k % 2, 1 + k % 4, 3, k % 2 == 0);
    const NurbsSurface t = *transposed(s);
    ProjectionStart start, swapped_start;
    for (const Vec3& q : query_points(rng, s, 4)) {
      for (const bool walking : {false, true}) {
        const auto on_s = walking ? project_point_to_surface(s, q, start) : project_point_to_surface(s, q);
        const auto on_t = walking ? project_point_to_surface(t, q, swapped_start) : project_point_to_surface(t, q);
        ASSERT_TRUE(on_s && on_t) << k;
        EXPECT_EQ(on_t->u, on_s->v) << k;
        EXPECT_EQ(on_t->v, on_s->u) << k;
        EXPECT_EQ(on_t->point, on_s->point) << k;
        EXPECT_LE((*t.point_at(on_t->u, on_t->v) - on_t->point).length(), 1e-9) << k;
      }
    }
    EXPECT_FALSE(t.projection_grid.filled() || t.projection_cells.filled()) << k;
    const NurbsSurface copy = t;
    ASSERT_NE(copy.transposed_of.get(), nullptr);
    EXPECT_NE(copy.transposed_of.get(), t.transposed_of.get());
    EXPECT_TRUE(same_surface_bits(*copy.transposed_of.get(), s));
    EXPECT_TRUE(same_surface_bits(*transposed(t), s));
  }
}

// Two random rational surfaces and a point off each, for the tests of the kept structures.
struct TwoSurfacesAndPoints {
  NurbsSurface a, b;
  Vec3 qa, qb;
};
TwoSurfacesAndPoints two_surfaces_and_points(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  NurbsSurface a = testing::random_surface(rng, 3, 3, 4, 4, true);
  NurbsSurface b = testing::random_surface(rng, 3, 3, 4, 4, true);
  const Vec3 qa = *a.point_at(0.4, 0.6) + Vec3{5, -3, 7}, qb = *b.point_at(0.7, 0.2) + Vec3{-4, 6, 2};
  return {std::move(a), std::move(b), qa, qb};
}

struct KeptAnswer {
  const ProjectionCells* cells;
  double u, v;
};
// The foot on `copy` and the cells it was found with.
KeptAnswer kept_answer(const NurbsSurface& copy, const Vec3& q) {
  auto got = project_point_to_surface(copy, q);
  EXPECT_TRUE(got) << got.error().message();
  EXPECT_TRUE(copy.projection_cells.filled());
  return KeptAnswer{copy.projection_cells.get()->get(), got ? got->u : kInf, got ? got->v : kInf};
}

void expect_same_foot(const KeptAnswer& a, const KeptAnswer& b) {
  EXPECT_EQ(std::bit_cast<std::uint64_t>(a.u), std::bit_cast<std::uint64_t>(b.u));
  EXPECT_EQ(std::bit_cast<std::uint64_t>(a.v), std::bit_cast<std::uint64_t>(b.v));
}

// A store keeps what its bound in force allows: under a wide bound a surface met again takes the
// cells an earlier copy built; leaving the bound cuts the store back and the oldest go, so one met
// before the last is built again, to the same foot, while a copy that holds the dropped cells
// keeps them.
TEST(ProjectPointToSurface, KeptStructuresFollowTheBoundInForce) {
  ScopedEnv env;
  const auto [a, b, qa, qb] = two_surfaces_and_points(23);
  KeptStore newest_only(1);
  const UseKeptStore use(newest_only);
  const NurbsSurface first_a = fresh_copy(a), first_b = fresh_copy(b);
  const KeptAnswer a_built = kept_answer(first_a, qa);
  ASSERT_NE(a_built.cells, nullptr);
  {
    const KeptStoreBound wide(newest_only, std::size_t{64} << 20);
    const KeptAnswer b_built = kept_answer(first_b, qb);
    EXPECT_EQ(kept_answer(fresh_copy(a), qa).cells, a_built.cells);
    EXPECT_EQ(kept_answer(fresh_copy(b), qb).cells, b_built.cells);
  }
  // b was met last; a is dropped, though first_a still holds its cells.
  EXPECT_EQ(kept_answer(fresh_copy(b), qb).cells, first_b.projection_cells.get()->get());
  const KeptAnswer a_rebuilt = kept_answer(fresh_copy(a), qa);
  EXPECT_NE(a_rebuilt.cells, a_built.cells);
  expect_same_foot(a_rebuilt, a_built);
  const KeptAnswer a_again = kept_answer(first_a, qa);
  EXPECT_EQ(a_again.cells, a_built.cells);
  expect_same_foot(a_again, a_built);
}

// Threads sharing a store, each projecting onto copies of its own of the same two surfaces, all
// take the same cells and find the same feet to the bit (under the thread sanitizer: without a
// race).
TEST(ProjectPointToSurface, ThreadsSharingAStoreTakeTheSameStructures) {
  ScopedEnv env;
  const auto [a, b, qa, qb] = two_surfaces_and_points(29);
  constexpr std::size_t kThreads = 6;
  KeptStore shared(std::size_t{64} << 20);
  std::vector<std::pair<KeptAnswer, KeptAnswer>> answers(kThreads);
  std::barrier start(static_cast<std::ptrdiff_t>(kThreads));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      const UseKeptStore use(shared);
      const NurbsSurface copy_a = fresh_copy(a), copy_b = fresh_copy(b);
      start.arrive_and_wait();
      // Half the threads meet the surfaces in the other order.
      if (i % 2 == 0) {
        answers[i] = {kept_answer(copy_a, qa), kept_answer(copy_b, qb)};
      } else {
        const KeptAnswer on_b = kept_answer(copy_b, qb);
        answers[i] = {kept_answer(copy_a, qa), on_b};
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_NE(answers[0].first.cells, nullptr);
  ASSERT_NE(answers[0].second.cells, nullptr);
  for (const auto& [on_a, on_b] : answers) {
    EXPECT_EQ(on_a.cells, answers[0].first.cells);
    EXPECT_EQ(on_b.cells, answers[0].second.cells);
    expect_same_foot(on_a, answers[0].first);
    expect_same_foot(on_b, answers[0].second);
  }
}

// Several threads asking at once for one surface's structure get one build: the others wait for
// it. A build that fails or throws is the failing thread's alone; one of those waiting builds
// instead, and the rest take that.
TEST(ProjectPointToSurface, ThreadsAskingForOneStructureGetOneBuild) {
  ScopedEnv env;
  const NurbsSurface a = two_surfaces_and_points(31).a;
  enum class First { Builds, Fails, Throws };
  for (const First first : {First::Builds, First::Fails, First::Throws}) {
    constexpr std::size_t kThreads = 6;
    KeptStore shared(std::size_t{64} << 20);
    std::atomic<int> builds{0};
    std::atomic<int> failures{0};
    std::vector<const RingGrid*> rings(kThreads, nullptr);
    std::barrier start(static_cast<std::ptrdiff_t>(kThreads));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        const UseKeptStore use(shared);
        const NurbsSurface copy = fresh_copy(a);
        start.arrive_and_wait();
        try {
          auto ring = fill_shared(copy, copy.projection_ring_grid, &KeptStructures::ring,
                                  [&]() -> Result<std::shared_ptr<const RingGrid>> {
                                    const int build = builds.fetch_add(1);
                                    // Long enough for the others to ask meanwhile.
                                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                    if (build == 0 && first == First::Fails) return kernel_error("no ring");
                                    if (build == 0 && first == First::Throws) throw std::runtime_error("no ring");
                                    auto points = ring_grid_points(copy);
                                    if (!points) return std::move(points).error();
                                    return std::make_shared<const RingGrid>(std::move(*points));
                                  });
          if (ring) {
            rings[i] = *ring;
          } else {
            ++failures;
          }
        } catch (const std::runtime_error&) {
          ++failures;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    const int failed = first == First::Builds ? 0 : 1;
    EXPECT_EQ(builds.load(), 1 + failed);
    EXPECT_EQ(failures.load(), failed);
    const RingGrid* built = rings[0] ? rings[0] : rings[1];
    ASSERT_NE(built, nullptr);
    for (const RingGrid* ring : rings) EXPECT_TRUE(ring == nullptr || ring == built);
    EXPECT_EQ(std::count(rings.begin(), rings.end(), nullptr), failed);
  }
}

// ---- Newton ----

TEST(SurfaceNewton, EdgeCases) {
  ScopedEnv env;
  std::mt19937_64 rng(11);
  const NurbsSurface s = testing::random_surface(rng, 3, 3, 2, 2, true);
  const ParameterDomain d = domain_of(s);
  // A start within 1e-7 of Q: converged at once with the start pair.
  const Vec3 on = *s.point_at(0.3, 0.4);
  auto at_start = *surface_newton(s, on + Vec3{5e-8, 0, 0}, 0.3, 0.4, d, false, false, false);
  EXPECT_TRUE(at_start.converged);
  EXPECT_EQ(at_start.u, 0.3);
  EXPECT_EQ(at_start.v, 0.4);
  // The cycle exit gives exactly the full run's result, from many starts and queries.
  std::uniform_real_distribution<double> u(d.lo_u, d.hi_u), v(d.lo_v, d.hi_v), c(-20, 20);
  for (int k = 0; k < 300; ++k) {
    const Vec3 q{c(rng), c(rng), c(rng)};
    const double u0 = u(rng), v0 = v(rng);
    SurfaceNewtonResult with_exit, without;
    {
      ScopedEnv on_env;
      with_exit = *surface_newton(s, q, u0, v0, d, k % 2 == 0, false, k % 3 == 0);
    }
    {
      ScopedEnv off{{"VOREL_PROJECTION_NEWTON_CYCLE_EXIT", "0"}};
      without = *surface_newton(s, q, u0, v0, d, k % 2 == 0, false, k % 3 == 0);
    }
    EXPECT_EQ(std::bit_cast<std::uint64_t>(with_exit.u), std::bit_cast<std::uint64_t>(without.u)) << k;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(with_exit.v), std::bit_cast<std::uint64_t>(without.v)) << k;
    EXPECT_EQ(with_exit.converged, without.converged);
    EXPECT_LE(with_exit.d2, (*s.point_at(u0, v0) - q).length_squared());
  }
}

// ---- projection cells ----

TEST(ProjectionCells, CountsSplitsAndParameters) {
  const NurbsSurface bilinear = *NurbsSurface::create(
      1, 1, {0, 0, 1, 1}, {0, 0, 1, 1}, {{{0, 0, 0, 1}, {0, 1, 0.5, 1}}, {{1, 0, 0.5, 1}, {1, 1, 0, 1}}});
  const ProjectionCells cells = **ProjectionCells::build(bilinear);
  EXPECT_EQ(cells.us, (std::vector<double>{0, 1.0 / 3, 2.0 / 3, 1}));
  EXPECT_EQ(cells.vs, cells.us);
  EXPECT_EQ(cells.nodes.size(), 16u);
  EXPECT_EQ(cells.boxes.size(), 9u);
  ASSERT_EQ(cells.tree.size(), 17u);
  const CellTreeNode& root = cells.tree.back();
  ASSERT_FALSE(root.is_leaf());
  EXPECT_EQ(root.cell, kInnerNode);
  // The first split is in u at 1: the lower half holds the cells of u index 0 (3 leaves, 5 nodes).
  EXPECT_EQ(root.first, 4u);
  EXPECT_EQ(cells.tree[0].cell, 0u);
  EXPECT_EQ(cells.cell_index_of(0.5, 0.9), 5u);
  EXPECT_EQ(cells.cell_index_of(1, 1), 8u);
  EXPECT_EQ(cells.cell_index_of(-1, 0), 0u);

  struct Case {
    std::vector<double> knots;
    std::size_t degree;
    bool closed;
    std::size_t count;
  };
  for (const Case& c : {Case{{0, 0, 0, 1, 1, 1}, 2, true, 9}, Case{{0, 0, 0, 0, 0.5, 1, 1, 1, 1}, 3, false, 9},
                        Case{{0, 0, 0, 0, 1e-13, 0.5, 0.5 + 1e-13, 1, 1, 1, 1}, 3, false, 9},
                        Case{{0, 0, 1, 1}, 1, true, 9}, Case{{0, 0, 0, 0, 0, 1, 1, 1, 1, 1}, 4, false, 6}}) {
    const auto params = cell_parameters(c.knots, c.degree, c.closed);
    EXPECT_EQ(params.size(), c.count);
    EXPECT_EQ(params.front(), c.knots[c.degree]);
    EXPECT_EQ(params.back(), c.knots[c.knots.size() - 1 - c.degree]);
  }
  // Knots already of multiplicity ≥ degree are not inserted again; new ones degree times.
  EXPECT_EQ(knots_to_insert({0, 0, 0, 0, 0.5, 0.5, 0.5, 1, 1, 1, 1}, 3, {0, 0.25, 0.5, 1}),
            (std::vector<double>{0.25, 0.25, 0.25}));
  EXPECT_EQ(knots_to_insert({0, 0, 0, 0, 0.5, 1, 1, 1, 1}, 3, {0.5}), (std::vector<double>{0.5, 0.5}));
  EXPECT_EQ(span_control_range({0, 0, 0, 0, 1, 1, 1, 1}, 3, 4, 0, 1), (std::pair<std::size_t, std::size_t>{0, 3}));
  EXPECT_EQ(span_control_range({}, 3, 4, 0, 1), (std::pair<std::size_t, std::size_t>{0, 0}));

  // All control points at the origin: no scale, no margins, no node boxes; tree and boxes built.
  const NurbsSurface origin = *NurbsSurface::create(1, 1, {0, 0, 1, 1}, {0, 0, 1, 1},
                                                    {{{0, 0, 0, 1}, {0, 0, 0, 1}}, {{0, 0, 0, 1}, {0, 0, 0, 1}}});
  const ProjectionCells zero = **ProjectionCells::build(origin);
  EXPECT_EQ(zero.scale, 0);
  EXPECT_EQ(zero.resolution, 0);
  EXPECT_TRUE(zero.node_boxes.empty());
  EXPECT_EQ(zero.tree.size(), 17u);
  EXPECT_EQ(zero.boxes.size(), 9u);
}

// Every surface point over a cell lies in its box and its sphere; every child sphere lies in its
// parent's; every cell box lies in every node box above it.
// A bicubic sheet whose u knots are given: some lie a few ulps to 1e-13 apart, or as near the
// domain's end, as files rounded by other systems hold them.
NurbsSurface sheet_with_u_knots(std::vector<double> knots_u) {
  std::vector<std::vector<Vec4>> net;
  for (std::size_t i = 0; i + 4 < knots_u.size(); ++i) {
    std::vector<Vec4> row;
    for (int j = 0; j < 4; ++j) row.push_back({double(i), double(j), std::sin(double(i) * 1.3 + j), 1});
    net.push_back(std::move(row));
  }
  return *NurbsSurface::create(3, 3, std::move(knots_u), {0, 0, 0, 0, 1, 1, 1, 1}, std::move(net));
}

std::vector<NurbsSurface> sheets_with_close_knots() {
  const double half_up = std::nextafter(0.5, 1.0);
  return {sheet_with_u_knots({0, 0, 0, 0, 0.5, 0.5 + 1e-13, 1, 1, 1, 1}),
          sheet_with_u_knots({0, 0, 0, 0, 0.5, half_up, std::nextafter(half_up, 1.0), 1, 1, 1, 1}),
          sheet_with_u_knots({0, 0, 0, 0, 1e-13, 0.5, 1, 1, 1, 1}),
          sheet_with_u_knots({0, 0, 0, 0, 0.5, 1 - 1e-13, 1, 1, 1, 1})};
}

// Knots closer than 1e-12: the surface had no point inside the short span (a zero weight), so
// its cells could not be built and every projection onto it failed.
TEST(ProjectionCells, KnotsAFewUlpsApart) {
  for (const NurbsSurface& s : sheets_with_close_knots()) {
    const auto cells = ProjectionCells::build(s);
    ASSERT_TRUE(cells) << cells.error().message() << " " << debug_list(s.knots_u);
    ASSERT_TRUE(cells->has_value());
    for (const Vec3& q : {Vec3{2.5, 1.5, 3}, Vec3{0.1, 2.9, -2}, Vec3{5.5, -1, 0.3}}) {
      const auto got = project_point_to_surface(fresh_copy(s), q);
      ASSERT_TRUE(got) << got.error().message() << " " << debug_list(s.knots_u);
      double sampled = kInf;
      for (int a = 0; a <= 200; ++a) {
        for (int b = 0; b <= 200; ++b) sampled = std::min(sampled, (*s.point_at(a / 200.0, b / 200.0) - q).length());
      }
      EXPECT_LE(got->distance, sampled + 1e-9) << debug_list(s.knots_u);
    }
  }
}

TEST(ProjectionCells, ContainTheSurface) {
  std::mt19937_64 rng(17);
  std::vector<NurbsSurface> surfaces;
  for (std::size_t k = 0; k < 10; ++k) {
    surfaces.push_back(testing::random_surface(rng, 1 + k % 5, 1 + (k * 3) % 5, 1 + k % 3, 1 + k % 2, true));
  }
  surfaces.push_back(moved_revolution(rng, 2));
  for (NurbsSurface& s : sheets_with_close_knots()) surfaces.push_back(std::move(s));
  for (const NurbsSurface& s : surfaces) {
    const ProjectionCells c = **ProjectionCells::build(s);
    const std::size_t columns = c.vs.size() - 1;
    for (std::size_t k = 0; k < c.tree.size(); ++k) {
      const CellTreeNode& node = c.tree[k];
      if (!node.is_leaf()) {
        for (std::uint32_t child : {node.first, node.second}) {
          EXPECT_LT(child, k);
          const CellTreeNode& m = c.tree[child];
          EXPECT_LE((m.centre - node.centre).length() + m.radius, node.radius * (1 + 1e-15));
          for (unsigned w = 0; w < 8; ++w) {
            EXPECT_LE(box_distance(c.tree_box(static_cast<std::uint32_t>(k)), c.tree_box(child).corner(w)),
                      1e-9 * c.scale);
          }
        }
        continue;
      }
      const std::size_t i = node.cell / columns, j = node.cell % columns;
      for (int a = 0; a <= 8; ++a) {
        for (int b = 0; b <= 8; ++b) {
          const Vec3 p = *s.point_at(c.us[i] + (c.us[i + 1] - c.us[i]) * a / 8, c.vs[j] + (c.vs[j + 1] - c.vs[j]) * b / 8);
          EXPECT_EQ(box_distance(c.boxes[node.cell], p), 0) << node.cell;
          EXPECT_LE((p - node.centre).length(), node.radius);
        }
      }
    }
  }
}

// The cells are built a strip of the refined net at a time: any strip, down to one row of cells,
// gives every field the bits the whole net at once gives it.
TEST(ProjectionCells, StripsChangeNoBit) {
  std::mt19937_64 rng(29);
  std::vector<NurbsSurface> surfaces;
  for (std::size_t k = 0; k < 6; ++k) {
    surfaces.push_back(testing::random_surface(rng, 1 + k % 4, 1 + (k * 3) % 5, 3 + k, 2 + k % 3, k % 2 == 0));
  }
  surfaces.push_back(moved_revolution(rng, 3));
  for (NurbsSurface& s : sheets_with_close_knots()) surfaces.push_back(std::move(s));
  for (const NurbsSurface& s : surfaces) {
    const std::string whole = (*ProjectionCells::build(s, std::numeric_limits<std::size_t>::max()))->debug_text();
    for (const std::size_t strip_bytes : {std::size_t{0}, std::size_t{3000}, std::size_t{20000}, kCellStripBytes}) {
      EXPECT_EQ((*ProjectionCells::build(s, strip_bytes))->debug_text(), whole) << strip_bytes;
    }
  }
}

// The bounds of a cell box take fmin and fmax without the library's call: the same values on
// signed zeros, infinities and NaN, in either order, a NaN giving way to a number. Which of two
// equal zeros and which of two NaNs comes back is left open: the library's own choice changes with
// how it is compiled (GCC folds the call at -Og, not at -O2).
TEST(ProjectionCells, InlineMinAndMaxAnswerAsTheLibrary) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 2.5, kInf, -kInf, nan, -nan};
  const auto same = [](double ours, double library) {
    return std::isnan(library) ? std::isnan(ours) : ours == library;
  };
  for (const double a : values) {
    for (const double b : values) {
      EXPECT_TRUE(same(fmin_inline(a, b), std::fmin(a, b))) << a << " " << b;
      EXPECT_TRUE(same(fmax_inline(a, b), std::fmax(a, b))) << a << " " << b;
      if (std::isnan(a) != std::isnan(b)) {  // the number, bit for bit
        const double number = std::isnan(a) ? b : a;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(fmin_inline(a, b)), std::bit_cast<std::uint64_t>(number));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(fmax_inline(a, b)), std::bit_cast<std::uint64_t>(number));
      }
    }
  }
}

// ---- global search ----

// Every cell of each surface's projection cells, with query points on, near and far:
// visit(surface, cells, cell rectangle, query).
template <class Visit>
void for_each_cell_and_query(const std::vector<NurbsSurface>& surfaces, std::uint64_t seed, int queries, Visit visit) {
  for (const NurbsSurface& s : surfaces) {
    const ProjectionCells c = **ProjectionCells::build(s);
    const std::size_t columns = c.vs.size() - 1;
    std::mt19937_64 picks(seed);
    for (const Vec3& q : query_points(picks, s, queries)) {
      for (std::size_t cell = 0; cell < c.cell_count(); ++cell) {
        const std::size_t i = cell / columns, j = cell % columns;
        visit(s, c, ParameterDomain{c.us[i], c.us[i + 1], c.vs[j], c.vs[j + 1]}, q);
      }
    }
  }
}

// The point (a, b) of an n × n division of a rectangle.
std::pair<double, double> division_point(const ParameterDomain& r, double a, double b, int n) {
  return {r.lo_u + (r.hi_u - r.lo_u) * a / n, r.lo_v + (r.hi_v - r.lo_v) * b / n};
}

// The least distance from Q to the points of an n × n division of the patch over a rectangle.
double sampled_nearest(const NurbsSurface& s, const ParameterDomain& r, const Vec3& q, int n) {
  double nearest = kInf;
  for (int a = 0; a <= n; ++a) {
    for (int b = 0; b <= n; ++b) {
      const auto [u, v] = division_point(r, a, b, n);
      nearest = std::min(nearest, (*s.point_at(u, v) - q).length());
    }
  }
  return nearest;
}

// A cell passed over by its patch hull's plane, or by those of its quarters and sixteenths,
// holds no surface point nearer than the threshold, less the resolution. Thresholds just above a
// cell's sampled nearest point must never pass it over; well below it, most cells are passed
// over, and the pieces pass over some that the whole hull does not (so the rules are not idle).
TEST(ProjectionCells, HullPlanePassesOverNoNearerPoint) {
  std::mt19937_64 rng(53);
  std::vector<NurbsSurface> surfaces;
  for (std::size_t k = 0; k < 6; ++k) {
    surfaces.push_back(testing::random_surface(rng, 1 + k % 4, 2 + k % 3, 1 + k % 2, 2, true));
  }
  surfaces.push_back(moved_revolution(rng, 2));
  surfaces.push_back(testing::random_surface(rng, 8, 2, 2, 1, true));  // past the blossom's degrees
  std::size_t passed_below = 0, cells_below = 0, pieces_only = 0;
  for_each_cell_and_query(surfaces, 7, 6, [&](const NurbsSurface& s, const ProjectionCells& c,
                                              const ParameterDomain& r, const Vec3& q) {
    const double nearest = sampled_nearest(s, r, q, 6);
    const std::vector<Vec3> hull = *patch_hull(s, r.lo_u, r.hi_u, r.lo_v, r.hi_v);
    PieceHulls pieces;
    for (const double above : {nearest + 2 * c.resolution, nearest * (1 + 1e-9) + 1e-12}) {
      EXPECT_FALSE(hull_beyond(hull, q, above)) << r.lo_u << ", " << r.lo_v;
      EXPECT_FALSE(*pieces_beyond(s, r, q, above, pieces)) << r.lo_u << ", " << r.lo_v;
    }
    if (nearest > 1e-3) {
      ++cells_below;
      if (hull_beyond(hull, q, 0.5 * nearest)) ++passed_below;
      if (!hull_beyond(hull, q, 0.9 * nearest) && *pieces_beyond(s, r, q, 0.9 * nearest, pieces)) ++pieces_only;
    }
  });
  EXPECT_GT(passed_below, cells_below / 2) << passed_below << " of " << cells_below;
  EXPECT_GT(pieces_only, cells_below / 100) << pieces_only << " of " << cells_below;
}

Vec3 foot_point(const NurbsSurface& s, const CellNewtonResult& foot) { return *s.point_at(foot.u, foot.v); }

// A sheet over the unit grid with low random bumps, clamped uniform knots.
NurbsSurface gentle_sheet(std::mt19937_64& rng, std::size_t p, std::size_t q, std::size_t spans_u, std::size_t spans_v) {
  const auto knots = [](std::size_t degree, std::size_t spans) {
    std::vector<double> k(degree, 0.0);
    for (std::size_t i = 0; i <= spans; ++i) k.push_back(static_cast<double>(i));
    k.insert(k.end(), degree, static_cast<double>(spans));
    return k;
  };
  std::uniform_real_distribution<double> bump(-0.1, 0.1);
  std::vector<std::vector<Vec4>> net(p + spans_u, std::vector<Vec4>(q + spans_v));
  for (std::size_t i = 0; i < net.size(); ++i) {
    for (std::size_t j = 0; j < net[i].size(); ++j) net[i][j] = {static_cast<double>(i), static_cast<double>(j), bump(rng), 1};
  }
  return *NurbsSurface::create(p, q, knots(p, spans_u), knots(q, spans_v), net);
}

// The convexity bound of a cell never exceeds the squared distance to any sampled point of the
// cell, from whichever point of the cell it is taken. On gentle sheets, from a cell's Newton foot
// certified inside it, it often proves that no point of the cell is nearer by more than a hair
// (so the bound is not idle). A rational patch gets none.
TEST(GlobalCellSearch, ConvexCellBoundStaysBelowTheCellsPoints) {
  std::mt19937_64 rng(61);
  std::vector<NurbsSurface> random, gentle;
  // Degrees and spans in u and v.
  const std::array<std::array<std::size_t, 4>, 5> shapes = {
      {{1, 2, 1, 2}, {2, 2, 2, 2}, {3, 3, 2, 1}, {3, 2, 1, 3}, {5, 4, 1, 1}}};
  for (const auto& [p, q, spans_u, spans_v] : shapes) {
    random.push_back(testing::random_surface(rng, p, q, spans_u, spans_v, false));
    gentle.push_back(gentle_sheet(rng, p, q, spans_u, spans_v));
  }
  std::size_t inside = 0, tight = 0;
  const auto check = [&](bool count_tight) {
    return [&, count_tight](const NurbsSurface& s, const ProjectionCells& c, const ParameterDomain& r, const Vec3& q) {
      const auto curvature = cell_curvature(s, r, *patch_hull(s, r.lo_u, r.hi_u, r.lo_v, r.hi_v), c.resolution);
      ASSERT_TRUE(curvature) << r.lo_u << ", " << r.lo_v;
      const double nearest = sampled_nearest(s, r, q, 24);
      const auto foot = *cell_newton(s, q, (r.lo_u + r.hi_u) / 2, (r.lo_v + r.hi_v) / 2, r, false, false);
      for (const auto& [u, v] : {division_point(r, 0, 0, 10), division_point(r, 10, 10, 10),
                                 division_point(r, 3, 7, 10), std::pair{foot.u, foot.v}}) {
        const double bound = convex_cell_bound(*curvature, *s.small_derivatives(u, v, 2), q);
        EXPECT_LE(bound, nearest * nearest * (1 + 1e-12) + 1e-24) << r.lo_u << ", " << r.lo_v << " from " << u << ", " << v;
      }
      if (count_tight && foot.status == 1 && !foot.at_boundary && nearest > 1e-3 && (q - foot_point(s, foot)).length() < 1) {
        ++inside;
        const double bound = convex_cell_bound(*curvature, *s.small_derivatives(foot.u, foot.v, 2), q);
        if (bound >= foot.d2 * (1 - 1e-9)) ++tight;
      }
    };
  };
  for_each_cell_and_query(random, 11, 9, check(false));
  for_each_cell_and_query(gentle, 11, 9, check(true));
  EXPECT_GT(tight, inside / 4) << tight << " of " << inside;

  const NurbsSurface rational = testing::random_surface(rng, 2, 2, 1, 1, true);
  const ProjectionCells c = **ProjectionCells::build(rational);
  const ParameterDomain r{c.us[0], c.us[1], c.vs[0], c.vs[1]};
  EXPECT_FALSE(cell_curvature(rational, r, *patch_hull(rational, r.lo_u, r.hi_u, r.lo_v, r.hi_v), c.resolution));
}

// Two basins: Q stands over the flat part of a sheet, whose foot there is a minimum; a bump
// beside it comes a little nearer. Given the flat foot, the search must reach the bump: a rule
// that passed over cells on a bound a little too high keeps the flat foot.
TEST(GlobalCellSearch, FindsTheNearerBasinPastPassedOverCells) {
  ScopedEnv env;
  const std::vector<double> knots = {0, 0, 0, 0, 1, 2, 3, 4, 4, 4, 4};
  std::vector<std::vector<Vec4>> net(7, std::vector<Vec4>(7));
  for (std::size_t i = 0; i < 7; ++i) {
    for (std::size_t j = 0; j < 7; ++j) net[i][j] = {static_cast<double>(i), static_cast<double>(j), 0, 1};
  }
  const Vec3 q{1, 2, 4};
  for (const double height : {5.0, 6.0, 7.0}) {
    net[4][2].z = height;  // the rows before it, which alone act on u in [0, 1], stay flat
    const NurbsSurface s = *NurbsSurface::create(3, 3, knots, knots, net);
    const auto flat = *cell_newton(s, q, 0.5, 2, {0, 1, 0, 4}, false, false);
    ASSERT_EQ(flat.status, 1);
    ASSERT_NEAR(flat.d2, 16, 1e-9);
    const double brute = testing::brute_force_on_surface(s, q).distance;
    ASSERT_LT(brute, 0.95 * 4) << height;
    SurfaceBest best{flat.u, flat.v, flat.d2, flat.status};
    ASSERT_TRUE(global_cell_search(s, q, domain_of(s), false, false, best));
    EXPECT_LE(std::sqrt(best.d2), brute + 1e-9) << height;
  }
}

// Two basins in one cell: a sheet z(u) with two crests 0.1 apart, inside the first of its u cells,
// the second crest a little higher; Q stands over the first. Given the first crest's foot,
// certified as a minimum, the search must still reach the second in the same cell: a search that
// took a certified foot's cell as done keeps the farther crest.
TEST(GlobalCellSearch, FindsTheNearerBasinInTheFootsOwnCell) {
  ScopedEnv env;
  // z = −k (u − 0.05)² (u − 0.15)² + rise · u as a quartic Bézier in u: u^j = Σ_{i≥j} C(i, j) / C(4, j) B_i.
  const double k = 2000, rise = 0.2;
  const std::array<double, 5> power = {-k * 0.05 * 0.05 * 0.15 * 0.15, 2 * k * 0.05 * 0.15 * 0.2 + rise,
                                       -k * (0.2 * 0.2 + 2 * 0.05 * 0.15), 2 * k * 0.2, -k};
  const auto choose = [](int n, int r) {
    double c = 1;
    for (int t = 1; t <= r; ++t) c = c * (n - r + t) / t;
    return c;
  };
  std::vector<std::vector<Vec4>> net(5, std::vector<Vec4>(2));
  for (int i = 0; i <= 4; ++i) {
    double z = 0;
    for (int j = 0; j <= i; ++j) z += choose(i, j) / choose(4, j) * power[j];
    for (int j = 0; j < 2; ++j) net[i][j] = {i / 4.0, 10.0 * j, z, 1};
  }
  const NurbsSurface s = *NurbsSurface::create(4, 1, {0, 0, 0, 0, 0, 1, 1, 1, 1, 1}, {0, 0, 1, 1}, net);
  ASSERT_NEAR(s.point_at(0.15, 0.5)->z - s.point_at(0.05, 0.5)->z, 0.1 * rise, 1e-12);
  const Vec3 q{0.05, 5, 1};
  const auto first = *cell_newton(s, q, 0.05, 0.5, domain_of(s), false, false);
  ASSERT_TRUE(local_minimum_test(*s.small_derivatives(first.u, first.v, 2), q, first.u, first.v, domain_of(s), false,
                                 false)
                  .is_minimum);
  ASSERT_NEAR(first.u, 0.05, 1e-2);
  const auto nearest = testing::brute_force_on_surface(s, q);
  ASSERT_NEAR(nearest.u, 0.15, 1e-2);
  ASSERT_LT(nearest.distance, std::sqrt(first.d2) - 1e-4);
  const ProjectionCells c = **ProjectionCells::build(s);
  ASSERT_EQ(c.cell_index_of(first.u, first.v), c.cell_index_of(nearest.u, nearest.v));

  SurfaceBest best{first.u, first.v, first.d2, 1};
  ASSERT_TRUE(global_cell_search(s, q, domain_of(s), false, false, best));
  EXPECT_NEAR(best.u, 0.15, 1e-2);
  EXPECT_LE(std::sqrt(best.d2), nearest.distance + 1e-9);
}

TEST(GlobalCellSearch, EdgeCases) {
  ScopedEnv env;
  std::mt19937_64 rng(23);
  const NurbsSurface s = testing::random_surface(rng, 2, 2, 2, 2, true);
  const ParameterDomain d = domain_of(s);
  // A local point on the surface ends the search before any cell is built.
  SurfaceBest on{0.5, 0.5, 1e-15, 1};
  ASSERT_TRUE(global_cell_search(s, {0, 0, 0}, d, false, false, on));
  EXPECT_FALSE(s.projection_cells.filled());
  EXPECT_EQ(on.d2, 1e-15);

  // Both parameters on open ends with the gradient pointing outwards: a certified corner.
  const NurbsSurface plane = *NurbsSurface::create(1, 1, {0, 0, 1, 1}, {0, 0, 1, 1},
                                                   {{{0, 0, 0, 1}, {0, 1, 0, 1}}, {{1, 0, 0, 1}, {1, 1, 0, 1}}});
  const Vec3 outside{-1, -2, 1};
  const MinimumTest corner = local_minimum_test(*plane.small_derivatives(0, 0, 2), outside, 0, 0, {0, 1, 0, 1},
                                                false, false);
  EXPECT_TRUE(corner.u_blocked && corner.v_blocked && corner.second_order_ok && corner.is_minimum);
  const auto run = *cell_newton(plane, outside, 0.6, 0.7, {0, 1, 0, 1}, false, false);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.u, 0);
  EXPECT_EQ(run.v, 0);
  EXPECT_TRUE(run.at_boundary);
  EXPECT_DOUBLE_EQ(run.d2, 6);
  // In a closed direction the same end is not blocked.
  EXPECT_FALSE(local_minimum_test(*plane.small_derivatives(0, 0, 2), outside, 0, 0, {0, 1, 0, 1}, true, false)
                   .u_blocked);
}

}  // namespace
}  // namespace tessora::geometry
