/*
 * Evaluates rational curves in homogeneous coordinates. A parameter is clamped to the domain, its
 * knot span is found, the basis values of that span are summed against degree + 1 control points,
 * and the sum is divided by its weight. Derivatives take the same sums through the quotient rule;
 * the extended and tangent forms build on them for parameters outside the domain and for points
 * where the first derivative vanishes. Evaluation begins with validate(), whose success is
 * remembered in the curve.
 */
#include "geometry/curve.hpp"

#include <algorithm>
#include <cmath>

#include "base/number_format.hpp"
#include "geometry/basis.hpp"
#include "geometry/kernel_error.hpp"
#include "geometry/knots.hpp"
#include "geometry/switches.hpp"
#include "geometry/total_order.hpp"

namespace tessora::geometry {
namespace {

// Σ_j basis[j] · Pw[span − p + j], from zero in increasing j.
Vec4 weighted_sum(const double* basis, const std::vector<Vec4>& points, std::size_t span, std::size_t p) {
  Vec4 sum;
  // span must be at least p, or the unsigned difference wraps. Degree 2 on span 4 reads points 2,
  // 3 and 4.
  const Vec4* base = points.data() + (span - p);
  for (std::size_t j = 0; j <= p; ++j) sum += basis[j] * base[j];
  return sum;
}

// True when the points at both domain ends coincide within (1 + width)·1e-9.
Result<bool> ends_meet(const NurbsCurve& curve, double t0, double t1) {
  auto h0 = curve.homogeneous_point(t0);
  if (!h0) return std::move(h0).error();
  auto h1 = curve.homogeneous_point(t1);
  if (!h1) return std::move(h1).error();
  auto p0 = project_homogeneous(*h0);
  if (!p0) return std::move(p0).error();
  auto p1 = project_homogeneous(*h1);
  if (!p1) return std::move(p1).error();
  // The tolerance grows with the parameter width: 2e-9 on [0, 1], 1e-8 on [0, 9].
  return (*p0 - *p1).length() <= (1.0 + (t1 - t0)) * 1e-9;
}

}  // namespace

// The validated flag is not compared, so a checked and an unchecked copy of one curve are the
// same.
bool same_curve_bits(const NurbsCurve& a, const NurbsCurve& b) {
  return a.degree == b.degree && same_bits(a.knots, b.knots) && same_vec_bits(a.control_points, b.control_points);
}

Result<NurbsCurve> NurbsCurve::create(std::size_t degree, std::vector<double> knots, std::vector<Vec4> control_points) {
  NurbsCurve curve{degree, std::move(knots), std::move(control_points), false};
  TESSORA_TRY(curve.validate());
  return curve;
}

Status NurbsCurve::validate() const {
  // Knots or control points changed after a success are not looked at again unless the flag is
  // reset, as reversed_curve does after its changes.
  if (validated) return {};
  TESSORA_TRY(validate_knots(knots, degree));
  const std::size_t expected = knots.size() - degree - 1;
  if (control_points.size() != expected) {
    return kernel_error("NurbsCurve: knot vector implies " + std::to_string(expected) + " control points, got " +
                        std::to_string(control_points.size()));
  }
  // Evaluation divides by the summed weight. Basis values in the domain are non-negative and add
  // up to one, so positive weights keep that sum positive.
  for (const Vec4& p : control_points) {
    if (!finite_with_positive_weight(p)) {
      return kernel_error("NurbsCurve: control points must be finite with positive weights");
    }
  }
  validated = true;
  return {};
}

Result<std::pair<double, double>> NurbsCurve::domain() const {
  TESSORA_TRY(validate());
  return std::pair{knots[degree], knots[knots.size() - 1 - degree]};
}

Result<Vec4> NurbsCurve::homogeneous_point(double t) const {
  TESSORA_TRY(validate());
  const std::size_t p = degree;
  const double tc = clamp_parameter(t, knots[p], knots[knots.size() - 1 - p]);
  const std::size_t span = find_span(knots, p, tc);
  if (p <= kMaxFixedDegree) {
    BasisRow basis;
    // Both branches run the same recurrence; the switch only chooses between unrolled and looped
    // code. Above degree 3 basis_values would use the loop as well.
    if (p <= 3 && switch_on(Switch::CurvePointFixed)) {
      basis_values(knots, p, span, tc, basis);
    } else {
      basis_values_loop(knots, p, span, tc, basis);
    }
    return weighted_sum(basis.data(), control_points, span, p);
  }
  const std::vector<double> basis = basis_values_list(knots, p, span, tc);
  return weighted_sum(basis.data(), control_points, span, p);
}

Result<Vec3> NurbsCurve::point_at(double t) const {
  auto h = homogeneous_point(t);
  if (!h) return std::move(h).error();
  return project_homogeneous(*h);
}

Result<SmallCurveDerivatives> NurbsCurve::small_derivatives(double t, std::size_t order) const {
  TESSORA_TRY(validate());
  const std::size_t p = degree;
  const double tc = clamp_parameter(t, knots[p], knots[knots.size() - 1 - p]);
  const std::size_t span = find_span(knots, p, tc);
  // The order must not exceed 2, since a and rows have three entries. Capping at the degree leaves
  // the entries of d above it as they were initialised.
  const std::size_t du = std::min(order, p);
  Vec4 a[3];
  if (p <= kMaxFixedDegree) {
    // Only rows 0 .. du and columns 0 .. p are read, and the kernel writes all of them.
    std::array<BasisRow, 3> rows;
    basis_derivatives(knots, p, span, tc, du, rows);
    for (std::size_t k = 0; k <= du; ++k) a[k] = weighted_sum(rows[k].data(), control_points, span, p);
  } else {
    const auto rows = basis_functions(knots, p, span, tc, du);
    for (std::size_t k = 0; k <= du; ++k) a[k] = weighted_sum(rows[k].data(), control_points, span, p);
  }
  SmallCurveDerivatives d{};
  // This is the quotient rule for C = A/w: C' = (A' - w'·C)/w and C'' = (A'' - 2w'·C' - w''·C)/w.
  // Each line needs the results of the lines before it.
  const double r = 1.0 / a[0].w;
  d[0] = a[0].xyz() * r;
  if (du >= 1) d[1] = (a[1].xyz() - a[1].w * d[0]) * r;
  if (du >= 2) d[2] = (a[2].xyz() - 2.0 * a[1].w * d[1] - a[2].w * d[0]) * r;
  return d;
}

Result<std::vector<Vec3>> NurbsCurve::derivatives(double t, std::size_t order) const {
  if (order <= 2 && switch_on(Switch::CurveSmallDerivatives)) {
    auto small = small_derivatives(t, order);
    if (!small) return std::move(small).error();
    return std::vector<Vec3>(small->begin(), small->begin() + static_cast<std::ptrdiff_t>(order + 1));
  }
  TESSORA_TRY(validate());
  const std::size_t p = degree;
  const double tc = clamp_parameter(t, knots[p], knots[knots.size() - 1 - p]);
  const std::size_t span = find_span(knots, p, tc);
  const std::size_t du = std::min(order, p);
  std::vector<Vec4> a(du + 1);
  if (p <= kMaxFixedDegree) {
    BasisTable table;
    basis_derivatives(knots, p, span, tc, du, table);
    for (std::size_t k = 0; k <= du; ++k) a[k] = weighted_sum(table[k].data(), control_points, span, p);
  } else {
    const auto rows = basis_functions(knots, p, span, tc, du);
    for (std::size_t k = 0; k <= du; ++k) a[k] = weighted_sum(rows[k].data(), control_points, span, p);
  }
  std::vector<Vec3> d(order + 1);
  const double r = 1.0 / a[0].w;
  for (std::size_t k = 0; k <= du; ++k) {
    Vec3 v = a[k].xyz();
    // This is the quotient rule for any order. For k = 2 it subtracts 2·w'·C' and then w''·C, as
    // small_derivatives does. k must rise, because d[k - i] has to be finished already.
    for (std::size_t i = 1; i <= k; ++i) v = v - binomial(k, i) * a[i].w * d[k - i];
    d[k] = v * r;
  }
  return d;
}

Result<std::vector<Vec3>> NurbsCurve::extended_derivatives(double t, std::size_t order) const {
  TESSORA_TRY(validate());
  const double t0 = knots[degree];
  const double t1 = knots[knots.size() - 1 - degree];
  // A NaN t fails this test. On an open curve it then reaches the straight continuation below,
  // where it makes the point NaN.
  if (t0 <= t && t <= t1) return derivatives(t, order);
  if (t1 - t0 > 0) {
    auto closed = ends_meet(*this, t0, t1);
    if (!closed) return std::move(closed).error();
    if (*closed) return derivatives(wrap_into(t, t0, t1), order);
  }
  const double end = t < t0 ? t0 : t1;
  // Order 1 is the least asked for, because the point itself needs the end tangent even when the
  // caller wants no derivative.
  auto e = derivatives(end, std::max<std::size_t>(order, 1));
  if (!e) return e;
  std::vector<Vec3> out(order + 1);
  // With end = 1, t = 1.5, end point (2, 0, 0) and first derivative (4, 0, 0), the point is (4, 0,
  // 0). Derivatives above the first are not filled in, as a straight line has none.
  out[0] = (*e)[0] + (t - end) * (*e)[1];
  if (order >= 1) out[1] = (*e)[1];
  return out;
}

Result<std::pair<Vec3, Vec3>> NurbsCurve::tangent(double t, double lo, double hi) const {
  auto e = extended_derivatives(t, 1);
  if (!e) return std::move(e).error();
  const Vec3 point = (*e)[0];
  const double speed = (*e)[1].length();
  if (speed > 1e-12) return std::pair{point, (*e)[1] * (1.0 / speed)};

  TESSORA_TRY(validate());
  const double t0 = knots[degree];
  const double t1 = knots[knots.size() - 1 - degree];
  // Repeats the choice made in extended_derivatives, so that the probe starts from the parameter
  // whose derivative vanished: t itself, its wrapped value on a closed curve, or the nearer end.
  double probe_at;
  if (t0 <= t && t <= t1) {
    probe_at = t;
  } else {
    const double nearer_end = t < t0 ? t0 : t1;
    probe_at = nearer_end;
    if (t1 - t0 > 0) {
      auto closed = ends_meet(*this, t0, t1);
      if (!closed) return std::move(closed).error();
      if (*closed) probe_at = wrap_into(t, t0, t1);
    }
  }
  // fmin and fmax pass over a NaN end of the window.
  const double low = std::fmin(std::fmin(lo, hi), probe_at);
  const double high = std::fmax(std::fmax(lo, hi), probe_at);
  if (!cusp_tangent_rescue_enabled()) return kernel_error(kZeroLengthVector);
  // Only the direction comes from a neighbouring parameter; the point returned is still the one at
  // t.
  if (auto direction = tangent_probe(probe_at, low, high)) return std::pair{point, *direction};
  return kernel_error("curve tangent: the first derivative vanishes at t = " + format_plain(probe_at) +
                      " and everywhere in [" + format_plain(low) + ", " + format_plain(high) +
                      "] the probe can reach, so this curve has no direction of travel to report");
}

std::optional<Vec3> NurbsCurve::tangent_probe(double t, double a, double b) const {
  const double low = std::fmin(a, b);
  const double high = std::fmax(a, b);
  // Written as a negation so that a NaN width is refused along with an empty window.
  if (!(high - low > 0)) return std::nullopt;
  const auto try_at = [this](double at) -> std::optional<Vec3> {
    auto d = derivatives(at, 1);
    // A failed evaluation counts as no direction here, and the search goes on with the next
    // offset.
    if (!d) return std::nullopt;
    const double speed = (*d)[1].length();
    if (!(speed > 1e-12)) return std::nullopt;
    return (*d)[1] * (1.0 / speed);
  };
  // Small offsets come first, so the direction is taken as close to t as possible, and the forward
  // side wins, which at a cusp gives the direction of departure. In the window [0, 1], t = 0.5
  // tries 0.500001, then 0.499999, then 0.5001; t = 0 has only forward tries.
  for (double fraction : {1e-6, 1e-4, 0.01, 0.1}) {
    const double offset = fraction * (high - low);
    if (low <= t + offset && t + offset <= high) {
      if (auto direction = try_at(t + offset)) return direction;
    }
    if (low <= t - offset && t - offset <= high) {
      if (auto direction = try_at(t - offset)) return direction;
    }
  }
  return std::nullopt;
}

std::string NurbsCurve::debug_text() const {
  std::string text = "NurbsCurve { degree: " + std::to_string(degree) + ", knots: " + debug_list(knots) +
                     ", control_points: [";
  for (std::size_t i = 0; i < control_points.size(); ++i) {
    if (i > 0) text += ", ";
    text += control_points[i].debug_text();
  }
  return text + "], validated: " + (validated ? "true" : "false") + " }";
}

}  // namespace tessora::geometry
