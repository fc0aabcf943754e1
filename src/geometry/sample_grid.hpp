// Surface samples for point projection: the sample grids with their bounding boxes over runs of
// samples, the ring of points near the domain's sides, where each is placed on a surface, and
// the nearest-sample scan that skips runs which cannot hold a nearer sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "geometry/projection_types.hpp"
#include "geometry/vec.hpp"

namespace tessora::geometry {

class NurbsSurface;

// A parameter pair and the Euclidean surface point there.
struct Sample {
  double u = 0;
  double v = 0;
  double x = 0;
  double y = 0;
  double z = 0;
};

// An axis-aligned box over a run of samples (or of blocks). Prunable when every coordinate
// covered is finite: only then may the box stand for its contents.
struct SampleBlock {
  Vec3 low;
  Vec3 high;
  bool prunable = true;

  // "SampleBlock { low: Vec3 { ... }, high: Vec3 { ... }, prunable: true }"
  std::string debug_text() const;
};

inline constexpr std::size_t kSamplesPerBlock = 32;
inline constexpr std::size_t kBlocksPerGroup = 32;
inline constexpr std::size_t kTreeFanout = 4;

struct SampleGrid {
  std::vector<Sample> samples;
  std::vector<SampleBlock> blocks;  // runs of 32 samples
  std::vector<SampleBlock> groups;  // runs of 32 blocks
  // tree[0] merges the blocks in runs of 4, each further level the one below, up to a single
  // root. Empty unless built with a tree over more than 32 blocks.
  std::vector<std::vector<SampleBlock>> tree;

  // Blocks and groups, no tree.
  static SampleGrid plain(std::vector<Sample> samples);
  // Blocks, groups and, above 32 blocks, the tree.
  static SampleGrid with_tree(std::vector<Sample> samples);

  std::string debug_text() const;
};

// The 2904 points near the four sides of the domain: side s, level k (1 to 22) and index j
// (0 to 32) at points[s·726 + (k − 1)·33 + j]. Sides 0 and 1 lie at v = lo_v + Δv/2^k and
// v = hi_v − Δv/2^k, sides 2 and 3 at u = lo_u + Δu/2^k and u = hi_u − Δu/2^k; j runs along
// the side in 32 equal steps.
struct RingGrid {
  static constexpr std::size_t kLevels = 22;
  static constexpr std::size_t kPerLevel = 33;
  static constexpr std::size_t kPerSide = kLevels * kPerLevel;
  static constexpr std::size_t kPoints = 4 * kPerSide;

  std::vector<Vec3> points;

  static std::size_t index(std::size_t side, std::size_t level, std::size_t j) {
    return side * kPerSide + (level - 1) * kPerLevel + j;
  }
  // The parameters of a ring position on the domain [lo_u, hi_u] × [lo_v, hi_v].
  static std::pair<double, double> parameters(std::size_t side, std::size_t level, std::size_t j, double lo_u,
                                              double hi_u, double lo_v, double hi_v);

  std::string debug_text() const;
};

// No grid of a surface holds more samples than this (84 MB of samples): the sample count
// grows with the square of the span count, and a surface past it cannot be projected.
inline constexpr std::size_t kMaxGridSamples = std::size_t{1} << 21;

// The placements. Each fails with the evaluation's text (a zero weight gives "cannot project a
// homogeneous point with zero weight") or, past kMaxGridSamples, with "SampleGrid: ..." naming
// the count; nothing is stored then.
// Coarse: every span pair sampled with both ends, max(4·degree, 8) segments per span in a
// closed direction, max(degree + 1, 3) in an open one.
Result<std::vector<Sample>> coarse_grid_samples(const NurbsSurface& surface);
// Dense: one uniform lattice of max(8·spans_u, 32) × max(8·spans_v, 16) segments.
Result<std::vector<Sample>> dense_grid_samples(const NurbsSurface& surface);
Result<RingGrid> ring_grid_points(const NurbsSurface& surface);

// The surface's cells, filled on first use (a failed placement leaves the cell empty). Offering
// samples to a filled cell keeps the stored grid.
const SampleGrid& set_projection_grid(const NurbsSurface& surface, std::vector<Sample> samples);
const SampleGrid& set_projection_dense_grid(const NurbsSurface& surface, std::vector<Sample> samples);
Result<const SampleGrid*> projection_grid(const NurbsSurface& surface);
Result<const SampleGrid*> projection_dense_grid(const NurbsSurface& surface);
Result<const RingGrid*> projection_ring_grid(const NurbsSurface& surface);

// Lowers best to the nearest sample when some sample is strictly closer than best.d2; ties keep
// the first sample in index order. Chooses the tree scan, the bound-first scan or the plain scan
// by the grid and the switches; all give the same sample.
void scan_sample_grid(const SampleGrid& grid, const Vec3& query, SurfaceBest& best);

// This thread's hint of the block that last held a grid's nearest sample. A slot keeps the
// grid's sample storage address as a number, never followed: a new grid at a reused address
// only gets a looser or tighter bound, never a different result.
inline constexpr std::size_t kScanHintSlots = 8;
double scan_hint_bound(const SampleGrid& grid, const Vec3& query, double bound);
void store_scan_hint(const SampleGrid& grid, std::size_t block);
std::pair<std::uintptr_t, std::size_t> read_scan_hint(std::size_t slot);
std::size_t scan_hint_slot(const SampleGrid& grid);

// The squared distance from a point to a box: 0 inside, NaN coordinates of the point count 0.
double box_distance_squared(const SampleBlock& box, const Vec3& query);

}  // namespace tessora::geometry
