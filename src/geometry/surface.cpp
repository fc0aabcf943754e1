#include "geometry/surface.hpp"

#include <cmath>

#include "geometry/affine_sphere.hpp"
#include "geometry/kernel_error.hpp"

namespace tessora::geometry {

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
  const std::size_t rows = knots_u.size() - degree_u - 1;
  const std::size_t columns = knots_v.size() - degree_v - 1;
  if (control_points.size() != rows) {
    return kernel_error("NurbsSurface: u knot vector implies " + std::to_string(rows) + " rows, got " +
                        std::to_string(control_points.size()));
  }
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
  validated = true;
  return {};
}

Result<std::pair<double, double>> NurbsSurface::u_domain() const {
  TESSORA_TRY(validate());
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
  return analytic.get_or_fill([this] { return recognize_analytic_surface(*this); }).get();
}

const AffineSphere* NurbsSurface::affine_sphere_form() const {
  return affine_sphere
      .get_or_fill([this]() -> std::shared_ptr<const AffineSphere> {
        if (!affine_sphere_enabled() || analytic_form() != nullptr) return nullptr;
        auto found = AffineSphere::detect(*this);
        return found ? std::make_shared<const AffineSphere>(std::move(*found)) : nullptr;
      })
      .get();
}

}  // namespace tessora::geometry
