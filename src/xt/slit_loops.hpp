// Loops that bound nothing. Where a wall thins to nothing a modeller may leave two coincident
// edges between the same two vertices, met on both their faces as a loop of just those two edges:
// a face without area on one side, a slit inside a face on the other. A reader takes the slit for
// a loop crossing the face's other loops and finds the face invalid, so both loops are left out,
// and with them a face that has no other loop: the shell stays closed, the solid keeps its volume.
#pragma once

#include <cstdint>

#include "xt/body_writer.hpp"

namespace tessora::xt {

// True when the LOOP node is one of such a pair; each loop is decided once, when first asked.
bool is_slit_loop(BodyWriter& writer, std::uint32_t loop);

// True for a face with loops, every one of them a slit: it has no area and is not written.
bool face_without_area(BodyWriter& writer, const Node& face);

}  // namespace tessora::xt
