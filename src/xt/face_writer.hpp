// Faces as ADVANCED_FACE entities: the face's surface (once per surface node), one FACE_BOUND per
// loop (or, for a whole sphere or torus without loops, a bound of seam edges built here), and the
// face's own colour.
#pragma once

#include <cstdint>
#include <vector>

#include "base/error.hpp"
#include "xt/body_writer.hpp"

namespace tessora::xt {

// The surface a face is written on: once per surface node (a blend's anew for every face), so
// that the edge writer may ask for it before the face itself is written.
Result<WrittenSurface> write_face_surface(BodyWriter& writer, const Node& face);

// The numbers of the ADVANCED_FACEs the face is written as: one, or one per piece of a face cut
// per turn (turn_splits.hpp), each with the face's colour; errors read "face {key}: {inner}".
Result<std::vector<std::uint64_t>> write_face(BodyWriter& writer, const Node& face);

// The EDGE_LOOP of seam edges around a whole sphere or torus.
Result<std::uint64_t> write_closed_surface_loop(BodyWriter& writer, const Surface& surface, bool same_sense);

}  // namespace tessora::xt
