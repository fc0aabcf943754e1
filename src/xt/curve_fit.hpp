// Cubic B-splines fitted to curves that have no exact STEP form: an SP-curve (a 2D pcurve on a
// surface) and an intersection curve (a chart of points near the curve where two surfaces meet).
//
// One adaptive fit serves both. It cuts the curve into spans, samples each span at 8 points,
// interpolates a cubic through all samples and the end point, measures each span against twice
// as many samples, and doubles the sampling of the spans that are off, until every span is
// within 1e-5 mm or the sampling budget is spent. The best fit is kept when it comes within
// 0.001 mm of the curve, or within the deviation its caller accepts; one still farther off when
// a pass would take more than the budget's 4096 check samples refines on, as far as its spans
// need, while it comes nearer. A pass whose spline runs away between its points (beside a span
// that cannot be sampled finer) is neither kept nor accepted; such a fit is tried again with those
// spans filled from the curve through the spans' first points. Where it is refused, a caller may
// let it turn corners (Corners).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "xt/decoded.hpp"

namespace tessora::xt {

// The samples per span a fit starts with, unless its sampler asks for fewer.
inline constexpr std::size_t kFirstSpanSamples = 8;

// What the adaptive fit samples. The fit asks each (span, n) pair once and keeps the answer for
// its own run.
class SpanSampler {
 public:
  virtual ~SpanSampler() = default;
  // The number of spans; a fit of no span fails with "the curve has no points".
  virtual std::size_t span_count() const = 0;
  // n points of span i, from its start up to but not including its end (so each breakpoint
  // stands once). A chart span may give fewer; an error ends the fit.
  virtual Result<std::vector<Vec3>> span_samples(std::size_t span, std::size_t n) = 0;
  // The curve's last point, which closes the sample list; asked first, its error ends the fit.
  virtual Result<Vec3> end_point() = 0;
  // The samples each span starts with; the fit doubles them only on spans that are off.
  virtual std::size_t first_samples() const { return kFirstSpanSamples; }
  // Whether the curve may turn a corner where span i starts (it crosses a crease of its surface):
  // the fit then has a joint of full multiplicity at that span's first point.
  virtual bool joint_at_start(std::size_t /*span*/) const { return false; }
  // Whether span i is left to its first point, the curve there being the spline through every
  // span's first point and the end (a chart segment whose chart points are the better guide):
  // the fit is held to that spline over it. By default no span is.
  virtual bool left_to_its_first_point(std::size_t) const { return false; }
};

// The most spans a fit takes; a larger curve fails with "a fitted curve would need more than {}
// spans" (too_many_fit_spans) before anything is sampled. The refinement itself is bounded per
// pass (at most 4096 check samples once past the first pass, or 131072 points for a fit that
// would be refused at that budget), so a long curve costs one pass, linear in its spans; this
// bound keeps that pass to what a transmit file may sensibly ask of one edge: 16 × 4096, a
// closed chart of 4096 segments refined at 16 points a segment before it is cut. Such a fit
// takes about 0.6 GB and 16 s (on a busy machine); the largest fit of the shared SolidWorks
// parts has 400 spans.
inline constexpr std::size_t kMaxFitSpans = 16 * 4096;
Error too_many_fit_spans();

// The interpolating curve through the points at their chord-length parameters: points within
// 1e-12 of the previous kept point are dropped, the degree is min(count − 1, 3).
Result<NurbsCurve> fit_points(std::span<const Vec3> points);

// Cubic B-splines, each clamped, laid end to end in order: each piece's first control point gives
// way to the last of the one before it (where they should meet), the common point a knot of
// multiplicity 3, and each piece's knots shifted to start where the one before ends. Pieces of
// another degree are refused.
Result<NurbsCurve> joined_end_to_end(std::vector<NurbsCurve> pieces);

// The interpolation (fit_points) through as few of `points` as keep it within `tolerance` (mm) of
// each of them and of `dense`, their own interpolation, midway between each two: both ends are
// kept, and a stretch between two kept points where it strays is split at its middle point, until
// none strays. Points on a gentle curve, sampled as densely as its sharpest bend needs, then take
// a span where they took one a point. `dense` itself when every point is needed.
Result<NurbsCurve> thin_interpolation(std::span<const Vec3> points, const NurbsCurve& dense, double tolerance);

// The deviation (mm) within which a span of a fit counts as done.
inline constexpr double kSettledFitDeviation = 1e-5;

// The deviation (mm) a fit is kept with unless its caller accepts more.
inline constexpr double kAcceptedFitDeviation = 0.001;

// Whether a fit may turn corners. A curve whose tangent jumps (an SP-curve across a crease of its
// surface, an intersection across a surface's crease) is followed by no cubic spline: its error
// near the corner only halves as the samples double. Jointed: a fit that would be refused is
// tried again with a joint of full multiplicity (a knot repeated three times) at each corner its
// samples show, each stretch between corners a smooth cubic spline of its own; it is kept only
// when it comes within the accepted deviation of every check sample. Smooth: never.
enum class Corners { Smooth, Jointed };

// The adaptive fit over the sampler's spans. `interpolated`, when given, receives the points the
// result passes through (for comparisons with other fits of the same samples). `accepted` is the
// largest deviation of a kept fit, at least kAcceptedFitDeviation.
Result<NurbsCurve> fit_sampled_curve(SpanSampler& sampler, std::vector<Vec3>* interpolated = nullptr,
                                     double accepted = kAcceptedFitDeviation, Corners corners = Corners::Smooth);

namespace detail {
// The same fit with each check sample projected onto the whole fitted curve on its own
// (project_point_to_curve), as the fit first measured: the tests hold fit_sampled_curve to it
// bit for bit.
Result<NurbsCurve> fit_sampled_curve_projecting_each_check(SpanSampler& sampler,
                                                           std::vector<Vec3>* interpolated = nullptr);
}  // namespace detail

// The breakpoints of an SP-curve fit over [t0, t1] of its 2D curve: t0, every knot k with
// t0 < k < t1 in knot order, t1, with values within the knot tolerance of the one kept before
// them merged into it (t1 stands for an inner knot that close to it). Span i runs from
// breakpoints[i] to breakpoints[i + 1]; the pcurve samplers take this list as their s.
std::vector<double> fit_breakpoints(const NurbsCurve& curve2d, double t0, double t1);

// The SP-curve on `surface` over [t0, t1] of `curve2d`, fitted over fit_breakpoints: sample j of
// n on span i lies at t = j·(b[i+1] − b[i])/n + b[i], mapped through the 2D point onto the
// surface; the end point is the surface point at the 2D point at t1. Sampling errors end the fit
// unchanged ("cannot project a homogeneous point with zero weight", the surface's own texts). A
// failed fit is tried again split where the pcurve crosses its surface's creases, then, when
// `corners` allows, turning corners; one that still fails is broken at those crossings, a joint
// of full multiplicity at each. Where the image jumps at a crossing (an offset round its base's
// corner), the stretches between crossings are fitted each on its own and joined across each
// jump along the offset's arc about the corner; a jump that is no such arc is refused, naming
// the crease.
// Defined with the pcurve samplers. `interpolated` as for fit_sampled_curve.
Result<NurbsCurve> fit_sp_curve(const Surface& surface, const NurbsCurve& curve2d, double t0, double t1,
                                std::vector<Vec3>* interpolated = nullptr, Corners corners = Corners::Smooth);

}  // namespace tessora::xt
