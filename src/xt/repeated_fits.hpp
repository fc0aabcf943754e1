// Intersection fits of one file, kept for its other bodies and threads. Bodies of one file often
// repeat each other's intersections bit for bit (a part's mirrored or patterned bodies, each with
// nodes of its own): a body that meets a chart fitted before takes that fit instead of refining
// the same points onto the same surfaces again.
//
// Only fits between two decoded surfaces are kept: such a fit is a function of its chart points,
// its two surfaces, whether it is thinned and the fit tolerance, and reads nothing else of its
// body's writer. An entry is found only when all of these match bit for bit; the earlier
// intersection's surfaces are decoded again from its node for the comparison rather than kept.
//
// Thread-safe: the bodies of a file and each body's threads may find and add at once. Two threads
// that miss the same fit both make it, and the first kept stays; both are the same bits.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "xt/chart_fit.hpp"
#include "xt/prepared_fits.hpp"
#include "xt/transmit_file.hpp"

namespace tessora::xt {

// Past this, the least recently used fits go first (the newest always stays).
inline constexpr std::size_t kRepeatedFitBytes = std::size_t{32} << 20;

class RepeatedFits {
 public:
  explicit RepeatedFits(const TransmitFile& file, std::size_t bound_bytes = kRepeatedFitBytes);
  RepeatedFits(const RepeatedFits&) = delete;
  RepeatedFits& operator=(const RepeatedFits&) = delete;

  // The file whose intersections the fits are of.
  const TransmitFile& file() const { return *file_; }

  // The fit kept for exactly these chart points, flag and fit tolerance, made between surfaces
  // that decode to exactly `surfaces`; none otherwise.
  std::optional<PreparedFit> find(std::span<const Vec3> chart, bool thinned, double fit_tolerance,
                                  const IntersectionSurfaces::Two& surfaces);
  // Keeps a fitted curve made for the INTERSECTION node from its decoded surfaces; failed fits
  // are not kept.
  void add(std::uint32_t intersection, std::vector<Vec3> chart, bool thinned, double fit_tolerance,
           const PreparedFit& fit);

  // Fits found so far, and fits kept.
  std::uint64_t taken() const { return taken_.load(std::memory_order_relaxed); }
  std::size_t size();

 private:
  struct Entry {
    std::uint64_t hash = 0;
    std::uint32_t intersection = 0;
    std::vector<Vec3> chart;
    bool thinned = false;
    double fit_tolerance = 0;
    NurbsCurve curve;
    bool rests_on_chart = false;
    std::size_t bytes = 0;
  };
  using Entries = std::list<std::shared_ptr<const Entry>>;

  const TransmitFile* file_;
  std::size_t bound_;
  std::mutex mutex_;
  Entries entries_;  // the most recently used last
  std::unordered_multimap<std::uint64_t, Entries::iterator> by_hash_;
  std::size_t bytes_ = 0;
  std::atomic<std::uint64_t> taken_{0};
};

}  // namespace tessora::xt
