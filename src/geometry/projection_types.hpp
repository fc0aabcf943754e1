// The results of the kernel's point projections. The distance is always recomputed from the
// returned point.
#pragma once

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

}  // namespace tessora::geometry
