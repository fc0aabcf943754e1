// The cubic fit of an intersection curve from its chart. The chart's points lie near the true
// curve; where the curve's surfaces are known, points between two chart points are refined onto
// the true curve (a Newton walk onto both surfaces in the plane square to the chord) before the
// adaptive fit of curve_fit.hpp interpolates them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "xt/curve_fit.hpp"
#include "xt/decoded.hpp"

namespace tessora::xt {

// What a chart point is refined on.
struct IntersectionSurfaces {
  // The two surfaces of the INTERSECTION, in the node's order.
  struct Two {
    Surface first;
    Surface second;
  };
  // A surface known by its signed distance: a decoded surface's own, or for a blend the tube its
  // ball sweeps, measured from the ball's centre curve.
  using Distance = std::function<std::optional<SurfaceDistance>(const Vec3&)>;
  // The ball's centre at a spine parameter, none where the blend has no section there.
  using Centre = std::function<std::optional<Vec3>(double)>;
  // The curve where a blend's ball meets one of its supports: the blend's spine, that support
  // (a surface, or a supporting blend's tube) and the blend's radius (mm). The ball's centre is
  // the spine's point unless `centre` is given: the centres of a cliff-edge blend are refined
  // onto its support and its cliff edge, as its sections' are.
  struct BlendBoundary {
    Curve spine;
    Distance support;
    double radius;
    Centre centre = nullptr;
  };
  // Two surfaces known by their signed distances, one of them at least no decoded surface.
  struct Measured {
    Distance first;
    Distance second;
  };
  std::variant<Two, BlendBoundary, Measured> data;
};

// A decoded surface's own signed distance; the distance keeps the surface.
IntersectionSurfaces::Distance surface_signed_distance(Surface surface);

// Where the last feet of a Newton walk onto both surfaces of an intersection landed.
struct WalkStarts {
  DistanceStart first;
  DistanceStart second;
};

// Refined points keyed by segment and the fraction's exact bits, so that doubling the sampling
// reuses every point found before (2/16 is 1/8). A point that could not be refined is kept as
// none and not sought again. Each keeps where its walk's feet landed: a point new in the next
// round lies beside it and starts from there.
struct ChartPointKey {
  std::size_t segment;
  std::uint64_t fraction_bits;
  friend bool operator==(const ChartPointKey&, const ChartPointKey&) = default;
};
struct ChartPointKeyHash {
  std::size_t operator()(const ChartPointKey& key) const noexcept {
    return std::hash<std::uint64_t>{}(key.fraction_bits * 0x9e3779b97f4a7c15ULL ^ key.segment);
  }
};
struct RefinedChartPoint {
  std::optional<Vec3> point;
  WalkStarts feet;
};
using ChartRefinementCache = std::unordered_map<ChartPointKey, RefinedChartPoint, ChartPointKeyHash>;

// A chart with what its points are refined on. The surfaces are borrowed: the caller keeps them
// alive (and on one thread) while the sampler is in use.
struct ChartSampler {
  std::vector<Vec3> points;  // P_0 .. P_m, mm
  const IntersectionSurfaces* refinement = nullptr;
  std::optional<ChartRefinementCache> cache;
  // The segments refined (1) and those taken as their chart points alone (0); empty: all refined.
  // Chosen by segments_off_the_curve, the fit then starts each span at kFirstRefinedSamples.
  std::vector<char> refined_segments;
  // How far each chart point lies off the curve across its chord (the point less the curve's
  // point for it), each worked out on first use by chart_segment_samples.
  std::vector<std::optional<Vec3>> offsets;
};

// The samples a span of a chart refined segment by segment starts with: the segment's middle,
// doubled only where the fit stays off.
inline constexpr std::size_t kFirstRefinedSamples = 2;

// Which segments of a chart need refining: those where the cubic through the bare chart points
// strays by more than `tolerance` (mm) from either surface, at a quarter, the middle and three
// quarters of the segment (on a blend boundary: from the contact under the point); every segment
// when the bare fit fails or a point cannot be measured.
std::vector<char> segments_off_the_curve(const std::vector<Vec3>& points, const IntersectionSurfaces& surfaces,
                                         double tolerance);

// Which segments of a chart its measured surfaces can refine: those whose two chart points the
// surfaces, as measured, move by at most `bound` (mm); a chart point that cannot be refined does
// not count against its segments. Where two surfaces meet at a grazing angle (the tubes of two
// blends nearly touching), the small errors of a tube's measure move the curve across them by
// far more: the points refined between would scatter about the true curve, and the chart's own
// points are the better guide. A blend boundary's chart point is moved to the contact under it.
// A segment whose bare chart fit the surfaces move at its middle by twice as far as its chart
// points is refined all the same: the chart alone is further off than the scatter.
std::vector<char> segments_held_by_the_surfaces(const std::vector<Vec3>& points, const IntersectionSurfaces& surfaces,
                                                double bound);

// How many of the points a blend boundary cannot measure: no contact of the ball lies under a
// point, or none within a twentieth of the blend's radius of it (at least 0.01 mm). A boundary measured on a spine that is not its
// face's blend (a short open spine of one stretch, where the face's spine runs all the way round)
// finds its contacts under the ends of that spine, far from the points beyond them.
std::size_t unmeasured_on_blend_boundary(const IntersectionSurfaces::BlendBoundary& boundary,
                                         std::span<const Vec3> points);

// The point on the true curve in the plane through the chord point A + s·c square to the unit
// chord direction d; none when the walk leaves the chord's length or does not settle. A blend
// boundary's point is the contact under the spine's nearest point, which may lie off that plane:
// none when it falls outside the segment's stretch along d.
// With `starts`, the walk's first feet are sought from where the last walk that kept them there
// ended (a caller walking nearby points one after the other), and its last feet are kept there.
std::optional<Vec3> refine_chart_point(const IntersectionSurfaces& data, const Vec3& a, const Vec3& c, double s,
                                       const Vec3& d, WalkStarts* starts = nullptr);

// P_i, then the refined points at fractions j/n of segment i for j = 1 … n − 1 that were found,
// each moved by the offsets of P_i and P_i+1 from the curve (across the chord): an offset within
// what a fit may keep falls evenly along the segment, a larger one fades out from its chart point
// over four times its size or a quarter of the segment, whichever is longer.
// Without refinement data, or on a chord of at most 1e-12, P_i alone.
std::vector<Vec3> chart_segment_samples(ChartSampler& sampler, std::size_t segment, std::size_t n);

// Every segment's samples at n per segment, then P_m; a copy of the chart without refinement data.
std::vector<Vec3> densify_chart(ChartSampler& sampler, std::size_t n);

// The chart's segments as the adaptive fit samples them: chart_segment_samples, closed by P_m.
class ChartSpans final : public SpanSampler {
 public:
  explicit ChartSpans(ChartSampler& sampler) : sampler_(sampler) {}
  std::size_t span_count() const override;
  Result<std::vector<Vec3>> span_samples(std::size_t span, std::size_t n) override;
  Result<Vec3> end_point() override;
  std::size_t first_samples() const override;
  bool left_to_its_first_point(std::size_t span) const override;

 private:
  ChartSampler& sampler_;
};

// The adaptive fit over the chart's segments, closed by P_m; `interpolated` and `accepted` as for
// fit_sampled_curve.
Result<NurbsCurve> fit_chart(ChartSampler& sampler, std::vector<Vec3>* interpolated = nullptr,
                             double accepted = kAcceptedFitDeviation, Corners corners = Corners::Smooth);

struct ChartFit {
  NurbsCurve curve;
  bool fell_back = false;  // fitted through the chart points alone after the refined fit failed
};
// fit_chart; when it fails on blend data (a blend boundary, a surface measured as a tube), the fit
// of the bare chart points instead. With `thinned` above 0 (mm), a fit of refined points passes
// through as few of them as keep it within that of them all (thin_interpolation): the refinement
// samples each span as densely as the curve's sharpest bend needs, which a gentle curve does not.
// When all that fails and `corners` allows, the chart is fitted turning corners (Corners).
Result<ChartFit> fit_chart_with_fallback(ChartSampler& sampler, double accepted = kAcceptedFitDeviation,
                                         double thinned = 0, Corners corners = Corners::Smooth);

}  // namespace tessora::xt
