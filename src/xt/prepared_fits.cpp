/*
 * Stores results computed ahead of the writer in hash maps by node number, and returns a pointer
 * to one only when the geometry it was made from matches bit for bit; a null pointer means a miss.
 * Every insertion keeps what is already stored, so merge gives this object's results priority over
 * the other's. Returned pointers refer into the maps and their lists, and a later add under the
 * same key may move a list's elements.
 */
#include "xt/prepared_fits.hpp"

#include <algorithm>
#include <utility>

#include "geometry/total_order.hpp"

namespace tessora::xt {
namespace {

// The flag takes bit 0 and the node number the bits above it, so node 5 thinned gives 11 and
// unthinned 10; merge undoes this with a shift and a mask. Widening to 64 bits before the shift
// keeps the node's top bit.
std::uint64_t fit_key(std::uint32_t intersection, bool thinned) {
  return std::uint64_t{intersection} << 1 | (thinned ? 1 : 0);
}

}  // namespace

const PreparedLoft* PreparedFits::find_loft(std::uint32_t face, const Curve& spine) const {
  const auto it = lofts_.find(face);
  if (it == lofts_.end() || !same_curve_bits(it->second.spine, spine)) return nullptr;
  return &it->second;
}

// One loft is held per face whatever its spine: a second one from a different spine is dropped,
// and find_loft keeps missing for that spine.
void PreparedFits::add_loft(std::uint32_t face, PreparedLoft loft) { lofts_.try_emplace(face, std::move(loft)); }

const PreparedFit* PreparedFits::find(std::uint32_t intersection, bool thinned, std::span<const Vec3> chart) const {
  const auto it = entries_.find(fit_key(intersection, thinned));
  if (it == entries_.end()) return nullptr;
  for (const Entry& entry : it->second) {
    if (geometry::same_vec_bits(entry.chart, chart)) return &entry.fit;
  }
  return nullptr;
}

void PreparedFits::add(std::uint32_t intersection, bool thinned, std::vector<Vec3> chart, PreparedFit fit) {
  // The search has to come before the move below, since it reads the chart that the move empties.
  if (find(intersection, thinned, chart)) return;
  entries_[fit_key(intersection, thinned)].push_back({std::move(chart), std::move(fit)});
}

const std::vector<Vec3>* PreparedFits::find_refined_chart(std::uint32_t intersection,
                                                          std::span<const Vec3> chart) const {
  const auto it = refined_charts_.find(intersection);
  if (it == refined_charts_.end() || !geometry::same_vec_bits(it->second.chart, chart)) return nullptr;
  return &it->second.refined;
}

void PreparedFits::add_refined_chart(std::uint32_t intersection, std::vector<Vec3> chart, std::vector<Vec3> refined) {
  refined_charts_.try_emplace(intersection, RefinedChart{std::move(chart), std::move(refined)});
}

const Result<NurbsCurve>* PreparedFits::find_sp_fit(std::uint32_t sp_curve, double t0, double t1) const {
  const auto it = sp_fits_.find(sp_curve);
  if (it == sp_fits_.end()) return nullptr;
  for (const SpFit& entry : it->second) {
    // Compared by bits, ends of 0.0 and -0.0 count as different stretches.
    if (geometry::same_bits(entry.t0, t0) && geometry::same_bits(entry.t1, t1)) return &entry.fit;
  }
  return nullptr;
}

// A failed fit is stored like a good one, so find_sp_fit can return a non-null pointer to an
// error.
void PreparedFits::add_sp_fit(std::uint32_t sp_curve, double t0, double t1, Result<NurbsCurve> fit) {
  if (find_sp_fit(sp_curve, t0, t1)) return;
  sp_fits_[sp_curve].push_back({t0, t1, std::move(fit)});
}

std::size_t PreparedFits::size() const {
  std::size_t count = lofts_.size() + refined_charts_.size();
  for (const auto& [key, list] : entries_) count += list.size();
  for (const auto& [sp_curve, list] : sp_fits_) count += list.size();
  return count;
}

// Empties the other object, including the entries dropped as duplicates, so it must not be this
// same object. Fits go through add and add_sp_fit because one key can hold several, told apart by
// chart or by ends.
void PreparedFits::merge(PreparedFits&& other) {
  for (auto& [key, list] : other.entries_) {
    for (Entry& entry : list) add(static_cast<std::uint32_t>(key >> 1), (key & 1) != 0, std::move(entry.chart), std::move(entry.fit));
  }
  other.entries_.clear();
  for (auto& [face, loft] : other.lofts_) lofts_.try_emplace(face, std::move(loft));
  other.lofts_.clear();
  for (auto& [intersection, refined] : other.refined_charts_) refined_charts_.try_emplace(intersection, std::move(refined));
  other.refined_charts_.clear();
  for (auto& [sp_curve, list] : other.sp_fits_) {
    for (SpFit& entry : list) add_sp_fit(sp_curve, entry.t0, entry.t1, std::move(entry.fit));
  }
  other.sp_fits_.clear();
}

}  // namespace tessora::xt
