/*
 * Finds the control points by solving a linear system whose row i holds the basis values at
 * parameters[i] and whose right-hand sides are the points' x, y and z. Knots come first, since
 * both the basis values and the matrix shape depend on them. The matrix stays banded unless a
 * non-zero value falls outside the band, and then a dense copy is solved instead. A switch decides
 * whether the three axes are eliminated together, separately, or both ways with the results
 * compared.
 */
#include "geometry/interpolate.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "geometry/basis.hpp"
#include "geometry/kernel_error.hpp"
#include "geometry/knots.hpp"
#include "geometry/linear_solve.hpp"
#include "geometry/switches.hpp"

namespace tessora::geometry {
namespace {

// p + 1 copies of each end parameter, and between them the averages of p consecutive inner
// parameters, each sum taken in order from −0.0.
std::vector<double> averaged_knots(const std::vector<double>& t, std::size_t p) {
  // Needs n > p, or the two end runs would overlap. For t = {0, 1, 2, 4} and p = 2 the ends are
  // three 0s and three 4s, and the single inner knot is (1 + 2) / 2 = 1.5.
  const std::size_t n = t.size();
  std::vector<double> knots(n + p + 1);
  for (std::size_t j = 0; j <= p; ++j) {
    knots[j] = t.front();
    knots[n + j] = t.back();
  }
  for (std::size_t j = 1; j + p < n; ++j) {
    // −0.0 is the exact identity of addition: starting from +0.0 would turn a sum of negative
    // zeros into +0.0 and change the knot's bits.
    double sum = -0.0;
    for (std::size_t i = j; i < j + p; ++i) sum += t[i];
    knots[j + p] = sum / static_cast<double>(p);
  }
  return knots;
}

Result<NurbsCurve> interpolate_once(const std::vector<Vec3>& points, std::size_t degree,
                                    const std::vector<double>& parameters, bool shared) {
  const std::size_t n = points.size();
  // Must come before any use of n − 1, which would wrap for an empty input.
  if (n != parameters.size() || n < 2) {
    return kernel_error("interpolate_curve: points and parameters must have matching length >= 2");
  }
  for (std::size_t i = 0; i + 1 < n; ++i) {
    // Negated so that a NaN parameter is refused too.
    if (!(parameters[i] < parameters[i + 1])) {
      return kernel_error("interpolate_curve: parameters must be strictly increasing");
    }
  }
  // n points can fix at most degree n − 1: degree 5 through 3 points becomes 2. As n is at least
  // 2, p is 0 only when degree 0 was asked for.
  const std::size_t p = std::min(degree, n - 1);
  if (p == 0) TESSORA_TRY(validate_knots({}, 0));  // the knot rules' degree message
  std::vector<double> knots = averaged_knots(parameters, p);
  TESSORA_TRY(validate_knots(knots, p));

  // Collocation matrix: banded, unless a basis value falls outside the band; from then on every
  // entry also goes to a dense copy.
  const std::size_t d = std::min(std::max<std::size_t>(p, 1), n - 1);
  BandMatrix band(n, d);
  std::optional<DenseMatrix> dense;
  BasisRow fixed;
  std::vector<double> listed;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = parameters[i];
    // On span s only the p + 1 basis functions s − p to s can be non-zero, so the row's other
    // columns stay zero.
    const std::size_t s = find_span(knots, p, t);
    const double* basis;
    if (p <= kMaxFixedDegree) {
      basis_values(knots, p, s, t, fixed);
      basis = fixed.data();
    } else {
      listed = basis_values_list(knots, p, s, t);
      basis = listed.data();
    }
    for (std::size_t k = 0; k <= p; ++k) {
      const std::size_t c = s - p + k;
      if (band.in_band(i, c)) {
        band.set(i, c, basis[k]);
      } else if (basis[k] != 0 && !dense) {
        // The size is checked before the dense matrix is allocated. The copy takes over the
        // entries set so far, and the line after this branch then adds the value that did not fit.
        // A zero outside the band needs no dense matrix.
        TESSORA_TRY(dense_size_allowed(n));
        dense = band.to_dense();
      }
      if (dense) (*dense)[i][c] = basis[k];
    }
  }

  std::array<std::vector<double>, 3> rhs;
  for (auto& axis : rhs) axis.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    rhs[0][i] = points[i].x;
    rhs[1][i] = points[i].y;
    rhs[2][i] = points[i].z;
  }
  std::array<std::vector<double>, 3> solution;
  // Sharing applies only to the banded form; with a dense matrix each axis is solved on its own
  // even when sharing was asked for.
  if (shared && !dense) {
    auto solved = band.solve_shared(rhs[0], rhs[1], rhs[2]);
    if (!solved) return std::move(solved).error();
    solution = std::move(*solved);
  } else {
    for (std::size_t axis = 0; axis < 3; ++axis) {
      auto solved = dense ? solve_banded_first(*dense, rhs[axis], d) : band.solve(rhs[axis]);
      if (!solved) return std::move(solved).error();
      solution[axis] = std::move(*solved);
    }
  }

  std::vector<Vec4> control_points(n);
  for (std::size_t i = 0; i < n; ++i) control_points[i] = {solution[0][i], solution[1][i], solution[2][i], 1.0};
  return NurbsCurve::create(p, std::move(knots), std::move(control_points));
}

std::string describe(const Result<NurbsCurve>& r) {
  return r ? r->debug_text() : "error \"" + r.error().message() + "\"";
}

[[noreturn]] void report_mismatch(const std::string& text) {
  // Written and flushed before the throw, so the text is out even if a caller swallows the
  // exception.
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  throw std::logic_error(text);
}

}  // namespace

namespace detail {

Result<NurbsCurve> check_interpolants(Result<NurbsCurve> separate, const Result<NurbsCurve>& shared,
                                      std::size_t stations) {
  // Success is compared first, so that the later steps may read both curves or both errors.
  if (separate.ok() != shared.ok()) {
    report_mismatch("shared interpolant elimination changed the result\n  separate: " + describe(separate) +
                    "\n  shared: " + describe(shared));
  }
  if (separate.ok() && !same_curve_bits(*separate, *shared)) {
    report_mismatch("shared interpolant elimination moved a coefficient\n  separate: " + describe(separate) +
                    "\n  shared: " + describe(shared));
  }
  if (!separate.ok() && separate.error().message() != shared.error().message()) {
    report_mismatch("assertion `left == right` failed\n  left: \"" + separate.error().message() +
                    "\"\n right: \"" + shared.error().message() + "\"");
  }
  std::fprintf(stderr, "VOREL_INTERPOLANT_AXIS_CENSUS stations=%zu matched=true\n", stations);
  return separate;
}

}  // namespace detail

Result<NurbsCurve> interpolate_curve(const std::vector<Vec3>& points, std::size_t degree,
                                     const std::vector<double>& parameters) {
  switch (interpolant_axis_reuse()) {
    case AxisReuse::Reuse:
      return interpolate_once(points, degree, parameters, true);
    case AxisReuse::Check:
      return detail::check_interpolants(interpolate_once(points, degree, parameters, false),
                                        interpolate_once(points, degree, parameters, true), points.size());
    // Goes on to the separate solve below, the result the other two modes must reproduce.
    case AxisReuse::Off:
      break;
  }
  return interpolate_once(points, degree, parameters, false);
}

}  // namespace tessora::geometry
