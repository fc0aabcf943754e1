/*
 * Builds random curves and surfaces from the caller's generator and converts them to Open
 * CASCADE's form. Knots are drawn first, because their number fixes the size of the control net,
 * which is then filled with homogeneous points. The conversion divides the weights back out, folds
 * repeated knots into multiplicities and shifts indices to start at 1. The order of draws is part
 * of the result: an added or removed draw changes what a given seed yields from there on.
 */
#include "random_nurbs.hpp"

#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColStd_Array2OfReal.hxx>
#include <TColgp_Array1OfPnt.hxx>
#include <TColgp_Array2OfPnt.hxx>

#include <algorithm>
#include <utility>

namespace tessora::geometry::testing {
namespace {

// Coordinates are stored multiplied by the weight, so the range holds for the point after
// division: a coordinate of 3 with weight 2 is stored as 6. A non-rational point draws no weight
// and so advances the generator less.
Vec4 random_point(std::mt19937_64& rng, bool rational) {
  std::uniform_real_distribution<double> coordinate(-10.0, 10.0);
  std::uniform_real_distribution<double> weight(0.5, 2.0);
  const double w = rational ? weight(rng) : 1.0;
  return {w * coordinate(rng), w * coordinate(rng), w * coordinate(rng), w};
}

// Distinct knot values with their multiplicities, as Open CASCADE takes them.
std::pair<TColStd_Array1OfReal, TColStd_Array1OfInteger> distinct_knots(const std::vector<double>& knots) {
  std::vector<double> values;
  std::vector<int> mults;
  for (double k : knots) {
    // Equality is exact, so knots one ulp apart stay distinct. {0, 0, 0, 0.5, 1, 1, 1} gives the
    // values 0, 0.5, 1 with multiplicities 3, 1, 3.
    if (!values.empty() && values.back() == k) {
      ++mults.back();
    } else {
      values.push_back(k);
      mults.push_back(1);
    }
  }
  TColStd_Array1OfReal occt_values(1, static_cast<int>(values.size()));
  TColStd_Array1OfInteger occt_mults(1, static_cast<int>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) {
    occt_values(static_cast<int>(i) + 1) = values[i];
    occt_mults(static_cast<int>(i) + 1) = mults[i];
  }
  return {occt_values, occt_mults};
}

}  // namespace

// Draws spans − 1 interior knots and sorts them before doubling some, so equal knots stay
// adjacent. Degree 2 with 3 spans may give {0, 0, 0, 0.3, 0.3, 0.7, 1, 1, 1}: 9 knots, hence 6
// control points.
std::vector<double> random_knots(std::mt19937_64& rng, std::size_t degree, std::size_t spans, double lo, double hi) {
  std::uniform_real_distribution<double> inside(lo, hi);
  std::uniform_int_distribution<int> coin(0, 3);
  std::vector<double> interior;
  for (std::size_t i = 1; i < spans; ++i) interior.push_back(inside(rng));
  std::sort(interior.begin(), interior.end());
  std::vector<double> knots(degree + 1, lo);
  for (double k : interior) {
    knots.push_back(k);
    // One interior knot in four is doubled on average; at degree 1 the coin is not even drawn.
    if (degree >= 2 && coin(rng) == 0) knots.push_back(k);
  }
  knots.insert(knots.end(), degree + 1, hi);
  return knots;
}

NurbsCurve random_curve(std::mt19937_64& rng, std::size_t degree, std::size_t spans, bool rational) {
  std::vector<double> knots = random_knots(rng, degree, spans, 0.0, 1.0);
  std::vector<Vec4> points(knots.size() - degree - 1);
  for (Vec4& p : points) p = random_point(rng, rational);
  return NurbsCurve{degree, std::move(knots), std::move(points), false};
}

NurbsSurface random_surface(std::mt19937_64& rng, std::size_t degree_u, std::size_t degree_v, std::size_t spans_u,
                            std::size_t spans_v, bool rational) {
  NurbsSurface surface;
  surface.degree_u = degree_u;
  surface.degree_v = degree_v;
  surface.knots_u = random_knots(rng, degree_u, spans_u, 0.0, 1.0);
  // The v domain differs from the u domain, so callers must read both instead of assuming the unit
  // square.
  surface.knots_v = random_knots(rng, degree_v, spans_v, -1.0, 2.0);
  const std::size_t rows = surface.knots_u.size() - degree_u - 1;
  const std::size_t columns = surface.knots_v.size() - degree_v - 1;
  // Rows follow u and columns follow v, the layout to_occt relies on when it fills its poles.
  surface.control_points.assign(rows, std::vector<Vec4>(columns));
  for (auto& row : surface.control_points) {
    for (Vec4& p : row) p = random_point(rng, rational);
  }
  return surface;
}

Handle(Geom_BSplineCurve) to_occt(const NurbsCurve& curve) {
  const int n = static_cast<int>(curve.control_points.size());
  TColgp_Array1OfPnt poles(1, n);
  TColStd_Array1OfReal weights(1, n);
  for (int i = 0; i < n; ++i) {
    const Vec4& p = curve.control_points[static_cast<std::size_t>(i)];
    // Open CASCADE takes Cartesian poles with separate weights, so w must not be zero.
    poles(i + 1) = gp_Pnt(p.x / p.w, p.y / p.w, p.z / p.w);
    weights(i + 1) = p.w;
  }
  auto [values, mults] = distinct_knots(curve.knots);
  return new Geom_BSplineCurve(poles, weights, values, mults, static_cast<int>(curve.degree));
}

Handle(Geom_BSplineSurface) to_occt(const NurbsSurface& surface) {
  const int rows = static_cast<int>(surface.control_points.size());
  // The first row sets the column count, so the net must be non-empty and rectangular.
  const int columns = static_cast<int>(surface.control_points[0].size());
  TColgp_Array2OfPnt poles(1, rows, 1, columns);
  TColStd_Array2OfReal weights(1, rows, 1, columns);
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < columns; ++j) {
      const Vec4& p = surface.control_points[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
      poles(i + 1, j + 1) = gp_Pnt(p.x / p.w, p.y / p.w, p.z / p.w);
      weights(i + 1, j + 1) = p.w;
    }
  }
  auto [u_values, u_mults] = distinct_knots(surface.knots_u);
  auto [v_values, v_mults] = distinct_knots(surface.knots_v);
  return new Geom_BSplineSurface(poles, weights, u_values, v_values, u_mults, v_mults,
                                 static_cast<int>(surface.degree_u), static_cast<int>(surface.degree_v));
}

}  // namespace tessora::geometry::testing
