// Small shapes and helpers that several of the kernel's test sources use: one definition, so that
// the sources can also be compiled together.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "geometry/curve.hpp"
#include "geometry/surface.hpp"
#include "geometry/vec.hpp"

namespace tessora::geometry::testing {

inline constexpr double kPi = std::numbers::pi;

// The straight line from a to b as a degree-1 curve.
inline NurbsCurve segment(const Vec3& a, const Vec3& b, std::vector<double> knots = {0, 0, 1, 1}) {
  return *NurbsCurve::create(1, std::move(knots), {{a.x, a.y, a.z, 1}, {b.x, b.y, b.z, 1}});
}

// The unit square in z = 0 as a bilinear patch: rows along x, columns along y.
inline NurbsSurface plane_patch(std::vector<double> knots_u = {0, 0, 1, 1}) {
  auto s = NurbsSurface::create(1, 1, std::move(knots_u), {0, 0, 1, 1},
                                {{{0, 0, 0, 1}, {0, 1, 0, 1}}, {{1, 0, 0, 1}, {1, 1, 0, 1}}});
  EXPECT_TRUE(s);
  return std::move(s).value();
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace tessora::geometry::testing
