// Surface evaluation. The common degrees (up to 7) run on fixed tables on the stack; the sums run
// in one fixed order (u index outer, v index inner, from zero), which the build keeps by compiling
// the kernel without floating-point contraction.
#include <algorithm>
#include <cmath>
#include <type_traits>

#include "geometry/basis.hpp"
#include "geometry/kernel_error.hpp"
#include "geometry/profile.hpp"
#include "geometry/surface.hpp"
#include "geometry/surface_lattice.hpp"
#include "geometry/switches.hpp"

namespace tessora::geometry {
namespace {

constexpr const char* kZeroEvaluatedWeight = "NurbsSurface: zero evaluated weight";

struct Spans {
  double u, v;
  std::size_t span_u, span_v;
};

struct Located {
  double t;
  std::size_t span;
};

// One direction's parameter clamped into its domain, and its span.
Located locate_in(const std::vector<double>& knots, std::size_t degree, double t) {
  const double c = clamp_parameter(t, knots[degree], knots[knots.size() - 1 - degree]);
  return {c, find_span(knots, degree, c)};
}

Spans locate(const NurbsSurface& s, double u, double v) {
  const Located a = locate_in(s.knots_u, s.degree_u, u);
  const Located b = locate_in(s.knots_v, s.degree_v, v);
  return {a.t, b.t, a.span, b.span};
}

// A Vec4 sum in two lanes (x, y and z, w): each coordinate takes the same products and sums, in
// the same order, as Vec4's own operators, so the bits are the same in half the instructions.
class Vec4Sum {
 public:
  // += b · c
  void add(double b, const Vec4& c) {
    const Lanes c_xy = {c.x, c.y}, c_zw = {c.z, c.w};
    xy_ += b * c_xy;
    zw_ += b * c_zw;
  }
  Vec4 value() const { return {xy_[0], xy_[1], zw_[0], zw_[1]}; }

 private:
  using Lanes = double __attribute__((vector_size(16)));
  Lanes xy_ = {0, 0}, zw_ = {0, 0};
};

// Σ_i Σ_j (Nu[i] · Nv[j]) · Pw[span_u − p + i][span_v − q + j].
template <class RowU, class RowV>
Vec4 tensor_sum(const NurbsSurface& s, const Spans& at, const RowU& nu, const RowV& nv) {
  const std::size_t p = s.degree_u, q = s.degree_v;
  Vec4Sum sum;
  for (std::size_t i = 0; i <= p; ++i) {
    const Vec4* row = s.control_points[at.span_u - p + i].data() + (at.span_v - q);
    for (std::size_t j = 0; j <= q; ++j) sum.add(nu[i] * nv[j], row[j]);
  }
  return sum.value();
}

// The written-out basis of the low-degree point kernels; as in the general recurrence, only a
// knot difference of exactly zero gives a zero term.
void linear_basis(const std::vector<double>& k, std::size_t s, double t, double* n) {
  const double sum = (t - k[s]) + (k[s + 1] - t);
  const double r = sum == 0.0 ? 0.0 : 1.0 / sum;
  n[0] = (k[s + 1] - t) * r;
  n[1] = (t - k[s]) * r;
}

void quadratic_basis(const std::vector<double>& k, std::size_t s, double t, double* n) {
  const double length = (t - k[s]) + (k[s + 1] - t);
  const double a = length == 0.0 ? 0.0 : 1.0 / (k[s + 1] - k[s]);
  const double l0 = (k[s + 1] - t) * a;
  const double l1 = (t - k[s]) * a;
  const double d0 = k[s + 1] - k[s - 1];
  const double d1 = k[s + 2] - k[s];
  const double m0 = d0 == 0.0 ? 0.0 : l0 / d0;
  const double m1 = d1 == 0.0 ? 0.0 : l1 / d1;
  n[0] = m0 * (k[s + 1] - t);
  n[1] = (t - k[s - 1]) * m0 + m1 * (k[s + 2] - t);
  n[2] = (t - k[s]) * m1;
}

void low_degree_basis(const std::vector<double>& k, std::size_t degree, std::size_t s, double t, double* n) {
  if (degree == 1) {
    linear_basis(k, s, t, n);
  } else {
    quadratic_basis(k, s, t, n);
  }
}

// The low-degree point kernels apply only to forms whose recognition is complete and not a
// general revolution; this never starts recognition.
bool use_point_kernel(const NurbsSurface& s) {
  if (s.degree_u < 1 || s.degree_u > 2 || s.degree_v < 1 || s.degree_v > 2) return false;
  if (!switch_on(Switch::AnalyticPoint)) return false;
  const auto* cell = s.analytic.get();
  return cell != nullptr && *cell != nullptr && (*cell)->kind() != AnalyticKind::Revolution;
}

// The basis values of a point evaluation in one direction (degree at most kMaxFixedDegree).
void point_basis(bool point_kernel, const std::vector<double>& knots, std::size_t degree, const Located& at,
                 BasisRow& row) {
  if (point_kernel) {
    low_degree_basis(knots, degree, at.span, at.t, row.data());
  } else {
    basis_values(knots, degree, at.span, at.t, row);
  }
}

// Homogeneous derivatives A[k][l] and the rational table S from the basis rows of both directions.
// Each A[k][l] is a tensor_sum of its own, in tensor_sum's order.
template <class RowsU, class RowsV, class ATable>
void homogeneous_sums(const NurbsSurface& s, const Spans& at, std::size_t du, std::size_t dv, std::size_t order,
                      const RowsU& bu, const RowsV& bv, ATable& A) {
  for (std::size_t k = 0; k <= du; ++k) {
    for (std::size_t l = 0; l <= dv && k + l <= order; ++l) A[k][l] = tensor_sum(s, at, bu[k], bv[l]);
  }
}

// The same sums for degrees and order fixed at compile time, all in one pass over the control
// points. Every sum still adds its terms in tensor_sum's order (u index outer, v index inner, from
// zero), so the bits are the same; the pass reads each control point once instead of once a sum.
template <std::size_t P, std::size_t Q, std::size_t Order, class RowsU, class RowsV, class ATable>
void fused_homogeneous_sums(const NurbsSurface& s, const Spans& at, const RowsU& bu, const RowsV& bv, ATable& A) {
  constexpr std::size_t du = std::min(Order, P), dv = std::min(Order, Q);
  Vec4Sum sums[du + 1][dv + 1];
  for (std::size_t i = 0; i <= P; ++i) {
    const Vec4* row = s.control_points[at.span_u - P + i].data() + (at.span_v - Q);
    for (std::size_t j = 0; j <= Q; ++j) {
      for (std::size_t k = 0; k <= du; ++k) {
        for (std::size_t l = 0; l <= dv && k + l <= Order; ++l) sums[k][l].add(bu[k][i] * bv[l][j], row[j]);
      }
    }
  }
  for (std::size_t k = 0; k <= du; ++k) {
    for (std::size_t l = 0; l <= dv && k + l <= Order; ++l) A[k][l] = sums[k][l].value();
  }
}

template <std::size_t P, std::size_t Q, class RowsU, class RowsV, class ATable>
void fused_sums_of_order(const NurbsSurface& s, const Spans& at, std::size_t order, const RowsU& bu, const RowsV& bv,
                         ATable& A) {
  switch (order) {
    case 0: return fused_homogeneous_sums<P, Q, 0>(s, at, bu, bv, A);
    case 1: return fused_homogeneous_sums<P, Q, 1>(s, at, bu, bv, A);
    default: return fused_homogeneous_sums<P, Q, 2>(s, at, bu, bv, A);
  }
}

// The fused pass for degrees up to 3 each way and orders up to 2; the loop otherwise.
template <class RowsU, class RowsV, class ATable>
void small_homogeneous_sums(const NurbsSurface& s, const Spans& at, std::size_t du, std::size_t dv,
                            std::size_t order, const RowsU& bu, const RowsV& bv, ATable& A) {
  const std::size_t p = s.degree_u, q = s.degree_v;
  if (order > 2 || p < 1 || p > 3 || q < 1 || q > 3) return homogeneous_sums(s, at, du, dv, order, bu, bv, A);
  switch (p * 4 + q) {
    case 5: return fused_sums_of_order<1, 1>(s, at, order, bu, bv, A);
    case 6: return fused_sums_of_order<1, 2>(s, at, order, bu, bv, A);
    case 7: return fused_sums_of_order<1, 3>(s, at, order, bu, bv, A);
    case 9: return fused_sums_of_order<2, 1>(s, at, order, bu, bv, A);
    case 10: return fused_sums_of_order<2, 2>(s, at, order, bu, bv, A);
    case 11: return fused_sums_of_order<2, 3>(s, at, order, bu, bv, A);
    case 13: return fused_sums_of_order<3, 1>(s, at, order, bu, bv, A);
    case 14: return fused_sums_of_order<3, 2>(s, at, order, bu, bv, A);
    default: return fused_sums_of_order<3, 3>(s, at, order, bu, bv, A);
  }
}

// The rational table S from the homogeneous derivatives A[k][l].
template <class ATable, class STable>
Status rational_derivatives(std::size_t du, std::size_t dv, std::size_t order, const ATable& A, STable& S) {
  const double w00 = A[0][0].w;
  if (std::fabs(w00) <= 1e-12) return kernel_error(kZeroEvaluatedWeight);
  const double r = 1.0 / w00;
  for (std::size_t k = 0; k <= order; ++k) {
    for (std::size_t l = 0; l + k <= order; ++l) {
      if (k > du || l > dv) continue;
      Vec3 v = A[k][l].xyz();
      for (std::size_t j = 1; j <= l; ++j) v -= binomial(l, j) * A[0][j].w * S[k][l - j];
      for (std::size_t i = 1; i <= k; ++i) {
        v -= binomial(k, i) * A[i][0].w * S[k - i][l];
        Vec3 inner;
        for (std::size_t j = 1; j <= l; ++j) inner += binomial(l, j) * A[i][j].w * S[k - i][l - j];
        v -= binomial(k, i) * inner;
      }
      S[k][l] = v * r;
    }
  }
  return {};
}

// The fixed first-derivative kernel of one degree pair.
template <std::size_t P, std::size_t Q>
Result<FirstDerivatives> fixed_first_derivatives(const NurbsSurface& s, double u, double v) {
  TESSORA_TRY(s.validate());
  const Spans at = locate(s, u, v);
  std::array<BasisRow, 2> bu, bv;
  basis_derivatives(s.knots_u, P, at.span_u, at.u, 1, bu);
  basis_derivatives(s.knots_v, Q, at.span_v, at.v, 1, bv);
  Vec4 a00, a10, a01;
  for (std::size_t i = 0; i <= P; ++i) {
    const Vec4* row = s.control_points[at.span_u - P + i].data() + (at.span_v - Q);
    for (std::size_t j = 0; j <= Q; ++j) {
      a00 += (bu[0][i] * bv[0][j]) * row[j];
      a10 += (bu[1][i] * bv[0][j]) * row[j];
      a01 += (bu[0][i] * bv[1][j]) * row[j];
    }
  }
  if (std::fabs(a00.w) <= 1e-12) return kernel_error(kZeroEvaluatedWeight);
  const double r = 1.0 / a00.w;
  FirstDerivatives out;
  out.point = a00.xyz() * r;
  out.du = (a10.xyz() - a10.w * out.point) * r;
  out.dv = (a01.xyz() - a01.w * out.point) * r;
  return out;
}

}  // namespace

Result<Vec4> NurbsSurface::homogeneous_point(double u, double v) const {
  count_surface_evaluation(kProfileSurfacePoint, *this);
  TESSORA_TRY(validate());
  if (degree_u > kMaxFixedDegree || degree_v > kMaxFixedDegree) return general_homogeneous_point(u, v);
  const Located a = locate_in(knots_u, degree_u, u);
  const Located b = locate_in(knots_v, degree_v, v);
  const bool point_kernel = use_point_kernel(*this);
  BasisRow nu, nv;
  point_basis(point_kernel, knots_u, degree_u, a, nu);
  point_basis(point_kernel, knots_v, degree_v, b, nv);
  return tensor_sum(*this, Spans{a.t, b.t, a.span, b.span}, nu, nv);
}

Result<Vec4> NurbsSurface::general_homogeneous_point(double u, double v) const {
  auto pair = knot_pair();
  if (!pair) return std::move(pair).error();
  const Spans at = locate(*this, u, v);
  const std::vector<double> nu = basis_values_list(knots_u, degree_u, at.span_u, at.u);
  const std::vector<double> nv = basis_values_list(knots_v, degree_v, at.span_v, at.v);
  return tensor_sum(*this, at, nu, nv);
}

Result<Vec3> NurbsSurface::point_at(double u, double v) const {
  auto h = homogeneous_point(u, v);
  if (!h) return std::move(h).error();
  return h->to_point();
}

template <class Table>
Status NurbsSurface::fill_derivatives(double u, double v, std::size_t order, Table& table) const {
  TESSORA_TRY(validate());
  const std::size_t du = std::min(order, degree_u);
  const std::size_t dv = std::min(order, degree_v);
  constexpr bool kSmall = std::is_same_v<Table, SmallSurfaceDerivatives>;
  if (degree_u <= kMaxFixedDegree && degree_v <= kMaxFixedDegree) {
    const Spans at = locate(*this, u, v);
    // The small table needs three rows; the general one up to eight. Only the rows and entries
    // the kernels write are read, so nothing is zero-filled on this hot path.
    std::array<BasisRow, kSmall ? 3 : 8> bu, bv;
    basis_derivatives(knots_u, degree_u, at.span_u, at.u, du, bu);
    basis_derivatives(knots_v, degree_v, at.span_v, at.v, dv, bv);
    std::array<std::array<Vec4, kSmall ? 3 : 8>, kSmall ? 3 : 8> A;
    if constexpr (kSmall) {
      small_homogeneous_sums(*this, at, du, dv, order, bu, bv, A);
    } else {
      homogeneous_sums(*this, at, du, dv, order, bu, bv, A);
    }
    return rational_derivatives(du, dv, order, A, table);
  }
  auto pair = knot_pair();
  if (!pair) return std::move(pair).error();
  const Spans at = locate(*this, u, v);
  const auto bu = basis_functions(knots_u, degree_u, at.span_u, at.u, du);
  const auto bv = basis_functions(knots_v, degree_v, at.span_v, at.v, dv);
  std::vector<std::vector<Vec4>> A(du + 1, std::vector<Vec4>(dv + 1));
  homogeneous_sums(*this, at, du, dv, order, bu, bv, A);
  return rational_derivatives(du, dv, order, A, table);
}

Result<SmallSurfaceDerivatives> NurbsSurface::small_derivatives(double u, double v, std::size_t order) const {
  SmallSurfaceDerivatives table{};
  if (order == 0 && switch_on(Switch::SurfacePointOnly) && std::isfinite(u) && std::isfinite(v) &&
      degree_u <= kMaxFixedDegree && degree_v <= kMaxFixedDegree && !switch_on(Switch::AnalyticPoint)) {
    auto h = homogeneous_point(u, v);
    if (!h) return std::move(h).error();
    if (std::fabs(h->w) <= 1e-12) return kernel_error(kZeroEvaluatedWeight);
    table[0][0] = h->xyz() * (1.0 / h->w);
    return table;
  }
  TESSORA_TRY(fill_derivatives(u, v, std::min<std::size_t>(order, 2), table));
  return table;
}

Result<SurfaceDerivatives> NurbsSurface::derivatives(double u, double v, std::size_t order) const {
  count_surface_evaluation(kProfileSurfaceDerivatives, *this);
  SurfaceDerivatives table(order + 1, std::vector<Vec3>(order + 1));
  TESSORA_TRY(fill_derivatives(u, v, order, table));
  return table;
}

Result<FirstDerivatives> NurbsSurface::first_derivatives(double u, double v) const {
  if (degree_u == 1 && degree_v == 1) return fixed_first_derivatives<1, 1>(*this, u, v);
  if (degree_u == 1 && degree_v == 2) return fixed_first_derivatives<1, 2>(*this, u, v);
  if (degree_u == 2 && degree_v == 1) return fixed_first_derivatives<2, 1>(*this, u, v);
  if (degree_u == 2 && degree_v == 2) return fixed_first_derivatives<2, 2>(*this, u, v);
  auto table = small_derivatives(u, v, 1);
  if (!table) return std::move(table).error();
  return FirstDerivatives{(*table)[0][0], (*table)[1][0], (*table)[0][1]};
}

Result<Vec3> NurbsSurface::normal(double u, double v) const {
  Vec3 su, sv;
  if (switch_on(Switch::SurfaceSmallDerivatives)) {
    auto table = small_derivatives(u, v, 1);
    if (!table) return std::move(table).error();
    su = (*table)[1][0];
    sv = (*table)[0][1];
  } else {
    auto table = derivatives(u, v, 1);
    if (!table) return std::move(table).error();
    su = (*table)[1][0];
    sv = (*table)[0][1];
  }
  return su.cross(sv).normalized();
}

namespace {

// A lattice column's v, its span and basis.
struct LatticeColumn {
  Located at;
  BasisRow basis;
};

// Columns on the stack for lattices this wide; wider ones (a surface's cell nodes) allocate once.
constexpr std::size_t kStackColumns = 8;

Status lattice_with_columns(const NurbsSurface& s, std::span<const double> us, std::span<const double> vs,
                            std::span<Vec3> out, std::span<LatticeColumn> columns) {
  const bool point_kernel = use_point_kernel(s);
  for (std::size_t b = 0; b < vs.size(); ++b) {
    columns[b].at = locate_in(s.knots_v, s.degree_v, vs[b]);
    point_basis(point_kernel, s.knots_v, s.degree_v, columns[b].at, columns[b].basis);
  }
  BasisRow nu;
  for (std::size_t a = 0; a < us.size(); ++a) {
    const Located row = locate_in(s.knots_u, s.degree_u, us[a]);
    point_basis(point_kernel, s.knots_u, s.degree_u, row, nu);
    for (std::size_t b = 0; b < vs.size(); ++b) {
      count_surface_evaluation(kProfileSurfacePoint, s);
      const Vec4 h = tensor_sum(s, Spans{row.t, columns[b].at.t, row.span, columns[b].at.span}, nu, columns[b].basis);
      auto p = h.to_point();
      if (!p) return std::move(p).error();
      out[a * vs.size() + b] = *p;
    }
  }
  return {};
}

}  // namespace

Status surface_lattice_points(const NurbsSurface& s, std::span<const double> us, std::span<const double> vs,
                              std::span<Vec3> out) {
  TESSORA_TRY(s.validate());
  if (s.degree_u > kMaxFixedDegree || s.degree_v > kMaxFixedDegree) {
    for (std::size_t a = 0; a < us.size(); ++a) {
      for (std::size_t b = 0; b < vs.size(); ++b) {
        auto p = s.point_at(us[a], vs[b]);
        if (!p) return std::move(p).error();
        out[a * vs.size() + b] = *p;
      }
    }
    return {};
  }
  if (vs.size() <= kStackColumns) {
    std::array<LatticeColumn, kStackColumns> columns;
    return lattice_with_columns(s, us, vs, out, columns);
  }
  std::vector<LatticeColumn> columns(vs.size());
  return lattice_with_columns(s, us, vs, out, columns);
}

Result<NurbsCurve> NurbsSurface::iso_curve_at_v(double v) const {
  TESSORA_TRY(validate());
  const std::size_t q = degree_v;
  const double vc = clamp_parameter(v, knots_v[q], knots_v[knots_v.size() - 1 - q]);
  const std::size_t span = find_span(knots_v, q, vc);
  std::vector<double> basis;
  if (q <= kMaxFixedDegree) {
    BasisRow row;
    basis_values(knots_v, q, span, vc, row);
    basis.assign(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(q + 1));
  } else {
    TESSORA_TRY(validate_knots(knots_v, q));
    basis = basis_values_list(knots_v, q, span, vc);
  }
  std::vector<Vec4> points;
  points.reserve(control_points.size());
  for (const auto& row : control_points) {
    Vec4 sum;
    for (std::size_t j = 0; j <= q; ++j) sum += basis[j] * row[span - q + j];
    points.push_back(sum);
  }
  return NurbsCurve::create(degree_u, knots_u, std::move(points));
}

Result<bool> NurbsSurface::is_parallelogram() const {
  TESSORA_TRY(validate());
  if (degree_u != 1 || degree_v != 1 || control_points.size() != 2 || control_points[0].size() != 2 ||
      control_points[1].size() != 2) {
    return false;
  }
  const double w00 = control_points[0][0].w;
  for (const Vec4* p : {&control_points[0][1], &control_points[1][0], &control_points[1][1]}) {
    if (!(std::fabs(p->w - w00) <= 1e-12 * std::max(std::fabs(p->w), std::fabs(w00)))) return false;
  }
  Vec3 corners[4];
  const Vec4* homogeneous[4] = {&control_points[0][0], &control_points[0][1], &control_points[1][0],
                                &control_points[1][1]};
  for (int i = 0; i < 4; ++i) {
    auto point = homogeneous[i]->to_point();
    if (!point) return std::move(point).error();
    corners[i] = *point;
  }
  const Vec3& p00 = corners[0];
  const Vec3& p01 = corners[1];
  const Vec3& p10 = corners[2];
  const Vec3& p11 = corners[3];
  double scale = 0.0;
  for (int i = 0; i < 4; ++i) {
    for (int j = i + 1; j < 4; ++j) scale = std::fmax(scale, (corners[i] - corners[j]).length());
  }
  return ((p11 - p10) - (p01 - p00)).length() <= (scale + 1.0) * 1e-9;
}

}  // namespace tessora::geometry
