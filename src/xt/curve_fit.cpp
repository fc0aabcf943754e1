#include "xt/curve_fit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "base/number_format.hpp"
#include "geometry/curve_projection.hpp"
#include "geometry/interpolate.hpp"
#include "xt/token_source.hpp"

namespace tessora::xt {
namespace {

constexpr std::size_t kMaxSamplesPerSpan = 1024;
constexpr std::size_t kMaxCheckSamples = 4096;  // per pass
constexpr double kSettled = kSettledFitDeviation;
constexpr double kCoarse = 1e-4;                // mm above which a span is always refined

// Each (span, n) sample list of one fit, asked of the sampler once.
class SpanMemo {
 public:
  SpanMemo(SpanSampler& sampler, std::size_t spans) : sampler_(sampler), lists_(spans) {}

  Result<const std::vector<Vec3>*> samples(std::size_t span, std::size_t n) {
    auto& by_count = lists_[span];
    if (const auto it = by_count.find(n); it != by_count.end()) return &it->second;
    auto list = sampler_.span_samples(span, n);
    if (!list) return std::move(list).error();
    return &by_count.emplace(n, std::move(*list)).first->second;
  }

 private:
  SpanSampler& sampler_;
  std::vector<std::map<std::size_t, std::vector<Vec3>>> lists_;
};

// How a pass measures its check samples against the curve fitted in it.
enum class CheckProjection {
  Prepared,  // one CurveProjector per fitted curve
  EachAlone  // project_point_to_curve for each sample
};

// The distances from points to one fitted curve.
class FitDistances {
 public:
  FitDistances(const NurbsCurve& fit, CheckProjection how) : fit_(fit) {
    if (how == CheckProjection::Prepared) projector_.emplace(geometry::CurveProjector::create(fit));
  }

  // The largest distance from the check samples to the fitted curve: a failed projection counts
  // as +∞, a NaN distance is skipped.
  double largest(const std::vector<Vec3>& checks) const {
    double largest = 0;
    for (const Vec3& q : checks) {
      const auto projection = project(q);
      const double d = projection ? projection->distance : std::numeric_limits<double>::infinity();
      if (!std::isnan(d)) largest = std::max(largest, d);
    }
    return largest;
  }

 private:
  Result<geometry::CurveProjection> project(const Vec3& q) const {
    if (!projector_) return geometry::project_point_to_curve(fit_, q);
    if (!*projector_) return projector_->error();
    return (*projector_)->project(q);
  }

  const NurbsCurve& fit_;
  std::optional<Result<geometry::CurveProjector>> projector_;
};

Result<NurbsCurve> adaptive_fit(SpanSampler& sampler, std::vector<Vec3>* interpolated, CheckProjection how,
                                double accepted);

}  // namespace

Error too_many_fit_spans() {
  return xt_error("a fitted curve would need more than " + std::to_string(kMaxFitSpans) + " spans");
}

Result<NurbsCurve> fit_sampled_curve(SpanSampler& sampler, std::vector<Vec3>* interpolated, double accepted) {
  return adaptive_fit(sampler, interpolated, CheckProjection::Prepared, std::fmax(accepted, kAcceptedFitDeviation));
}

namespace detail {
Result<NurbsCurve> fit_sampled_curve_projecting_each_check(SpanSampler& sampler, std::vector<Vec3>* interpolated) {
  return adaptive_fit(sampler, interpolated, CheckProjection::EachAlone, kAcceptedFitDeviation);
}
}  // namespace detail

namespace {

// The points an interpolation passes through (each one more than 1e-12 mm from the one before it)
// with their chord-length parameters.
struct ChordPoints {
  std::vector<Vec3> points;
  std::vector<double> at;
};

ChordPoints distinct_chord_points(std::span<const Vec3> points) {
  ChordPoints kept;
  kept.points.reserve(points.size());
  kept.at.reserve(points.size());
  for (const Vec3& p : points) {
    if (!kept.points.empty() && !((p - kept.points.back()).length() > 1e-12)) continue;
    kept.at.push_back(kept.points.empty() ? 0 : kept.at.back() + (p - kept.points.back()).length());
    kept.points.push_back(p);
  }
  return kept;
}

}  // namespace

Result<NurbsCurve> fit_points(std::span<const Vec3> points) {
  const ChordPoints kept = distinct_chord_points(points);
  if (kept.points.size() < 2) return xt_error("a fitted curve has fewer than two distinct points");
  return geometry::interpolate_curve(kept.points, std::min<std::size_t>(kept.points.size() - 1, 3), kept.at);
}

Result<NurbsCurve> thin_interpolation(std::span<const Vec3> points, const NurbsCurve& dense, double tolerance) {
  // The points as fit_points keeps them, with the chord-length parameters `dense` passes them at.
  const auto [kept, at] = distinct_chord_points(points);
  const std::size_t n = kept.size();
  if (n < 5) return dense;
  // Stretch k runs from kept point k to k + 1; its checks are point k + 1 and dense's middle.
  std::vector<Vec3> middles;
  middles.reserve(n - 1);
  for (std::size_t k = 0; k + 1 < n; ++k) {
    auto middle = dense.point_at(0.5 * (at[k] + at[k + 1]));
    if (!middle) return dense;
    middles.push_back(*middle);
  }
  // The ends and the quarters to start with: a closed curve's ends are one point.
  std::vector<char> chosen(n, 0);
  for (std::size_t quarter = 0; quarter <= 4; ++quarter) chosen[quarter * (n - 1) / 4] = 1;
  // Whether the stretch from each chosen point kept within the tolerance when last checked. A new
  // point moves the interpolation little beyond a few stretches either side, so a pass checks only
  // the stretches near one; a pass that splits nothing checks them all before the curve is kept.
  constexpr std::size_t kMovedStretches = 3;
  std::vector<char> passed(n, 0);
  bool whole = false;
  std::vector<Vec3> subset;
  std::vector<std::size_t> starts;
  for (;;) {
    subset.clear();
    starts.clear();
    for (std::size_t k = 0; k < n; ++k) {
      if (!chosen[k]) continue;
      subset.push_back(kept[k]);
      if (k + 1 < n) starts.push_back(k);
    }
    if (subset.size() == n) return dense;
    auto thin = fit_points(subset);
    if (!thin) return dense;
    // The thin curve passes chosen point i at the chord length of the chosen points before it;
    // a point between two is sought from the fraction of the dense length it lies at. A foot
    // that Newton's walk finds short of the nearest can only overstate the distance, and keep a
    // point more.
    const auto [lo, hi] = *thin->domain();
    const auto distance_at = [&](const Vec3& q, double t0, double reach) {
      auto settings = geometry::CurveNewtonSettings::standard(lo, hi, false);
      settings.step_limit = reach;
      const auto foot = geometry::curve_newton(*thin, q, t0, lo, hi, settings);
      return foot ? std::sqrt(foot->best_d2) : std::numeric_limits<double>::infinity();
    };
    bool split = false;
    double u = 0;  // the thin curve's parameter at the stretch's first point
    for (std::size_t i = 0; i < starts.size(); ++i) {
      const std::size_t first = starts[i];
      const std::size_t last = i + 1 < starts.size() ? starts[i + 1] : n - 1;
      const double span = (kept[last] - kept[first]).length();
      const double u0 = u;
      u += span;
      if (passed[first] && !whole) continue;
      const double scale = span / (at[last] - at[first]);
      bool strays = false;
      for (std::size_t k = first; k < last && !strays; ++k) {
        strays = distance_at(middles[k], (0.5 * (at[k] + at[k + 1]) - at[first]) * scale + u0, span) > tolerance ||
                 distance_at(kept[k + 1], (at[k + 1] - at[first]) * scale + u0, span) > tolerance;
      }
      passed[first] = !strays;
      if (!strays) continue;
      // Two chosen points side by side that stray cannot be split: the thin curve is worse than
      // the dense one there, and every point is needed after all.
      if (last == first + 1) return dense;
      chosen[(first + last) / 2] = 1;
      split = true;
      const std::size_t from = i > kMovedStretches ? i - kMovedStretches : 0;
      for (std::size_t j = from; j < std::min(starts.size(), i + kMovedStretches + 1); ++j) passed[starts[j]] = 0;
    }
    if (!split && whole) return std::move(*thin);
    whole = !split;
  }
}

namespace {

Result<NurbsCurve> adaptive_fit(SpanSampler& sampler, std::vector<Vec3>* interpolated, CheckProjection how,
                                double accepted) {
  auto end = sampler.end_point();
  if (!end) return std::move(end).error();
  const std::size_t spans = sampler.span_count();
  if (spans == 0) return xt_error("the curve has no points");
  if (spans > kMaxFitSpans) return too_many_fit_spans();

  SpanMemo memo(sampler, spans);
  std::vector<std::size_t> counts(spans, std::max<std::size_t>(sampler.first_samples(), 1));
  std::vector<double> deviations(spans, std::numeric_limits<double>::infinity());
  struct Best {
    NurbsCurve curve;
    double deviation;
    std::vector<Vec3> points;
  };
  std::optional<Best> best;
  std::vector<char> marked(spans);
  for (;;) {
    std::vector<Vec3> points;
    for (std::size_t i = 0; i < spans; ++i) {
      auto list = memo.samples(i, counts[i]);
      if (!list) return std::move(list).error();
      points.insert(points.end(), (*list)->begin(), (*list)->end());
    }
    points.push_back(*end);
    auto fit = fit_points(points);
    if (!fit) return fit;

    const FitDistances distances(*fit, how);
    bool unsettled = false;
    bool any_marked = false;
    double pass_deviation = 0;
    std::fill(marked.begin(), marked.end(), 0);
    for (std::size_t i = 0; i < spans; ++i) {
      auto checks = memo.samples(i, 2 * counts[i]);
      if (!checks) return std::move(checks).error();
      auto current = memo.samples(i, counts[i]);
      if (!current) return std::move(current).error();
      if (**checks == **current) {
        deviations[i] = 0;
        continue;
      }
      const double dev = distances.largest(**checks);
      if (dev > kSettled) {
        unsettled = true;
        if (dev > kCoarse || deviations[i] > 2 * dev) marked[i] = 1, any_marked = true;
      }
      deviations[i] = dev;
      pass_deviation = std::max(pass_deviation, dev);
    }
    if (!unsettled) {
      if (interpolated) *interpolated = std::move(points);
      return fit;
    }
    if (!best || pass_deviation < best->deviation) best = Best{std::move(*fit), pass_deviation, std::move(points)};

    if (!any_marked) break;
    std::size_t total = 0;
    std::size_t marked_total = 0;
    bool at_cap = false;
    for (std::size_t i = 0; i < spans; ++i) {
      total += counts[i];
      if (marked[i]) marked_total += counts[i], at_cap = at_cap || counts[i] >= kMaxSamplesPerSpan;
    }
    if (at_cap || 2 * (total + marked_total) > kMaxCheckSamples) break;
    for (std::size_t i = 0; i < spans; ++i) {
      if (marked[i]) counts[i] *= 2;
    }
  }
  if (best->deviation <= accepted) {
    if (interpolated) *interpolated = std::move(best->points);
    return std::move(best->curve);
  }
  return xt_error("no cubic through its points comes within " + format_plain(accepted) + " mm of it (closest " +
                  format_exponent(best->deviation, 2) + " mm)");
}

}  // namespace

std::vector<double> fit_breakpoints(const NurbsCurve& curve2d, double t0, double t1) {
  std::vector<double> breakpoints{t0};
  for (const double k : curve2d.knots) {
    if (t0 < k && k < t1 && k != breakpoints.back()) breakpoints.push_back(k);
  }
  if (t1 != breakpoints.back()) breakpoints.push_back(t1);
  return breakpoints;
}

}  // namespace tessora::xt
