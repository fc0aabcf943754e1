/*
 * Checks the timing scopes and the work counters that VOREL_PROFILE turns on or off. Each test
 * sets the variable first, then resets the tables, since the tests share them and would otherwise
 * see each other's counts. A scope's row and column are read back only after its block has ended.
 */
#include "geometry/profile.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "geometry/surface.hpp"
#include "scoped_env.hpp"

namespace tessora::geometry {
namespace {

using testing::ScopedEnv;

TEST(ProfileScope, NestedScopesFeedTheirRowsAndTheOutermostRow) {
  ScopedEnv env{{"VOREL_PROFILE", "1"}};
  test_hooks::reset_profile_tables();
  {
    auto outer = ProfileScope::start(kProfileSurfaceProjection, 2);
    {
      auto inner = ProfileScope::start(kProfileSurfaceSearch, 2);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
  EXPECT_EQ(PROFILE_COUNTS[kProfileSurfaceProjection][2].load(), 1u);
  EXPECT_EQ(PROFILE_COUNTS[kProfileSurfaceSearch][2].load(), 1u);
  EXPECT_EQ(PROFILE_COUNTS[kProfileOutermost][2].load(), 1u);
  EXPECT_GE(PROFILE_NANOS[kProfileSurfaceProjection][2].load(), PROFILE_NANOS[kProfileSurfaceSearch][2].load());
  // The sleep lies inside the inner scope and lasts at least 50 µs, which is 50,000 ns.
  EXPECT_GE(PROFILE_NANOS[kProfileSurfaceSearch][2].load(), 50'000u);
  // Exact equality holds only if both rows receive one measured duration; separate clock readings
  // could differ.
  EXPECT_EQ(PROFILE_NANOS[kProfileOutermost][2].load(), PROFILE_NANOS[kProfileSurfaceProjection][2].load());

  // A second outermost scope after the first ended counts again in row 7.
  { auto again = ProfileScope::start(kProfileSurfaceSearch, 1); }
  // Column 1 was untouched by the scopes above, which used column 2, so this count is 1 and not 2.
  EXPECT_EQ(PROFILE_COUNTS[kProfileOutermost][1].load(), 1u);
  test_hooks::reset_profile_tables();
}

TEST(ProfileScope, NothingIsMeasuredWithProfilingOff) {
  ScopedEnv env{{"VOREL_PROFILE", "off"}};
  test_hooks::reset_profile_tables();
  NurbsSurface surface;
  { auto scope = ProfileScope::for_surface(kProfileSurfaceProjection, surface); }
  WorkCounts::count_surface_projection();
  WorkCounts::count_newton_step();
  for (const auto& row : PROFILE_COUNTS) {
    for (const auto& cell : row) EXPECT_EQ(cell.load(), 0u);
  }
  EXPECT_FALSE(surface.analytic.filled());
  EXPECT_EQ(WorkCounts::current().surface_projections, 0u);
  EXPECT_EQ(WorkCounts::current().newton_steps, 0u);
}

TEST(WorkCounts, BumpsPerThread) {
  ScopedEnv env{{"VOREL_PROFILE", "yes"}};
  test_hooks::reset_profile_tables();
  WorkCounts::count_surface_projection();
  WorkCounts::count_newton_step();
  WorkCounts::count_newton_step();
  WorkCounts::count_newton_converged(0);
  WorkCounts::count_newton_converged(3);
  WorkCounts::count_cycle_exit(12);
  const WorkCounts& counts = WorkCounts::current();
  EXPECT_EQ(counts.surface_projections, 1u);
  // The two step calls give 2; the other 38 come from the convergence and cycle-exit calls.
  EXPECT_EQ(counts.newton_steps, 2u + 38u);
  EXPECT_EQ(counts.newton_converged, 2u);
  EXPECT_EQ(counts.newton_converged_first_step, 1u);
  // The join makes the check finish before the reset below.
  std::thread([] { EXPECT_EQ(WorkCounts::current().surface_projections, 0u); }).join();
  test_hooks::reset_profile_tables();
}

}  // namespace
}  // namespace tessora::geometry
