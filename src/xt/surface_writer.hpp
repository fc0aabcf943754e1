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

// How a B-spline net is written. Open CASCADE's default volume integral runs each edge's Gauss
// points across u from the face's first u, with as many points across as it takes along the edge
// (from the v knot spans, 8 for a single cubic span), so a net with many more spans across u than
// along v is under-read: a ruled band of 43 spans round its closed u came back 4.7 % too large, the
// error all in the seam line's share. `readable` writes such a net with its parameters swapped
// (the same surface, its normal the other way, `reversed`); `as_held` keeps the net as it is, for
// an offset's base, whose closed directions and seams are placed in the base's own parameters.
enum class NetOrder { readable, as_held };

// `order` applies to the B-spline nets written for the surface (a NURBS surface, a profile that
// meets its axis spun into one, a crossing torus); an offset's base is always written as held.
Result<WrittenSurface> write_surface(BodyWriter& writer, const Surface& surface, NetOrder order = NetOrder::readable);

// An offset whose B-spline base has a kink that is no net of circles, on the base reparametrised
// so that its net is smooth where its pieces meet (smooth_rational_joins): the same surface, which
// readers can offset, and as it is written. None when the base has no kink, is such a net, or
// keeps a kink.
std::optional<Surface::Offset> offset_of_smoothed(const Surface::Offset& offset);

// The B_SPLINE_SURFACE_WITH_KNOTS, or its rational complex form when a weight differs from 1, in
// the order asked for; the writer keeps the net as written. `reversed` when u and v were swapped.
WrittenSurface write_bspline_surface(BodyWriter& writer, const NurbsSurface& surface,
                                     NetOrder order = NetOrder::readable);

}  // namespace tessora::xt
