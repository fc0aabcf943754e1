// Small decoded curves for tests of evaluation, searches and distances.
#pragma once

#include <cmath>
#include <stdexcept>
#include <vector>

#include "xt/decoded.hpp"

namespace tessora::xt::testing {

// A validated NURBS curve; throws on data the kernel refuses.
inline NurbsCurve nurbs(std::size_t degree, std::vector<double> knots, std::vector<Vec4> points) {
  auto curve = NurbsCurve::create(degree, std::move(knots), std::move(points));
  if (!curve) throw std::runtime_error(curve.error().message());
  return std::move(*curve);
}

// A closed rational quadratic circle of radius 10 about the origin in z = 0, over [0, 1].
inline NurbsCurve nurbs_circle() {
  const double w = std::sqrt(0.5);
  std::vector<Vec4> points;
  const double xy[9][2] = {{10, 0}, {10, 10}, {0, 10}, {-10, 10}, {-10, 0}, {-10, -10}, {0, -10}, {10, -10}, {10, 0}};
  for (int i = 0; i < 9; ++i) {
    const double weight = i % 2 ? w : 1;
    points.push_back({xy[i][0] * weight, xy[i][1] * weight, 0, weight});
  }
  return nurbs(2, {0, 0, 0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 1, 1, 1}, points);
}

}  // namespace tessora::xt::testing
