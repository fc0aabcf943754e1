// Whether a face's loops, laid out in its surface's parameters as a reader lays them out to trim
// the face, close and keep clear of each other. A curve fitted to run away between its samples
// (a hook at a vertex) may lie on its faces' surfaces everywhere and still cross its own loop
// there; a reader then trims the face by a loop that crosses itself, or by one that does not
// close where its curve leaves the surface's parameters, and builds a solid with faces missing or
// turned inside out. The writers record such a face as the body's fault (step_soundness.hpp).
//
// Loops on planes, cylinders, cones, spheres, tori and B-spline surfaces are laid out; those on
// other surfaces are passed over. A loop closes when it comes back to its start, modulo the
// period of a periodic direction (a loop round a cylinder) and in any direction through a pole
// (a sphere's, a cone's tip, a B-surface's collapsed side). A crossing counts where the two
// curves cross at an angle clearly, over more than their tolerance and their sampling. Loops that
// neither go round a period nor pass a pole must run anticlockwise about the face's normal (outer
// loops round the face, holes the other way): a face whose loops run clockwise is turned inside
// out, unless its loops are thinner than their tolerance, or its surface closes round without a
// boundary (a torus, a sphere), where such loops may all be holes; there one clockwise loop alone,
// which readers take for the face it bounds, is refused too.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "xt/body_writer.hpp"
#include "xt/step_soundness.hpp"

namespace tessora::xt {

// The first fault of the face's loops (its ORIENTED_EDGEs, loop by loop, on the written edges),
// naming the loop by its place among them, 1 first; none when they are sound or the surface is
// not laid out. `same_sense`: the face's normal is its surface's. `own_copies`: the curves are
// copied first, for a thread that shares them.
Fault face_loops_fault(const BodyWriter& writer, std::span<const std::vector<OrientedEdge>> loops,
                       const Surface& surface, bool same_sense, bool own_copies, std::int64_t face_key);

}  // namespace tessora::xt
