// Surface points over a lattice of parameters (every u against every v), each bit for bit the
// point `NurbsSurface::point_at` gives: a point's basis in u depends on u alone and its basis in v
// on v alone, so each row of basis values is worked out once for the whole lattice.
#pragma once

#include <span>

#include "base/error.hpp"
#include "geometry/vec.hpp"

namespace tessora::geometry {

class NurbsSurface;

// S(us[a], vs[b]) into out[a · vs.size() + b]; out holds us.size() · vs.size() points. The first
// error point_at would give, in that order, fails the whole lattice.
Status surface_lattice_points(const NurbsSurface& surface, std::span<const double> us, std::span<const double> vs,
                              std::span<Vec3> out);

}  // namespace tessora::geometry
