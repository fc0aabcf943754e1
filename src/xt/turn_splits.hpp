// Faces cut along the written surface's seam into faces that each lie within one period of it.
// Faces that wind past a turn about the axis of their cylinder or cone, as a thread's crest or
// root does for dozens of turns: in one face the parameters of such a band run over all its turns,
// and a reader that integrates over the face sums edge terms of opposite sign that should cancel
// and do not: Open CASCADE's volume of a socket head cap screw came out at 745 mm³ against the
// 1,349 its mesh encloses. And faces that run across the seam of an offset surface that readers
// take as closed but not periodic, which then run past the surface's domain. Cut, the seam's line,
// joining two crossings that follow each other along it inside the face, meets no edge of the face.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "xt/body_writer.hpp"

namespace tessora::xt {

// The cut of a face on a cylinder or cone one of whose loops sweeps more than kCutSweep about
// the axis, along the seam at turn_seam_angle, or of a face on an offset of a closed B-spline that
// runs across the seam its written base fixes (closed_surface) without going round, along that
// seam; planned once per face. None for other faces, and where the cut cannot be placed: an edge
// that crosses the seam has a curve that cannot be evaluated, two crossings lie together, or a
// loop that crosses no seam lies in no piece.
const std::optional<TurnPlan>& turn_plan(BodyWriter& writer, const Node& face);

// The angle about the axis, from the x axis of the surface node's decoded frame, at which the faces
// on it that are cut per turn have their seam, and so the written surface too: the middle of the
// widest gap between the vertices of its faces. None when no face on the surface is cut.
std::optional<double> turn_seam_angle(BodyWriter& writer, std::uint32_t surface_index);

}  // namespace tessora::xt
