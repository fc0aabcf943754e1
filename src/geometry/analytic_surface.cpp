#include "geometry/analytic_surface.hpp"

namespace tessora::geometry {

// Recognition is not built yet; every surface goes to the general paths.
std::shared_ptr<const AnalyticSurface> recognize_analytic_surface(const NurbsSurface&) { return nullptr; }

}  // namespace tessora::geometry
