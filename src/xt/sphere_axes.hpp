// The axis a sphere is written about. A reader measures a face on a sphere by longitude and
// latitude about the written axis, and needs each face to hold at most one of its poles, with the
// loops of a face that holds one going round it, and no edge running through a pole: a ball cut
// in two by a tennis ball's seam through both poles of its stored axis came back from Open
// CASCADE as a valid solid of no volume, and a face that held both poles was taken for its hole.
#pragma once

#include <cstdint>
#include <optional>

#include "xt/body_writer.hpp"

namespace tessora::xt {

// The frame to write a SPHERE surface node in: its own when its faces suit it, else one whose
// axis suits every face on it and keeps farthest from their edges, decided once per surface (the
// x axis square to it; seams may turn it about the axis later). None for other surfaces, or where
// the loops cannot be measured. Where the stored axis runs through an edge and no axis suits the
// faces, the body is refused (a fault noted on the writer).
std::optional<Frame> sphere_frame(BodyWriter& writer, std::uint32_t surface_index);

// The surface with its frame set as sphere_frame places it, when it is that sphere.
void place_sphere_axis(BodyWriter& writer, std::uint32_t surface_index, Surface& surface);

}  // namespace tessora::xt
