// Offset surfaces written over the stretch their faces use: the linear extrusion under an offset,
// its section cut to that stretch, and a B-spline base run on to where the faces reach past its
// ends.
#pragma once

#include <cstdint>
#include <span>

#include "xt/body_writer.hpp"

namespace tessora::xt {

// Cuts the open B-spline section of an offset's extruded base to the section parameters that the
// loops of the faces on the surface reach, widened by a thousandth, or to a knot within that
// reach. A section may run on past the faces, joined to them at a knot (a short tangent extension
// behind a double knot): Open CASCADE could not offset such a base ("Surface has not been
// created") and dropped the face, leaving an open shell. Unchanged for other offsets, closed
// sections, and when a loop point has no section parameter.
void cut_offset_section(BodyWriter& writer, std::uint32_t surface_index, Surface::Offset& offset);

// Runs the B-spline base of an offset on past the ends of its parameter box in u and v (each end
// span continued as it is, the same surface within the box) as far as the loops of the faces (those
// on the offset) reach past them, and half as far again. A modeller may leave a face's edges past
// the end of the offset it lies on, on its continuation; a reader has no surface there: Open
// CASCADE integrated such a face only over the box, 1.5 % short, and meshed it beyond. Unchanged
// where no loop reaches past an end by more than a fit may keep, in a closed direction, and where
// an end is not clamped.
void reach_faces(BodyWriter& writer, std::span<const Node* const> faces, Surface::Offset& offset);

}  // namespace tessora::xt
