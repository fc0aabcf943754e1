#include "geometry/surface_projection.hpp"

#include <cmath>

#include "geometry/affine_sphere.hpp"
#include "geometry/analytic_surface.hpp"
#include "geometry/curve_projection.hpp"
#include "geometry/global_search.hpp"
#include "geometry/knots.hpp"
#include "geometry/profile.hpp"
#include "geometry/projection_cells.hpp"
#include "geometry/projection_audit.hpp"
#include "geometry/sample_grid.hpp"
#include "geometry/surface_newton.hpp"
#include "geometry/switches.hpp"

namespace tessora::geometry {
namespace {

// Near the ends of v, the ring stage looks at the sides within 2% of a range.
constexpr double kRingSideFraction = 0.02;

// |Su × Sv| clearly above zero: Newton's answer there is not stuck at a pole or a fold.
Result<bool> regular_at(const NurbsSurface& surface, const SurfaceBest& best) {
  auto d = surface_point_and_tangents(surface, best.u, best.v);
  if (!d) return std::move(d).error();
  return d->du.cross(d->dv).length() > 1e-5 * (d->du.length() + d->dv.length() + 1);
}

void take_if_nearer(SurfaceBest& best, const SurfaceNewtonResult& r) {
  if (r.d2 < best.d2) best = {r.u, r.v, r.d2, static_cast<std::uint8_t>(r.converged ? 1 : 0)};
}

// For a ruled surface of revolution with its axis along v (degree 2 × 1, closed in u): the
// height of Q along the axis gives v, the iso curve there gives u.
Status axis_seed(const NurbsSurface& surface, const Vec3& q, const ParameterDomain& domain, SurfaceBest& best) {
  const auto& cp = surface.control_points;
  const auto euclidean = [&](std::size_t i, std::size_t j) { return project_homogeneous(cp[i][j]); };
  auto p00 = euclidean(0, 0), p01 = euclidean(0, 1), p40 = euclidean(4, 0), p41 = euclidean(4, 1);
  for (const auto* p : {&p00, &p01, &p40, &p41}) {
    if (!*p) return p->error();
  }
  const Vec3 c0 = (*p00 + *p40) / 2;
  const Vec3 c1 = (*p01 + *p41) / 2;
  const Vec3 a = c1 - c0;
  const double length = a.length();
  if (length <= 1e-12) return {};
  auto axis = a.normalized();
  if (!axis) return std::move(axis).error();
  const double s = clamp_parameter((q - c0).dot(*axis), 0, length);
  const double v = domain.lo_v + (domain.hi_v - domain.lo_v) * s / length;
  auto iso = surface.iso_curve_at_v(v);
  if (!iso) return std::move(iso).error();
  auto on_curve = project_point_to_curve(*iso, q);
  if (!on_curve) return std::move(on_curve).error();
  const double u = clamp_parameter(on_curve->t, domain.lo_u, domain.hi_u);
  auto p = surface.point_at(u, v);
  if (!p) return std::move(p).error();
  const double distance = (*p - q).length();
  const double d2 = distance * distance;
  if (d2 < best.d2) best = {u, v, d2, best.status};
  return {};
}

bool axis_seed_applies(const NurbsSurface& surface, bool closed_u) {
  const auto& cp = surface.control_points;
  return surface.degree_u == 2 && surface.degree_v == 1 && cp.size() >= 5 && cp[0].size() == 2 && closed_u;
}

// The ring points near the sides where best lies, level by level; Newton from the nearest.
Status ring_stage(const NurbsSurface& surface, const Vec3& q, const ParameterDomain& domain, bool closed_u,
                  bool closed_v, SurfaceBest& best) {
  auto ring = projection_ring_grid(surface);
  if (!ring) return std::move(ring).error();
  const double du = domain.hi_u - domain.lo_u, dv = domain.hi_v - domain.lo_v;
  const bool sides[4] = {
      std::fabs(best.v - domain.lo_v) <= kRingSideFraction * dv,
      std::fabs(best.v - domain.hi_v) <= kRingSideFraction * dv,
      std::fabs(best.u - domain.lo_u) <= kRingSideFraction * du,
      std::fabs(best.u - domain.hi_u) <= kRingSideFraction * du,
  };
  SurfaceBest start = best;
  for (std::size_t level = 1; level <= RingGrid::kLevels; ++level) {
    for (std::size_t side = 0; side < 4; ++side) {
      if (!sides[side]) continue;
      for (std::size_t j = 0; j < RingGrid::kPerLevel; ++j) {
        const double d2 = ((*ring)->points[RingGrid::index(side, level, j)] - q).length_squared();
        if (d2 < start.d2) {
          const auto [u, v] = RingGrid::parameters(side, level, j, domain.lo_u, domain.hi_u, domain.lo_v, domain.hi_v);
          start = {u, v, d2, best.status};
        }
      }
    }
  }
  auto r = surface_newton_default(surface, q, start.u, start.v, domain, closed_u, closed_v);
  if (!r) return std::move(r).error();
  best = start;
  take_if_nearer(best, *r);
  return {};
}

bool same_parameter(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

namespace {

// The foot by a closed form, for analytic surfaces and affine spheres; none where there is none.
std::optional<SurfaceProjection> closed_form_projection(const NurbsSurface& surface, const Vec3& point) {
  if (const AnalyticSurface* form = surface.analytic_form()) {
    if (auto answer = form->project_point(surface, point)) return *answer;
  }
  if (const AffineSphere* sphere = surface.affine_sphere_form()) {
    if (auto answer = sphere->closest_point(surface, point)) return *answer;
  }
  return std::nullopt;
}

}  // namespace

Result<SurfaceProjection> project_point_to_surface(const NurbsSurface& surface, const Vec3& point,
                                                   std::source_location site) {
  WorkCounts::count_surface_projection();
  const ProfileScope scope = ProfileScope::for_surface(kProfileSurfaceProjection, surface);
  if (auto answer = closed_form_projection(surface, point)) return *answer;
  return surface_projection_search(surface, point, site);
}

Result<SurfaceProjection> project_point_to_surface(const NurbsSurface& surface, const Vec3& point,
                                                   ProjectionStart& start, std::source_location site) {
  WorkCounts::count_surface_projection();
  const ProfileScope scope = ProfileScope::for_surface(kProfileSurfaceProjection, surface);
  if (auto answer = closed_form_projection(surface, point)) return *answer;
  auto found = surface_projection_search(surface, point, site, start.foot ? &*start.foot : nullptr);
  if (found) start.foot = {found->u, found->v};
  return found;
}

Result<SurfaceProjection> surface_projection_search(const NurbsSurface& surface, const Vec3& q,
                                                    std::source_location location,
                                                    const std::pair<double, double>* last_foot) {
  // A net made by swapping another's parameters: the other's search, its foot swapped back.
  if (const NurbsSurface* held = surface.transposed_of.get()) {
    const auto held_foot = last_foot ? std::optional(std::make_pair(last_foot->second, last_foot->first)) : std::nullopt;
    auto found = surface_projection_search(*held, q, location, held_foot ? &*held_foot : nullptr);
    if (found) std::swap(found->u, found->v);
    return found;
  }
  const ProfileScope scope = ProfileScope::for_surface(kProfileSurfaceSearch, surface);
  TESSORA_TRY(surface.validate());
  const std::size_t p = surface.degree_u, d = surface.degree_v;
  const ParameterDomain domain{surface.knots_u[p], surface.knots_u[surface.knots_u.size() - 1 - p],
                               surface.knots_v[d], surface.knots_v[surface.knots_v.size() - 1 - d]};
  auto closed = surface.closed_flags();
  if (!closed) return std::move(closed).error();
  const auto [closed_u, closed_v] = *closed;
  const bool lazy = switch_on(Switch::ProjectionLazyDerivatives);
  SurfaceBest best{domain.lo_u, domain.lo_v};

  // The coarse grid, the axis seed and Newton; accepted when Newton converged at a regular point.
  auto coarse = projection_grid(surface);
  if (!coarse) return std::move(coarse).error();
  scan_sample_grid(**coarse, q, best);
  if (axis_seed_applies(surface, closed_u)) TESSORA_TRY(axis_seed(surface, q, domain, best));
  auto first = surface_newton(surface, q, best.u, best.v, domain, closed_u, closed_v, lazy);
  if (!first) return std::move(first).error();
  take_if_nearer(best, *first);
  auto regular = regular_at(surface, best);
  if (!regular) return std::move(regular).error();

  if (!(first->converged && *regular)) {
    // The dense grid and Newton from its nearest sample.
    auto dense = projection_dense_grid(surface);
    if (!dense) return std::move(dense).error();
    SurfaceBest c = best;
    scan_sample_grid(**dense, q, c);
    if (c.d2 < best.d2) best = c;
    auto second = surface_newton(surface, q, c.u, c.v, domain, closed_u, closed_v, lazy);
    if (!second) return std::move(second).error();
    take_if_nearer(best, *second);
    regular = regular_at(surface, best);
    if (!regular) return std::move(regular).error();
    if (!*regular) TESSORA_TRY(ring_stage(surface, q, domain, closed_u, closed_v, best));
  }

  // The local foot stays in the cell of the last foot, which the global search covered then.
  const auto* cells = surface.projection_cells.get();
  bool near_last = last_foot && first->converged && *regular && cells && *cells &&
                   (*cells)->cell_index_of(best.u, best.v) == (*cells)->cell_index_of(last_foot->first, last_foot->second);
  if (near_last) {
    // Newton's steps stop at a domain side too, where a nearer basin inside may open up as the
    // point moves: only a minimum inside the domain is kept.
    auto table = surface.small_derivatives(best.u, best.v, 2);
    if (!table) return std::move(table).error();
    const MinimumTest test = local_minimum_test(*table, q, best.u, best.v, domain, closed_u, closed_v);
    near_last = test.is_minimum && !test.u_blocked && !test.v_blocked;
  }
  if (!near_last && switch_on(Switch::ProjectionGlobal)) {
    SurfaceBest g = best;
    TESSORA_TRY(global_cell_search(surface, q, domain, closed_u, closed_v, g));
    if (!same_parameter(g.u, best.u) || !same_parameter(g.v, best.v)) {
      const CallSite site = CallSite::of(location);
      if (global_search_allowed(site.file, site.line)) {
        write_audit_row(site.file, site.line, surface, {best.u, best.v, best.d2}, {g.u, g.v, g.d2});
        best = g;
      }
    }
  }

  auto point = surface.point_at(best.u, best.v);
  if (!point) return std::move(point).error();
  return SurfaceProjection{best.u, best.v, *point, (*point - q).length()};
}

}  // namespace tessora::geometry
