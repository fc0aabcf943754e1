// Where a vertex with a tolerance of its own is written. A modeller that grants a vertex a wide
// tolerance leaves its recorded point wherever it was last moved, and the exact curves of its
// edges may all pass some way from it. A reader bounds such an edge by projecting the vertex onto
// its curve, while a fitted curve is pinned to the vertex itself: at a point off the exact curves,
// the two disagree, and a face's loop can cross itself near the corner (a section edge on a plane
// ending 0.1 mm below its vertex, crossed by the fitted intersection edge leaving the vertex).
// Written where the exact curves meet, every edge bounded by the vertex agrees on one corner.
#pragma once

#include <optional>

#include "xt/decoded.hpp"
#include "xt/transmit_file.hpp"

namespace tessora::xt {

// The point nearest the exact curves of the vertex's edges (those whose own tolerance, if any, is
// within what a reader grants a written vertex), in the least-squares sense: from the recorded
// point, moved to the mean of its nearest points on the curves until it settles. An intersection
// is measured on its chart, each nearest point of a chord moved onto both its surfaces. None, and
// the recorded point stands, unless `tolerance` (mm) and the recorded point's distance from one
// of the curves both exceed a hundredth of a millimetre, at least two curves can be measured,
// every exact edge's curve can, and the point found lies within `tolerance` of the recorded one
// and at most half as far from the farthest curve as the recorded point was: where the curves
// pass each other apart, the recorded point often lies about as near them all as any, and stays.
std::optional<Vec3> tolerant_vertex_meeting(const TransmitFile& file, const Node& vertex, const Vec3& recorded,
                                            double tolerance);

}  // namespace tessora::xt
