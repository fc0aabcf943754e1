#include "xt/edge_bends.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessora::xt {
namespace {

// The widest gap between neighbouring points of the reader's rule, as a share of the parameter
// range it spans: that of an n-point Gauss-Legendre rule at its middle, π / (2n + 1).
constexpr double kReaderStep = std::numbers::pi / (2 * kReaderEdgePoints + 1);

// The velocity is sampled this many times per degree in each knot span: it is a polynomial of
// one degree less there (a ratio of such for rational curves).
constexpr int kSamplesPerDegree = 4;

// The curve along its stretch: at each sample, its parameter, and from the stretch's start the
// length of the path its velocity takes (how far the velocity has changed, in all) and the length
// of the curve. Both ends of every knot span are sampled, so that a velocity that jumps at a knot
// changes there between two samples at one parameter.
struct Sample {
  double t = 0;
  double velocity_path = 0;  // mm per unit of the parameter
  double length = 0;         // mm
};

std::optional<std::vector<Sample>> sample_velocity(const NurbsCurve& curve, const CurveStretch& stretch) {
  const auto domain = curve.domain();
  if (!domain) return std::nullopt;
  const auto [lo, hi] = *domain;
  // The stretch's breaks: its ends and the curve's knots between them, round a closed curve's
  // start as often as the stretch goes.
  std::vector<double> breaks{stretch.t0};
  const double period = stretch.period ? stretch.period->second - stretch.period->first : 0;
  const double first_turn = period > 0 ? std::floor((stretch.t0 - lo) / period) : 0;
  for (double turn = first_turn; breaks.back() < stretch.t1; turn += 1) {
    const double shift = turn * period;
    for (const double k : curve.knots) {
      if (k + shift > breaks.back() && k + shift < stretch.t1) breaks.push_back(k + shift);
    }
    if (period <= 0 || turn > first_turn + 2) break;
  }
  breaks.push_back(stretch.t1);
  const int steps = kSamplesPerDegree * static_cast<int>(std::max<std::size_t>(curve.degree, 1));
  std::vector<Sample> samples;
  std::optional<Vec3> last_velocity;
  double last_speed = 0;
  for (std::size_t i = 0; i + 1 < breaks.size(); ++i) {
    const double a = breaks[i], b = breaks[i + 1];
    if (!(b - a > 1e-12 * (hi - lo))) continue;
    // The span's own polynomial at its ends: evaluated a hair inside.
    const double inset = 1e-9 * (b - a);
    for (int k = 0; k <= steps; ++k) {
      const double t = a + (b - a) * k / steps;
      double at = std::clamp(t, a + inset, b - inset);
      if (period > 0) at = wrap_parameter(at, stretch.period->first, stretch.period->second);
      const auto d = curve.small_derivatives(at, 1);
      if (!d) return std::nullopt;
      const Vec3 velocity = (*d)[1];
      const double speed = velocity.length();
      if (!std::isfinite(speed)) return std::nullopt;
      Sample s{t};
      if (last_velocity) {
        const Sample& p = samples.back();
        s.velocity_path = p.velocity_path + (velocity - *last_velocity).length();
        s.length = p.length + 0.5 * (speed + last_speed) * (t - p.t);
      }
      samples.push_back(s);
      last_velocity = velocity;
      last_speed = speed;
    }
  }
  if (samples.size() < 2) return std::nullopt;
  return samples;
}

// The velocity path at parameter x within samples [first, last], taken as even between samples;
// at a parameter sampled twice (a knot), the later.
struct PathAt {
  const std::vector<Sample>& samples;
  double at(std::size_t j, double x) const {
    if (j + 1 >= samples.size()) return samples[j].velocity_path;
    const Sample& a = samples[j];
    const Sample& b = samples[j + 1];
    if (!(b.t > a.t)) return a.velocity_path;
    return a.velocity_path + (b.velocity_path - a.velocity_path) * std::clamp((x - a.t) / (b.t - a.t), 0.0, 1.0);
  }
};

// The most the velocity changes within a window of the reader's widest gap over the piece
// [first, last] of the samples, as a share of the piece's mean speed; 0 for a piece of no length.
double piece_bend(const std::vector<Sample>& samples, std::size_t first, std::size_t last) {
  const double range = samples[last].t - samples[first].t;
  const double length = samples[last].length - samples[first].length;
  if (!(range > 0) || !(length > 0)) return 0;
  const double gap = kReaderStep * range;
  const PathAt path{samples};
  double most = 0;
  // Windows that start at a sample, then windows that end at one: the change within a window
  // sliding along is greatest at one of these.
  std::size_t j = first;
  for (std::size_t i = first; i <= last; ++i) {
    const double end = samples[i].t + gap;
    if (end >= samples[last].t) {
      most = std::max(most, samples[last].velocity_path - samples[i].velocity_path);
      break;
    }
    j = std::max(j, i);
    while (j + 1 <= last && samples[j + 1].t <= end) ++j;
    most = std::max(most, path.at(j, end) - samples[i].velocity_path);
  }
  std::size_t i = first;
  for (std::size_t k = first; k <= last; ++k) {
    const double start = samples[k].t - gap;
    if (start <= samples[first].t) {
      most = std::max(most, samples[k].velocity_path - samples[first].velocity_path);
      continue;
    }
    while (i + 1 <= k && samples[i + 1].t <= start) ++i;
    most = std::max(most, samples[k].velocity_path - path.at(i, start));
  }
  return most / (length / range);
}

}  // namespace

std::vector<double> bend_cuts(const Curve& curve, const CurveStretch& stretch) {
  // A line never bends; a circle or an ellipse is read in its own angle, in which a reader's
  // integrand along it is a low trigonometric polynomial that the rule takes well however it bends.
  const auto* nurbs = std::get_if<Curve::Nurbs>(&curve.form);
  if (!nurbs || !(stretch.t1 > stretch.t0)) return {};
  const auto found = sample_velocity(*nurbs, stretch);
  if (!found) return {};
  const std::vector<Sample>& samples = *found;
  const std::size_t last = samples.size() - 1;
  const auto fits = [&](std::size_t a, std::size_t b) { return piece_bend(samples, a, b) <= kBendPerReaderStep; };
  std::vector<double> cuts;
  double cut_length = 0;  // of the curve from the stretch's start to the last cut
  std::size_t a = 0;
  while (true) {
    // The longest piece from a that fits, found by doubling its reach then halving the step: a
    // piece's bend grows with its reach, near enough. A piece takes one sample step at least.
    std::size_t good = a + 1, bad = last + 1;
    for (std::size_t reach = 2; a + reach <= last; reach *= 2) {
      if (!fits(a, a + reach)) {
        bad = a + reach;
        break;
      }
      good = a + reach;
    }
    if (bad > last && good < last) {
      if (fits(a, last)) {
        good = last;
      } else {
        bad = last;
      }
    }
    while (bad - good > 1) {
      const std::size_t middle = good + (bad - good) / 2;
      (fits(a, middle) ? good : bad) = middle;
    }
    if (good >= last) break;
    if (samples[last].length - samples[good].length < kShortestBendPiece) break;
    if (samples[good].length - (cuts.empty() ? 0.0 : cut_length) >= kShortestBendPiece) {
      cuts.push_back(samples[good].t);
      cut_length = samples[good].length;
    }
    // A knot where the velocity jumps is sampled twice: the next piece starts after the jump.
    a = good;
    while (a < last && !(samples[a + 1].t > samples[a].t)) ++a;
    if (a >= last) break;
  }
  return cuts;
}

}  // namespace tessora::xt
