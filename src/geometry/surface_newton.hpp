// Newton refinement of a surface parameter pair towards the foot of a query point: minimises
// |S(u, v) − Q|² / 2 by Newton steps on its gradient, keeping the best point seen, so the answer
// is never worse than the start.
#pragma once

#include "base/error.hpp"
#include "geometry/vec.hpp"

namespace tessora::geometry {

class NurbsSurface;

// The parameter rectangle [lo_u, hi_u] × [lo_v, hi_v].
struct ParameterDomain {
  double lo_u = 0;
  double hi_u = 0;
  double lo_v = 0;
  double hi_v = 0;
};

struct SurfaceNewtonResult {
  double u = 0;
  double v = 0;
  double d2 = 0;  // the squared distance of the surface point at (u, v)
  bool converged = false;
};

inline constexpr std::size_t kSurfaceNewtonIterations = 50;

// At most 50 iterations; steps limited to a quarter of each range; a closed direction wraps, an
// open one clamps. Converged when the point is within 1e-7 of Q or the gradient is perpendicular
// to both tangents within 1e-10; not converged on a flat Hessian (|det| ≤ 1e-12), a vanishing
// step or the last iteration. With VOREL_PROJECTION_NEWTON_CYCLE_EXIT on, an iteration that
// returns to an earlier pair stops at once with the result the full 50 iterations would give.
// `lazy` evaluates the point alone first and the second derivatives only when it is not close.
Result<SurfaceNewtonResult> surface_newton(const NurbsSurface& surface, const Vec3& query, double u0, double v0,
                                           const ParameterDomain& domain, bool closed_u, bool closed_v, bool lazy);
// `lazy` from VOREL_PROJECTION_LAZY_DERIVATIVES.
Result<SurfaceNewtonResult> surface_newton_default(const NurbsSurface& surface, const Vec3& query, double u0,
                                                   double v0, const ParameterDomain& domain, bool closed_u,
                                                   bool closed_v);

}  // namespace tessora::geometry
