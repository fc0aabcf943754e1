// The linear extrusion under an offset surface, its section cut to the stretch that the faces on
// the offset use.
#pragma once

#include <cstdint>

#include "xt/body_writer.hpp"

namespace tessora::xt {

// Cuts the open B-spline section of an offset's extruded base to the section parameters that the
// loops of the faces on the surface reach, widened by a thousandth, or to a knot within that
// reach. A section may run on past the faces, joined to them at a knot (a short tangent extension
// behind a double knot): Open CASCADE could not offset such a base ("Surface has not been
// created") and dropped the face, leaving an open shell. Unchanged for other offsets, closed
// sections, and when a loop point has no section parameter.
void cut_offset_section(BodyWriter& writer, std::uint32_t surface_index, Surface::Offset& offset);

}  // namespace tessora::xt
