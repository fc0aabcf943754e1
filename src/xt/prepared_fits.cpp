#include "xt/prepared_fits.hpp"

#include <algorithm>
#include <utility>

#include "geometry/total_order.hpp"

namespace tessora::xt {
namespace {

std::uint64_t fit_key(std::uint32_t intersection, bool thinned) {
  return std::uint64_t{intersection} << 1 | (thinned ? 1 : 0);
}

// Bit for bit: -0 and 0 differ, as they may in a fit.
bool same_points(std::span<const Vec3> a, std::span<const Vec3> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const Vec3& p, const Vec3& q) {
           return geometry::same_bits(p.x, q.x) && geometry::same_bits(p.y, q.y) && geometry::same_bits(p.z, q.z);
         });
}

}  // namespace

const PreparedFit* PreparedFits::find(std::uint32_t intersection, bool thinned, std::span<const Vec3> chart) const {
  const auto it = entries_.find(fit_key(intersection, thinned));
  if (it == entries_.end()) return nullptr;
  for (const Entry& entry : it->second) {
    if (same_points(entry.chart, chart)) return &entry.fit;
  }
  return nullptr;
}

void PreparedFits::add(std::uint32_t intersection, bool thinned, std::vector<Vec3> chart, PreparedFit fit) {
  if (find(intersection, thinned, chart)) return;
  entries_[fit_key(intersection, thinned)].push_back({std::move(chart), std::move(fit)});
  ++count_;
}

void PreparedFits::merge(PreparedFits&& other) {
  for (auto& [key, list] : other.entries_) {
    for (Entry& entry : list) add(static_cast<std::uint32_t>(key >> 1), (key & 1) != 0, std::move(entry.chart), std::move(entry.fit));
  }
  other.entries_.clear();
  other.count_ = 0;
}

}  // namespace tessora::xt
