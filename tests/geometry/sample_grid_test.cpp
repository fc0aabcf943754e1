/*
 * Checks the sample grids used to find a start for surface projection, and the scan that picks the
 * nearest sample. Samples are packed into blocks of 32, blocks into groups of 32, and larger grids
 * can carry a tree of boxes above the blocks. The scan may skip boxes and use a hint from an
 * earlier query, yet must return the same sample as a plain loop. The last tests cover the closed
 * directions a surface caches and where its samples are placed.
 */
#include "geometry/sample_grid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "geometry/revolution.hpp"
#include "geometry/surface.hpp"
#include "scoped_env.hpp"

namespace tessora::geometry {
namespace {

using testing::ScopedEnv;

// Sample i has u = i and lies at (i, 2i, -i), so a result names its sample and the boxes can be
// worked out by hand.
std::vector<Sample> line_samples(std::size_t count) {
  std::vector<Sample> out;
  for (std::size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i);
    out.push_back({t, -t, t, 2 * t, -t});
  }
  return out;
}

TEST(SampleGrid, BlocksGroupsAndTreeLevels) {
  std::vector<Sample> samples = line_samples(70);
  // Sample 40 falls in the second block, samples 32 to 63. That block and the group holding it
  // lose their prunable flag, while the other blocks keep theirs.
  samples[40].z = NAN;
  const SampleGrid grid = SampleGrid::plain(samples);
  ASSERT_EQ(grid.blocks.size(), 3u);  // 32, 32, 6
  ASSERT_EQ(grid.groups.size(), 1u);
  EXPECT_TRUE(grid.tree.empty());
  EXPECT_TRUE(grid.blocks[0].prunable);
  EXPECT_FALSE(grid.blocks[1].prunable);
  EXPECT_TRUE(grid.blocks[2].prunable);
  EXPECT_FALSE(grid.groups[0].prunable);
  // The box of the block with the NaN still covers its finite samples.
  EXPECT_EQ(grid.blocks[1].low, (Vec3{32, 64, -63}));
  EXPECT_EQ(grid.blocks[1].high, (Vec3{63, 126, -32}));
  EXPECT_EQ(grid.blocks[2].low, (Vec3{64, 128, -69}));

  struct Case {
    std::size_t blocks;
    std::vector<std::size_t> levels;
  };
  // Up to 32 blocks fit in one group and get no tree. Beyond that, each level has a quarter of the
  // entries below it, rounded up, until one is left: 65 blocks give 17, 5, 2 and 1.
  for (const Case& c : {Case{32, {}}, Case{33, {9, 3, 1}}, Case{64, {16, 4, 1}}, Case{65, {17, 5, 2, 1}}}) {
    const SampleGrid dense = SampleGrid::with_tree(line_samples(32 * c.blocks));
    std::vector<std::size_t> levels;
    for (const auto& level : dense.tree) levels.push_back(level.size());
    EXPECT_EQ(levels, c.levels) << c.blocks << " blocks";
    EXPECT_EQ(dense.groups.size(), (c.blocks + 31) / 32);
  }
}

TEST(SampleGrid, CellsKeepTheFirstGridOffered) {
  NurbsSurface surface = *NurbsSurface::create(1, 1, {0, 0, 1, 1}, {0, 0, 1, 1},
                                               {{{0, 0, 0, 1}, {0, 1, 0, 1}}, {{1, 0, 0, 1}, {1, 1, 0, 1}}});
  const SampleGrid& first = set_projection_grid(surface, line_samples(3));
  const SampleGrid& second = set_projection_grid(surface, line_samples(40));
  // The address is the same, so a reference taken from the first call stays good after a second
  // offer.
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(second.samples.size(), 3u);
  // The dense grid has its own cell: it takes its first offer although the other cell is already
  // filled.
  EXPECT_EQ(set_projection_dense_grid(surface, line_samples(5)).samples.size(), 5u);
  EXPECT_EQ(set_projection_dense_grid(surface, line_samples(6)).samples.size(), 5u);
}

// The nearest sample by brute force: the first of equal distances, NaN distances passed over.
std::pair<std::size_t, double> exhaustive(const std::vector<Sample>& samples, const Vec3& q, double incoming) {
  // An index equal to the size means that no sample came closer than the incoming distance.
  std::size_t index = samples.size();
  double best = incoming;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double d2 = (Vec3{samples[i].x, samples[i].y, samples[i].z} - q).length_squared();
    // The strict comparison keeps the first of two equal distances, and it is false for a NaN
    // distance.
    if (d2 < best) {
      best = d2;
      index = i;
    }
  }
  return {index, best};
}

// Every scan variant (tree, bound-first, plain, with and without pruning and hints) finds the
// sample an exhaustive scan finds, on grids with NaN samples and duplicated samples (ties).
TEST(ScanSampleGrid, EveryVariantFindsTheExhaustiveNearestSample) {
  struct Variant {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;
  };
  const std::vector<Variant> variants = {
      {"tree", {}},
      {"bound-first", {{"VOREL_PROJECTION_SCAN_TREE", "0"}}},
      {"plain pruned", {{"VOREL_PROJECTION_BOUND_FIRST", "0"}}},
      {"plain", {{"VOREL_PROJECTION_PRUNED_SCAN", "0"}}},
      {"no hint", {{"VOREL_PROJECTION_SCAN_HINT", "0"}}},
  };
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> c(-5, 5);
  for (const Variant& variant : variants) {
    // A new environment for each variant keeps one variant's switches out of the next.
    ScopedEnv env;
    for (const auto& [name, value] : variant.env) env.set(name, value);
    // The sizes cover a lone sample, a block one short of full, three blocks without a tree, and
    // larger grids whose last block is full (1280) or partly filled (1100 leaves 12 samples, 5000
    // leaves 8).
    for (std::size_t count : {1u, 31u, 70u, 1100u, 40 * 32u, 5000u}) {
      std::vector<Sample> samples;
      for (std::size_t i = 0; i < count; ++i) samples.push_back({double(i), 0, c(rng), c(rng), c(rng)});
      for (std::size_t i = 0; i + 1 < count; i += 97) {  // ties
        samples[i + 1] = samples[i];
        // The copy brought the twin's u along. Giving it its own index back lets the test notice a
        // scan that returns the second of the two.
        samples[i + 1].u = static_cast<double>(i + 1);
      }
      for (std::size_t i = 3; i < count; i += 211) samples[i].y = NAN;
      const SampleGrid grid = count % 2 == 0 ? SampleGrid::with_tree(samples) : SampleGrid::plain(samples);
      // The queries run against one grid, so a hint left by one query is in play for the next and
      // must not change its result.
      for (int k = 0; k < 40; ++k) {
        // Query points at samples (exact ties and zero distances), near them and far away.
        Vec3 q{c(rng), c(rng), c(rng)};
        if (k % 3 == 0) {
          const Sample& s = samples[rng() % count];
          // If the chosen sample has a NaN coordinate, so does the query. Every distance is then
          // NaN and the scan must leave best as it was.
          q = {s.x, s.y, s.z};
        }
        if (k % 5 == 0) q = q * 40;
        // A limit of 4.0 on the squared distance accepts only samples nearer than 2. Far queries
        // then find nothing, which exercises the first branch below.
        const double incoming = k % 7 == 0 ? 4.0 : std::numeric_limits<double>::infinity();
        SurfaceBest best{-1, -1, incoming};
        scan_sample_grid(grid, q, best);
        const auto [index, d2] = exhaustive(samples, q, incoming);
        if (index == samples.size()) {
          EXPECT_EQ(best.u, -1) << variant.name;
          EXPECT_EQ(best.d2, incoming);
        } else {
          EXPECT_EQ(best.u, samples[index].u) << variant.name << " count " << count << " k " << k;
          // The match is exact, so the pruned scans must not round the distance differently from
          // the plain loop.
          EXPECT_EQ(best.d2, d2);
        }
      }
    }
  }
}

TEST(ScanSampleGrid, EdgeCases) {
  ScopedEnv env;
  const SampleGrid grid = SampleGrid::with_tree(line_samples(2000));
  // An incoming distance of 0 is never replaced, not even by a sample at the point.
  SurfaceBest zero{-1, -1, 0};
  // The query is exactly sample 3, at distance 0, but 0 is not less than 0.
  scan_sample_grid(grid, {3, 6, -3}, zero);
  EXPECT_EQ(zero.u, -1);
  // Two samples at the same distance: the first wins.
  const SampleGrid twins = SampleGrid::plain({{0, 0, 1, 0, 0}, {1, 0, -1, 0, 0}});
  SurfaceBest best;
  scan_sample_grid(twins, {0, 0, 0}, best);
  EXPECT_EQ(best.u, 0);
  // The hint remembers the block of the last improvement, under the grid's slot.
  SurfaceBest near{0, 0, std::numeric_limits<double>::infinity()};
  // The query is sample 1500 itself, which lies in block 1500 / 32 = 46.
  scan_sample_grid(grid, {1500, 3000, -1500}, near);
  EXPECT_EQ(near.u, 1500);
  const auto [identity, block] = read_scan_hint(scan_hint_slot(grid));
  EXPECT_EQ(identity, reinterpret_cast<std::uintptr_t>(grid.samples.data()));
  EXPECT_EQ(block, 1500u / 32);
  // The hinted block holds a sample at the query point, so the bound drops from 100 to 0. With
  // hints off, below, the given bound comes back unchanged.
  EXPECT_EQ(scan_hint_bound(grid, {1500, 3000, -1500}, 100.0), 0.0);
  ScopedEnv off{{"VOREL_PROJECTION_SCAN_HINT", "0"}};
  EXPECT_EQ(scan_hint_bound(grid, {1500, 3000, -1500}, 100.0), 100.0);
}

TEST(ClosedDirections, CylindersConesAndCollapsedPatches) {
  const double two_pi = 2 * std::numbers::pi;
  const auto line = [](const Vec3& a, const Vec3& b) {
    return *NurbsCurve::create(1, {0, 0, 1, 1}, {{a.x, a.y, a.z, 1}, {b.x, b.y, b.z, 1}});
  };
  const NurbsSurface cylinder = *makeRevolution({0, 0, 0}, {0, 0, 1}, line({2, 0, 0}, {2, 0, 3}), two_pi);
  EXPECT_EQ(*cylinder.closed_flags(), (std::pair{true, false}));
  // The cell is read after closed_flags() because that call fills it.
  EXPECT_EQ(*cylinder.closed_directions.get(), (std::pair{true, false}));
  const NurbsSurface cone = *makeRevolution({0, 0, 0}, {0, 0, 1}, line({0, 0, 0}, {2, 0, 3}), two_pi);
  // The apex is a single point for each u, yet the rest of the cone still closes along u.
  EXPECT_EQ(*cone.closed_flags(), (std::pair{true, false}));
  const NurbsSurface half = *makeRevolution({0, 0, 0}, {0, 0, 1}, line({2, 0, 0}, {2, 0, 3}), 3.0);
  EXPECT_EQ(*half.closed_flags(), (std::pair{false, false}));
  // Every column of a row is one point: the u = 0, u = 1 and middle curves coincide.
  const NurbsSurface collapsed = *NurbsSurface::create(
      2, 1, {0, 0, 0, 1, 1, 1}, {0, 0, 1, 1},
      {{{0, 0, 0, 1}, {0, 1, 0, 1}}, {{0, 0, 0, 1}, {0, 1, 0, 1}}, {{0, 0, 0, 1}, {0, 1, 0, 1}}});
  // Equal end curves are not enough: a closed direction must also leave the start curve in
  // between.
  EXPECT_EQ(*collapsed.closed_flags(), (std::pair{false, false}));
  // A surface that does not validate caches nothing.
  NurbsSurface ragged;
  ragged.degree_u = 1;
  ragged.degree_v = 1;
  ragged.knots_u = {0, 0, 1, 1};
  ragged.knots_v = {0, 0, 1, 1};
  ragged.control_points = {{{0, 0, 0, 1}, {0, 1, 0, 1}}, {{1, 0, 0, 1}}};
  // The second row has one control point where the first has two.
  EXPECT_FALSE(ragged.closed_flags());
  EXPECT_EQ(ragged.closed_directions.get(), nullptr);
}

TEST(SamplePlacement, CoarseDenseAndRing) {
  // Degree 2 × 1, one span each, open: 3 segments in u and 3 in v, both ends sampled.
  const NurbsSurface s = *NurbsSurface::create(
      2, 1, {0, 0, 0, 1, 1, 1}, {0, 0, 1, 1},
      {{{0, 0, 0, 1}, {0, 1, 0, 1}}, {{1, 0, 1, 1}, {1, 1, 1, 1}}, {{2, 0, 0, 1}, {2, 1, 0, 1}}});
  const auto coarse = *coarse_grid_samples(s);
  // Three segments with both ends give 4 × 4 samples. They are stored with v running fastest, so
  // index 1 is one step in v and index 4 one step in u.
  ASSERT_EQ(coarse.size(), 16u);
  EXPECT_EQ(coarse[1].v, 1.0 / 3);
  EXPECT_EQ(coarse[4].u, 1.0 / 3);
  const auto dense = *dense_grid_samples(s);
  EXPECT_EQ(dense.size(), 33u * 17u);
  const auto ring = *ring_grid_points(s);
  ASSERT_EQ(ring.points.size(), 2904u);
  const auto [u, v] = RingGrid::parameters(1, 3, 8, 0, 1, 0, 1);
  EXPECT_EQ(u, 0.25);
  EXPECT_EQ(v, 1 - 0.125);
  // The same three numbers go to parameters() and index(), which ties each stored point to the
  // place where it was evaluated.
  EXPECT_EQ(ring.points[RingGrid::index(1, 3, 8)], *s.point_at(u, v));
}

}  // namespace
}  // namespace tessora::geometry
