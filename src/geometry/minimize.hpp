// One-dimensional minimisation on a bracket: Brent's method, golden-section steps where
// parabolic steps through the last three points are not trusted.
#pragma once

#include <cmath>
#include <type_traits>
#include <utility>

#include "base/error.hpp"

namespace tessora::geometry {

struct Minimum {
  double x = 0;
  double value = 0;
};

// A local minimum of f on [a, b] starting from x inside it (best when f(x) is at most f(a) and
// f(b)), to within `tolerance` in x, in at most `max_iterations` further evaluations. The
// tolerance is a number, or a function of the current x that each iteration asks again. f
// returns Result<double>; its first error is the result. A NaN value never counts as an
// improvement.
template <class F, class Tolerance>
Result<Minimum> brent_minimize(F&& f, double a, double b, double x, Tolerance tolerance, int max_iterations) {
  constexpr double kGolden = 0.3819660112501051;
  if (b < a) std::swap(a, b);
  if (!(a <= x && x <= b)) x = 0.5 * (a + b);
  auto first = f(x);
  if (!first) return std::move(first).error();
  double fx = *first;
  double v = x, w = x, fv = fx, fw = fx;
  double d = 0, e = 0;
  for (int iteration = 0; iteration < max_iterations; ++iteration) {
    const double middle = 0.5 * (a + b);
    double tol1;
    if constexpr (std::is_invocable_r_v<double, Tolerance, double>) {
      tol1 = tolerance(x);
    } else {
      tol1 = tolerance;
    }
    const double tol2 = 2 * tol1;
    if (std::fabs(x - middle) <= tol2 - 0.5 * (b - a)) break;
    bool golden = true;
    if (std::fabs(e) > tol1) {
      // Parabola through (v, fv), (w, fw), (x, fx).
      const double r = (x - w) * (fx - fv);
      double q = (x - v) * (fx - fw);
      double p = (x - v) * q - (x - w) * r;
      q = 2 * (q - r);
      if (q > 0) p = -p;
      q = std::fabs(q);
      const double previous_e = e;
      e = d;
      if (std::fabs(p) < std::fabs(0.5 * q * previous_e) && p > q * (a - x) && p < q * (b - x)) {
        d = p / q;
        const double u = x + d;
        if (u - a < tol2 || b - u < tol2) d = std::copysign(tol1, middle - x);
        golden = false;
      }
    }
    if (golden) {
      e = x >= middle ? a - x : b - x;
      d = kGolden * e;
    }
    const double u = std::fabs(d) >= tol1 ? x + d : x + std::copysign(tol1, d);
    auto value = f(u);
    if (!value) return std::move(value).error();
    const double fu = *value;
    if (fu <= fx) {
      if (u >= x) {
        a = x;
      } else {
        b = x;
      }
      v = w;
      fv = fw;
      w = x;
      fw = fx;
      x = u;
      fx = fu;
    } else {
      if (u < x) {
        a = u;
      } else {
        b = u;
      }
      if (fu <= fw || w == x) {
        v = w;
        fv = fw;
        w = u;
        fw = fu;
      } else if (fu <= fv || v == x || v == w) {
        v = u;
        fv = fu;
      }
    }
  }
  return Minimum{x, fx};
}

}  // namespace tessora::geometry
