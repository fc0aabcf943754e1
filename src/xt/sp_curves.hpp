// SP-curves: curves given as a 2D B-curve (the pcurve) in the parameter space of a surface. Each
// is written as a 3D curve: exactly where the pcurve maps onto a simple curve (any pcurve on a
// plane, an iso-parameter line of a cylinder, cone, sphere or torus), otherwise as a cubic fitted
// to the true curve, which the writer counts as an approximation.
#pragma once

#include <optional>
#include <utility>

#include "base/error.hpp"
#include "xt/body_writer.hpp"
#include "xt/curve_writer.hpp"
#include "xt/decoded.hpp"
#include "xt/transmit_file.hpp"

namespace tessora::xt {

struct SpCurve {
  Surface surface;
  NurbsCurve curve2d;  // unscaled, in the surface's parameters
};

// The SP_CURVE's surface and 2D curve, decoded.
Result<SpCurve> read_sp_curve(const TransmitFile& file, const Node& node);

// The 3D curve that the pcurve traces exactly: on a plane the pcurve mapped into it (rational
// pcurves too), a line along a cylinder or cone where u is constant, a meridian circle of a
// sphere or torus where u is constant, a parallel circle where v is constant. None otherwise.
std::optional<Curve> exact_sp_curve(const Surface& surface, const NurbsCurve& curve2d);

// An SP_CURVE node written as a curve entity, within the range of an enclosing trimmed curve.
Result<CurveNodeResult> write_sp_curve(BodyWriter& writer, const Node& node,
                                       std::optional<std::pair<double, double>> range);

// Context around a failure: "SP-curve {}: {}", "SP-curve {} on blend {}: {}", "blend {}: spine: {}".
Error sp_curve_error(const Node& sp_curve, Error error);
Error blend_sp_curve_error(const Node& sp_curve, std::int64_t blend, Error error);
Error blend_spine_error(std::int64_t blend, Error error);

}  // namespace tessora::xt
