// Dense brute-force nearest points on curves and surfaces, the slow and simple oracle of the
// projection tests: many samples per knot span, then every promising sample refined by a
// shrinking local search. Its distances are upper bounds of the true minimum.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "geometry/curve.hpp"
#include "geometry/surface.hpp"
#include "geometry/vec.hpp"

namespace tessora::geometry::testing {

// Parameters spread over each span between distinct knots of [lo, hi].
inline std::vector<double> dense_parameters(const std::vector<double>& knots, double lo, double hi,
                                            std::size_t per_span) {
  std::vector<double> breaks = {lo};
  for (double k : knots) {
    // The strict comparisons drop repeated knots and those at or beyond the ends, so no span has
    // zero length. Knots must ascend: {0, 0, 0.5, 1, 1} on [0, 1] gives the breaks 0, 0.5, 1.
    if (k > breaks.back() && k < hi) breaks.push_back(k);
  }
  breaks.push_back(hi);
  std::vector<double> out;
  for (std::size_t s = 0; s + 1 < breaks.size(); ++s) {
    // j stops short of per_span, so a break shared by two spans is sampled once, as the start of
    // the second. Two spans at 400 each give 801 parameters with the final hi.
    for (std::size_t j = 0; j < per_span; ++j) {
      out.push_back(breaks[s] + (breaks[s + 1] - breaks[s]) * static_cast<double>(j) / static_cast<double>(per_span));
    }
  }
  out.push_back(hi);
  return out;
}

struct BruteCurveResult {
  double t;
  double distance;
};

inline BruteCurveResult brute_force_on_curve(const NurbsCurve& curve, const Vec3& q, std::size_t per_span = 400) {
  // The domain leaves out `degree` knots at either end: for degree 2 and {0, 0, 0, 1, 1, 1} it
  // runs from index 2 to index 3.
  const double lo = curve.knots[curve.degree];
  const double hi = curve.knots[curve.knots.size() - 1 - curve.degree];
  const std::vector<double> ts = dense_parameters(curve.knots, lo, hi, per_span);
  const auto dist = [&](double t) { return (*curve.point_at(t) - q).length(); };
  std::vector<double> d(ts.size());
  for (std::size_t i = 0; i < ts.size(); ++i) d[i] = dist(ts[i]);
  BruteCurveResult best{ts[0], d[0]};
  const double best_sample = *std::min_element(d.begin(), d.end());
  for (std::size_t i = 0; i < ts.size(); ++i) {
    // An end sample has one neighbour to beat, and ties count, so a flat stretch is not skipped.
    const bool local_min = (i == 0 || d[i] <= d[i - 1]) && (i + 1 == ts.size() || d[i] <= d[i + 1]);
    // With a best sample of 2, minima up to about 2.1 are refined, as a slightly farther sample
    // may hide the nearer dip. The absolute term keeps the margin above zero when the best sample
    // is 0.
    if (!local_min || d[i] > best_sample * 1.05 + 1e-9) continue;
    // Golden section between the neighbours.
    double a = ts[i > 0 ? i - 1 : 0], b = ts[i + 1 < ts.size() ? i + 1 : i];
    constexpr double r = 0.6180339887498949;
    // r² = 1 − r, so the surviving inner point already sits where the shrunken bracket needs it,
    // and each step costs one evaluation. From [0, 1] the points are 0.382 and 0.618; cutting to
    // [0, 0.618] makes 0.382 the new x2.
    double x1 = b - r * (b - a), x2 = a + r * (b - a);
    double f1 = dist(x1), f2 = dist(x2);
    // Near a = 1 the tolerance is 2e-16 while neighbouring doubles lie 2.2e-16 apart, so the step
    // cap guarantees the end.
    for (int k = 0; k < 200 && b - a > 1e-16 * (1 + std::fabs(a)); ++k) {
      if (f1 < f2) {
        b = x2; x2 = x1; f2 = f1; x1 = b - r * (b - a); f1 = dist(x1);
      } else {
        a = x1; x1 = x2; f1 = f2; x2 = a + r * (b - a); f2 = dist(x2);
      }
    }
    // The sample competes too: with several dips in the bracket, the section can settle on a worse
    // point than it started from.
    for (auto [t, v] : {std::pair{ts[i], d[i]}, {x1, f1}, {x2, f2}}) {
      if (v < best.distance) best = {t, v};
    }
  }
  return best;
}

struct BruteSurfaceResult {
  double u;
  double v;
  double distance;
};

// A grid of per_span × per_span samples per knot span pair; the best few refined by a pattern
// search that halves its step.
inline BruteSurfaceResult brute_force_on_surface(const NurbsSurface& surface, const Vec3& q,
                                                 std::size_t per_span = 48) {
  const auto [ulo, uhi] = *surface.u_domain();
  const auto [vlo, vhi] = *surface.v_domain();
  const std::vector<double> us = dense_parameters(surface.knots_u, ulo, uhi, per_span);
  const std::vector<double> vs = dense_parameters(surface.knots_v, vlo, vhi, per_span);
  const auto dist = [&](double u, double v) {
    auto p = surface.point_at(std::clamp(u, ulo, uhi), std::clamp(v, vlo, vhi));
    // A failed evaluation counts as infinitely far, so it cannot replace a finite distance.
    return p ? (*p - q).length() : std::numeric_limits<double>::infinity();
  };
  struct Sample {
    double d;
    std::size_t i, j;
  };
  std::vector<Sample> samples;
  for (std::size_t i = 0; i < us.size(); ++i) {
    for (std::size_t j = 0; j < vs.size(); ++j) samples.push_back({dist(us[i], vs[j]), i, j});
  }
  const std::size_t keep = std::min<std::size_t>(12, samples.size());
  std::partial_sort(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(keep), samples.end(),
                    [](const Sample& a, const Sample& b) { return a.d < b.d; });
  BruteSurfaceResult best{us[samples[0].i], vs[samples[0].j], samples[0].d};
  for (std::size_t s = 0; s < keep; ++s) {
    double u = us[samples[s].i], v = vs[samples[s].j], d = samples[s].d;
    // The first step is about the average sample spacing over the whole domain, whatever the
    // length of the local span.
    double du = (uhi - ulo) / static_cast<double>(us.size()), dv = (vhi - vlo) / static_cast<double>(vs.size());
    while (du > 1e-15 * (uhi - ulo) || dv > 1e-15 * (vhi - vlo)) {
      bool moved = false;
      for (auto [a, b] : {std::pair{du, 0.0}, {-du, 0.0}, {0.0, dv}, {0.0, -dv}, {du, dv}, {-du, -dv}, {du, -dv}, {-du, dv}}) {
        const double nu = std::clamp(u + a, ulo, uhi), nv = std::clamp(v + b, vlo, vhi);
        const double nd = dist(nu, nv);
        // Only a strict gain moves the point, so a trial clamped back onto the same border point
        // counts as no move and the steps go on to halve.
        if (nd < d) {
          u = nu; v = nv; d = nd; moved = true;
          break;
        }
      }
      if (!moved) {
        du /= 2;
        dv /= 2;
      }
    }
    if (d < best.distance) best = {u, v, d};
  }
  return best;
}

}  // namespace tessora::geometry::testing
