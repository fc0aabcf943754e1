// Whether a face's edges lie on its surface as a reader will see them (step_soundness.hpp), which
// a heavy body spends much of its writing time on. The writer records the checks as it writes the
// faces when the body has several threads, and they run on those threads once the body is written:
// each check reads only the geometry written, which stays as it is once written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "geometry/kept_structures.hpp"
#include "xt/body_writer.hpp"

namespace tessora::xt {

// Checks the face's EDGE_CURVEs against its surface entity, then its edge loops in the surface's
// parameters (loop_checks.hpp), or records the check where the writer keeps them. The first edge
// a reader would not find on the surface, or the first loop that does not close or crosses one,
// is the body's fault, and the distances measured widen the writer's widest_edge_gap. Nothing is
// checked after a fault.
void check_edges_on_surface(BodyWriter& writer, std::span<const std::uint64_t> edges, std::uint64_t surface,
                            std::int64_t face_key, std::vector<std::vector<OrientedEdge>> loops, bool same_sense);

// Runs the recorded checks on up to `threads` threads, this one among them, a thread for every four
// checks against a freeform surface or along a spline edge, all in `kept` (the body's
// store of projection structures), and takes their outcomes in the order the faces were written:
// the same fault and the same widest gap as checking each face as it was written.
void finish_edge_checks(BodyWriter& writer, std::size_t threads, geometry::KeptStore& kept);

}  // namespace tessora::xt
