// Fitted intersection curves of one body, worked out ahead of its writer on several threads and
// taken by the writer in place of fitting them again, the lofts of its blend faces, the refined
// charts of its closed intersections, and the fits of its SP-curves on surfaces that are no blends.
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
#include "xt/blend_loft.hpp"
#include "xt/decoded.hpp"

namespace tessora::xt {

struct PreparedFit {
  Result<NurbsCurve> curve;
  bool rests_on_chart = false;  // counted in the body's chart_fit_count
};

// A blend face's loft as its writer would make it, and what making it counted.
struct BlendFaceLoft {
  Result<BlendFaceSurface> built;
  bool refined = false;       // it took the blend's centres refined onto the supports
  std::uint64_t sections = 0;  // section centres computed
  bool exhausted = false;     // past the face's budget of sections
};
// A loft made ahead, for the spine it was made from: the writer takes it only for the same spine.
struct PreparedLoft {
  Curve spine;
  BlendFaceLoft loft;
};

class PreparedFits {
 public:
  const PreparedFit* find(std::uint32_t intersection, bool thinned, std::span<const Vec3> chart) const;
  // Keeps the first fit of a key.
  void add(std::uint32_t intersection, bool thinned, std::vector<Vec3> chart, PreparedFit fit);
  // The loft made ahead for the FACE node from exactly this spine, bit for bit; none otherwise.
  const PreparedLoft* find_loft(std::uint32_t face, const Curve& spine) const;
  // Keeps the first loft of a face.
  void add_loft(std::uint32_t face, PreparedLoft loft);
  // The refined chart of the INTERSECTION node kept for exactly this chart, bit for bit: a closed
  // chart is refined before an edge cuts it short.
  const std::vector<Vec3>* find_refined_chart(std::uint32_t intersection, std::span<const Vec3> chart) const;
  // Keeps the first refined chart of a node.
  void add_refined_chart(std::uint32_t intersection, std::vector<Vec3> chart, std::vector<Vec3> refined);
  // The fit of the SP_CURVE node's stretch [t0, t1] on a surface that is no blend, for exactly
  // these ends, bit for bit.
  const Result<NurbsCurve>* find_sp_fit(std::uint32_t sp_curve, double t0, double t1) const;
  // Keeps the first fit of a node's stretch.
  void add_sp_fit(std::uint32_t sp_curve, double t0, double t1, Result<NurbsCurve> fit);
  // Takes the other's fits, lofts and refined charts in, those of keys already here dropped.
  void merge(PreparedFits&& other);
  // Fits, lofts and refined charts kept.
  std::size_t size() const;

 private:
  struct Entry {
    std::vector<Vec3> chart;
    PreparedFit fit;
  };
  std::unordered_map<std::uint64_t, std::vector<Entry>> entries_;  // by intersection and flag
  std::unordered_map<std::uint32_t, PreparedLoft> lofts_;  // by FACE node
  struct RefinedChart {
    std::vector<Vec3> chart, refined;
  };
  std::unordered_map<std::uint32_t, RefinedChart> refined_charts_;  // by INTERSECTION node
  struct SpFit {
    double t0, t1;
    Result<NurbsCurve> fit;
  };
  std::unordered_map<std::uint32_t, std::vector<SpFit>> sp_fits_;  // by SP_CURVE node
};

}  // namespace tessora::xt
