/*
 * Recognises NURBS surfaces that are affine images of the canonical unit sphere net, and projects
 * points onto them without a search over the surface. detect() compares shape, knots and weights
 * with the canonical net, fits an affine map by least squares, and derives the ellipsoid's axes,
 * semi-axes and inverse map. closest_point() solves for the foot in the frame of those axes, maps
 * it back to the unit sphere, reads u and v from its angles and evaluates the surface there. The
 * remaining work is a one-dimensional root search, shared by the ellipse and ellipsoid cases.
 */
#include "geometry/affine_sphere.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>

#include "base/number_format.hpp"
#include "geometry/constants.hpp"
#include "geometry/knots.hpp"
#include "geometry/revolution.hpp"
#include "geometry/saturate.hpp"
#include "geometry/surface.hpp"
#include "geometry/switches.hpp"
#include "geometry/symmetric_eigen.hpp"

namespace tessora::geometry {
namespace {

// The ratio-and-offset terms r·k/(s + r) of the root functions; r = 1 for the last.
struct RootTerm {
  // Squared ratio of this semi-axis to the shortest one.
  double r;
  // The query coordinate divided by its semi-axis.
  double k;
};

// The root s of F(s) = Σ (r·k/(s + r))² − 1 from hi downwards, Newton steps kept inside the
// bracket [lo, hi] (bisection otherwise), at most 1100 steps.
template <std::size_t N>
double distance_root(const std::array<RootTerm, N>& terms, double lo, double hi) {
  double s = hi;
  for (int step = 0; step < 1100; ++step) {
    double f = -1.0;
    double slope = 0.0;
    for (const RootTerm& term : terms) {
      const double value = term.r * term.k / (s + term.r);
      f += value * value;
      slope += value * value / (s + term.r);
    }
    slope *= -2.0;
    // An exact root, a value that is not finite, or a slope that is not negative ends the search
    // with the current s.
    if (f == 0 || !std::isfinite(f) || !(slope < 0)) break;
    // F falls as s grows within the bracket, so a positive value means the root lies above s and a
    // negative one below it.
    if (f > 0) {
      lo = s;
    } else {
      hi = s;
    }
    double next = s - f / slope;
    if (!(next > lo && next < hi)) next = (lo + hi) / 2;
    // When the next value equals s or an end of the bracket, the doubles leave no further progress
    // to make.
    if (next == s || next == lo || next == hi) break;
    s = next;
  }
  return s;
}

// τ of an angle within a quarter arc of weight 1/√2, as the canonical net parametrises it.
double quarter_arc_parameter(double angle_in_arc) {
  // The constants are 1 − 1/√2 and 1/√2. An angle of 45° gives m ≈ 0.4142 and 0.4142 / 0.8284 =
  // 0.5, the middle of the arc; 90° gives m = 1 and τ = 1.
  const double m = std::tan(angle_in_arc / 2);
  return clamp_parameter(m / (0.2928932188134524 * m + 0.7071067811865475), 0, 1);
}

std::string vec_list(const std::array<Vec3, 3>& v) {
  return "[" + v[0].debug_text() + ", " + v[1].debug_text() + ", " + v[2].debug_text() + "]";
}

}  // namespace

const NurbsSurface& canonical_sphere_net() {
  // Built on the first call and then shared; initialisation of a local static is thread-safe. The
  // arguments are fixed, so a failure is a programming error and throws.
  static const NurbsSurface net = [] {
    auto sphere = makeSphere({0, 0, 0}, 1, {0, 0, 1}, Vec3{1, 0, 0});
    if (!sphere) throw std::logic_error("the canonical unit sphere net builds");
    return std::move(*sphere);
  }();
  return net;
}

// detect() indexes a fixed net of 9 rows by 5 points, so this has to pass first.
bool is_sphere_net_shape(const NurbsSurface& surface) {
  if (surface.degree_u != 2 || surface.degree_v != 2 || surface.control_points.size() != 9) return false;
  for (const auto& row : surface.control_points) {
    if (row.size() != 5) return false;
  }
  return true;
}

bool affine_sphere_enabled() { return switch_on(Switch::AffineSphere); }

std::optional<std::array<double, 4>> solve_4x4(std::array<std::array<double, 4>, 4> a, std::array<double, 4> b) {
  // Bit patterns of non-negative doubles sort like their values, with NaN above infinity, so the
  // pivot choice stays well defined for any input. On a tie the later row wins. A NaN pivot passes
  // the size test below but ends as a non-finite unknown, which gives no solution.
  const auto magnitude_bits = [](double v) { return std::bit_cast<std::uint64_t>(std::fabs(v)); };
  for (std::size_t i = 0; i < 4; ++i) {
    std::size_t pivot = i;
    for (std::size_t r = i + 1; r < 4; ++r) {
      if (magnitude_bits(a[r][i]) >= magnitude_bits(a[pivot][i])) pivot = r;
    }
    // Nothing usable is left in this column, so the system counts as singular.
    if (std::fabs(a[pivot][i]) <= 1e-300) return std::nullopt;
    std::swap(a[i], a[pivot]);
    std::swap(b[i], b[pivot]);
    for (std::size_t j = i + 1; j < 4; ++j) {
      const double f = a[j][i] / a[i][i];
      if (f == 0) continue;
      for (std::size_t k = i; k < 4; ++k) a[j][k] -= a[i][k] * f;
      b[j] -= f * b[i];
    }
  }
  std::array<double, 4> x{};
  for (std::size_t i = 4; i-- > 0;) {
    double sum = 0.0;
    for (std::size_t k = i + 1; k < 4; ++k) sum += a[i][k] * x[k];
    x[i] = (b[i] - sum) / a[i][i];
    if (!std::isfinite(x[i])) return std::nullopt;
  }
  return x;
}

bool affine_fit_exceeds(const std::vector<PointPair>& pairs, const Vec3& center, const std::array<Vec3, 3>& columns,
                        double tolerance) {
  for (const PointPair& pair : pairs) {
    const Vec3& q = pair.canonical;
    for (std::size_t k = 0; k < 3; ++k) {
      const double mapped = center[k] + (columns[0][k] * q.x + columns[1][k] * q.y + columns[2][k] * q.z);
      if (std::fabs(mapped - pair.surface[k]) > tolerance) return true;
    }
  }
  return false;
}

std::optional<AffineSphere> AffineSphere::detect(const NurbsSurface& surface) {
  if (!is_sphere_net_shape(surface)) return std::nullopt;
  const NurbsSurface& canonical = canonical_sphere_net();
  // Matching knots and weights mean that equal (u, v) correspond on both surfaces, which
  // closest_point() relies on when it reads parameters off the unit sphere.
  if (!knots_within(surface.knots_u, canonical.knots_u, 1e-12) ||
      !knots_within(surface.knots_v, canonical.knots_v, 1e-12)) {
    return std::nullopt;
  }

  std::vector<PointPair> pairs;
  pairs.reserve(45);
  double scale = 0.0;
  for (std::size_t i = 0; i < 9; ++i) {
    for (std::size_t j = 0; j < 5; ++j) {
      const Vec4& h = surface.control_points[i][j];
      const Vec4& hc = canonical.control_points[i][j];
      // An affine map moves control points but leaves their weights alone, so a different weight
      // rules the surface out.
      if (!std::isfinite(h.w) || std::fabs(h.w - hc.w) > 1e-9) return std::nullopt;
      auto p = project_homogeneous(h);
      auto q = project_homogeneous(hc);
      if (!p || !q) return std::nullopt;
      pairs.push_back({*q, *p});
      for (double c : {p->x, p->y, p->z}) scale = std::fmax(scale, std::fabs(c));
    }
  }
  // The floor of 1 keeps the tolerances from shrinking towards zero for tiny surfaces.
  const double c = std::fmax(scale, 1.0);

  // Normal equations of the fit p = M q̂ + t, one system per coordinate.
  std::array<std::array<double, 4>, 4> normal{};
  std::array<std::array<double, 4>, 3> rhs{};
  for (const PointPair& pair : pairs) {
    const double q[4] = {pair.canonical.x, pair.canonical.y, pair.canonical.z, 1.0};
    for (std::size_t r = 0; r < 4; ++r) {
      for (std::size_t s = 0; s < 4; ++s) normal[r][s] += q[r] * q[s];
      for (std::size_t k = 0; k < 3; ++k) rhs[k][r] += q[r] * pair.surface[k];
    }
  }
  Mat3 m;
  Vec3 t;
  for (std::size_t k = 0; k < 3; ++k) {
    // The matrix is the same for all three coordinates; it is passed by value, so elimination does
    // not spoil it for the next one.
    const auto solution = solve_4x4(normal, rhs[k]);
    if (!solution) return std::nullopt;
    m.rows[k] = {(*solution)[0], (*solution)[1], (*solution)[2]};
    t[k] = (*solution)[3];
  }
  const std::array<Vec3, 3> columns = {Vec3{m.rows[0].x, m.rows[1].x, m.rows[2].x},
                                       Vec3{m.rows[0].y, m.rows[1].y, m.rows[2].y},
                                       Vec3{m.rows[0].z, m.rows[1].z, m.rows[2].z}};
  // The tolerance grows with the coordinates: a largest one of 200 allows 2e-7 per coordinate.
  if (affine_fit_exceeds(pairs, t, columns, 1e-9 * c)) return std::nullopt;
  const double det = m.determinant();
  // A determinant scales with the cube of length, hence c three times; a map that flattens the
  // sphere has no inverse.
  if (!std::isfinite(det) || std::fabs(det) <= 1e-18 * c * c * c) return std::nullopt;

  // For p = M q with q on the unit sphere, the eigenvectors of M·Mᵀ are the ellipsoid's axes and
  // the eigenvalues its squared semi-axes. They are read back to front because
  // closest_point_on_ellipsoid() needs the longest axis first.
  const SymmetricEigen3 eigen = symmetric_eigen3(m.times_transpose());
  AffineSphere sphere;
  for (std::size_t k = 0; k < 3; ++k) {
    auto axis = eigen.vectors[2 - k].normalized();
    if (!axis) return std::nullopt;
    sphere.axes[k] = *axis;
    sphere.semi[k] = std::sqrt(std::fmax(eigen.values[2 - k], 0.0));
  }
  // Rejects a nearly flat ellipsoid; the negated form also rejects NaN.
  if (!(sphere.semi[2] > 1e-9 * sphere.semi[0])) return std::nullopt;
  sphere.inverse_rows = (m.adjugate() / det).rows;
  sphere.columns = columns;
  sphere.center = t;
  return sphere;
}

std::optional<SurfaceProjection> AffineSphere::closest_point(const NurbsSurface& surface, const Vec3& q) const {
  const Vec3 offset = q - center;
  const Vec3 y{axes[0].dot(offset), axes[1].dot(offset), axes[2].dot(offset)};
  const Vec3 x = closest_point_on_ellipsoid(semi, y);
  const Vec3 foot = center + x.x * axes[0] + x.y * axes[1] + x.z * axes[2];
  const Vec3 d = foot - center;
  const Vec3 s{inverse_rows[0].dot(d), inverse_rows[1].dot(d), inverse_rows[2].dot(d)};
  if (!std::isfinite(s.x) || !std::isfinite(s.y) || !std::isfinite(s.z)) return std::nullopt;

  const double rho = std::hypot(s.x, s.y);
  double u = 0;
  // At a pole the longitude is undefined, so u stays 0 there.
  if (rho > (std::fabs(s.z) + 1) * 1e-14) {
    double phi = std::atan2(s.y, s.x);
    if (phi < 0) phi += kFullTurn;
    phi = clamp_parameter(phi, 0, kFullTurn);
    // For φ = 3π/4 the quarter is 1 and the remaining π/4 gives 0.5, so u = 1.5 · 0.25 = 0.375.
    // Limiting the quarter to 3 lets a full turn end at u = 1.
    const std::size_t quarter = saturate_count(std::floor(phi / (std::numbers::pi / 2)), 0, 3);
    u = (quarter_arc_parameter(phi - (std::numbers::pi / 2) * static_cast<double>(quarter)) +
         static_cast<double>(quarter)) * 0.25;
  }
  // Latitude is measured from z = −1: that pole gives v = 0, the equator 0.5 and the other pole 1.
  const double theta = clamp_parameter(std::atan2(rho, -s.z), 0, std::numbers::pi);
  const std::size_t half = saturate_count(std::floor(theta / (std::numbers::pi / 2)), 0, 1);
  const double v = (quarter_arc_parameter(theta - (std::numbers::pi / 2) * static_cast<double>(half)) +
                    static_cast<double>(half)) * 0.5;

  // The surface itself is evaluated, so the returned point and distance agree with the returned u
  // and v, not just with the computed foot.
  auto h = surface.homogeneous_point(u, v);
  if (!h || std::fabs(h->w) <= 1e-12) return std::nullopt;
  const Vec3 point{h->x / h->w, h->y / h->w, h->z / h->w};
  return SurfaceProjection{u, v, point, (point - q).length()};
}

std::string AffineSphere::debug_text() const {
  return "AffineSphere { center: " + center.debug_text() + ", columns: " + vec_list(columns) +
         ", inverse_rows: " + vec_list(inverse_rows) + ", axes: " + vec_list(axes) + ", semi: [" +
         format_debug(semi[0]) + ", " + format_debug(semi[1]) + ", " + format_debug(semi[2]) + "] }";
}

// Expects a ≥ b > 0 and coordinates that are not negative. On the long axis the nearest point can
// lie off that axis: a = 2, b = 1, y0 = 1 gives r = 2/3 and the point (1.333, 0.745). For a circle
// den is 0, the test fails and no division happens.
std::array<double, 2> closest_point_on_ellipse(double a, double b, double y0, double y1) {
  if (!(y1 > 0)) {
    const double num = a * y0;
    const double den = a * a - b * b;
    if (num < den) {
      const double r = num / den;
      return {a * r, b * std::sqrt(std::fmax(1 - r * r, 0.0))};
    }
    return {a, 0};
  }
  if (!(y0 > 0)) return {0, b};
  const double k0 = y0 / a;
  const double k1 = y1 / b;
  const double g = k0 * k0 + k1 * k1 - 1;
  if (g == 0) return {y0, y1};
  const double r0 = (a / b) * (a / b);
  // Inside the ellipse F(0) = g is negative, so 0 is an upper bound. Outside, replacing each s + r
  // by the smaller s + 1 gives a bound at which F is not positive. At k1 − 1 the last term alone
  // is 1, so F is not negative there.
  const double hi = g < 0 ? 0 : std::sqrt((r0 * k0) * (r0 * k0) + k1 * k1) - 1;
  const double s = distance_root(std::array<RootTerm, 2>{{{r0, k0}, {1, k1}}}, k1 - 1, hi);
  return {r0 * y0 / (s + r0), y1 / (s + 1)};
}

// Solves in the octant of absolute values, with semi-axes from longest to shortest, and puts the
// signs back at the end. A zero coordinate reduces the problem to an ellipse.
Vec3 closest_point_on_ellipsoid(const std::array<double, 3>& semi, const Vec3& y) {
  const double e0 = semi[0], e1 = semi[1], e2 = semi[2];
  const double z0 = std::fabs(y.x), z1 = std::fabs(y.y), z2 = std::fabs(y.z);
  Vec3 x;
  if (y.z != 0) {
    if (y.y == 0 && y.x == 0) {
      x = {0, 0, e2};
    } else if (y.y == 0) {
      const auto [x0, x2] = closest_point_on_ellipse(e0, e2, z0, z2);
      x = {x0, 0, x2};
    } else if (y.x == 0) {
      const auto [x1, x2] = closest_point_on_ellipse(e1, e2, z1, z2);
      x = {0, x1, x2};
    } else {
      const double k0 = z0 / e0, k1 = z1 / e1, k2 = z2 / e2;
      const double g = k0 * k0 + k1 * k1 + k2 * k2 - 1;
      if (g == 0) {
        x = {z0, z1, z2};
      } else {
        const double r0 = (e0 / e2) * (e0 / e2);
        const double r1 = (e1 / e2) * (e1 / e2);
        const double hi = g < 0 ? 0 : std::sqrt((r0 * k0) * (r0 * k0) + (r1 * k1) * (r1 * k1) + k2 * k2) - 1;
        const double s = distance_root(std::array<RootTerm, 3>{{{r0, k0}, {r1, k1}, {1, k2}}}, k2 - 1, hi);
        x = {r0 * z0 / (s + r0), r1 * z1 / (s + r1), z2 / (s + 1)};
      }
    }
  } else {
    const double d0 = e0 * e0 - e2 * e2;
    const double d1 = e1 * e1 - e2 * e2;
    bool inside = false;
    // In the plane of the two longer axes the nearest point may lie off the plane. Equal axes make
    // d0 or d1 zero, which fails this test before the divisions.
    if (e0 * z0 < d0 && e1 * z1 < d1) {
      const double a0 = e0 * z0 / d0;
      const double a1 = e1 * z1 / d1;
      const double disc = 1 - a0 * a0 - a1 * a1;
      if (disc > 0) {
        x = {e0 * a0, e1 * a1, e2 * std::sqrt(disc)};
        inside = true;
      }
    }
    if (!inside) {
      const auto [x0, x1] = closest_point_on_ellipse(e0, e1, z0, z1);
      x = {x0, x1, 0};
    }
  }
  // The sign of a zero counts too: it decides on which side an off-plane foot lands.
  return {std::copysign(x.x, y.x), std::copysign(x.y, y.y), std::copysign(x.z, y.z)};
}

}  // namespace tessora::geometry
