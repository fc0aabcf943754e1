// Point projection onto a NURBS surface: the nearest surface point to a query point.
//
// A recognised analytic form or an affine sphere answers in closed form. Otherwise a staged
// local search runs (the coarse sample grid, an axis seed for ruled surfaces of revolution,
// Newton; when that is not accepted, the dense grid, Newton again and the ring of near-boundary
// samples), and the global cell search may replace its result by a nearer point anywhere on the
// surface. Grids and cells are built on first need and kept in the surface's cells; a copy of a
// surface met before in the same store takes those its earlier copy built (kept_structures.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "geometry/projection_types.hpp"
#include "geometry/surface.hpp"
#include "geometry/vec.hpp"

namespace tessora::geometry {

// Where a projection is asked for: the site "file:line" of the global-site filter and the audit
// file (VOREL_PROJECTION_GLOBAL_SITES, VOREL_PROJECTION_GLOBAL_EXCEPT, VOREL_PROJECTION_AUDIT).
struct CallSite {
  std::string_view file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;

  static CallSite of(const std::source_location& location) {
    return {location.file_name(), location.line(), location.column()};
  }
  std::string text() const { return std::string(file) + ":" + std::to_string(line); }
};

// The nearest surface point, its parameters and its distance (recomputed from the point). Fails
// with the surface's validation or evaluation text, or when a sample grid would pass its limit.
Result<SurfaceProjection> project_point_to_surface(
    const NurbsSurface& surface, const Vec3& point, std::source_location site = std::source_location::current());

// Where the last foot of a run of nearby points landed, kept by a caller that projects them one
// after the other (the steps of a Newton walk onto the surface, the sections along a blend).
struct ProjectionStart {
  std::optional<std::pair<double, double>> foot;  // (u, v)
};

// The same search, but the global cell search is left out where the local stages' foot lies in
// the projection cell of the last foot: that cell was searched for the last point, and a point
// that moved little keeps its nearest basin there. The answer is then the full search's to the
// bit, unless the global search would have found a nearer basin elsewhere. The start then holds
// the new foot.
Result<SurfaceProjection> project_point_to_surface(
    const NurbsSurface& surface, const Vec3& point, ProjectionStart& start,
    std::source_location site = std::source_location::current());

// The general search without the closed forms; with a last foot, as the overload above.
Result<SurfaceProjection> surface_projection_search(
    const NurbsSurface& surface, const Vec3& point, std::source_location site = std::source_location::current(),
    const std::pair<double, double>* last_foot = nullptr);

// The point with Su and Sv: fixed kernels for degrees (1 or 2) by (1 or 2), the small table
// otherwise.
inline Result<FirstDerivatives> surface_point_and_tangents(const NurbsSurface& surface, double u, double v) {
  return surface.first_derivatives(u, v);
}

}  // namespace tessora::geometry
