// The kernel's rational B-spline surface: data, validation, domains and evaluation.
//
// Threads: a surface is used by one thread at a time. `validated` and the run-once cells are
// mutable members filled through const references without synchronisation; different threads
// work on different surfaces, and a surface may move to another thread between uses.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "geometry/analytic_surface.hpp"
#include "geometry/curve.hpp"
#include "geometry/knots.hpp"
#include "geometry/lazy_cell.hpp"
#include "geometry/vec.hpp"

namespace tessora::geometry {

// Values that projection work derives from a surface and keeps in its cells; each is defined
// with the code that builds it.
struct AffineSphere;
struct SampleGrid;
struct RingGrid;
struct ProjectionCells;

class NurbsSurface;

// A net owned by a net, for a member of the net's own type. It copies with its holder (a deep
// copy, whose cells hold the same immutable structures): copies of one net used on different
// threads share no run-once cell.
class OwnedNet {
 public:
  OwnedNet() = default;
  explicit OwnedNet(const NurbsSurface& net);
  OwnedNet(const OwnedNet& other);
  OwnedNet& operator=(const OwnedNet& other);
  OwnedNet(OwnedNet&&) noexcept;
  OwnedNet& operator=(OwnedNet&&) noexcept;
  ~OwnedNet();
  const NurbsSurface* get() const { return net_.get(); }

 private:
  std::unique_ptr<NurbsSurface> net_;
};

// [k][l]: the derivative taken k times in u and l times in v; [0][0] is the point.
using SmallSurfaceDerivatives = std::array<std::array<Vec3, 3>, 3>;
using SurfaceDerivatives = std::vector<std::vector<Vec3>>;

// The point S and the first partial derivatives Su, Sv.
struct FirstDerivatives {
  Vec3 point;
  Vec3 du;
  Vec3 dv;
};

class NurbsSurface {
 public:
  std::size_t degree_u = 0;
  std::size_t degree_v = 0;
  std::vector<double> knots_u;
  std::vector<double> knots_v;
  // Row i runs along v at u index i; each point is (w·x, w·y, w·z, w).
  std::vector<std::vector<Vec4>> control_points;
  // Run-once cells, empty until first consulted and then kept for the surface's life. A null
  // pointer stands for "none".
  LazyCell<std::shared_ptr<const AnalyticSurface>> analytic;
  LazyCell<std::shared_ptr<const AffineSphere>> affine_sphere;
  mutable bool validated = false;
  LazyCell<std::pair<bool, bool>> closed_directions;  // (closed in u, closed in v)
  LazyCell<std::shared_ptr<const SampleGrid>> projection_grid;
  LazyCell<std::shared_ptr<const SampleGrid>> projection_dense_grid;
  LazyCell<std::shared_ptr<const RingGrid>> projection_ring_grid;
  LazyCell<std::shared_ptr<const ProjectionCells>> projection_cells;
  // The net whose u and v this one swaps, where `transposed` made it: point projection searches
  // that net, whose structures the work before the swap has mostly built, and swaps the foot's
  // parameters back, rather than building them all again for the same shape.
  OwnedNet transposed_of;

  // Takes the data, validates it and returns the surface or the validation text.
  static Result<NurbsSurface> create(std::size_t degree_u, std::size_t degree_v, std::vector<double> knots_u,
                                     std::vector<double> knots_v, std::vector<std::vector<Vec4>> control_points);

  // Both knot vectors, then the row count, then each row's length and points. Runs once.
  Status validate() const;
  Result<std::pair<double, double>> u_domain() const;
  Result<std::pair<double, double>> v_domain() const;
  // The largest of |x|/w, |y|/w, |z|/w over all control points, NaN quotients skipped; 0 without
  // rows. Does not validate.
  double max_abs_control_coordinate() const;
  // Validated copies of both knot vectors, for the general evaluation path.
  Result<std::pair<KnotVector, KnotVector>> knot_pair() const;
  // The analytic form, recognised on first use.
  const AnalyticSurface* analytic_form() const;
  // The affine sphere, detected on first use when VOREL_AFFINE_SPHERE is on and the surface has
  // no analytic form; none otherwise.
  const AffineSphere* affine_sphere_form() const;
  // The pair of the closed_directions cell, computed on first success: a direction is closed when
  // its two end curves meet within 1e-6 at 0.17, 0.5 and 0.83 of the other direction and the
  // middle curve leaves them somewhere (a collapsed patch is not closed). Errors are not kept.
  Result<std::pair<bool, bool>> closed_flags() const;

  // Evaluation clamps u and v into their domains and validates first.
  Result<Vec4> homogeneous_point(double u, double v) const;
  Result<Vec3> point_at(double u, double v) const;
  // order 0, 1 or 2, without allocating for degrees up to 7.
  Result<SmallSurfaceDerivatives> small_derivatives(double u, double v, std::size_t order) const;
  // Any order: (order + 1) × (order + 1) entries. Entries with k above the u degree (or l above
  // the v degree) stay zero even for rational surfaces.
  Result<SurfaceDerivatives> derivatives(double u, double v, std::size_t order) const;
  // Fixed kernels for degree pairs (1|2, 1|2); the small table otherwise.
  Result<FirstDerivatives> first_derivatives(double u, double v) const;
  // The unit vector along Su × Sv.
  Result<Vec3> normal(double u, double v) const;
  // The curve in u at the clamped v.
  Result<NurbsCurve> iso_curve_at_v(double v) const;
  // A flat bilinear patch with equal weights whose corners form a parallelogram.
  Result<bool> is_parallelogram() const;

  // "NurbsSurface { degree_u: 3, ..., projection_cells: <empty> }": every field in order, a cell
  // that is still empty as <empty>, a cell that holds no form or structure as none.
  std::string debug_text() const;

 private:
  Result<Vec4> general_homogeneous_point(double u, double v) const;
  template <class Table>
  Status fill_derivatives(double u, double v, std::size_t order, Table& table) const;
};

// The same degrees, knots and control points, bit for bit.
bool same_surface_bits(const NurbsSurface& a, const NurbsSurface& b);

// The transposed control net: column j holds point j of every row, in row order.
std::vector<std::vector<Vec4>> control_columns(const NurbsSurface& surface);

// The same surface with u and v swapped (its normal reversed), remembering `surface` as the net
// it transposes.
Result<NurbsSurface> transposed(const NurbsSurface& surface);

}  // namespace tessora::geometry
