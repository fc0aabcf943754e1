// Points of a pcurve (a 2D B-spline in a surface's parameter plane) on its surface: the samples
// that feed the cubic fit of an SP-curve, the points at given parameters and at the pcurve's
// knots, and the snapping of a fitted curve's ends onto its edge's vertices. A pcurve on a blend
// maps its (spine parameter, section fraction) through the blend's sections instead: the
// mapping is a PcurveTarget.
//
// A pcurve's homogeneous control points hold (u·w, v·w, ·, w); its third coordinate is unused.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "xt/body_writer.hpp"
#include "xt/curve_fit.hpp"
#include "xt/decoded.hpp"

namespace tessora::xt {

// The 3D point of a pcurve's (u, v).
using PcurveTarget = std::function<Result<Vec3>(double u, double v)>;

// The target's point at the pcurve's (u, v) at t (t clamped into the pcurve's domain). A weight
// of magnitude 1e-12 or less there fails with "cannot project a homogeneous point with zero
// weight".
Result<Vec3> pcurve_point(const NurbsCurve& pcurve, const PcurveTarget& target, double t);
Result<Vec3> pcurve_point(const NurbsCurve& pcurve, const Surface& surface, double t);

// Samples k0 … k1 − 1 of n on span i of the breakpoints s (the fit's breakpoints):
// t = k·(s[i + 1] − s[i])/n + s[i]. The first failure is the result.
Result<std::vector<Vec3>> pcurve_span_samples(const NurbsCurve& pcurve, const PcurveTarget& target,
                                              std::span<const double> s, std::size_t i, std::size_t n,
                                              std::size_t k0, std::size_t k1);
Result<std::vector<Vec3>> span_samples_on_surface(const NurbsCurve& pcurve, const Surface& surface,
                                                  std::span<const double> s, std::size_t i, std::size_t n,
                                                  std::size_t k0, std::size_t k1);

// What the extra breakpoints of a pcurve fit are: where its spans end, or joints of the fitted
// curve as well (SpanSampler::joint_at_start).
enum class ExtraBreaks { Spans, Joints };

// The fit's view of a pcurve's image over [t0, t1]: spans between fit_breakpoints, sampled by
// pcurve_span_samples, closed by the point at t1. The pcurve and the target are borrowed.
class PcurveSpans final : public SpanSampler {
 public:
  // `extra` breakpoints inside (t0, t1), in any order, split the spans further; one within
  // 1e-9 of the range's length of a breakpoint is that breakpoint.
  PcurveSpans(const NurbsCurve& pcurve, const PcurveTarget& target, double t0, double t1,
              std::span<const double> extra = {}, ExtraBreaks breaks = ExtraBreaks::Spans);
  std::size_t span_count() const override;
  Result<std::vector<Vec3>> span_samples(std::size_t span, std::size_t n) override;
  Result<Vec3> end_point() override;
  bool joint_at_start(std::size_t span) const override;

 private:
  const NurbsCurve& pcurve_;
  const PcurveTarget& target_;
  std::vector<double> breakpoints_;
  std::vector<char> joints_;  // per breakpoint
  double t1_;
};

// The adaptive cubic fit of the pcurve's image over [t0, t1], over fit_breakpoints; the points the
// fit interpolated go to `interpolated` when given.
Result<NurbsCurve> fit_pcurve(const NurbsCurve& pcurve, const PcurveTarget& target, double t0, double t1,
                              std::vector<Vec3>* interpolated = nullptr, std::span<const double> extra = {},
                              Corners corners = Corners::Smooth, ExtraBreaks breaks = ExtraBreaks::Spans);

// The parameters in (t0, t1) at which the pcurve crosses a line of the surface across which the
// surface is only continuous, not smooth: an interior knot of a B-spline surface (or of an
// offset's base) repeated at least its degree times, knots within the knot tolerance of each
// other counted as one, in u or in v, and its repeats a period away on a closed direction. The
// surface's image of the pcurve may turn a corner there, or bend at once, which no cubic span
// across it follows.
std::vector<double> pcurve_crease_crossings(const NurbsCurve& pcurve, const Surface& surface, double t0, double t1);

// The points at the parameters, in order; the first failure is the result.
Result<std::vector<Vec3>> pcurve_points_at(const NurbsCurve& pcurve, const Surface& surface,
                                           std::span<const double> parameters);

// The points at lo, at the pcurve's distinct knots strictly between, and at hi, in increasing
// order; hi alone when lo ≥ hi. The first is where a curve written over [lo, hi] starts.
Result<std::vector<Vec3>> pcurve_knot_points(const NurbsCurve& pcurve, const Surface& surface, double lo, double hi);

// The fitted curve with its first and last control points moved onto A and B (or B and A, the
// pairing of smaller total distance, the direct one on a tie) when both lie within 0.1 mm of
// their partner; the weights are kept. A curve whose moved end pole would turn back past its
// neighbour (it runs past a vertex by more than its end leg) is first cut at the points nearest
// its vertices. Otherwise, and below two control points, unchanged.
NurbsCurve snap_curve_ends(NurbsCurve curve, const PointPair& ends);

}  // namespace tessora::xt
