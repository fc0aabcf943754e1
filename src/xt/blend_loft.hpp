// The B-spline surface of a blend face: lofted through the blend's cross-sections along the
// stretch of spine the face covers (u the spine parameter, v from 0 on the first support to 1 on
// the second, each v-curve at a sample exactly its section). Sections are added where the loft
// strays more than 1e-5 mm from the true sections; a loft that cannot come within 0.001 mm is
// split at its sharpest bend (at most 4 levels). Where the contact curves cross creases of
// B-spline supports (or of an offset's B-spline base) the stretch is also lofted in pieces cut
// there, and the surface with fewer rows kept. Pieces are joined into one surface.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "xt/blend_boundaries.hpp"
#include "xt/blend_model.hpp"

namespace tessora::xt {

struct BlendFaceSurface {
  NurbsSurface surface;
  std::pair<double, double> range;  // the spine stretch the face covers, with its margin
};
// `points`: the face's boundary points; `loops`: its loops, for a closed spine (spine_range).
Result<BlendFaceSurface> blend_face_surface(const BlendSweep& sweep, std::span<const Vec3> points,
                                            std::span<const SpineLoop> loops, bool extend);

struct Loft {
  NurbsSurface surface;
  double deviation;  // mm, the largest found at span midpoints
  double parameter;  // where it was found
};
Result<Loft> loft_blend(const BlendSweep& sweep, double t0, double t1);
Result<NurbsSurface> loft_blend_split(const BlendSweep& sweep, double t0, double t1, unsigned depth = 0);
// The lofts of [t0, t1] cut at crease_breaks, joined.
Result<NurbsSurface> loft_blend_pieces(const BlendSweep& sweep, double t0, double t1);
// Where the sections crease inside (t0, t1), ascending: where the contacts cross crease knots of
// their supports.
std::vector<double> crease_breaks(const BlendSweep& sweep, double t0, double t1);

// How sharply the sections' control points turn at t: the largest second difference over h.
double section_bend(const BlendSweep& sweep, double t, double h);

// Two lofts of one degree whose joint is a shared section, as one surface; none when they do not
// fit together.
std::optional<NurbsSurface> join_lofts(const NurbsSurface& left, const NurbsSurface& right);

// Where the section's control point k (0 or 2) touches a B-spline surface support: its (u, v).
std::optional<std::pair<double, double>> contact_surface_parameters(const BlendSweep& sweep, int k,
                                                                    const NurbsSurface& surface, double t);
// The same on a swept support: the parameter of its section curve.
std::optional<double> contact_section_parameter(const BlendSweep& sweep, int k, const Curve& section,
                                                const Vec3& direction, double t);

// The nine parameters t0 + k·(t1 − t0)·0.125.
std::array<double, 9> loft_sample_parameters(double t0, double t1);
// The distinct interior knots of multiplicity degree − 1 or degree: where the spline is only C¹
// or C⁰.
std::vector<double> breakpoint_knots(std::span<const double> knots, std::size_t degree);

}  // namespace tessora::xt
