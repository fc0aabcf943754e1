// The parameter search on decoded curves: a scan of samples that finds the right basin, a
// bracket around the best sample, and Brent's one-dimensional minimisation inside it.
//
// A NURBS curve's scan points depend on the curve and the extension flags alone, and a surface
// distance searches the same section or profile curve again at every step of a chart point's
// refinement: each thread keeps the points of its last few scans, keyed by the curve's
// fingerprint, so that a repeated scan only applies its objective.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "geometry/curve_projection.hpp"
#include "geometry/minimize.hpp"
#include "xt/decoded.hpp"

namespace tessora::xt {
namespace {

constexpr double kGolden = 0.3819660112501051;  // (3 − √5) / 2
constexpr int kMaxIterations = 100;
// The most samples a walk from the last call's sample may pass before the whole scan decides.
constexpr std::size_t kStartWalk = 32;
constexpr std::size_t kSamplesPerCubicSpan = 8;
// The most basins besides the best sample's that a scan settles to compare with it.
constexpr std::size_t kMostBasins = 8;

struct Samples {
  std::vector<double> parameters;
  double lower = -kInfinity;
  double upper = kInfinity;
  std::optional<std::pair<double, double>> closed;
};

std::optional<Samples> nurbs_samples(const Curve& curve, const NurbsCurve& nurbs, bool extend_start,
                                     bool extend_end) {
  Samples out;
  out.closed = curve.closed_domain();
  if (!nurbs.validate()) return std::nullopt;
  const double lo = nurbs.knots[nurbs.degree];
  const double hi = nurbs.knots[nurbs.knots.size() - 1 - nurbs.degree];
  const double length = hi - lo;
  const bool closed = out.closed.has_value();
  out.lower = extend_start || closed ? -kInfinity : lo;
  out.upper = extend_end || closed ? kInfinity : hi;

  std::vector<double> distinct;
  for (double k : nurbs.knots) {
    if (lo <= k && k <= hi && (distinct.empty() || distinct.back() != k)) distinct.push_back(k);
  }
  const std::size_t spans = distinct.empty() ? 0 : distinct.size() - 1;
  const std::size_t n = std::max<std::size_t>(spans, 1);
  const std::size_t m = 1024 / n;
  // A span of degree p may wind like p/3 cubic spans, whose basins eight samples each tell
  // apart; fewer samples on a high-degree span (one Bezier piece of degree 10 that doubles back
  // on itself) miss a basin narrower than their spacing and settle in the other arm's.
  const std::size_t cubic_pieces = std::max<std::size_t>(1, (nurbs.degree + 2) / 3);
  const std::size_t per_span = std::min<std::size_t>(m >= 3 ? m : 2, kSamplesPerCubicSpan * cubic_pieces);
  const std::size_t extension = std::min<std::size_t>(8 * n, 256);

  auto& list = out.parameters;
  list.reserve(n * (per_span + 16) + 1);
  const auto e = static_cast<double>(extension);
  if (extend_start && !closed) {
    for (std::size_t j = 0; j < extension; ++j) list.push_back(lo - length + static_cast<double>(j) * length / e);
  }
  for (std::size_t i = 0; i + 1 < distinct.size(); ++i) {
    const double k1 = distinct[i], k2 = distinct[i + 1];
    for (std::size_t s = 0; s < per_span; ++s) {
      list.push_back(k1 + static_cast<double>(s) * (k2 - k1) / static_cast<double>(per_span));
    }
  }
  list.push_back(hi);
  if (extend_end && !closed) {
    for (std::size_t j = 1; j <= extension; ++j) list.push_back(hi + static_cast<double>(j) * length / e);
  }
  return out;
}

// The scan of a NURBS curve: its samples and the curve's points there (none where evaluation
// failed).
struct NurbsScan {
  std::array<std::uint64_t, 2> curve;
  bool extend_start;
  bool extend_end;
  Samples samples;
  std::vector<std::optional<Vec3>> points;
};

constexpr std::size_t kKeptScans = 16;

// This thread's recent scans, newest last.
std::vector<std::shared_ptr<const NurbsScan>>& kept_scans() {
  thread_local std::vector<std::shared_ptr<const NurbsScan>> scans;
  return scans;
}

std::shared_ptr<const NurbsScan> nurbs_scan(const Curve& curve, const NurbsCurve& nurbs, bool extend_start,
                                            bool extend_end) {
  const auto key = geometry::curve_fingerprint(nurbs);
  auto& scans = kept_scans();
  for (const auto& scan : scans) {
    if (scan->curve == key && scan->extend_start == extend_start && scan->extend_end == extend_end) return scan;
  }
  auto samples = nurbs_samples(curve, nurbs, extend_start, extend_end);
  if (!samples) return nullptr;
  auto scan = std::make_shared<NurbsScan>(NurbsScan{key, extend_start, extend_end, std::move(*samples), {}});
  scan->points.reserve(scan->samples.parameters.size());
  for (const double t : scan->samples.parameters) {
    auto point = curve.point_extended(t, scan->samples.closed);
    scan->points.push_back(point ? std::optional<Vec3>(*point) : std::nullopt);
  }
  if (scans.size() >= kKeptScans) scans.erase(scans.begin());
  scans.push_back(scan);
  return scan;
}

Samples uniform_samples(double r0, double r1) {
  Samples out;
  out.parameters.reserve(33);
  for (int i = 0; i <= 32; ++i) out.parameters.push_back(r0 + i * (r1 - r0) / 32);
  return out;
}

// IEEE total order with every NaN above +∞.
bool ranks_below(double a, double b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

// The samples other than `best` whose objective is finite, no greater than either neighbour's and
// less than one of them (the bottoms of the scan's other basins; a level stretch is none), lowest
// first, at most `most` of them.
std::vector<std::size_t> other_basins(const std::vector<double>& values, std::size_t best, std::size_t most) {
  std::vector<std::size_t> bottoms;
  const std::size_t n = values.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i == best || !std::isfinite(values[i])) continue;
    const bool lower_before = i > 0 && ranks_below(values[i - 1], values[i]);
    const bool lower_after = i + 1 < n && ranks_below(values[i + 1], values[i]);
    const bool below_one = (i > 0 && ranks_below(values[i], values[i - 1])) ||
                           (i + 1 < n && ranks_below(values[i], values[i + 1]));
    if (!lower_before && !lower_after && below_one) bottoms.push_back(i);
  }
  std::sort(bottoms.begin(), bottoms.end(), [&](std::size_t a, std::size_t b) { return values[a] < values[b]; });
  if (bottoms.size() > most) bottoms.resize(most);
  return bottoms;
}

}  // namespace

std::optional<double> Curve::closest_parameter(bool extend_start, bool extend_end, ObjectiveRef objective,
                                               const std::optional<std::pair<double, double>>& within,
                                               ScanStart* start) const {
  std::shared_ptr<const NurbsScan> scan;
  std::optional<Samples> other;
  if (const auto* nurbs = std::get_if<Nurbs>(&form)) {
    scan = nurbs_scan(*this, *nurbs, extend_start, extend_end);
  } else if (std::holds_alternative<Line>(form)) {
    other = uniform_samples(-1000, 1000);
  } else {
    other = uniform_samples(0, 2 * std::numbers::pi);
  }
  const Samples* samples = scan ? &scan->samples : other ? &*other : nullptr;
  if (!samples || samples->parameters.empty()) return std::nullopt;
  const std::vector<double>& t = samples->parameters;
  const double lower = within ? std::max(samples->lower, within->first) : samples->lower;
  const double upper = within ? std::min(samples->upper, within->second) : samples->upper;

  // The samples hold the closed domain of a NURBS curve; other curves have none.
  const auto f = [&](double parameter) {
    auto point = point_extended(parameter, samples->closed);
    return point ? objective(*point) : kInfinity;
  };
  const auto sample_value = [&](std::size_t i) {
    if (!(lower <= t[i] && t[i] <= upper)) return kInfinity;
    if (!scan) return f(t[i]);
    const std::optional<Vec3>& point = scan->points[i];
    return point ? objective(*point) : kInfinity;
  };

  // Downhill from the last call's sample to a sample no neighbour ranks below; none when the
  // walk meets an end of the samples (where the scan's bracket differs) or goes too far.
  const auto walk = [&](std::size_t from) -> std::optional<std::size_t> {
    if (from == 0 || from + 1 >= t.size()) return std::nullopt;
    std::size_t i = from;
    double value = sample_value(i);
    for (std::size_t moves = 0; moves <= kStartWalk; ++moves) {
      const double before = sample_value(i - 1), after = sample_value(i + 1);
      std::size_t next = i;
      double next_value = value;
      if (ranks_below(before, next_value)) next = i - 1, next_value = before;
      if (ranks_below(after, next_value)) next = i + 1, next_value = after;
      if (next == i) return std::isfinite(value) ? std::optional<std::size_t>(i) : std::nullopt;
      if (next == 0 || next + 1 >= t.size()) return std::nullopt;
      i = next;
      value = next_value;
    }
    return std::nullopt;
  };
  std::optional<std::size_t> walked;
  if (start && start->sample) walked = walk(*start->sample);
  std::size_t best = 0;
  std::vector<double> values;  // every sample's objective, when the whole scan decides
  if (walked) {
    best = *walked;
  } else {
    values.reserve(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
      values.push_back(sample_value(i));
      if (ranks_below(values[i], values[best])) best = i;
    }
  }
  if (start) start->sample = best;

  const std::size_t n = t.size();
  const double span = std::max(std::fabs(t[n - 1] - t[0]), 1e-300);
  // Brent's minimisation from the golden point of the bracket about sample i (its neighbours, or
  // as far again past an end sample); the tolerance follows x.
  const auto settle = [&](std::size_t i) -> std::optional<double> {
    double a, b;
    if (n == 1) {
      a = b = t[0];
    } else if (i == 0) {
      a = 2 * t[0] - t[1];
      b = t[1];
    } else if (i == n - 1) {
      a = t[n - 2];
      b = 2 * t[n - 1] - t[n - 2];
    } else {
      a = t[i - 1];
      b = t[i + 1];
    }
    a = std::max(a, lower);
    b = std::min(b, upper);
    if (!(a <= b)) return std::nullopt;
    const auto settled = geometry::brent_minimize([&](double u) -> Result<double> { return f(u); }, a, b,
                                                  a + kGolden * (b - a),
                                                  [span](double x) { return 1e-10 * std::fabs(x) + 1e-12 * span; },
                                                  kMaxIterations);
    return settled.value().x;
  };
  auto x = settle(best);
  if (!x) return std::nullopt;
  // The objectives are distances, which change along the curve no faster than its points move:
  // another basin whose sample lies above the best by less than the chord to its neighbours may
  // still hold the least value, where the curve passes near itself (an arm of a section that
  // doubles back, beside the arm that holds the point's foot). Each such basin is settled too.
  if (!values.empty()) {
    const auto point_of = [&](std::size_t i) -> std::optional<Vec3> {
      if (scan) return scan->points[i];
      auto point = point_extended(t[i], samples->closed);
      return point ? std::optional<Vec3>(*point) : std::nullopt;
    };
    double least = f(*x);
    for (const std::size_t i : other_basins(values, best, kMostBasins)) {
      const auto here = point_of(i);
      if (!here) continue;
      double reach = 0;
      for (const std::size_t k : {i - 1, i + 1}) {
        if (k >= n) continue;  // i − 1 wraps past 0 to the largest size_t
        if (const auto there = point_of(k)) reach = std::fmax(reach, (*there - *here).length());
      }
      if (!(values[i] - reach < least)) continue;
      const auto y = settle(i);
      if (!y) continue;
      if (const double value = f(*y); value < least) least = value, x = y;
    }
  }
  if (samples->closed) x = wrap_parameter(*x, samples->closed->first, samples->closed->second);
  if (!std::isfinite(f(*x))) return std::nullopt;
  return *x;
}

}  // namespace tessora::xt
