/*
 * Builds a surface from its knots and control net, checks it, and answers questions about it as a
 * whole. `create` moves the arrays in and runs `validate`, whose success flag makes the repeated
 * calls from the domain methods cheap. Recognised forms and closedness are worked out on first
 * demand and kept in cells, so they describe the data as it stood then: change knots or points
 * only while the flag and cells are unset. `transposed` sends the swapped net through the same
 * `create` and attaches a deep copy of its source.
 */
#include "geometry/surface.hpp"

#include <cmath>

#include "geometry/affine_sphere.hpp"
#include "geometry/kernel_error.hpp"
#include "geometry/total_order.hpp"

namespace tessora::geometry {

// The flag and the cells are left out, so a fresh surface equals one whose forms are already
// worked out.
bool same_surface_bits(const NurbsSurface& a, const NurbsSurface& b) {
  return a.degree_u == b.degree_u && a.degree_v == b.degree_v && same_bits(a.knots_u, b.knots_u) &&
         same_bits(a.knots_v, b.knots_v) && same_vec_bits(a.control_points, b.control_points);
}

Result<NurbsSurface> NurbsSurface::create(std::size_t degree_u, std::size_t degree_v, std::vector<double> knots_u,
                                          std::vector<double> knots_v,
                                          std::vector<std::vector<Vec4>> control_points) {
  NurbsSurface surface;
  surface.degree_u = degree_u;
  surface.degree_v = degree_v;
  surface.knots_u = std::move(knots_u);
  surface.knots_v = std::move(knots_v);
  surface.control_points = std::move(control_points);
  TESSORA_TRY(surface.validate());
  return surface;
}

Status NurbsSurface::validate() const {
  if (validated) return {};
  TESSORA_TRY(validate_knots(knots_u, degree_u));
  TESSORA_TRY(validate_knots(knots_v, degree_v));
  // A net has knots − degree − 1 points each way: 8 knots of degree 3 give 4 rows. The subtraction
  // is unsigned, so the knot checks have to come first.
  const std::size_t rows = knots_u.size() - degree_u - 1;
  const std::size_t columns = knots_v.size() - degree_v - 1;
  if (control_points.size() != rows) {
    return kernel_error("NurbsSurface: u knot vector implies " + std::to_string(rows) + " rows, got " +
                        std::to_string(control_points.size()));
  }
  // Evaluation reads rows through raw pointers without bounds checks and relies on these lengths.
  for (const auto& row : control_points) {
    if (row.size() != columns) {
      return kernel_error("NurbsSurface: v knot vector implies " + std::to_string(columns) + " columns, got " +
                          std::to_string(row.size()));
    }
    for (const Vec4& p : row) {
      if (!finite_with_positive_weight(p)) {
        return kernel_error("NurbsSurface: control points must be finite with positive weights");
      }
    }
  }
  // Set after the last check, so a surface that failed is checked again on the next call.
  validated = true;
  return {};
}

Result<std::pair<double, double>> NurbsSurface::u_domain() const {
  TESSORA_TRY(validate());
  // With degree 2 and knots 0 0 0 1 2 2 2, these are entries 2 and 4: the domain is [0, 2].
  return std::pair{knots_u[degree_u], knots_u[knots_u.size() - 1 - degree_u]};
}

Result<std::pair<double, double>> NurbsSurface::v_domain() const {
  TESSORA_TRY(validate());
  return std::pair{knots_v[degree_v], knots_v[knots_v.size() - 1 - degree_v]};
}

double NurbsSurface::max_abs_control_coordinate() const {
  double largest = 0.0;
  for (const auto& row : control_points) {
    for (const Vec4& p : row) {
      // fmax passes over NaN quotients.
      largest = std::fmax(largest, std::fabs(p.x) / p.w);
      largest = std::fmax(largest, std::fabs(p.y) / p.w);
      largest = std::fmax(largest, std::fabs(p.z) / p.w);
    }
  }
  return largest;
}

Result<std::pair<KnotVector, KnotVector>> NurbsSurface::knot_pair() const {
  auto u = KnotVector::create(knots_u, degree_u);
  if (!u) return std::move(u).error();
  auto v = KnotVector::create(knots_v, degree_v);
  if (!v) return std::move(v).error();
  return std::pair{std::move(*u), std::move(*v)};
}

const AnalyticSurface* NurbsSurface::analytic_form() const {
  // The raw pointer is borrowed from the cell's shared pointer; callers don't own it.
  return analytic.get_or_fill([this] { return recognize_analytic_surface(*this); }).get();
}

const AffineSphere* NurbsSurface::affine_sphere_form() const {
  return affine_sphere
      .get_or_fill([this]() -> std::shared_ptr<const AffineSphere> {
        // A null result is kept too: if the switch is off at the first call, turning it on later
        // doesn't start detection for this surface.
        if (!affine_sphere_enabled() || analytic_form() != nullptr) return nullptr;
        auto found = AffineSphere::detect(*this);
        return found ? std::make_shared<const AffineSphere>(std::move(*found)) : nullptr;
      })
      .get();
}

namespace {

// The closure test of one direction at the three fractions of the other; `at(t, s)` evaluates
// with t along the tested direction and s along the other.
template <class At>
Result<bool> direction_closed(double a, double b, double other_lo, double other_hi, At at) {
  bool middle_leaves = false;
  // Several samples, because end curves that merely cross could coincide at one of them.
  for (double fraction : {0.17, 0.5, 0.83}) {
    const double s = other_lo + (other_hi - other_lo) * fraction;
    auto start = at(a, s);
    if (!start) return std::move(start).error();
    auto end = at(b, s);
    if (!end) return std::move(end).error();
    auto middle = at((a + b) / 2, s);
    if (!middle) return std::move(middle).error();
    // One gap settles the answer, while a single middle point away from the ends is enough for the
    // other condition. The tolerance is an absolute distance and doesn't grow with the surface.
    if ((*start - *end).length() > 1e-6) return false;
    if ((*middle - *start).length() > 1e-6) middle_leaves = true;
  }
  return middle_leaves;
}

}  // namespace

Result<std::pair<bool, bool>> NurbsSurface::closed_flags() const {
  if (const auto* pair = closed_directions.get()) return *pair;
  auto u = u_domain();
  if (!u) return std::move(u).error();
  auto v = v_domain();
  if (!v) return std::move(v).error();
  auto closed_u = direction_closed(u->first, u->second, v->first, v->second,
                                   [&](double t, double s) { return point_at(t, s); });
  if (!closed_u) return std::move(closed_u).error();
  // The lambda swaps its arguments back, so t still runs along the tested direction, now v.
  auto closed_v = direction_closed(v->first, v->second, u->first, u->second,
                                   [&](double t, double s) { return point_at(s, t); });
  if (!closed_v) return std::move(closed_v).error();
  // Written once both directions have succeeded, so the cell can't hold half an answer.
  closed_directions.set({*closed_u, *closed_v});
  return *closed_directions.get();
}

std::vector<std::vector<Vec4>> control_columns(const NurbsSurface& surface) {
  const std::size_t columns = surface.control_points.empty() ? 0 : surface.control_points.front().size();
  std::vector<std::vector<Vec4>> out(columns);
  for (std::size_t j = 0; j < columns; ++j) {
    out[j].reserve(surface.control_points.size());
    // The first row sets the column count. Rows {a, b} and {c} give columns {a, c} and {b, zero};
    // in `transposed`, the zero weight of such a filler makes `create` refuse the net.
    for (const auto& row : surface.control_points) out[j].push_back(j < row.size() ? row[j] : Vec4{});
  }
  return out;
}

Result<NurbsSurface> transposed(const NurbsSurface& surface) {
  auto swapped = NurbsSurface::create(surface.degree_v, surface.degree_u, surface.knots_v, surface.knots_u,
                                      control_columns(surface));
  // The copy carries the source's own `transposed_of`, so transposing twice nests one net inside
  // another.
  if (swapped) swapped->transposed_of = OwnedNet(surface);
  return swapped;
}

OwnedNet::OwnedNet(const NurbsSurface& net) : net_(std::make_unique<NurbsSurface>(net)) {}
OwnedNet::OwnedNet(const OwnedNet& other) : net_(other.net_ ? std::make_unique<NurbsSurface>(*other.net_) : nullptr) {}
OwnedNet& OwnedNet::operator=(const OwnedNet& other) {
  // The new copy is complete before the old net is released, so `other` may even live inside the
  // net being replaced.
  if (this != &other) net_ = other.net_ ? std::make_unique<NurbsSurface>(*other.net_) : nullptr;
  return *this;
}
OwnedNet::OwnedNet(OwnedNet&&) noexcept = default;
OwnedNet& OwnedNet::operator=(OwnedNet&&) noexcept = default;
// Defined here, where NurbsSurface is complete, as the unique pointer needs in order to delete it;
// the header has only a forward declaration at that point.
OwnedNet::~OwnedNet() = default;

}  // namespace tessora::geometry
