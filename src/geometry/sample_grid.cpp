/*
 * Places sample points on a NURBS surface, wraps runs of them in bounding boxes, and finds the
 * sample nearest to a query point. The placement functions evaluate the surface into a flat list;
 * summarize then boxes that list into blocks and groups, to which with_tree may add a tree. A scan
 * first measures one or two promising blocks for an upper bound, then visits blocks in index order
 * and skips boxes the bound or the best so far rules out. Samples must stay unchanged once boxed.
 * Grids are kept in the surface's cells; scan hints are kept per thread, keyed by sample storage
 * address.
 */
#include "geometry/sample_grid.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include "base/number_format.hpp"
#include "geometry/kept_structures.hpp"
#include "geometry/kernel_error.hpp"
#include "geometry/knots.hpp"
#include "geometry/surface.hpp"
#include "geometry/switches.hpp"

namespace tessora::geometry {
namespace {

// A NaN coordinate makes the result NaN, which loses every < comparison and is passed over by
// fmin, so such a sample is not chosen.
double sample_distance_squared(const Sample& s, const Vec3& q) { return (Vec3{s.x, s.y, s.z} - q).length_squared(); }

// ---- summaries ----

SampleBlock summarize_samples(const Sample* first, std::size_t count) {
  // Needs count ≥ 1, since the first sample seeds the box. The loop still starts at 0 so that the
  // first sample's coordinates go through the finiteness check too. If the seed is NaN, the first
  // number on that axis replaces it.
  SampleBlock block{{first->x, first->y, first->z}, {first->x, first->y, first->z}, true};
  for (std::size_t i = 0; i < count; ++i) {
    const Sample& s = first[i];
    // fmin and fmax pass over NaN: a NaN never replaces a number.
    block.low = {std::fmin(block.low.x, s.x), std::fmin(block.low.y, s.y), std::fmin(block.low.z, s.z)};
    block.high = {std::fmax(block.high.x, s.x), std::fmax(block.high.y, s.y), std::fmax(block.high.z, s.z)};
    // One NaN or infinite coordinate makes the whole run unprunable, and its samples are then
    // measured one by one whatever the box says.
    block.prunable = block.prunable && std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.z);
  }
  return block;
}

// Needs count ≥ 1. One unprunable entry makes the merged box unprunable, so a scan cannot skip a
// group or tree node that covers a non-finite sample.
SampleBlock merge_blocks(const SampleBlock* first, std::size_t count) {
  SampleBlock merged = *first;
  for (std::size_t i = 1; i < count; ++i) {
    const SampleBlock& b = first[i];
    merged.low = {std::fmin(merged.low.x, b.low.x), std::fmin(merged.low.y, b.low.y),
                  std::fmin(merged.low.z, b.low.z)};
    merged.high = {std::fmax(merged.high.x, b.high.x), std::fmax(merged.high.y, b.high.y),
                   std::fmax(merged.high.z, b.high.z)};
    merged.prunable = merged.prunable && b.prunable;
  }
  return merged;
}

// Entry i of the result covers entries [i·run, (i + 1)·run) below, the last run being shorter when
// the size does not divide. The scans find children by this arithmetic alone, so order and run
// length must match theirs. 70 blocks in runs of 32 give (70 + 31) / 32 = 3 groups, of 32, 32 and
// 6. An empty level gives an empty one.
std::vector<SampleBlock> merge_runs(const std::vector<SampleBlock>& below, std::size_t run) {
  std::vector<SampleBlock> merged;
  merged.reserve((below.size() + run - 1) / run);
  for (std::size_t start = 0; start < below.size(); start += run) {
    merged.push_back(merge_blocks(below.data() + start, std::min(run, below.size() - start)));
  }
  return merged;
}

// The samples are moved in before anything points into them. 100 samples give 4 blocks, the last
// holding 4; an empty list gives a grid with no blocks and no groups, over which a scan leaves
// best as it was.
SampleGrid summarize(std::vector<Sample> samples) {
  SampleGrid grid;
  grid.samples = std::move(samples);
  grid.blocks.reserve((grid.samples.size() + kSamplesPerBlock - 1) / kSamplesPerBlock);
  for (std::size_t start = 0; start < grid.samples.size(); start += kSamplesPerBlock) {
    grid.blocks.push_back(
        summarize_samples(grid.samples.data() + start, std::min(kSamplesPerBlock, grid.samples.size() - start)));
  }
  grid.groups = merge_runs(grid.blocks, kBlocksPerGroup);
  return grid;
}

// The smallest squared sample distance of a block, NaN distances passed over.
double block_minimum(const SampleGrid& grid, std::size_t block, const Vec3& q) {
  const std::size_t start = block * kSamplesPerBlock;
  const std::size_t end = std::min(start + kSamplesPerBlock, grid.samples.size());
  // Infinity stays when every distance in the block is NaN, so the result then does not tighten a
  // bound.
  double minimum = std::numeric_limits<double>::infinity();
  for (std::size_t i = start; i < end; ++i) minimum = std::fmin(minimum, sample_distance_squared(grid.samples[i], q));
  return minimum;
}

// Lowers best by the samples of one block; true when it did.
bool scan_block(const SampleGrid& grid, std::size_t block, const Vec3& q, SurfaceBest& best) {
  const std::size_t start = block * kSamplesPerBlock;
  const std::size_t end = std::min(start + kSamplesPerBlock, grid.samples.size());
  bool improved = false;
  for (std::size_t i = start; i < end; ++i) {
    const Sample& s = grid.samples[i];
    const double d2 = sample_distance_squared(s, q);
    // Strictly closer only: on a tie the earlier sample stays, which is why the scans must visit
    // blocks in index order.
    if (d2 < best.d2) {
      best.u = s.u;
      best.v = s.v;
      best.d2 = d2;
      improved = true;
    }
  }
  return improved;
}

// Pruned: a prunable box at least as far as the best so far, or beyond the bound.
bool skip_box(const SampleBlock& box, const Vec3& q, double best_d2, double bound) {
  if (!box.prunable) return false;
  const double d = box_distance_squared(box, q);
  // The two comparisons differ on purpose. A box as far as best_d2 can at most tie with a sample
  // already taken, so it may go. The bound is only a distance known to occur somewhere in the
  // grid; the sample at that distance may lie in this very box and is not yet in best, so equality
  // must not skip it.
  return d >= best_d2 || d > bound;
}

// Among entries [first, first + count) of a level, the prunable one nearest to q (the first on
// ties), or none.
std::optional<std::size_t> nearest_prunable(const std::vector<SampleBlock>& level, std::size_t first,
                                            std::size_t count, const Vec3& q) {
  std::optional<std::size_t> chosen;
  double chosen_distance = 0;
  // The second condition cuts off the last, shorter run, so callers may pass the full run length.
  for (std::size_t k = first; k < first + count && k < level.size(); ++k) {
    if (!level[k].prunable) continue;
    const double d = box_distance_squared(level[k], q);
    if (!chosen || d < chosen_distance) {
      chosen = k;
      chosen_distance = d;
    }
  }
  return chosen;
}

// The level below tree level `depth` (0: the blocks).
const std::vector<SampleBlock>& level_below(const SampleGrid& grid, std::size_t depth) {
  // Depth 1 stands for tree[0], whose children are blocks; depth 2 stands for tree[1], whose
  // children are in tree[0].
  return depth == 1 ? grid.blocks : grid.tree[depth - 2];
}

// Needs a non-empty tree whose last level is a single root. The first pass only finds a bound; the
// second does the search and alone writes to best.
void tree_scan(const SampleGrid& grid, const Vec3& q, SurfaceBest& best) {
  const std::size_t levels = grid.tree.size();
  // Greedy descent from the root to a block for a first bound.
  double bound = best.d2;
  std::size_t index = 0;
  bool reached_block = true;
  for (std::size_t depth = levels; depth >= 1; --depth) {
    const auto child = nearest_prunable(level_below(grid, depth), index * kTreeFanout, kTreeFanout, q);
    // No prunable child to follow: the descent gives up and the bound stays at best.d2, which
    // costs speed but not correctness.
    if (!child) {
      reached_block = false;
      break;
    }
    index = *child;
  }
  // The bound goes into its own variable, not into best: lowering best.d2 here without u and v
  // would make the later scan reject the very sample that gave the distance.
  if (reached_block) bound = std::fmin(best.d2, block_minimum(grid, index, q));
  bound = scan_hint_bound(grid, q, bound);

  // Depth-first from the root, children in index order. Depth 0 is a block, depth d ≥ 1 an entry
  // of tree[d − 1].
  struct Entry {
    std::size_t depth;
    std::size_t index;
  };
  std::vector<Entry> stack;
  // Expanding an entry takes one off and adds at most four, so the stack holds at most 3·levels +
  // 1 entries: 10 for three levels, against 16 reserved.
  stack.reserve(4 * levels + 4);
  stack.push_back({levels, 0});
  std::optional<std::size_t> improved_block;
  while (!stack.empty()) {
    const Entry entry = stack.back();
    stack.pop_back();
    if (entry.depth == 0) {
      if (skip_box(grid.blocks[entry.index], q, best.d2, bound)) continue;
      if (scan_block(grid, entry.index, q, best)) improved_block = entry.index;
      continue;
    }
    // Tested when popped rather than when pushed, because best may have dropped while earlier
    // siblings were scanned.
    if (skip_box(grid.tree[entry.depth - 1][entry.index], q, best.d2, bound)) continue;
    const std::size_t below = entry.depth == 1 ? grid.blocks.size() : grid.tree[entry.depth - 2].size();
    const std::size_t first = entry.index * kTreeFanout;
    const std::size_t last = std::min(first + kTreeFanout, below);
    // Pushed from last to first so that the lowest index is popped first. Pushing forwards would
    // visit blocks in reverse and change which sample wins a tie.
    for (std::size_t k = last; k > first; --k) stack.push_back({entry.depth - 1, k - 1});
  }
  // The last block to improve best holds the final nearest sample. When nothing improved, the old
  // hint is left alone.
  if (improved_block) store_scan_hint(grid, *improved_block);
}

// The same scheme on two fixed levels: nearest group, then nearest block inside it, give the
// bound; then groups and their blocks are walked in index order.
void bound_first_scan(const SampleGrid& grid, const Vec3& q, SurfaceBest& best) {
  double bound = best.d2;
  if (const auto group = nearest_prunable(grid.groups, 0, grid.groups.size(), q)) {
    if (const auto block = nearest_prunable(grid.blocks, *group * kBlocksPerGroup, kBlocksPerGroup, q)) {
      bound = std::fmin(best.d2, block_minimum(grid, *block, q));
    }
  }
  bound = scan_hint_bound(grid, q, bound);
  std::optional<std::size_t> improved_block;
  for (std::size_t g = 0; g < grid.groups.size(); ++g) {
    if (skip_box(grid.groups[g], q, best.d2, bound)) continue;
    const std::size_t last = std::min((g + 1) * kBlocksPerGroup, grid.blocks.size());
    for (std::size_t b = g * kBlocksPerGroup; b < last; ++b) {
      if (skip_box(grid.blocks[b], q, best.d2, bound)) continue;
      if (scan_block(grid, b, q, best)) improved_block = b;
    }
  }
  if (improved_block) store_scan_hint(grid, *improved_block);
}

// With an infinite bound, skip_box can prune only against the best so far. With the pruning switch
// off, each block is scanned whatever its box says.
void plain_scan(const SampleGrid& grid, const Vec3& q, SurfaceBest& best) {
  const bool pruned = switch_on(Switch::ProjectionPrunedScan);
  const double no_bound = std::numeric_limits<double>::infinity();
  for (std::size_t b = 0; b < grid.blocks.size(); ++b) {
    if (pruned && skip_box(grid.blocks[b], q, best.d2, no_bound)) continue;
    (void)scan_block(grid, b, q, best);
  }
}

// ---- hints ----

struct ScanHint {
  std::uintptr_t identity = 0;
  std::size_t block = 0;
};

// Thread-local, so scans on different threads need no lock and do not see each other's hints.
std::array<ScanHint, kScanHintSlots>& scan_hints() {
  thread_local std::array<ScanHint, kScanHintSlots> hints{};
  return hints;
}

std::uintptr_t grid_identity(const SampleGrid& grid) { return reinterpret_cast<std::uintptr_t>(grid.samples.data()); }

// ---- placement ----

struct Domain {
  // Functions below unpack this with structured bindings, so the order of the fields matters.
  double lo_u, hi_u, lo_v, hi_v;
};

// Validation comes first because the indexing below relies on well-formed knot lists. The domain
// runs from knot p to the knot p places before the last: for degree 2 and knots 0 0 0 1 2 2 2 that
// is knots[2] = 0 to knots[4] = 2.
Result<Domain> domain_of(const NurbsSurface& surface) {
  TESSORA_TRY(surface.validate());
  const std::size_t p = surface.degree_u, q = surface.degree_v;
  return Domain{surface.knots_u[p], surface.knots_u[surface.knots_u.size() - 1 - p], surface.knots_v[q],
                surface.knots_v[surface.knots_v.size() - 1 - q]};
}

// Both domain ends are included, so the list is one longer than the number of spans. The knots
// must already be validated for this degree.
std::vector<double> breakpoints(const std::vector<double>& knots, std::size_t degree) {
  std::vector<double> points = {knots[degree]};
  const std::vector<double> interior = interior_breakpoints(knots, degree);
  points.insert(points.end(), interior.begin(), interior.end());
  points.push_back(knots[knots.size() - 1 - degree]);
  return points;
}

// Degree 2 gives 3 segments when open and 8 when closed; degree 3 gives 4 and 12.
std::size_t segments_per_span(std::size_t degree, bool closed) {
  return closed ? std::max<std::size_t>(4 * degree, 8) : std::max<std::size_t>(degree + 1, 3);
}

// The product of the factors, or the text past the sample limit.
Result<std::size_t> checked_sample_count(std::initializer_list<std::size_t> factors) {
  std::size_t count = 1;
  bool overflow = false;
  // The short circuit stops multiplying at the first overflow, so the flag cannot be lost to a
  // later factor.
  for (std::size_t f : factors) overflow = overflow || __builtin_mul_overflow(count, f, &count);
  if (overflow || count > kMaxGridSamples) {
    return kernel_error("SampleGrid: " + (overflow ? std::string("more than 2^64") : std::to_string(count)) +
                        " samples exceed the limit of " + std::to_string(kMaxGridSamples));
  }
  return count;
}

// On failure nothing is appended and the evaluation's error is passed on.
Status add_sample(const NurbsSurface& surface, double u, double v, std::vector<Sample>& samples) {
  auto p = surface.point_at(u, v);
  if (!p) return std::move(p).error();
  samples.push_back({u, v, p->x, p->y, p->z});
  return {};
}

std::string sample_text(const Sample& s) {
  return "(" + format_debug(s.u) + ", " + format_debug(s.v) + ", " + format_debug(s.x) + ", " + format_debug(s.y) +
         ", " + format_debug(s.z) + ")";
}

std::string blocks_text(const std::vector<SampleBlock>& blocks) {
  return debug_list(blocks, [](const SampleBlock& b) { return b.debug_text(); });
}

}  // namespace

double box_distance_squared(const SampleBlock& box, const Vec3& q) {
  double sum = 0;
  for (std::size_t axis = 0; axis < 3; ++axis) {
    // A NaN coordinate fails both comparisons below and adds 0, which can only make the box look
    // nearer. For a box from 0 to 1 on each axis, the point (3, 0.5, −2) gives 4 + 0 + 4 = 8.
    const double lo = box.low[axis], hi = box.high[axis], c = q[axis];
    double e = 0;
    if (c < lo) {
      e = lo - c;
    } else if (c > hi) {
      e = c - hi;
    }
    sum += e * e;
  }
  return sum;
}

SampleGrid SampleGrid::plain(std::vector<Sample> samples) { return summarize(std::move(samples)); }

SampleGrid SampleGrid::with_tree(std::vector<Sample> samples) {
  SampleGrid grid = summarize(std::move(samples));
  // Up to 32 blocks fit in one group, and the tree stays empty; scan_sample_grid then falls back
  // to another scan. 33 blocks give levels of 9, 3 and 1 entries.
  if (grid.blocks.size() > kBlocksPerGroup) {
    grid.tree.push_back(merge_runs(grid.blocks, kTreeFanout));
    while (grid.tree.back().size() > 1) grid.tree.push_back(merge_runs(grid.tree.back(), kTreeFanout));
  }
  return grid;
}

std::string SampleBlock::debug_text() const {
  return "SampleBlock { low: " + low.debug_text() + ", high: " + high.debug_text() +
         ", prunable: " + (prunable ? "true" : "false") + " }";
}

std::string SampleGrid::debug_text() const {
  return "SampleGrid { samples: " + debug_list(samples, sample_text) + ", blocks: " + blocks_text(blocks) +
         ", groups: " + blocks_text(groups) + ", tree: " + debug_list(tree, blocks_text) + " }";
}

std::string RingGrid::debug_text() const {
  return "RingGrid { points: " + debug_list(points, [](const Vec3& p) { return p.debug_text(); }) + " }";
}

std::pair<double, double> RingGrid::parameters(std::size_t side, std::size_t level, std::size_t j, double lo_u,
                                               double hi_u, double lo_v, double hi_v) {
  const double du = hi_u - lo_u, dv = hi_v - lo_v;
  // 2^level, so level 1 lies on the middle line of the domain and each further level halves the
  // distance to the side. On the unit square, side 1, level 3, j = 8 gives u = 8/32 = 0.25 and v =
  // 1 − 1/8 = 0.875.
  const double fraction = std::ldexp(1.0, static_cast<int>(level));
  const double along_u = lo_u + static_cast<double>(j) * du / 32;
  const double along_v = lo_v + static_cast<double>(j) * dv / 32;
  switch (side) {
    case 0: return {along_u, lo_v + dv / fraction};
    case 1: return {along_u, hi_v - dv / fraction};
    case 2: return {lo_u + du / fraction, along_v};
    default: return {hi_u - du / fraction, along_v};
  }
}

Result<std::vector<Sample>> coarse_grid_samples(const NurbsSurface& surface) {
  // Called for its validation: the domain itself is not used, but the knot indexing in breakpoints
  // depends on the check.
  auto domain = domain_of(surface);
  if (!domain) return std::move(domain).error();
  auto closed = surface.closed_flags();
  if (!closed) return std::move(closed).error();
  const std::vector<double> bu = breakpoints(surface.knots_u, surface.degree_u);
  const std::vector<double> bv = breakpoints(surface.knots_v, surface.degree_v);
  const std::size_t nu = segments_per_span(surface.degree_u, closed->first);
  const std::size_t nv = segments_per_span(surface.degree_v, closed->second);
  // Checked before reserve, so an oversized surface fails before the memory is asked for.
  auto count = checked_sample_count({bu.size() - 1, bv.size() - 1, nu + 1, nv + 1});
  if (!count) return std::move(count).error();
  std::vector<Sample> samples;
  samples.reserve(*count);
  // Span pair by span pair, so consecutive samples lie close together and their boxes stay small.
  // Both ends of each span are sampled, so points on a shared breakpoint occur more than once; the
  // scan's tie rule settles on the first.
  for (std::size_t a = 0; a + 1 < bu.size(); ++a) {
    const double us = bu[a], ue = bu[a + 1];
    for (std::size_t b = 0; b + 1 < bv.size(); ++b) {
      const double vs = bv[b], ve = bv[b + 1];
      for (std::size_t i = 0; i <= nu; ++i) {
        const double u = us + static_cast<double>(i) * (ue - us) / static_cast<double>(nu);
        for (std::size_t j = 0; j <= nv; ++j) {
          const double v = vs + static_cast<double>(j) * (ve - vs) / static_cast<double>(nv);
          TESSORA_TRY(add_sample(surface, u, v, samples));
        }
      }
    }
  }
  return samples;
}

Result<std::vector<Sample>> dense_grid_samples(const NurbsSurface& surface) {
  auto domain = domain_of(surface);
  if (!domain) return std::move(domain).error();
  const std::size_t spans_u = breakpoints(surface.knots_u, surface.degree_u).size() - 1;
  const std::size_t spans_v = breakpoints(surface.knots_v, surface.degree_v).size() - 1;
  // 8 · spans cannot overflow: the spans come from a knot list in memory.
  const std::size_t nu = std::max<std::size_t>(8 * spans_u, 32);
  const std::size_t nv = std::max<std::size_t>(8 * spans_v, 16);
  // With 180 spans each way the lattice has 1441² = 2,076,481 samples and fits; with 181 it has
  // 1449² = 2,099,601 and is refused.
  auto count = checked_sample_count({nu + 1, nv + 1});
  if (!count) return std::move(count).error();
  const auto [lo_u, hi_u, lo_v, hi_v] = *domain;
  const double du = hi_u - lo_u, dv = hi_v - lo_v;
  std::vector<Sample> samples;
  samples.reserve(*count);
  for (std::size_t i = 0; i <= nu; ++i) {
    const double u = lo_u + static_cast<double>(i) * du / static_cast<double>(nu);
    for (std::size_t j = 0; j <= nv; ++j) {
      const double v = lo_v + static_cast<double>(j) * dv / static_cast<double>(nv);
      TESSORA_TRY(add_sample(surface, u, v, samples));
    }
  }
  return samples;
}

Result<RingGrid> ring_grid_points(const NurbsSurface& surface) {
  auto domain = domain_of(surface);
  if (!domain) return std::move(domain).error();
  const auto [lo_u, hi_u, lo_v, hi_v] = *domain;
  RingGrid ring;
  // Sized up front because the points are written by index, not in storage order: the loops below
  // alternate between opposite sides.
  ring.points.resize(RingGrid::kPoints);
  const auto place = [&](std::size_t side, std::size_t level, std::size_t j) -> Status {
    const auto [u, v] = RingGrid::parameters(side, level, j, lo_u, hi_u, lo_v, hi_v);
    auto p = surface.point_at(u, v);
    if (!p) return std::move(p).error();
    ring.points[RingGrid::index(side, level, j)] = *p;
    return {};
  };
  // Levels start at 1; RingGrid::index subtracts 1, so level 0 would wrap below zero.
  for (std::size_t level = 1; level <= RingGrid::kLevels; ++level) {
    for (std::size_t j = 0; j < RingGrid::kPerLevel; ++j) {
      TESSORA_TRY(place(0, level, j));
      TESSORA_TRY(place(1, level, j));
    }
    for (std::size_t j = 0; j < RingGrid::kPerLevel; ++j) {
      TESSORA_TRY(place(2, level, j));
      TESSORA_TRY(place(3, level, j));
    }
  }
  return ring;
}

const SampleGrid& set_projection_grid(const NurbsSurface& surface, std::vector<Sample> samples) {
  surface.projection_grid.set(std::make_shared<const SampleGrid>(SampleGrid::plain(std::move(samples))));
  // Read back from the cell, since a cell that was already filled keeps its earlier grid and the
  // samples offered here are dropped.
  return **surface.projection_grid.get();
}

const SampleGrid& set_projection_dense_grid(const NurbsSurface& surface, std::vector<Sample> samples) {
  // Built with a tree, as projection_dense_grid does, so the dense grid has the same structure
  // whichever way the cell is filled.
  surface.projection_dense_grid.set(std::make_shared<const SampleGrid>(SampleGrid::with_tree(std::move(samples))));
  return **surface.projection_dense_grid.get();
}

Result<const SampleGrid*> projection_grid(const NurbsSurface& surface) {
  return fill_shared(surface, surface.projection_grid, &KeptStructures::grid,
                     [&]() -> Result<std::shared_ptr<const SampleGrid>> {
                       // Runs the whole placement before any grid is made, so a failing evaluation
                       // returns its error instead of a partial grid.
                       auto samples = coarse_grid_samples(surface);
                       if (!samples) return std::move(samples).error();
                       return std::make_shared<const SampleGrid>(SampleGrid::plain(std::move(*samples)));
                     });
}

Result<const SampleGrid*> projection_dense_grid(const NurbsSurface& surface) {
  return fill_shared(surface, surface.projection_dense_grid, &KeptStructures::dense_grid,
                     [&]() -> Result<std::shared_ptr<const SampleGrid>> {
                       auto samples = dense_grid_samples(surface);
                       if (!samples) return std::move(samples).error();
                       return std::make_shared<const SampleGrid>(SampleGrid::with_tree(std::move(*samples)));
                     });
}

Result<const RingGrid*> projection_ring_grid(const NurbsSurface& surface) {
  return fill_shared(surface, surface.projection_ring_grid, &KeptStructures::ring,
                     [&]() -> Result<std::shared_ptr<const RingGrid>> {
                       auto ring = ring_grid_points(surface);
                       if (!ring) return std::move(ring).error();
                       return std::make_shared<const RingGrid>(std::move(*ring));
                     });
}

void scan_sample_grid(const SampleGrid& grid, const Vec3& query, SurfaceBest& best) {
  const bool pruned = switch_on(Switch::ProjectionPrunedScan);
  // Bound-first scanning counts only while pruning is on, so turning pruning off alone leads to
  // the plain scan, even for a grid with a tree.
  const bool bound_first = pruned && switch_on(Switch::ProjectionBoundFirst);
  if (!grid.tree.empty() && bound_first && switch_on(Switch::ProjectionScanTree)) {
    tree_scan(grid, query, best);
  } else if (bound_first) {
    bound_first_scan(grid, query, best);
  } else {
    plain_scan(grid, query, best);
  }
}

// Dividing by 16 drops low address bits that heap alignment commonly leaves at zero and that would
// crowd the slots. Address 4176 gives 261, and 261 mod 8 is slot 5. Grids that share a slot
// overwrite each other's hint.
std::size_t scan_hint_slot(const SampleGrid& grid) { return (grid_identity(grid) / 16) % kScanHintSlots; }

double scan_hint_bound(const SampleGrid& grid, const Vec3& query, double bound) {
  if (!switch_on(Switch::ProjectionScanHint)) return bound;
  const ScanHint& hint = scan_hints()[scan_hint_slot(grid)];
  // The identity check rejects another grid's hint. The range check covers a reused address whose
  // new grid has fewer blocks, and also an empty grid whose null address matches an unused slot.
  if (hint.identity != grid_identity(grid) || hint.block >= grid.blocks.size() || !grid.blocks[hint.block].prunable) {
    return bound;
  }
  // Measured afresh on this grid's own samples, so even an outdated hint yields a distance that
  // really occurs in the grid.
  return std::fmin(bound, block_minimum(grid, hint.block, query));
}

void store_scan_hint(const SampleGrid& grid, std::size_t block) {
  if (!switch_on(Switch::ProjectionScanHint)) return;
  scan_hints()[scan_hint_slot(grid)] = {grid_identity(grid), block};
}

std::pair<std::uintptr_t, std::size_t> read_scan_hint(std::size_t slot) {
  // The remainder lets a caller pass any number as the slot.
  const ScanHint& hint = scan_hints()[slot % kScanHintSlots];
  return {hint.identity, hint.block};
}

}  // namespace tessora::geometry
