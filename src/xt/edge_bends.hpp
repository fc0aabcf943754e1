// Where an edge of a face is cut so that a reader's integral over the face resolves its bends.
//
// Open CASCADE's default area and volume integral takes, along each edge of a face's loops, one
// Gauss rule over the edge's whole parameter range, of at most 61 points (the most it has; any
// B-spline curve of eight spans or more gets them all), and nothing finer. Along a long edge with
// tight bends these points lie farther apart than a bend is wide, and the face's share comes out
// wrong although its shape is right: a ball's faces bounded by one closed wavy edge of 390 mm read
// 3.5 % off each, the errors cancelling in the solid's volume; a star-shaped prism's top, bounded
// by one closed edge round its 12 corners, read 19 % too small. The face's integrand along an edge
// follows the curve's velocity, which a bend turns; it is resolved when the velocity changes
// little between neighbouring points of the rule.
#pragma once

#include <vector>

#include "xt/decoded.hpp"
#include "xt/step_soundness.hpp"

namespace tessora::xt {

// The most points Open CASCADE's default Gauss rule puts along one edge.
inline constexpr int kReaderEdgePoints = 61;

// The most the curve's velocity may change, over its parameter between two neighbouring points of
// that rule over a written edge, as a share of the edge's mean speed (its length over its
// parameter range): for a curve run at an even pace, the angle it may turn there (radians). So a
// bend of radius r allows pieces of about 39 × 0.5 r (39 = (2·61 + 1)/π: the rule's widest gap is
// a 39th of the range), and no piece turns more than about 19 radians in all.
inline constexpr double kBendPerReaderStep = 0.5;

// The shortest piece a cut for the bends leaves (mm). A piece a hair long (a fitted curve's
// corner knot micrometres from its end) carries nothing of a face's integral, and leaves a reader
// an edge hardly longer than its tolerance: Open CASCADE meshed no face with such an edge.
inline constexpr double kShortestBendPiece = 0.01;

// The parameters at which an edge on the stretch of a NURBS curve is cut, rising inside it (past
// its end for a stretch round a closed curve's start), so that over each piece its velocity
// changes between two neighbouring points of the reader's rule by at most kBendPerReaderStep of
// the piece's mean speed. A corner (a knot where the velocity jumps by more than that) ends a
// piece, unless that would leave a piece shorter than kShortestBendPiece. Empty for other curves,
// for a curve that needs no cut, and where the curve cannot be evaluated.
std::vector<double> bend_cuts(const Curve& curve, const CurveStretch& stretch);

}  // namespace tessora::xt
