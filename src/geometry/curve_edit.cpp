// Knot insertion, splitting, trimming and extension. None of them changes the given curve.
#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "base/number_format.hpp"
#include "geometry/curve.hpp"
#include "geometry/kernel_error.hpp"
#include "geometry/knots.hpp"

namespace tessora::geometry {
namespace {

// The first knot within 1e-9 of t, else t itself.
double snap_to_knot(const std::vector<double>& knots, double t) {
  for (double k : knots) {
    if (std::fabs(k - t) <= 1e-9) return k;
  }
  return t;
}

// Uses the same 1e-9 as snap_to_knot, so the knots counted are those a value could snap to.
std::size_t multiplicity(const std::vector<double>& knots, double value) {
  return static_cast<std::size_t>(
      std::count_if(knots.begin(), knots.end(), [value](double k) { return std::fabs(k - value) <= 1e-9; }));
}

}  // namespace

Result<NurbsCurve> insert_knot(const NurbsCurve& curve, double t, std::size_t r) {
  const std::vector<double>& U = curve.knots;
  const std::size_t p = curve.degree;
  TESSORA_TRY(validate_knots(U, p));
  // Inserting the stored knot value, and not one a hair beside it, keeps the copies equal and
  // avoids a sliver of a span between them.
  const double w = snap_to_knot(U, clamp_parameter(t, U[p], U[U.size() - 1 - p]));
  const std::size_t s = multiplicity(U, w);
  // The test p > s keeps the unsigned difference from wrapping at a clamped end, where s is p + 1.
  // Degree 3 with s = 1 and r = 5 gives two inserts.
  const std::size_t inserts = std::min(r, p > s ? p - s : 0);
  if (inserts == 0) return curve;
  if (curve.control_points.size() != U.size() - p - 1) TESSORA_TRY(curve.validate());

  const std::vector<Vec4>& Pw = curve.control_points;
  const std::size_t n = Pw.size();
  // The copies of w go in after index k, so the knots stay in order only if U[k] <= w <= U[k + 1].
  const std::size_t k = find_span(U, p, w);

  std::vector<double> knots;
  knots.reserve(U.size() + inserts);
  knots.insert(knots.end(), U.begin(), U.begin() + static_cast<std::ptrdiff_t>(k + 1));
  knots.insert(knots.end(), inserts, w);
  knots.insert(knots.end(), U.begin() + static_cast<std::ptrdiff_t>(k + 1), U.end());

  std::vector<Vec4> Qw(n + inserts);
  // Control points up to k - p and from k - s on do not change; the latter only move up by the
  // number of inserts. Those between are recomputed in R.
  for (std::size_t i = 0; i <= k - p; ++i) Qw[i] = Pw[i];
  for (std::size_t i = k - s; i < n; ++i) Qw[i + inserts] = Pw[i];
  std::vector<Vec4> R(p - s + 1);
  for (std::size_t i = 0; i <= p - s; ++i) R[i] = Pw[k - p + i];

  std::size_t L = 0;
  for (std::size_t j = 1; j <= inserts; ++j) {
    L = k - p + j;
    // Each round blends neighbours in R in place. i must rise, because R[i] needs R[i + 1] from
    // the round before. Inserting 0.5 once into 0,0,0,1,1,1 has both alphas at 0.5 and turns P0,
    // P1, P2 into P0, (P0 + P1)/2, (P1 + P2)/2, P2.
    for (std::size_t i = 0; i + j + s <= p; ++i) {
      const double alpha = (w - U[L + i]) / (U[i + k + 1] - U[L + i]);
      R[i] = alpha * R[i + 1] + (1.0 - alpha) * R[i];
    }
    // The first and last points of each round are final and go to their places from both sides;
    // the next round is one point shorter.
    Qw[L] = R[0];
    Qw[k + inserts - j - s] = R[p - j - s];
  }
  // Places what the last round left between those two ends. Nothing is left when w has been raised
  // to multiplicity p.
  for (std::size_t i = L + 1; i + s < k; ++i) Qw[i] = R[i - L];

  return NurbsCurve::create(p, std::move(knots), std::move(Qw));
}

Result<std::pair<NurbsCurve, NurbsCurve>> NurbsCurve::split(double t) const {
  auto range = domain();
  if (!range) return std::move(range).error();
  // Plain copies: clang 14, which builds the fuzz targets, cannot capture structured bindings.
  const double t0 = range->first, t1 = range->second;
  const auto outside = [&] {
    return kernel_error("NurbsCurve.split: parameter " + format_plain(t) + " must be strictly inside domain [" +
                        format_plain(t0) + ", " + format_plain(t1) + "]");
  };
  // The margin equals the snapping tolerance, so a t that gets past it cannot snap to a domain
  // end.
  if (t <= t0 + 1e-9 || t >= t1 - 1e-9) return outside();

  const std::size_t p = degree;
  const double d = snap_to_knot(knots, t);
  const std::size_t s = multiplicity(knots, d);
  // At multiplicity p the curve passes through a control point at d, which is what lets the lists
  // be cut there.
  auto refined = insert_knot(*this, d, p > s ? p - s : 0);
  if (!refined) return std::move(refined).error();
  const std::vector<double>& UQ = refined->knots;
  const std::vector<Vec4>& Q = refined->control_points;
  const auto found = std::find_if(UQ.begin(), UQ.end(), [d](double u) { return std::fabs(u - d) <= 1e-9; });
  const auto k = static_cast<std::size_t>(found - UQ.begin());
  // d lies more than 1e-9 inside the domain, so it is an interior knot now; the bounds test only
  // keeps a damaged curve from reading past its lists.
  if (found == UQ.end() || k < 1 || k + p > UQ.size() || k > Q.size()) return outside();

  // k is the index of the first copy of d. Splitting 0,0,0,1,1,1 at 0.5 refines it to
  // 0,0,0,0.5,0.5,1,1,1 with k = 3: the left piece gets 0,0,0,0.5,0.5,0.5 and points 0 to 2, the
  // right one 0.5,0.5,0.5,1,1,1 and points 2 to 4. Point k - 1 belongs to both.
  std::vector<double> left_knots(UQ.begin(), UQ.begin() + static_cast<std::ptrdiff_t>(k + p));
  left_knots.push_back(d);
  std::vector<Vec4> left_points(Q.begin(), Q.begin() + static_cast<std::ptrdiff_t>(k));
  std::vector<double> right_knots(p + 1, d);
  right_knots.insert(right_knots.end(), UQ.begin() + static_cast<std::ptrdiff_t>(k + p), UQ.end());
  std::vector<Vec4> right_points(Q.begin() + static_cast<std::ptrdiff_t>(k - 1), Q.end());

  auto left = NurbsCurve::create(p, std::move(left_knots), std::move(left_points));
  if (!left) return std::move(left).error();
  auto right = NurbsCurve::create(p, std::move(right_knots), std::move(right_points));
  if (!right) return std::move(right).error();
  return std::pair{std::move(*left), std::move(*right)};
}

Result<NurbsCurve> NurbsCurve::trimmed(double a, double b) const {
  auto range = domain();
  if (!range) return std::move(range).error();
  const auto [t0, t1] = *range;
  // The floor of 2e-9 lies above the 1e-9 within which split refuses a parameter, so a cut let
  // through here is not turned down there. A domain of width 10 gives 1e-8.
  const double margin = std::max((t1 - t0) * 1e-9, 2e-9);
  NurbsCurve current = *this;
  if (t0 + margin < a && a < t1 - margin) {
    auto pieces = current.split(a);
    if (!pieces) return std::move(pieces).error();
    current = std::move(pieces->second);
  }
  // The first cut may have moved the start, so b is tested against the domain that is left.
  auto current_range = current.domain();
  if (!current_range) return std::move(current_range).error();
  const auto [u0, u1] = *current_range;
  if (u0 + margin < b && b < u1 - margin) {
    auto pieces = current.split(b);
    if (!pieces) return std::move(pieces).error();
    current = std::move(pieces->first);
  }
  return current;
}

namespace {

// The blossom of the polynomial of the curve's span [knots[k], knots[k + 1]] at the arguments:
// de Boor's recurrence with the r-th argument at the r-th level.
Vec4 span_blossom(const NurbsCurve& curve, std::size_t k, std::span<const double> arguments) {
  const std::size_t p = curve.degree;
  const auto& u = curve.knots;
  std::vector<Vec4> d(curve.control_points.begin() + static_cast<std::ptrdiff_t>(k - p),
                      curve.control_points.begin() + static_cast<std::ptrdiff_t>(k + 1));
  for (std::size_t r = 1; r <= p; ++r) {
    // j falls so that d[j - 1] still holds the level before. Arguments outside the span
    // extrapolate: for degree 1 with values 2 at 0 and 6 at 1, the argument 1.5 gives -0.5·2 +
    // 1.5·6 = 8.
    for (std::size_t j = p; j >= r; --j) {
      const std::size_t i = k - p + j;
      const double alpha = (arguments[r - 1] - u[i]) / (u[i + p + 1 - r] - u[i]);
      d[j] = (1 - alpha) * d[j - 1] + alpha * d[j];
    }
  }
  return d[p];
}

// The curve with its last end moved on to b, the last span's polynomial continued: the control
// points whose knot windows reach the end take that polynomial's blossom at their new windows.
Result<NurbsCurve> extended_end(const NurbsCurve& curve, double b) {
  const std::size_t p = curve.degree;
  const std::size_t n = curve.control_points.size() - 1;
  std::vector<double> knots = curve.knots;
  for (std::size_t i = n + 1; i <= n + p + 1; ++i) knots[i] = b;
  std::vector<Vec4> points = curve.control_points;
  // Earlier points have no moved knot in their window and stay as they are. Moving the end of
  // 0,0,0,1,1,1 to 2 gives point 1 the blossom at (0, 2) and point 2 the blossom at (2, 2), which
  // is the new end point. The blossom reads the given curve, never the points being replaced.
  for (std::size_t i = n + 1 - p; i <= n; ++i) {
    points[i] = span_blossom(curve, n, std::span<const double>(knots).subspan(i + 1, p));
  }
  // Weights are extrapolated too and can fall to zero or below: 1 and 0.5 on [0, 1] continue to
  // -0.5 at 3. Such a curve is refused here.
  return NurbsCurve::create(p, std::move(knots), std::move(points));
}

// The curve run backwards: knots negated in reverse order, control points reversed.
NurbsCurve reversed_curve(const NurbsCurve& curve) {
  NurbsCurve out = curve;
  std::reverse(out.knots.begin(), out.knots.end());
  // Negating restores rising order after the reversal: 0,0,1,1 becomes -1,-1,0,0, and the point at
  // t is now found at -t.
  for (double& k : out.knots) k = -k;
  std::reverse(out.control_points.begin(), out.control_points.end());
  out.validated = false;
  return out;
}

}  // namespace

Result<NurbsCurve> NurbsCurve::extended(double a, double b) const {
  auto range = domain();
  if (!range) return std::move(range).error();
  const auto [t0, t1] = *range;
  // The negated form also refuses a NaN a or b.
  if (!(a <= t0 && b >= t1)) return Error(ErrorKind::Other, "an extension must contain the curve's domain");
  const std::size_t p = degree;
  // extended_end overwrites the last p + 1 knots with one value, which only suits ends whose knots
  // are already equal. The size is tested first so that the indexes stay in range.
  if (knots.size() < 2 * (p + 1) || knots[0] != knots[p] || knots[knots.size() - 1] != knots[knots.size() - 1 - p]) {
    return Error(ErrorKind::Other, "only a curve with clamped ends is extended");
  }
  NurbsCurve current = *this;
  if (b > t1) {
    auto longer = extended_end(current, b);
    if (!longer) return longer;
    current = std::move(*longer);
  }
  if (a < t0) {
    // The start is moved by the same code as the end, on the reversed curve. For [0, 1] and a =
    // -1, the reversed domain [-1, 0] is run on to 1, and reversing back gives [-1, 1].
    auto longer = extended_end(reversed_curve(current), -a);
    if (!longer) return longer;
    current = reversed_curve(*longer);
  }
  // reversed_curve clears the validated flag, so the result is checked again before it is
  // returned.
  if (auto valid = current.validate(); !valid) return std::move(valid).error();
  return current;
}

}  // namespace tessora::geometry
