// Face surfaces as STEP entities. Analytic kinds stay analytic (offsets of them too, and spun
// lines and circles recognised as such); other surfaces become surfaces of revolution or linear
// extrusion, offset surfaces or B-spline surfaces. Readers offset no base whose knots let it kink
// (a knot as many times as its degree): an offset of a rational B-spline net of circles whose
// weights kink is written on the surface of revolution it describes; any other base that is
// smooth, or only tangent, where its knots let it kink, on the same surface with those knots taken
// out; an offset of a swept or spun surface whose section turns a corner, as the sweep or spin of
// its own fitted section. Each surface entity's geometry is kept in the writer's surface_geometry.
// `reversed` is true when the STEP surface's normal points against the transmit-file surface's
// normal.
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

// An offset on its base made smooth where its knots let it kink and the surface does not: a
// rational net whose weights kink reparametrised so that its net is smooth where its Bézier pieces
// meet (smooth_rational_joins), and any B-spline net, or section of a swept or profile of a spun
// surface, with each knot that stands as often as its degree stood once fewer where the surface
// is smooth across it, or only tangent (its pieces after the join stretched first:
// smooth_surface_joins, smooth_curve_joins). The same surface, within 1e-7 mm; its parameters may
// move. As it is written. None when nothing changed, the base is a net of circles that kinks, or
// a rational net keeps a kink.
std::optional<Surface::Offset> offset_of_smoothed(const Surface::Offset& offset);

// The B_SPLINE_SURFACE_WITH_KNOTS, or its rational complex form when a weight differs from 1, in
// the order asked for; the writer keeps the net as written. `reversed` when u and v were swapped.
WrittenSurface write_bspline_surface(BodyWriter& writer, const NurbsSurface& surface,
                                     NetOrder order = NetOrder::readable);

}  // namespace tessora::xt
