// Analytic forms recognised in NURBS surfaces: planes, full revolutions of a straight line
// (cylinders and cones), spheres, tori and general surfaces of revolution.
//
// Recognition is exact reconstruction, not fitting: a candidate form is derived from a few
// control points, rebuilt with the kernel's own constructors, and accepted only when the rebuilt
// control net equals the given one within tight tolerances. Each form keeps the surface's own
// parametrisation, so the closed-form projection answers surface parameters.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "geometry/curve.hpp"
#include "geometry/projection_types.hpp"
#include "geometry/vec.hpp"

namespace tessora::geometry {

class NurbsSurface;

// A frame on an axis: axis and x_axis unit and perpendicular, y_axis = axis × x_axis. The
// generatrix of a recognised revolution starts in the half-plane of +x_axis.
struct RevolutionFrame {
  Vec3 origin;
  Vec3 axis;
  Vec3 x_axis;
  Vec3 y_axis;

  std::string debug_text() const;
};

// Height h along the axis, distance rho from it, and the angle theta in [0, 2π) from x_axis
// towards y_axis, which exists only when rho > (|h| + 1)·1e-14.
struct CylindricalCoordinates {
  bool has_angle = false;
  double theta = 0;
  double rho = 0;
  double h = 0;
};
CylindricalCoordinates cylindrical_coordinates(const RevolutionFrame& frame, const Vec3& point);

// The order of the forms in AnalyticSurface::Form.
enum class AnalyticKind { Plane, RuledRevolution, Sphere, Torus, Revolution };

struct AnalyticSurface {
  // point(u, v) = origin + (u − ua)·u_dir + (v − va)·v_dir over the two domains.
  struct Plane {
    Vec3 origin;
    Vec3 u_dir;
    Vec3 v_dir;
    std::pair<double, double> u_domain;
    std::pair<double, double> v_domain;
  };
  // The straight line from distance rho0 at height 0 to rho1 at `height` in the frame's
  // half-plane, turned once about the axis (u around, v along the line, both over [0, 1]).
  struct RuledRevolution {
    RevolutionFrame frame;
    double rho0 = 0;
    double rho1 = 0;
    double height = 0;
  };
  // Centred at the frame's origin; v from the pole on −axis (0) to the pole on +axis (1).
  struct Sphere {
    RevolutionFrame frame;
    double radius = 0;
  };
  // The tube circle in the plane of the axis and x_axis; major_radius > minor_radius.
  struct Torus {
    RevolutionFrame frame;
    double major_radius = 0;
    double minor_radius = 0;
  };
  // The generatrix turned about the axis by sweep in `spans` rational quadratic segments.
  struct Revolution {
    RevolutionFrame frame;
    std::size_t spans = 0;
    double sweep = 0;
    NurbsCurve generatrix;
  };
  using Form = std::variant<Plane, RuledRevolution, Sphere, Torus, Revolution>;

  Form form;

  AnalyticKind kind() const { return static_cast<AnalyticKind>(form.index()); }
  // The closest point in closed form (a generatrix projection for a general revolution),
  // evaluated on the NURBS surface itself; none for a degenerate form or a failed evaluation.
  std::optional<SurfaceProjection> project_point(const NurbsSurface& surface, const Vec3& point) const;
  // "Plane { origin: Vec3 { ... }, u_dir: ..., u_domain: (0.0, 1.0), v_domain: (0.0, 1.0) }"
  std::string debug_text() const;
};

// The surface's form, or null when it has none: plane, then a full revolution of four quarter
// segments, then a general revolution. Never fails and never throws.
std::shared_ptr<const AnalyticSurface> recognize_analytic_surface(const NurbsSurface& surface);

// For a surface known to be the full revolution of `generatrix` about the frame's axis: a
// ruled revolution, a sphere, a torus, or none.
std::optional<AnalyticSurface> classify_full_revolution(const NurbsSurface& surface, const RevolutionFrame& frame,
                                                        const NurbsCurve& generatrix, double scale);

// Equal degrees and counts; knots within 1e-12; homogeneous control points with x, y, z within
// max(scale, 1)·1e-9 and w within 1e-9.
bool curves_match(const NurbsCurve& a, const NurbsCurve& b, double scale);
bool surfaces_match(const NurbsSurface& a, const NurbsSurface& b, double scale);

// Every control point in the frame's meridian half-plane of +x_axis, within 1e-9 of the
// largest radial length (at least 1).
bool generatrix_in_half_plane(const NurbsCurve& generatrix, const RevolutionFrame& frame);

// The local parameter u in [0, 1] of an angle in [0, sweep] on n equal rational quadratic arcs.
double revolution_angle_parameter(std::size_t spans, double sweep, double angle);

}  // namespace tessora::geometry
