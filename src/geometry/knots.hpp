// Knot vectors: the rules every knot list of the kernel meets, span search and clamping.
#pragma once

#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace tessora::geometry {

// Knot values this close count as one knot (a knot's multiplicity counts them all).
inline constexpr double kKnotTolerance = 1e-9;

// Checks the rules in order; the first failure decides the text:
// degree >= 1, at least 2·degree + 2 knots, finite, non-decreasing within 1e-9, clamped at both
// ends within 1e-9, and a range wider than 1e-9. With VOREL_DEBUG_KNOTS set, the last three
// failures come back in a long form that is also written to standard error with a backtrace.
Status validate_knots(std::span<const double> knots, std::size_t degree);

// t limited to [lo, hi]. NaN stays NaN. A reversed interval (lo > hi, which knots that pass
// validation by a hair can give) yields lo or hi without failing: no std::clamp here.
inline double clamp_parameter(double t, double lo, double hi) {
  if (t < lo) return lo;
  if (t > hi) return hi;
  return t;
}

// t brought into [lo, hi) of a closed domain: the remainder of t − lo by the width, made
// non-negative.
inline double wrap_into(double t, double lo, double hi) {
  double r = std::fmod(t - lo, hi - lo);
  if (r < 0) r += hi - lo;
  return lo + r;
}

// The span s with knots[s] <= t < knots[s + 1] for t clamped into the domain; the domain end
// belongs to the last non-empty span, the start to the first. NaN gives (m - 1) / 2.
// The knots must have passed validate_knots.
std::size_t find_span(std::span<const double> knots, std::size_t degree, double t);

// Equal lengths and every pair of knots within the tolerance (NaN never is).
bool knots_within(std::span<const double> a, std::span<const double> b, double tolerance);

// The distinct knot values strictly inside the domain (1e-12 apart from the ends and each other).
std::vector<double> interior_breakpoints(const std::vector<double>& knots, std::size_t degree);

// A crease of a B-spline: a run of interior knots, each within kKnotTolerance of the run's first,
// that together stand as often as the degree or more (the curve or surface is only continuous
// across it), by its first and last values; a run that reaches an end of the domain is none.
struct KnotRun {
  double first = 0, last = 0;
};
std::vector<KnotRun> crease_runs(std::span<const double> knots, std::size_t degree);
// The crease whose run, widened by `reach` either way, holds t (the nearest when two do), found by
// search in the sorted knots; none when none does.
std::optional<KnotRun> crease_near(std::span<const double> knots, std::size_t degree, double t, double reach);

// A knot list with its degree.
struct KnotVector {
  std::vector<double> knots;
  std::size_t degree = 0;

  // The knot vector, or the rejection text of validate_knots.
  static Result<KnotVector> create(std::vector<double> knots, std::size_t degree);

  Status validate() const { return validate_knots(knots, degree); }
  std::pair<double, double> domain() const { return {knots[degree], knots[knots.size() - 1 - degree]}; }
  double clamp(double t) const { return clamp_parameter(t, knots[degree], knots[knots.size() - 1 - degree]); }
  std::size_t find_span(double t) const { return geometry::find_span(knots, degree, t); }
  std::vector<double> interior_breakpoints() const { return geometry::interior_breakpoints(knots, degree); }
  // The degree + 1 basis values of a span as a list.
  std::vector<double> basis_values(std::size_t span, double t) const;
};

}  // namespace tessora::geometry
