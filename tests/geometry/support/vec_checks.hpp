// Comparisons of kernel vectors with each other and with Open CASCADE's.
#pragma once

#include <gp_Pnt.hxx>
#include <gp_Vec.hxx>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "geometry/vec.hpp"

namespace tessora::geometry::testing {

// Each coordinate within tolerance × (1 + the largest magnitude of `want`).
inline void expect_vec_near(const Vec3& got, const Vec3& want, double tolerance, const std::string& label = "") {
  const double scale = 1 + std::fmax(std::fabs(want.x), std::fmax(std::fabs(want.y), std::fabs(want.z)));
  EXPECT_NEAR(got.x, want.x, tolerance * scale) << label;
  EXPECT_NEAR(got.y, want.y, tolerance * scale) << label;
  EXPECT_NEAR(got.z, want.z, tolerance * scale) << label;
}

inline Vec3 from_occt(const gp_Pnt& p) { return {p.X(), p.Y(), p.Z()}; }
inline Vec3 from_occt(const gp_Vec& v) { return {v.X(), v.Y(), v.Z()}; }

}  // namespace tessora::geometry::testing
