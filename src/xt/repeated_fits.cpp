/*
 * Keeps finished curve fits in a size-bounded list, so that a later request with the same bits
 * takes the earlier curve. A lookup goes from hash to candidates and compares chart, flag and
 * tolerance under the mutex, then compares surfaces without it. The hash index holds iterators
 * into the list, which stay valid when an entry is spliced to the back. Entries are shared and
 * const, so a lookup can go on reading one that another thread has dropped meanwhile.
 */
#include "xt/repeated_fits.hpp"

#include <functional>
#include <string_view>
#include <utility>

#include "base/multimap_index.hpp"
#include "geometry/total_order.hpp"
#include "xt/charts.hpp"

namespace tessora::xt {
namespace {

// Padding inside Vec3 would bring bytes of no fixed value into the hash, and equal charts could
// then miss each other.
static_assert(sizeof(Vec3) == 3 * sizeof(double), "chart points hash by their bytes");

// Candidates are picked by the bits of the key; equality is then checked on the data.
std::uint64_t fit_hash(std::span<const Vec3> chart, bool thinned, double fit_tolerance) {
  const std::string_view bytes(reinterpret_cast<const char*>(chart.data()), chart.size_bytes());
  const std::uint64_t h = std::hash<std::string_view>{}(bytes);
  // The shift frees the lowest bit for the flag, so a thinned and an unthinned fit never share a
  // hash.
  return (h ^ geometry::bits(fit_tolerance) * 0x9e3779b97f4a7c15ULL) << 1 | (thinned ? 1 : 0);
}

// What an entry's vectors hold.
std::size_t vector_bytes(const std::vector<Vec3>& chart, const NurbsCurve& curve) {
  return chart.capacity() * sizeof(Vec3) + curve.knots.capacity() * sizeof(double) +
         curve.control_points.capacity() * sizeof(Vec4);
}

}  // namespace

// The file is held by pointer and must outlive this object: find reads its nodes.
RepeatedFits::RepeatedFits(const TransmitFile& file, std::size_t bound_bytes) : file_(&file), bound_(bound_bytes) {}

std::optional<PreparedFit> RepeatedFits::find(std::span<const Vec3> chart, bool thinned, double fit_tolerance,
                                              const IntersectionSurfaces::Two& surfaces) {
  const std::uint64_t h = fit_hash(chart, thinned, fit_tolerance);
  std::vector<std::shared_ptr<const Entry>> candidates;
  {
    const std::lock_guard lock(mutex_);
    const auto [first, last] = by_hash_.equal_range(h);
    for (auto it = first; it != last; ++it) {
      const Entry& entry = **it->second;
      if (entry.thinned == thinned && geometry::same_bits(entry.fit_tolerance, fit_tolerance) &&
          geometry::same_vec_bits(entry.chart, chart)) {
        candidates.push_back(*it->second);
      }
    }
  }
  // Decoded outside the lock: the other threads' fits wait for no decode.
  for (const auto& candidate : candidates) {
    const Node* node = node_by_index(*file_, candidate->intersection);
    if (!node) continue;
    const auto earlier = decoded_surface_pair(*file_, *node);
    if (!earlier || !same_surface_bits(earlier->first, surfaces.first) ||
        !same_surface_bits(earlier->second, surfaces.second)) {
      continue;
    }
    {
      // The entry may have been evicted while the lock was free, so it is looked up again by
      // address; if it is gone, the fit is still returned.
      const std::lock_guard lock(mutex_);
      const auto [first, last] = by_hash_.equal_range(h);
      for (auto it = first; it != last; ++it) {
        if (it->second->get() == candidate.get()) entries_.splice(entries_.end(), entries_, it->second);
      }
    }
    taken_.fetch_add(1, std::memory_order_relaxed);
    return PreparedFit{candidate->curve, candidate->rests_on_chart};
  }
  return std::nullopt;
}

void RepeatedFits::add(std::uint32_t intersection, std::vector<Vec3> chart, bool thinned, double fit_tolerance,
                       const PreparedFit& fit) {
  if (!fit.curve) return;
  auto made = std::make_shared<Entry>();
  made->hash = fit_hash(chart, thinned, fit_tolerance);
  made->intersection = intersection;
  made->thinned = thinned;
  made->fit_tolerance = fit_tolerance;
  made->curve = *fit.curve;
  made->rests_on_chart = fit.rests_on_chart;
  made->bytes = sizeof(Entry) + vector_bytes(chart, made->curve);
  made->chart = std::move(chart);
  const std::lock_guard lock(mutex_);
  const auto [first, last] = by_hash_.equal_range(made->hash);
  for (auto it = first; it != last; ++it) {
    const Entry& entry = **it->second;
    // Another thread kept the same node's fit meanwhile.
    if (entry.intersection == intersection && entry.thinned == thinned &&
        geometry::same_bits(entry.fit_tolerance, fit_tolerance) && geometry::same_vec_bits(entry.chart, made->chart)) {
      return;
    }
  }
  bytes_ += made->bytes;
  entries_.push_back(std::move(made));
  // `made` is null after the move, so the hash is read back through the list.
  by_hash_.emplace(entries_.back()->hash, std::prev(entries_.end()));
  // With a bound of 100, entries of 60 and 50 bytes total 110, so the 60 goes and 50 remain. The
  // index entry is erased first, while the iterator and hash it needs still exist.
  while (bytes_ > bound_ && entries_.size() > 1) {
    const auto oldest = entries_.begin();
    erase_mapping(by_hash_, (*oldest)->hash, oldest);
    bytes_ -= (*oldest)->bytes;
    entries_.pop_front();
  }
}

std::size_t RepeatedFits::size() {
  const std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace tessora::xt
