// Curves on blends: an SP-curve whose 2D curve lives in a blend's (spine parameter, section
// fraction) plane, fitted as a cubic through points of the blend's cross-sections, and the
// SP-curve on a blend that an edge's curve (or one of its fins' curves) leads to.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "xt/blend_model.hpp"
#include "xt/pcurve_samples.hpp"
#include "xt/transmit_file.hpp"

namespace tessora::xt {

// The blend surface point at the 2D curve's (u, v) at t (t clamped into its domain).
Result<Vec3> pcurve_blend_point(const NurbsCurve& curve2d, const BlendSweep& sweep, double t);

// Samples k0 … k1 − 1 of n on span i of the breakpoints s: t = k·(s[i + 1] − s[i])/n + s[i]. The
// first failure is the result.
Result<std::vector<Vec3>> span_samples_on_blend(const NurbsCurve& curve2d, const BlendSweep& sweep,
                                                std::span<const double> s, std::size_t i, std::size_t n,
                                                std::size_t k0, std::size_t k1);

// The blend surface point at (u, v), u taken through the spine parameter map when one is given.
PcurveTarget blend_pcurve_target(const BlendSweep& sweep, const SpineParameterMap* spine_parameter = nullptr);

// The adaptive cubic fit of the curve over [t0, t1] of its 2D curve.
Result<NurbsCurve> fit_blend_sp_curve(const BlendSweep& sweep, const NurbsCurve& curve2d, double t0, double t1,
                                      const SpineParameterMap* spine_parameter = nullptr);

// The SP_CURVE on a BLENDED_EDGE that the curve node leads to through at most 8 trimmed curves:
// the blend node and the decoded 2D curve. None for anything else.
struct BlendSpCurve {
  const Node* blend;
  NurbsCurve curve2d;
};
std::optional<BlendSpCurve> blend_sp_curve_of(const TransmitFile& file, std::uint32_t curve);

}  // namespace tessora::xt
