/*
 * Refines one parameter pair by damped Newton steps on half the squared distance to the query, and
 * carries the nearest pair evaluated so far alongside the moving one. Each pass evaluates the
 * surface, tests for closeness and perpendicularity, then solves a 2 × 2 system for the next pair.
 * After the loop the final pair is evaluated once more and competes with the nearest one. An
 * evaluation error ends the call at once.
 */
#include "geometry/surface_newton.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>

#include "geometry/knots.hpp"
#include "geometry/profile.hpp"
#include "geometry/surface.hpp"
#include "geometry/switches.hpp"
#include "geometry/total_order.hpp"

namespace tessora::geometry {
namespace {

// t + step brought back into [lo, lo + range): wrapped with a non-negative remainder when closed,
// clamped otherwise.
double advance(double t, double step, double lo, double hi, bool closed) {
  const double next = t + step;
  if (!closed) return clamp_parameter(next, lo, hi);
  return wrap_into(next, lo, hi);
}

// d is perpendicular to the tangent within a relative 1e-10, or either vanishes.
bool settled(double distance, const Vec3& tangent, double gradient) {
  // The quotient below is the cosine of the angle between d and the tangent; a tiny scale returns
  // first, so a zero tangent never divides.
  const double scale = distance * tangent.length();
  return scale <= 1e-12 || std::fabs(gradient) / scale <= 1e-10;
}

}  // namespace

Result<SurfaceNewtonResult> surface_newton(const NurbsSurface& surface, const Vec3& query, double u0, double v0,
                                           const ParameterDomain& domain, bool closed_u, bool closed_v, bool lazy) {
  auto start = surface.point_at(u0, v0);
  if (!start) return std::move(start).error();
  SurfaceNewtonResult best{u0, v0, (*start - query).length_squared(), false};
  const bool cycle_exit = switch_on(Switch::ProjectionNewtonCycleExit);
  const double range_u = domain.hi_u - domain.lo_u;
  const double range_v = domain.hi_v - domain.lo_v;

  std::array<std::pair<double, double>, kSurfaceNewtonIterations> history;
  double u = u0, v = v0;
  bool converged = false;
  for (std::size_t i = 0; i < kSurfaceNewtonIterations; ++i) {
    if (cycle_exit) {
      // The next step depends on the pair alone, so a bitwise repeat means the path from
      // history[j] repeats too.
      std::size_t j = 0;
      while (j < i && !(same_bits(history[j].first, u) && same_bits(history[j].second, v))) ++j;
      if (j < i) {
        // The pair the iteration would hold after its 50th step.
        const std::size_t period = i - j;
        // With j = 10 and i = 13 the period is 3, and 40 % 3 = 1 picks history[11].
        std::tie(u, v) = history[j + (kSurfaceNewtonIterations - j) % period];
        WorkCounts::count_cycle_exit(i);
        break;
      }
    }
    history[i] = {u, v};
    WorkCounts::count_newton_step();

    auto table = surface.small_derivatives(u, v, lazy ? 0 : 2);
    if (!table) return std::move(table).error();
    const Vec3 d = (*table)[0][0] - query;
    const double d2 = d.length_squared();
    if (d2 < best.d2) best = {u, v, d2, false};
    const double distance = std::sqrt(d2);
    if (distance <= 1e-7) {
      WorkCounts::count_newton_converged(i);
      converged = true;
      break;
    }
    if (lazy) {
      table = surface.small_derivatives(u, v, 2);
      if (!table) return std::move(table).error();
    }
    // Bound after the lazy reload, as the first table was asked for order 0 only.
    const Vec3& su = (*table)[1][0];
    const Vec3& sv = (*table)[0][1];
    const double gu = su.dot(d), gv = sv.dot(d);
    if (settled(distance, su, gu) && settled(distance, sv, gv)) {
      converged = true;
      break;
    }
    // The second derivatives of |S − Q|² / 2: a product of tangents plus the curvature term along
    // d.
    const double huu = su.length_squared() + (*table)[2][0].dot(d);
    const double hvv = sv.length_squared() + (*table)[0][2].dot(d);
    const double huv = su.dot(sv) + (*table)[1][1].dot(d);
    const double det = huu * hvv - huv * huv;
    if (std::fabs(det) <= 1e-12) break;
    // Cramer's rule for H · (du, dv) = −(gu, gv). Each component is limited separately: a range of
    // 2 allows ±0.5.
    const double du = clamp_parameter((huv * gv - hvv * gu) / det, -0.25 * range_u, 0.25 * range_u);
    const double dv = clamp_parameter((huv * gu - huu * gv) / det, -0.25 * range_v, 0.25 * range_v);
    const double next_u = advance(u, du, domain.lo_u, domain.hi_u, closed_u);
    const double next_v = advance(v, dv, domain.lo_v, domain.hi_v, closed_v);
    // Measured after wrapping or clamping, so a pair held in a corner of the domain counts as
    // stalled.
    const bool stalled =
        std::fabs(next_u - u) <= 1e-15 * range_u && std::fabs(next_v - v) <= 1e-15 * range_v;
    u = next_u;
    v = next_v;
    if (stalled) break;
  }

  // The last step's pair has not been measured in the loop.
  auto last = surface.point_at(u, v);
  if (!last) return std::move(last).error();
  const double last_d2 = (*last - query).length_squared();
  SurfaceNewtonResult result = best.d2 > last_d2 ? SurfaceNewtonResult{u, v, last_d2, false} : best;
  // Tells how the iteration ended, even when the pair returned is an earlier, nearer one.
  result.converged = converged;
  return result;
}

Result<SurfaceNewtonResult> surface_newton_default(const NurbsSurface& surface, const Vec3& query, double u0,
                                                   double v0, const ParameterDomain& domain, bool closed_u,
                                                   bool closed_v) {
  return surface_newton(surface, query, u0, v0, domain, closed_u, closed_v,
                        switch_on(Switch::ProjectionLazyDerivatives));
}

}  // namespace tessora::geometry
