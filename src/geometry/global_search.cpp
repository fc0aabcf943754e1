#include "geometry/global_search.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "geometry/constants.hpp"
#include "geometry/knots.hpp"
#include "geometry/projection_cells.hpp"
#include "geometry/surface_lattice.hpp"
#include "geometry/switches.hpp"
#include "geometry/total_order.hpp"

namespace tessora::geometry {
namespace {

// 2^-47: the relative rounding allowance of a box test against the query point.
constexpr double kQueryRounding = 7.105427357601002e-15;
constexpr std::size_t kCellNewtonSteps = 50;
constexpr std::size_t kLineSearchTrials = 40;
constexpr std::size_t kInsertionSortLimit = 20;

// t brought into [a, b]: wrapped with the remainder of the dividend's sign made non-negative, or
// clamped.
double into_rectangle(double t, double a, double b, bool wrap) {
  if (!wrap) return clamp_parameter(t, a, b);
  double r = std::fmod(t - a, b - a);
  if (r < 0) r += std::fabs(b - a);
  return a + r;
}

// A step from the gradient alone: −g / |S_t|², or 0 without a tangent.
double gradient_step(double g, double tangent_squared) { return tangent_squared > 0 ? -g / tangent_squared : 0.0; }

struct Step {
  double du = 0;
  double dv = 0;
};

Step newton_step(const MinimumTest& t) {
  if (t.u_blocked && t.v_blocked) return {};
  if (t.u_blocked) return {0, t.second_order_ok ? -t.g_v / t.h_vv : gradient_step(t.g_v, t.sv_squared)};
  if (t.v_blocked) return {t.second_order_ok ? -t.g_u / t.h_uu : gradient_step(t.g_u, t.su_squared), 0};
  if (t.second_order_ok) return {(t.h_uv * t.g_v - t.h_vv * t.g_u) / t.det, (t.h_uv * t.g_u - t.h_uu * t.g_v) / t.det};
  return {gradient_step(t.g_u, t.su_squared), gradient_step(t.g_v, t.sv_squared)};
}

// A parameter difference reduced by the period in a wrapped direction.
double wrapped_difference(double delta, double period, bool wrap) {
  if (!wrap) return delta;
  return delta - std::round(delta / period) * period;
}

struct Candidate {
  double bound;
  std::uint32_t cell;
};

// Ascending bounds under the total order, equal bounds in the order found.
void sort_candidates(std::vector<Candidate>& candidates) {
  const auto less = [](const Candidate& a, const Candidate& b) { return total_less(a.bound, b.bound); };
  if (candidates.size() > kInsertionSortLimit) {
    std::stable_sort(candidates.begin(), candidates.end(), less);
    return;
  }
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    const Candidate moving = candidates[i];
    std::size_t j = i;
    while (j > 0 && less(moving, candidates[j - 1])) {
      candidates[j] = candidates[j - 1];
      --j;
    }
    candidates[j] = moving;
  }
}

// The cells whose sphere and box could still hold a point nearer than the cutoff, in walk order.
std::vector<Candidate> walk_cells(const ProjectionCells& cells, const Vec3& query, double cutoff, bool node_boxes,
                                  double eps_q) {
  std::vector<Candidate> candidates;
  std::vector<std::uint32_t> stack;
  stack.reserve(64);
  stack.push_back(static_cast<std::uint32_t>(cells.tree.size() - 1));
  while (!stack.empty()) {
    const std::uint32_t k = stack.back();
    stack.pop_back();
    const CellTreeNode& node = cells.tree[k];
    double sphere_bound = (query - node.centre).length() - node.radius;
    if (!(sphere_bound > 0)) sphere_bound = 0;  // negative or NaN
    if (sphere_bound >= cutoff) continue;
    if (!node.is_leaf()) {
      if (node_boxes) {
        const double d = box_distance(cells.node_boxes[node.box], query);
        if (d >= cutoff && d > 2 * eps_q) continue;
      }
      stack.push_back(node.first);
      stack.push_back(node.second);
      continue;
    }
    const double d = box_distance(cells.boxes[node.cell], query);
    if (d < cutoff) candidates.push_back({d, node.cell});
  }
  return candidates;
}

// The corner of a cell nearest to Q, the earlier corner on ties; NaN and infinite distances
// count as +∞.
std::pair<double, double> seed_corner(const ProjectionCells& cells, std::size_t i, std::size_t j, const Vec3& query) {
  const std::size_t stride = cells.vs.size();
  const std::pair<std::size_t, std::size_t> corners[4] = {{i, j}, {i + 1, j}, {i, j + 1}, {i + 1, j + 1}};
  std::size_t chosen = 0;
  double chosen_d2 = std::numeric_limits<double>::infinity();
  for (std::size_t c = 0; c < 4; ++c) {
    double d2 = (cells.nodes[corners[c].first * stride + corners[c].second] - query).length_squared();
    if (!std::isfinite(d2)) d2 = std::numeric_limits<double>::infinity();
    if (c == 0 || d2 < chosen_d2) {
      chosen = c;
      chosen_d2 = d2;
    }
  }
  return {cells.us[corners[chosen].first], cells.vs[corners[chosen].second]};
}

ParameterDomain cell_rectangle(const ProjectionCells& cells, std::size_t cell) {
  const std::size_t columns = cells.vs.size() - 1;
  const std::size_t i = cell / columns, j = cell % columns;
  return {cells.us[i], cells.us[i + 1], cells.vs[j], cells.vs[j + 1]};
}

constexpr std::size_t kWitnessLattice = 5;
using WitnessLattice = std::array<Vec3, kWitnessLattice * kWitnessLattice>;

// The hulls and witness lattices of the cells this thread searched lately, for a few surfaces'
// cells at once: the steps of a Newton walk onto two surfaces search the same cells around their
// feet again and again. Both depend on the cell alone, and the cells are shared only by copies of
// a surface with the same data, so a kept entry holds the bits a new build would give. A slot
// knows its cells by a weak pointer: cells freed and built anew at the same address are not
// taken for the old ones.
class CellMemo {
 public:
  struct Entry {
    std::vector<Vec3> hull;  // empty until built
    std::optional<WitnessLattice> lattice;
    std::unique_ptr<PieceHulls> pieces;  // made when the whole hull is not beyond
    std::optional<std::optional<CellCurvature>> curvature;  // outer: built yet
  };

  // The entry of cell `cell` of the surface's cells.
  static Entry& of(const NurbsSurface& surface, const ProjectionCells& cells, std::uint32_t cell) {
    thread_local CellMemo memo;
    return memo.slot_for(surface, cells).entries[cell];
  }

 private:
  static constexpr std::size_t kSlots = 4;
  // About a kilobyte each for bicubic cells, 9 kB with all their pieces: 36 MB a thread at most.
  static constexpr std::size_t kEntriesPerSlot = 1024;

  struct Slot {
    std::weak_ptr<const ProjectionCells> owner;
    std::unordered_map<std::uint32_t, Entry> entries;
  };

  Slot& slot_for(const NurbsSurface& surface, const ProjectionCells& cells) {
    for (Slot& slot : slots_) {
      if (const auto held = slot.owner.lock(); held.get() == &cells) {
        if (slot.entries.size() >= kEntriesPerSlot) slot.entries.clear();
        return slot;
      }
    }
    Slot& slot = slots_[next_];
    next_ = (next_ + 1) % kSlots;
    slot.entries.clear();
    const auto* shared = surface.projection_cells.get();
    slot.owner = shared && shared->get() == &cells ? *shared : std::shared_ptr<const ProjectionCells>{};
    return slot;
  }

  std::array<Slot, kSlots> slots_;
  std::size_t next_ = 0;
};

// The hull of a cell's patch in its memo entry, built on first need.
Result<const std::vector<Vec3>*> entry_hull(CellMemo::Entry& entry, const NurbsSurface& surface,
                                            const ParameterDomain& rectangle) {
  if (entry.hull.empty()) {
    auto hull = patch_hull(surface, rectangle.lo_u, rectangle.hi_u, rectangle.lo_v, rectangle.hi_v);
    if (!hull) return std::move(hull).error();
    entry.hull = std::move(*hull);
  }
  return &entry.hull;
}

// The hull of a cell's patch, built on first need.
Result<const std::vector<Vec3>*> memo_hull(const NurbsSurface& surface, const ProjectionCells& cells,
                                           std::uint32_t cell, const ParameterDomain& rectangle) {
  return entry_hull(CellMemo::of(surface, cells, cell), surface, rectangle);
}

// The curvature bounds of a cell's patch, built on first need; none for a rational patch. Hull and
// bounds come from one lookup of the entry: a second lookup may find the slot full and clear it,
// the hull with it.
Result<const std::optional<CellCurvature>*> memo_curvature(const NurbsSurface& surface, const ProjectionCells& cells,
                                                           std::uint32_t cell, const ParameterDomain& rectangle) {
  CellMemo::Entry& entry = CellMemo::of(surface, cells, cell);
  auto hull = entry_hull(entry, surface, rectangle);
  if (!hull) return std::move(hull).error();
  if (!entry.curvature) entry.curvature = cell_curvature(surface, rectangle, **hull, cells.resolution);
  return &*entry.curvature;
}

// A piece's hull, built on first need.
Result<const std::vector<Vec3>*> piece_hull(const NurbsSurface& surface, const ParameterDomain& rectangle,
                                            std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1,
                                            std::vector<Vec3>& hull) {
  // Boundary k of 4 along a side: both pieces that share it take the same value, the ends exact.
  const auto at = [](double lo, double hi, std::size_t k) {
    return k == 4 ? hi : lo + (hi - lo) * static_cast<double>(k) / 4;
  };
  if (hull.empty()) {
    auto built = patch_hull(surface, at(rectangle.lo_u, rectangle.hi_u, a0), at(rectangle.lo_u, rectangle.hi_u, a1),
                            at(rectangle.lo_v, rectangle.hi_v, b0), at(rectangle.lo_v, rectangle.hi_v, b1));
    if (!built) return std::move(built).error();
    hull = std::move(*built);
  }
  return &hull;
}

// A certified foot taken as the run of its own cell: on a side of the cell it counts as ending
// there, as a run that stopped on that side would.
CellNewtonResult foot_as_run(const SurfaceBest& foot, const ParameterDomain& cell) {
  const bool on_side = foot.u <= cell.lo_u || foot.u >= cell.hi_u || foot.v <= cell.lo_v || foot.v >= cell.hi_v;
  return {foot.u, foot.v, foot.d2, 1, on_side};
}

bool contains(const std::vector<std::size_t>& list, std::size_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// A cell Newton run that ends on an open side of its rectangle goes on over the whole domain
// from there; a certified end is remembered.
Result<CellNewtonResult> run_in_cell(const NurbsSurface& surface, const Vec3& query, double u, double v,
                                     const ParameterDomain& rectangle, const ParameterDomain& domain, bool closed_u,
                                     bool closed_v, double cutoff, std::vector<std::size_t>& visited,
                                     const ProjectionCells& cells) {
  auto r = cell_newton(surface, query, u, v, rectangle, false, false);
  if (!r) return r;
  if (r->at_boundary && std::sqrt(r->d2) < cutoff) {
    auto wide = cell_newton(surface, query, r->u, r->v, domain, closed_u, closed_v);
    if (!wide) return wide;
    if (wide->status == 1) visited.push_back(cells.cell_index_of(wide->u, wide->v));
    if (wide->d2 < r->d2) *r = *wide;
  }
  return r;
}

// The witness of a cell whose box still allows a point nearer than the cutoff: a lattice of the
// cell (corners and sides included) is evaluated. A thorough witness, for a cell whose corner run
// settled on the cell's border, stopped, left the cell or was not made, runs Newton from the
// lattice's two nearest local minima and then from the centre, in case the lattice's minima lie
// in the basin of a farther minimum. A quick witness, for a cell whose
// run certified a minimum inside it, runs only from lattice points that already beat the cutoff.
constexpr std::size_t kWitnessMinima = 2;
constexpr std::size_t kQuickWitnessRuns = 2;

Result<std::optional<CellNewtonResult>> witness_runs(const NurbsSurface& surface, const Vec3& query,
                                                     const ParameterDomain& rectangle, const ParameterDomain& domain,
                                                     bool closed_u, bool closed_v, double cutoff, bool thorough,
                                                     std::vector<std::size_t>& visited, const ProjectionCells& cells,
                                                     std::uint32_t cell) {
  constexpr std::size_t n = kWitnessLattice;
  const auto u_at = [&](std::size_t a) {
    return a + 1 == n ? rectangle.hi_u
                      : rectangle.lo_u + (rectangle.hi_u - rectangle.lo_u) * static_cast<double>(a) / (n - 1);
  };
  const auto v_at = [&](std::size_t b) {
    return b + 1 == n ? rectangle.hi_v
                      : rectangle.lo_v + (rectangle.hi_v - rectangle.lo_v) * static_cast<double>(b) / (n - 1);
  };
  std::array<double, n> us, vs;
  for (std::size_t a = 0; a < n; ++a) us[a] = u_at(a);
  for (std::size_t b = 0; b < n; ++b) vs[b] = v_at(b);
  CellMemo::Entry& entry = CellMemo::of(surface, cells, cell);
  if (!entry.lattice) {
    WitnessLattice lattice;
    TESSORA_TRY(surface_lattice_points(surface, us, vs, lattice));
    entry.lattice = lattice;
  }
  const WitnessLattice& points = *entry.lattice;
  std::array<std::array<double, n>, n> d2{};
  for (std::size_t a = 0; a < n; ++a) {
    for (std::size_t b = 0; b < n; ++b) d2[a][b] = (points[a * n + b] - query).length_squared();
  }
  // Seeds as (squared distance, a · n + b), nearest first, earlier first on ties.
  std::vector<Candidate> seeds;
  const auto seed = [&](std::size_t a, std::size_t b) {
    seeds.push_back({d2[a][b], static_cast<std::uint32_t>(a * n + b)});
  };
  if (thorough) {
    for (std::size_t a = 0; a < n; ++a) {
      for (std::size_t b = 0; b < n; ++b) {
        bool lowest = std::isfinite(d2[a][b]);
        for (std::size_t na = a == 0 ? 0 : a - 1; na <= std::min(a + 1, n - 1) && lowest; ++na) {
          for (std::size_t nb = b == 0 ? 0 : b - 1; nb <= std::min(b + 1, n - 1); ++nb) {
            if (d2[na][nb] < d2[a][b]) lowest = false;
          }
        }
        if (lowest) seed(a, b);
      }
    }
    sort_candidates(seeds);
    if (seeds.size() > kWitnessMinima) seeds.resize(kWitnessMinima);
    constexpr auto centre = static_cast<std::uint32_t>(n / 2 * n + n / 2);
    if (std::none_of(seeds.begin(), seeds.end(), [&](const Candidate& c) { return c.cell == centre; })) {
      seed(n / 2, n / 2);
    }
  } else {
    for (std::size_t a = 0; a < n; ++a) {
      for (std::size_t b = 0; b < n; ++b) {
        if (d2[a][b] < cutoff * cutoff) seed(a, b);
      }
    }
    sort_candidates(seeds);
    if (seeds.size() > kQuickWitnessRuns) seeds.resize(kQuickWitnessRuns);
  }
  std::optional<CellNewtonResult> best;
  for (const Candidate& s : seeds) {
    auto r = run_in_cell(surface, query, u_at(s.cell / n), v_at(s.cell % n), rectangle, domain, closed_u, closed_v,
                         cutoff, visited, cells);
    if (!r) return std::move(r).error();
    if (!best || r->d2 < best->d2) best = *r;
  }
  return best;
}

}  // namespace

namespace {

using Interval = CellCurvature::Interval;
using Box = CellCurvature::Box;

Interval operator+(const Interval& a, const Interval& b) { return {a.lo + b.lo, a.hi + b.hi}; }

Interval product(const Interval& a, const Interval& b) {
  const double p[4] = {a.lo * b.lo, a.lo * b.hi, a.hi * b.lo, a.hi * b.hi};
  return {std::min(std::min(p[0], p[1]), std::min(p[2], p[3])), std::max(std::max(p[0], p[1]), std::max(p[2], p[3]))};
}

Interval dot(const Box& a, const Box& b) { return product(a[0], b[0]) + product(a[1], b[1]) + product(a[2], b[2]); }

// The componentwise box of vectors, widened by a margin.
Box box_of(const std::vector<Vec3>& vectors, double margin) {
  Box box;
  for (std::size_t c = 0; c < 3; ++c) box[c] = {kInfinity, -kInfinity};
  for (const Vec3& w : vectors) {
    const double parts[3] = {w.x, w.y, w.z};
    for (std::size_t c = 0; c < 3; ++c) {
      box[c].lo = std::min(box[c].lo, parts[c]);
      box[c].hi = std::max(box[c].hi, parts[c]);
    }
  }
  for (std::size_t c = 0; c < 3; ++c) box[c] = {box[c].lo - margin, box[c].hi + margin};
  return box;
}

// A lower bound of |w|² over the hull of vectors, each known within `margin` per component: the
// square of their least extent along their mean direction, or 0.
double squared_length_below(const std::vector<Vec3>& vectors, double margin) {
  Vec3 sum;
  for (const Vec3& w : vectors) sum += w;
  const double length = sum.length();
  if (!(length > 0) || !std::isfinite(length)) return 0;
  const Vec3 e = sum / length;
  double least = kInfinity;
  for (const Vec3& w : vectors) least = std::min(least, w.dot(e));
  least -= margin * (std::fabs(e.x) + std::fabs(e.y) + std::fabs(e.z));
  return least > 0 ? least * least : 0;
}

// Relative allowance for the rounding of the bounds' own sums and products.
constexpr double kBoundRounding = 1e-12;

}  // namespace

std::optional<CellCurvature> cell_curvature(const NurbsSurface& surface, const ParameterDomain& cell,
                                            const std::vector<Vec3>& hull, double resolution) {
  const std::size_t p = surface.degree_u, q = surface.degree_v;
  if (hull.size() != (p + 1) * (q + 1)) return std::nullopt;
  const std::size_t su = find_span(surface.knots_u, p, cell.lo_u);
  const std::size_t sv = find_span(surface.knots_v, q, cell.lo_v);
  const double w = surface.control_points[su - p][sv - q].w;
  for (std::size_t i = su - p; i <= su; ++i) {
    for (std::size_t j = sv - q; j <= sv; ++j) {
      if (surface.control_points[i][j].w != w) return std::nullopt;
    }
  }
  const double du = cell.hi_u - cell.lo_u, dv = cell.hi_v - cell.lo_v;
  if (!(du > 0) || !(dv > 0)) return std::nullopt;
  const auto at = [&](std::size_t k, std::size_t l) -> const Vec3& { return hull[k * (q + 1) + l]; };
  const double fp = static_cast<double>(p), fq = static_cast<double>(q);
  std::vector<Vec3> su_net, sv_net, suu_net, suv_net, svv_net;
  for (std::size_t k = 0; k <= p; ++k) {
    for (std::size_t l = 0; l <= q; ++l) {
      if (k < p) su_net.push_back((at(k + 1, l) - at(k, l)) * (fp / du));
      if (l < q) sv_net.push_back((at(k, l + 1) - at(k, l)) * (fq / dv));
      if (k + 1 < p) suu_net.push_back((at(k + 2, l) - at(k + 1, l) * 2 + at(k, l)) * (fp * (fp - 1) / (du * du)));
      if (l + 1 < q) svv_net.push_back((at(k, l + 2) - at(k, l + 1) * 2 + at(k, l)) * (fq * (fq - 1) / (dv * dv)));
      if (k < p && l < q) {
        suv_net.push_back((at(k + 1, l + 1) - at(k + 1, l) - at(k, l + 1) + at(k, l)) * (fp * fq / (du * dv)));
      }
    }
  }
  // Each net point stands within the resolution of the exact one; differences scale that.
  const double m1u = 2 * resolution * fp / du, m1v = 2 * resolution * fq / dv;
  const Box zero{};
  CellCurvature c;
  c.s = box_of(hull, resolution);
  c.su_squared = squared_length_below(su_net, m1u);
  c.sv_squared = squared_length_below(sv_net, m1v);
  c.su_sv = dot(box_of(su_net, m1u), box_of(sv_net, m1v));
  c.suu = suu_net.empty() ? zero : box_of(suu_net, 4 * resolution * fp * (fp - 1) / (du * du));
  c.svv = svv_net.empty() ? zero : box_of(svv_net, 4 * resolution * fq * (fq - 1) / (dv * dv));
  c.suv = box_of(suv_net, 4 * resolution * fp * fq / (du * dv));
  for (const Box* b : {&c.s, &c.suu, &c.suv, &c.svv}) {
    for (const Interval& i : *b) {
      if (!std::isfinite(i.lo) || !std::isfinite(i.hi)) return std::nullopt;
    }
  }
  if (!std::isfinite(c.su_sv.lo) || !std::isfinite(c.su_sv.hi)) return std::nullopt;
  return c;
}

double convex_cell_bound(const CellCurvature& c, const SmallSurfaceDerivatives& table, const Vec3& query) {
  const Box d{Interval{c.s[0].lo - query.x, c.s[0].hi - query.x}, Interval{c.s[1].lo - query.y, c.s[1].hi - query.y},
              Interval{c.s[2].lo - query.z, c.s[2].hi - query.z}};
  const Interval d_suu = dot(d, c.suu), d_svv = dot(d, c.svv), cross = c.su_sv + dot(d, c.suv);
  const double a = c.su_squared + d_suu.lo;
  const double b = c.sv_squared + d_svv.lo;
  const double off = std::max(std::fabs(cross.lo), std::fabs(cross.hi));
  if (!(a > 0 && b > 0)) return -kInfinity;
  // The least eigenvalue of [[a, −off], [−off, b]], below that of every Hessian in the bounds.
  const double size = c.su_squared + c.sv_squared + std::fabs(d_suu.lo) + std::fabs(d_svv.lo) + off;
  const double lambda = (a + b) / 2 - std::hypot((a - b) / 2, off) - kBoundRounding * size;
  if (!(lambda > 0)) return -kInfinity;
  const Vec3 offset = table[0][0] - query;
  const double g_u = table[1][0].dot(offset), g_v = table[0][1].dot(offset);
  const double bound = offset.length_squared() - (g_u * g_u + g_v * g_v) / lambda * (1 + kBoundRounding);
  return std::isfinite(bound) ? bound : -kInfinity;
}

Result<bool> pieces_beyond(const NurbsSurface& surface, const ParameterDomain& rectangle, const Vec3& query,
                           double threshold, PieceHulls& hulls) {
  for (std::size_t a = 0; a < 2; ++a) {
    for (std::size_t b = 0; b < 2; ++b) {
      auto quarter = piece_hull(surface, rectangle, 2 * a, 2 * a + 2, 2 * b, 2 * b + 2, hulls.quarters[2 * a + b]);
      if (!quarter) return std::move(quarter).error();
      if (hull_beyond(**quarter, query, threshold)) continue;
      for (std::size_t c = 2 * a; c < 2 * a + 2; ++c) {
        for (std::size_t d = 2 * b; d < 2 * b + 2; ++d) {
          auto piece = piece_hull(surface, rectangle, c, c + 1, d, d + 1, hulls.sixteenths[4 * c + d]);
          if (!piece) return std::move(piece).error();
          if (!hull_beyond(**piece, query, threshold)) return false;
        }
      }
    }
  }
  return true;
}

MinimumTest local_minimum_test(const SmallSurfaceDerivatives& table, const Vec3& query, double u, double v,
                               const ParameterDomain& rectangle, bool closed_u, bool closed_v) {
  const Vec3 d = table[0][0] - query;
  const Vec3& su = table[1][0];
  const Vec3& sv = table[0][1];
  MinimumTest t;
  t.distance = d.length();
  t.g_u = su.dot(d);
  t.g_v = sv.dot(d);
  t.su_squared = su.length_squared();
  t.sv_squared = sv.length_squared();
  t.h_uu = t.su_squared + table[2][0].dot(d);
  t.h_uv = su.dot(sv) + table[1][1].dot(d);
  t.h_vv = t.sv_squared + table[0][2].dot(d);
  t.det = t.h_uu * t.h_vv - t.h_uv * t.h_uv;
  t.u_blocked = !closed_u && ((u <= rectangle.lo_u && t.g_u > 0) || (u >= rectangle.hi_u && t.g_u < 0));
  t.v_blocked = !closed_v && ((v <= rectangle.lo_v && t.g_v > 0) || (v >= rectangle.hi_v && t.g_v < 0));
  if (t.u_blocked && t.v_blocked) {
    t.second_order_ok = true;
  } else if (t.u_blocked) {
    t.second_order_ok = t.h_vv > 0;
  } else if (t.v_blocked) {
    t.second_order_ok = t.h_uu > 0;
  } else {
    t.second_order_ok = t.h_uu > 0 && t.det > 0;
  }
  const double su_length = std::sqrt(t.su_squared);
  const double sv_length = std::sqrt(t.sv_squared);
  const bool u_flat = t.distance * su_length <= 1e-12 || su_length * 1e-10 * t.distance >= std::fabs(t.g_u);
  const bool v_flat = t.distance * sv_length <= 1e-12 || sv_length * 1e-10 * t.distance >= std::fabs(t.g_v);
  t.is_minimum = t.distance <= 1e-7 || ((u_flat || t.u_blocked) && (v_flat || t.v_blocked) && t.second_order_ok);
  return t;
}

Result<CellNewtonResult> cell_newton(const NurbsSurface& surface, const Vec3& query, double u_start, double v_start,
                                     const ParameterDomain& r, bool wrap_u, bool wrap_v) {
  double u = into_rectangle(u_start, r.lo_u, r.hi_u, wrap_u);
  double v = into_rectangle(v_start, r.lo_v, r.hi_v, wrap_v);
  auto start = surface.point_at(u, v);
  if (!start) return std::move(start).error();
  const double tol_u = 1e-15 * (r.hi_u - r.lo_u);
  const double tol_v = 1e-15 * (r.hi_v - r.lo_v);
  double h = 0;
  std::uint8_t status = 0;
  for (std::size_t steps = 0;;) {
    auto table = surface.small_derivatives(u, v, 2);
    if (!table) return std::move(table).error();
    const MinimumTest t = local_minimum_test(*table, query, u, v, r, wrap_u, wrap_v);
    h = t.distance * t.distance;
    if (t.is_minimum) {
      status = 1;
      break;
    }
    Step step = newton_step(t);
    if (!std::isfinite(step.du) || !std::isfinite(step.dv) || (step.du == 0 && step.dv == 0)) break;
    ++steps;
    bool accepted = false, stuck = false;
    double trial_u = u, trial_v = v, trial_h = h;
    for (std::size_t trial = 0; trial < kLineSearchTrials; ++trial) {
      trial_u = into_rectangle(u + step.du, r.lo_u, r.hi_u, wrap_u);
      trial_v = into_rectangle(v + step.dv, r.lo_v, r.hi_v, wrap_v);
      if (trial_u == u && trial_v == v) {
        stuck = true;
        break;
      }
      auto p = surface.point_at(trial_u, trial_v);
      if (!p) return std::move(p).error();
      trial_h = (*p - query).length_squared();
      if (trial_h <= h) {
        accepted = true;
        break;
      }
      step.du /= 2;
      step.dv /= 2;
    }
    if (stuck || !accepted) break;
    const double moved_u = wrapped_difference(trial_u - u, r.hi_u - r.lo_u, wrap_u);
    const double moved_v = wrapped_difference(trial_v - v, r.hi_v - r.lo_v, wrap_v);
    u = trial_u;
    v = trial_v;
    h = trial_h;
    if (std::fabs(moved_u) <= tol_u && std::fabs(moved_v) <= tol_v) break;
    if (steps == kCellNewtonSteps) break;
  }
  const bool at_boundary = (!wrap_u && (u <= r.lo_u || u >= r.hi_u)) || (!wrap_v && (v <= r.lo_v || v >= r.hi_v));
  return CellNewtonResult{u, v, h, status, at_boundary};
}

Status global_cell_search(const NurbsSurface& surface, const Vec3& query, const ParameterDomain& domain,
                          bool closed_u, bool closed_v, SurfaceBest& best) {
  if (std::sqrt(best.d2) <= 1e-7) return {};
  auto built = projection_cells(surface);
  if (!built) return std::move(built).error();
  if (*built == nullptr) return {};
  const ProjectionCells& cells = **built;

  const double eps_q =
      (4 * cells.scale + std::fabs(query.x) + std::fabs(query.y) + std::fabs(query.z)) * kQueryRounding;
  const bool node_boxes =
      switch_on(Switch::ProjectionNodeBoxes) && !cells.node_boxes.empty() && cells.node_margin >= 4 * eps_q;
  double cutoff = std::sqrt(best.d2) - cells.resolution;
  // A point evaluated on a cell may stand the resolution nearer than the cell's hull, and a plane
  // test rounds by less than twice eps_q.
  const double hull_margin = cells.resolution + 2 * eps_q;

  std::vector<Candidate> candidates = walk_cells(cells, query, cutoff, node_boxes, eps_q);
  sort_candidates(candidates);

  std::vector<std::size_t> visited;
  auto table = surface.small_derivatives(best.u, best.v, 2);
  if (!table) return std::move(table).error();
  double table_u = best.u, table_v = best.v;  // where `table` was taken
  // A certified foot stands for its own cell's corner run, which would stop under the same rule:
  // in the foot's basin, or in another one that the cell's witness lattice still looks for.
  const std::size_t foot_cell = cells.cell_index_of(best.u, best.v);
  std::optional<CellNewtonResult> foot_run;
  if (local_minimum_test(*table, query, best.u, best.v, domain, closed_u, closed_v).is_minimum) {
    visited.push_back(foot_cell);
    foot_run = foot_as_run(best, cell_rectangle(cells, foot_cell));
  }

  const bool witness = switch_on(Switch::ProjectionWitness);
  const std::size_t columns = cells.vs.size() - 1;
  for (const Candidate& candidate : candidates) {
    if (candidate.bound >= cutoff) break;
    const std::size_t i = candidate.cell / columns;
    const std::size_t j = candidate.cell % columns;
    const ParameterDomain rectangle = cell_rectangle(cells, candidate.cell);
    if (candidate.cell == cells.cell_index_of(best.u, best.v)) {
      // The cell of the best point holds a point at its distance, which no plane puts beyond.
      // Where the distance is convex over the cell, it falls below the best by no more than the
      // gradient there allows. A run here would have to beat the best's evaluated distance by
      // the resolution; half of it is left for the rounding of the two evaluations.
      if (!(table_u == best.u && table_v == best.v)) {
        table = surface.small_derivatives(best.u, best.v, 2);
        if (!table) return std::move(table).error();
        table_u = best.u;
        table_v = best.v;
      }
      auto curvature = memo_curvature(surface, cells, candidate.cell, rectangle);
      if (!curvature) return std::move(curvature).error();
      const double floor = cutoff + cells.resolution / 2;
      const std::optional<CellCurvature>& bounds = **curvature;
      if (bounds && convex_cell_bound(*bounds, *table, query) >= floor * floor) continue;
    } else {
      // Near a foot the boxes of the neighbouring cells reach past it; their hulls mostly do not.
      // Where the hull of the whole patch comes nearer, its pieces' hulls, closer to the patch,
      // may still pass over it.
      auto hull = memo_hull(surface, cells, candidate.cell, rectangle);
      if (!hull) return std::move(hull).error();
      if (hull_beyond(**hull, query, cutoff + hull_margin)) continue;
      CellMemo::Entry& entry = CellMemo::of(surface, cells, candidate.cell);
      if (!entry.pieces) entry.pieces = std::make_unique<PieceHulls>();
      auto beyond = pieces_beyond(surface, rectangle, query, cutoff + hull_margin, *entry.pieces);
      if (!beyond) return std::move(beyond).error();
      if (*beyond) continue;
    }
    // With the witness on, a cell that holds a known minimum is searched too: a nearer one may
    // share it.
    std::optional<CellNewtonResult> r;
    if (foot_run && candidate.cell == foot_cell) {
      r = *foot_run;
    } else if (!contains(visited, candidate.cell) || witness) {
      const auto [seed_u, seed_v] = seed_corner(cells, i, j, query);
      auto run =
          run_in_cell(surface, query, seed_u, seed_v, rectangle, domain, closed_u, closed_v, cutoff, visited, cells);
      if (!run) return std::move(run).error();
      r = *run;
    }
    // Unless the run came nearer inside this cell, the box still allows a nearer point here.
    const auto inside = [&](const CellNewtonResult& c) {
      return c.u >= rectangle.lo_u && c.u <= rectangle.hi_u && c.v >= rectangle.lo_v && c.v <= rectangle.hi_v;
    };
    if (witness && !(r && std::sqrt(r->d2) < cutoff && inside(*r))) {
      const bool certified_inside = r && r->status == 1 && !r->at_boundary && inside(*r);
      auto again = witness_runs(surface, query, rectangle, domain, closed_u, closed_v, cutoff, !certified_inside,
                                visited, cells, candidate.cell);
      if (!again) return std::move(again).error();
      if (*again && (!r || (*again)->d2 < r->d2)) r = **again;
    }
    if (!r) continue;
    const double distance = std::sqrt(r->d2);
    if (distance < cutoff) {
      best = {r->u, r->v, r->d2, r->status};
      if (distance <= 1e-7) return {};
      cutoff = distance - cells.resolution;
    }
  }
  return {};
}

}  // namespace tessora::geometry
