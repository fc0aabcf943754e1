// Text forms of the decoded types and the objectives of the curve search.
#include "xt/decoded.hpp"

#include <cmath>

#include "base/number_format.hpp"

namespace tessora::xt {
namespace {

std::string real_text(double v) { return format_debug(v); }

// The kernel's text of a B-spline surface.
std::string nurbs_surface_text(const NurbsSurface& s) {
  std::string text = "NurbsSurface { degree_u: " + std::to_string(s.degree_u) +
                     ", degree_v: " + std::to_string(s.degree_v) + ", knots_u: " + geometry::debug_list(s.knots_u) +
                     ", knots_v: " + geometry::debug_list(s.knots_v) + ", control_points: [";
  for (std::size_t i = 0; i < s.control_points.size(); ++i) {
    text += i ? ", [" : "[";
    for (std::size_t j = 0; j < s.control_points[i].size(); ++j) {
      if (j) text += ", ";
      text += s.control_points[i][j].debug_text();
    }
    text += "]";
  }
  return text + "] }";
}

}  // namespace

std::string Frame::debug_text() const {
  return "Frame { origin: " + origin.debug_text() + ", z: " + z.debug_text() + ", x: " + x.debug_text() + " }";
}

std::string Curve::debug_text() const {
  struct Text {
    std::string operator()(const Line& c) const {
      return "Line { point: " + c.point.debug_text() + ", direction: " + c.direction.debug_text() + " }";
    }
    std::string operator()(const Circle& c) const {
      return "Circle { frame: " + c.frame.debug_text() + ", radius: " + real_text(c.radius) + " }";
    }
    std::string operator()(const Ellipse& c) const {
      return "Ellipse { frame: " + c.frame.debug_text() + ", major: " + real_text(c.major) +
             ", minor: " + real_text(c.minor) + " }";
    }
    std::string operator()(const Nurbs& c) const { return "Nurbs(" + c.debug_text() + ")"; }
  };
  return std::visit(Text{}, form);
}

std::string Surface::debug_text() const {
  struct Text {
    std::string operator()(const Plane& s) const { return "Plane(" + s.frame.debug_text() + ")"; }
    std::string operator()(const Cylinder& s) const {
      return "Cylinder { frame: " + s.frame.debug_text() + ", radius: " + real_text(s.radius) + " }";
    }
    std::string operator()(const Cone& s) const {
      return "Cone { frame: " + s.frame.debug_text() + ", radius: " + real_text(s.radius) +
             ", sin: " + real_text(s.sin) + ", cos: " + real_text(s.cos) + " }";
    }
    std::string operator()(const Sphere& s) const {
      return "Sphere { frame: " + s.frame.debug_text() + ", radius: " + real_text(s.radius) + " }";
    }
    std::string operator()(const Torus& s) const {
      return "Torus { frame: " + s.frame.debug_text() + ", major: " + real_text(s.major) +
             ", minor: " + real_text(s.minor) + " }";
    }
    std::string operator()(const Nurbs& s) const { return "Nurbs(" + nurbs_surface_text(s) + ")"; }
    std::string operator()(const Offset& s) const {
      return "Offset { base: " + s.base->debug_text() + ", base_sense: " + (s.base_sense ? "true" : "false") +
             ", distance: " + real_text(s.distance) + " }";
    }
    std::string operator()(const Spun& s) const {
      return "Spun { profile: " + s.profile.debug_text() + ", axis_point: " + s.axis_point.debug_text() +
             ", axis: " + s.axis.debug_text() + " }";
    }
    std::string operator()(const Swept& s) const {
      return "Swept { section: " + s.section.debug_text() + ", direction: " + s.direction.debug_text() + " }";
    }
  };
  return std::visit(Text{}, form);
}

double PointDistance::operator()(const Vec3& c) const { return (c - point).length(); }

double LineDistance::operator()(const Vec3& c) const {
  const Vec3 w = c - point;
  return (w - w.dot(direction) * direction).length();
}

double CircleResidual::operator()(const Vec3& c) const {
  const Vec3 w = c - centre;
  return std::hypot(normal.dot(w), w.length() - radius);
}

double TwoSphereResidual::operator()(const Vec3& c) const {
  return std::hypot((c - a).length() - radius, (c - b).length() - radius);
}

std::pair<double, Vec3> split_along_axis(const Vec3& axis_point, const Vec3& axis, const Vec3& c) {
  const Vec3 w = c - axis_point;
  const double h = w.dot(axis);
  return {h, w - h * axis};
}

}  // namespace tessora::xt
