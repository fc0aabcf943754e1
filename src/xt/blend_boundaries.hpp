// What other writers need of a blend's spine: the stretch of spine parameters that a set of
// points covers.
#pragma once

#include <optional>
#include <span>
#include <utility>

#include "xt/decoded.hpp"

namespace tessora::xt {

// The spine parameters the points reach, widened by `margin` times their spread. Around a closed
// spine the stretch starts after the widest gap between the points (and may run past the end of
// the period); on an open B-spline spine it stays within the domain unless `extend` lets points
// beyond the ends contribute their extrapolated parameters.
std::optional<std::pair<double, double>> spine_range(const Curve& spine, std::span<const Vec3> points, double margin,
                                                     bool extend);

}  // namespace tessora::xt
