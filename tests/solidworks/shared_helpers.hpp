// Small helpers several of the SolidWorks test sources use: one definition, so that the sources
// can also be compiled together.
#pragma once

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "solidworks/precise_body.hpp"

namespace tessora::solidworks::fixtures {

// The length of the diagonal of a box given as min x, y, z then max x, y, z.
inline double diagonal(const std::array<double, 6>& box) {
  return std::hypot(box[3] - box[0], box[4] - box[1], box[5] - box[2]);
}

// The bodies' STEP texts, in order.
inline std::vector<std::string> texts(const std::vector<PreciseBody>& bodies) {
  std::vector<std::string> out;
  for (const auto& body : bodies) out.push_back(body.step_text);
  return out;
}

}  // namespace tessora::solidworks::fixtures
