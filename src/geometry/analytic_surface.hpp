// Recognised analytic forms of a NURBS surface. Only the kind is held so far: evaluation asks
// which kind a surface is; the forms' own fields arrive with their recognition.
#pragma once

#include <memory>

namespace tessora::geometry {

class NurbsSurface;

enum class AnalyticKind { Plane, RuledRevolution, Revolution, Sphere, Torus };

struct AnalyticSurface {
  AnalyticKind kind;
};

// The surface's form, or null when it has none. Never fails the caller.
std::shared_ptr<const AnalyticSurface> recognize_analytic_surface(const NurbsSurface& surface);

}  // namespace tessora::geometry
