// The parameter search on decoded curves: a scan of samples that finds the right basin, a
// bracket around the best sample, and Brent's one-dimensional minimisation inside it.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "geometry/minimize.hpp"
#include "xt/decoded.hpp"

namespace tessora::xt {
namespace {

constexpr double kGolden = 0.3819660112501051;  // (3 − √5) / 2
constexpr int kMaxIterations = 100;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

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
  const std::size_t per_span = std::min<std::size_t>(m >= 3 ? m : 2, 8);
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

double wrap(double t, double lo, double hi) {
  double r = std::fmod(t - lo, hi - lo);
  if (r < 0) r += std::fabs(hi - lo);
  return lo + r;
}

}  // namespace

std::optional<double> Curve::closest_parameter(bool extend_start, bool extend_end, ObjectiveRef objective) const {
  std::optional<Samples> samples;
  if (const auto* nurbs = std::get_if<Nurbs>(&form)) {
    samples = nurbs_samples(*this, *nurbs, extend_start, extend_end);
  } else if (std::holds_alternative<Line>(form)) {
    samples = uniform_samples(-1000, 1000);
  } else {
    samples = uniform_samples(0, 2 * std::numbers::pi);
  }
  if (!samples || samples->parameters.empty()) return std::nullopt;
  const std::vector<double>& t = samples->parameters;

  // The samples hold the closed domain of a NURBS curve; other curves have none.
  const auto f = [&](double parameter) {
    auto point = point_extended(parameter, samples->closed);
    return point ? objective(*point) : kInfinity;
  };

  std::size_t best = 0;
  double best_value = f(t[0]);
  for (std::size_t i = 1; i < t.size(); ++i) {
    const double value = f(t[i]);
    if (ranks_below(value, best_value)) best = i, best_value = value;
  }

  const std::size_t n = t.size();
  double a, b;
  if (n == 1) {
    a = b = t[0];
  } else if (best == 0) {
    a = 2 * t[0] - t[1];
    b = t[1];
  } else if (best == n - 1) {
    a = t[n - 2];
    b = 2 * t[n - 1] - t[n - 2];
  } else {
    a = t[best - 1];
    b = t[best + 1];
  }
  a = std::max(a, samples->lower);
  b = std::min(b, samples->upper);
  const double span = std::max(std::fabs(t[n - 1] - t[0]), 1e-300);

  // Brent's minimisation from the golden point of the bracket; the tolerance follows x.
  const auto settle = geometry::brent_minimize([&](double u) -> Result<double> { return f(u); }, a, b,
                                               a + kGolden * (b - a),
                                               [span](double x) { return 1e-10 * std::fabs(x) + 1e-12 * span; },
                                               kMaxIterations);
  double x = settle.value().x;
  if (samples->closed) x = wrap(x, samples->closed->first, samples->closed->second);
  if (!std::isfinite(f(x))) return std::nullopt;
  return x;
}

}  // namespace tessora::xt
