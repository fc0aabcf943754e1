// Fitted intersection curves of one body, worked out ahead of its writer on several threads and
// taken by the writer in place of fitting them again.
//
// A fit is a function of its intersection node, its chart points and whether it is thinned (the
// body's tolerances and the surfaces the intersection's node gives being fixed for the body):
// an entry is found only for the same node and flag and exactly the same chart points, so the
// writer takes the very curve it would have fitted, and fits it itself on a miss.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "xt/decoded.hpp"

namespace tessora::xt {

struct PreparedFit {
  Result<NurbsCurve> curve;
  bool rests_on_chart = false;  // counted in the body's chart_fit_count
};

class PreparedFits {
 public:
  const PreparedFit* find(std::uint32_t intersection, bool thinned, std::span<const Vec3> chart) const;
  // Keeps the first fit of a key.
  void add(std::uint32_t intersection, bool thinned, std::vector<Vec3> chart, PreparedFit fit);
  // Takes the other's fits in, its fits of keys already here dropped.
  void merge(PreparedFits&& other);
  std::size_t size() const { return count_; }

 private:
  struct Entry {
    std::vector<Vec3> chart;
    PreparedFit fit;
  };
  std::unordered_map<std::uint64_t, std::vector<Entry>> entries_;  // by intersection and flag
  std::size_t count_ = 0;
};

}  // namespace tessora::xt
