// Loops that bound nothing: two edges between the same two vertices that lie on one another
// within their tolerance. Where a wall thins to nothing a modeller may leave such a pair:
// - met on both their faces as a loop of just those two edges: a face without area on one side,
//   a slit inside a face on the other. A reader takes the slit for a loop crossing the face's
//   other loops and finds the face invalid, so both loops are left out, and with them a face
//   that has no other loop;
// - as the one loop of a face between two other faces, along the ridge where those meet: no
//   mesher covers a face of no area, and Open CASCADE's integral gave it none. The face is left
//   out and its second edge is written as its first (merged_edge), so that the faces on either
//   side meet along one edge.
// Either way the shell stays closed and the solid keeps its volume.
#pragma once

#include <cstdint>
#include <optional>

#include "xt/body_writer.hpp"

namespace tessora::xt {

// True when the LOOP node bounds nothing as above; each loop is decided once, when first asked.
bool loop_bounds_nothing(BodyWriter& writer, std::uint32_t loop);

// True for a face with loops, every one of them bounding nothing: it has no area and is not written.
bool face_without_area(BodyWriter& writer, const Node& face);

// The edge written in place of the EDGE node, where the two bound a face of no area between two
// faces; none for other edges. Decides the loops of the edge's fins first.
std::optional<MergedEdge> merged_edge(BodyWriter& writer, std::uint32_t edge);

}  // namespace tessora::xt
