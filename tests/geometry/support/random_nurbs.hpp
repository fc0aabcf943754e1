// Random rational curves and surfaces for the oracle tests and the benchmarks, and their
// Open CASCADE twins. Open CASCADE serves only as an independent evaluator here.
#pragma once

#include <Geom_BSplineCurve.hxx>
#include <Geom_BSplineSurface.hxx>

#include <cstddef>
#include <random>

#include "geometry/curve.hpp"
#include "geometry/surface.hpp"

namespace tessora::geometry::testing {

// A clamped knot vector on [lo, hi] with `spans` spans and interior multiplicities of 1 or 2
// (never above the degree).
std::vector<double> random_knots(std::mt19937_64& rng, std::size_t degree, std::size_t spans, double lo, double hi);

// Control points in [-10, 10]³ with weights in [0.5, 2] (1 when not rational).
NurbsCurve random_curve(std::mt19937_64& rng, std::size_t degree, std::size_t spans, bool rational);
NurbsSurface random_surface(std::mt19937_64& rng, std::size_t degree_u, std::size_t degree_v, std::size_t spans_u,
                            std::size_t spans_v, bool rational);

Handle(Geom_BSplineCurve) to_occt(const NurbsCurve& curve);
Handle(Geom_BSplineSurface) to_occt(const NurbsSurface& surface);

}  // namespace tessora::geometry::testing
