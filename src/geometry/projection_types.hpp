// The results of the kernel's point projections. The distance is always recomputed from the
// returned point.
#pragma once

#include <cstdint>
#include <limits>

#include "geometry/vec.hpp"

namespace tessora::geometry {

struct CurveProjection {
  double t = 0;
  Vec3 point;
  double distance = 0;
};

struct SurfaceProjection {
  double u = 0;
  double v = 0;
  Vec3 point;
  double distance = 0;
};

// The best parameter pair a surface search has found so far, with its squared distance and a
// status: 1 when the Newton run that gave it converged or certified a local minimum, else 0.
struct SurfaceBest {
  double u = 0;
  double v = 0;
  double d2 = std::numeric_limits<double>::infinity();
  std::uint8_t status = 0;
};

}  // namespace tessora::geometry
