// Face surfaces as STEP entities. Analytic kinds stay analytic (offsets of them too, and spun
// lines and circles recognised as such); other surfaces become surfaces of revolution or linear
// extrusion, offset surfaces or B-spline surfaces. An offset of a rational B-spline net of circles
// whose weights kink is written on the surface of revolution it describes, and any other rational
// net whose weights kink where its pieces meet smoothly on the same net made smooth there, which
// readers can offset. Each surface entity's geometry is kept in the writer's surface_geometry. `reversed` is
// true when the STEP surface's normal points against the transmit-file surface's normal.
#pragma once

#include <cstdint>
#include <optional>

#include "base/error.hpp"
#include "xt/body_writer.hpp"

namespace tessora::xt {

Result<WrittenSurface> write_surface(BodyWriter& writer, const Surface& surface);

// An offset whose B-spline base has a kink that is no net of circles, on the base reparametrised
// so that its net is smooth where its pieces meet (smooth_rational_joins): the same surface, which
// readers can offset, and as it is written. None when the base has no kink, is such a net, or
// keeps a kink.
std::optional<Surface::Offset> offset_of_smoothed(const Surface::Offset& offset);

// The B_SPLINE_SURFACE_WITH_KNOTS, or its rational complex form when a weight differs from 1.
std::uint64_t write_bspline_surface(BodyWriter& writer, const NurbsSurface& surface);

}  // namespace tessora::xt
