// The global stage of the surface projection: over the surface's projection cells, every cell
// whose box could still hold a point nearer than the best by more than the rounding resolution
// gets a bounded Newton run, nearest box first, until no box can beat the best.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/error.hpp"
#include "geometry/projection_types.hpp"
#include "geometry/surface.hpp"
#include "geometry/surface_newton.hpp"
#include "geometry/vec.hpp"

namespace tessora::geometry {

struct CellNewtonResult {
  double u = 0;
  double v = 0;
  double d2 = 0;
  std::uint8_t status = 0;  // 1: a certified local minimum
  bool at_boundary = false;  // on an open side of its rectangle
};

// The first- and second-order test of a local minimum of |S − Q| at (u, v) in a rectangle.
struct MinimumTest {
  double g_u = 0;  // Su · d, d = S − Q
  double g_v = 0;
  double su_squared = 0;
  double sv_squared = 0;
  double distance = 0;
  double h_uu = 0;
  double h_uv = 0;
  double h_vv = 0;
  double det = 0;
  bool u_blocked = false;  // on an open end of the rectangle, the distance falling only outwards
  bool v_blocked = false;
  bool second_order_ok = false;
  bool is_minimum = false;
};

MinimumTest local_minimum_test(const SmallSurfaceDerivatives& table, const Vec3& query, double u, double v,
                               const ParameterDomain& rectangle, bool closed_u, bool closed_v);

// Newton steps with a halving line search inside a rectangle (wrapped in a wrap direction,
// clamped otherwise): at most 50 steps of at most 40 trials each.
Result<CellNewtonResult> cell_newton(const NurbsSurface& surface, const Vec3& query, double u, double v,
                                     const ParameterDomain& rectangle, bool wrap_u, bool wrap_v);

// The hulls of a cell's patch cut into quarters and sixteenths, built on first need; an empty
// hull is one not built yet.
struct PieceHulls {
  std::array<std::vector<Vec3>, 4> quarters;     // quarter (a, b) at 2a + b
  std::array<std::vector<Vec3>, 16> sixteenths;  // sixteenth (a, b) at 4a + b
};

// Whether the patch over the rectangle lies beyond the threshold from Q piece by piece: every
// quarter's hull, or the hulls of the sixteenths of a quarter whose own hull comes nearer. The
// pieces' hulls are taken as the cell's, so the caller allows for rounding as it does there.
Result<bool> pieces_beyond(const NurbsSurface& surface, const ParameterDomain& rectangle, const Vec3& query,
                           double threshold, PieceHulls& hulls);

// Bounds over a cell of the parts of the Hessian of |S − Q|² / 2 that do not depend on Q, from
// the hulls of the derivative patches of the cell's Bézier net.
struct CellCurvature {
  struct Interval {
    double lo = 0;
    double hi = 0;
  };
  using Box = std::array<Interval, 3>;  // x, y, z
  double su_squared = 0;  // Su · Su at least this
  double sv_squared = 0;
  Interval su_sv;         // Su · Sv
  Box s, suu, suv, svv;
};

// The bounds of a polynomial patch (equal weights over the cell) from its hull as patch_hull
// gives it, widened by the cell's rounding resolution; none for a rational patch or a net of
// another size.
std::optional<CellCurvature> cell_curvature(const NurbsSurface& surface, const ParameterDomain& cell,
                                            const std::vector<Vec3>& hull, double resolution);

// A lower bound of the squared distance from Q to the patch over the cell, given the point and
// derivatives at a parameter pair of the cell: where the Hessian of |S − Q|² / 2 is at least
// λ > 0 over the cell, the function is convex there and no value falls below
// |d|² − |g|² / λ, d and g the offset and gradient at that point; −∞ where λ is not proven.
double convex_cell_bound(const CellCurvature& curvature, const SmallSurfaceDerivatives& table, const Vec3& query);

// Lowers `best` to any point found closer than best distance − resolution. Builds the surface's
// projection cells on first use; without cells the best stays. On an error `best` may already
// hold improvements, which the caller drops.
Status global_cell_search(const NurbsSurface& surface, const Vec3& query, const ParameterDomain& domain,
                          bool closed_u, bool closed_v, SurfaceBest& best);

}  // namespace tessora::geometry
