// Text forms of the decoded types and the objectives of the curve search.
#include "xt/decoded.hpp"

#include <cmath>

#include "base/number_format.hpp"
#include "geometry/total_order.hpp"

namespace tessora::xt {
namespace {

// Backs the decoded curve and surface types with three services: bitwise comparison, text output,
// and the measures a curve search minimises. Comparison and text both dispatch on the variant held
// in `form`, and both recurse where one shape contains another: an offset into its base surface, a
// spun or swept surface into its curve. The measures are function objects that take a point and
// return zero where it meets their condition. Nothing here modifies a curve or surface.
std::string real_text(double v) { return format_debug(v); }

// The kernel's text of a B-spline surface.
std::string nurbs_surface_text(const NurbsSurface& s) {
  // Control points print as one bracketed list per value of the first index, so a 2 by 2 net gives
  // [[P00, P01], [P10, P11]] and an empty net gives [].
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

bool same_frame_bits(const Frame& a, const Frame& b) {
  using geometry::same_vec_bits;
  return same_vec_bits(a.origin, b.origin) && same_vec_bits(a.z, b.z) && same_vec_bits(a.x, b.x);
}

}  // namespace

// Equality of representation, not of shape: the same line given through another of its points, or
// a circle against an ellipse with equal semi-axes, compares different.
bool same_curve_bits(const Curve& a, const Curve& b) {
  using geometry::same_bits;
  using geometry::same_vec_bits;
  // Must come first: the visitor looks at a's alternative and fetches the same one from b, and
  // std::get throws when b holds another.
  if (a.form.index() != b.form.index()) return false;
  return std::visit(
      Overloaded{
          [&](const Curve::Line& x) {
            const auto& y = std::get<Curve::Line>(b.form);
            return same_vec_bits(x.point, y.point) && same_vec_bits(x.direction, y.direction);
          },
          [&](const Curve::Circle& x) {
            const auto& y = std::get<Curve::Circle>(b.form);
            return same_frame_bits(x.frame, y.frame) && same_bits(x.radius, y.radius);
          },
          [&](const Curve::Ellipse& x) {
            const auto& y = std::get<Curve::Ellipse>(b.form);
            return same_frame_bits(x.frame, y.frame) && same_bits(x.major, y.major) && same_bits(x.minor, y.minor);
          },
          [&](const Curve::Nurbs& x) { return geometry::same_curve_bits(x, std::get<Curve::Nurbs>(b.form)); },
      },
      a.form);
}

// Follows the scheme of same_curve_bits and hands profiles and sections to it, so the curve inside
// a surface is held to the same bitwise standard.
bool same_surface_bits(const Surface& a, const Surface& b) {
  using geometry::same_bits;
  using geometry::same_vec_bits;
  if (a.form.index() != b.form.index()) return false;
  return std::visit(
      Overloaded{
          [&](const Surface::Plane& x) { return same_frame_bits(x.frame, std::get<Surface::Plane>(b.form).frame); },
          [&](const Surface::Cylinder& x) {
            const auto& y = std::get<Surface::Cylinder>(b.form);
            return same_frame_bits(x.frame, y.frame) && same_bits(x.radius, y.radius);
          },
          [&](const Surface::Cone& x) {
            const auto& y = std::get<Surface::Cone>(b.form);
            return same_frame_bits(x.frame, y.frame) && same_bits(x.radius, y.radius) && same_bits(x.sin, y.sin) &&
                   same_bits(x.cos, y.cos);
          },
          [&](const Surface::Sphere& x) {
            const auto& y = std::get<Surface::Sphere>(b.form);
            return same_frame_bits(x.frame, y.frame) && same_bits(x.radius, y.radius);
          },
          [&](const Surface::Torus& x) {
            const auto& y = std::get<Surface::Torus>(b.form);
            return same_frame_bits(x.frame, y.frame) && same_bits(x.major, y.major) && same_bits(x.minor, y.minor);
          },
          [&](const Surface::Nurbs& x) { return geometry::same_surface_bits(x, std::get<Surface::Nurbs>(b.form)); },
          [&](const Surface::Offset& x) {
            const auto& y = std::get<Surface::Offset>(b.form);
            // Compares the base surfaces themselves, not their pointers, so separately stored but
            // identical bases match. Both bases must be non-null; nested offsets recurse until a
            // base of another kind ends the chain.
            return x.base_sense == y.base_sense && same_bits(x.distance, y.distance) && same_surface_bits(*x.base, *y.base);
          },
          [&](const Surface::Spun& x) {
            const auto& y = std::get<Surface::Spun>(b.form);
            return same_vec_bits(x.axis_point, y.axis_point) && same_vec_bits(x.axis, y.axis) &&
                   same_curve_bits(x.profile, y.profile);
          },
          [&](const Surface::Swept& x) {
            const auto& y = std::get<Surface::Swept>(b.form);
            return same_vec_bits(x.direction, y.direction) && same_curve_bits(x.section, y.section);
          },
      },
      a.form);
}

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
  // std::visit needs an overload for every alternative of the variant, so a new curve form does
  // not compile until Text can print it.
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
      // Prints the whole base surface inline, so nested offsets give nested text; the base must be
      // non-null.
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

// Removes the part of w along the line and measures the rest, which needs a unit direction. With
// the line through the origin along (0,0,1), the point (3,4,7) loses its 7 and leaves (3,4,0), a
// distance of 5.
double LineDistance::operator()(const Vec3& c) const {
  const Vec3 w = c - point;
  return (w - w.dot(direction) * direction).length();
}

// Combines the height off the circle's plane with the gap to the sphere of the same centre and
// radius; both vanish together exactly on the circle. Away from it the value is not the true
// distance: for radius 5 about the origin with normal (0,0,1), the point (5,0,12) gives hypot(12,
// 13 - 5), about 14.4, though the circle is 12 away.
double CircleResidual::operator()(const Vec3& c) const {
  const Vec3 w = c - centre;
  return std::hypot(normal.dot(w), w.length() - radius);
}

// Zero where two spheres of equal radius meet. With centres (-3,0,0) and (3,0,0) and radius 5, the
// point (0,4,0) is 5 from both and gives 0. Centres more than two radii apart leave no zero at
// all, and coinciding centres make the whole sphere one.
double TwoSphereResidual::operator()(const Vec3& c) const {
  return std::hypot((c - a).length() - radius, (c - b).length() - radius);
}

// Returns the signed height along the axis and the perpendicular offset from it, so c equals
// axis_point + h * axis + offset; the axis must be a unit vector for the offset to be
// perpendicular. From axis point (0,0,1) along (0,0,1), the point (3,4,6) splits into 5 and
// (3,4,0). A point on the axis gives a zero offset, which has no direction to normalise.
std::pair<double, Vec3> split_along_axis(const Vec3& axis_point, const Vec3& axis, const Vec3& c) {
  const Vec3 w = c - axis_point;
  const double h = w.dot(axis);
  return {h, w - h * axis};
}

// The pointer refers into this surface's own variant, so it lasts no longer than the surface and
// is invalidated when `form` takes another alternative. An offset surface gives null even when its
// base is swept or spun, because the base is not followed.
const Curve* Surface::section() const {
  if (const auto* swept = std::get_if<Swept>(&form)) return &swept->section;
  if (const auto* spun = std::get_if<Spun>(&form)) return &spun->profile;
  return nullptr;
}

}  // namespace tessora::xt
