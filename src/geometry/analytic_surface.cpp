/*
 * Recognises which analytic form a NURBS surface has and supplies the comparison and coordinate
 * helpers that this needs. Recognition tries a plane first, then a full turn of four quarters,
 * then a general revolution. The full-turn path guesses a frame from a few control points,
 * rebuilds the whole net from it, and classifies the generatrix only if that net matches. One
 * scale, the surface's largest control coordinate, sets the length tolerance throughout that path.
 * A stage that finds nothing returns an empty result, which lets the next stage try.
 */
#include "geometry/analytic_surface.hpp"

#include <cmath>
#include <numbers>

#include "base/number_format.hpp"
#include "geometry/constants.hpp"
#include "geometry/knots.hpp"
#include "geometry/revolution.hpp"
#include "geometry/revolution_detection.hpp"
#include "geometry/surface.hpp"

namespace tessora::geometry {
namespace {

// A NaN difference compares false, so a NaN coordinate, or two equal infinities, counts as a
// mismatch.
bool near(double a, double b, double tolerance) { return std::fabs(a - b) <= tolerance; }

bool knots_match(const std::vector<double>& a, const std::vector<double>& b) { return knots_within(a, b, 1e-12); }

bool points_match(const std::vector<Vec4>& a, const std::vector<Vec4>& b, double tolerance) {
  // The loop indexes b by a's length, so the sizes must agree first.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Homogeneous coordinates are compared undivided, so the same curve with all its weights
    // doubled does not match. Weights carry no length, hence their fixed tolerance beside the
    // scaled one for x, y and z.
    if (!near(a[i].x, b[i].x, tolerance) || !near(a[i].y, b[i].y, tolerance) || !near(a[i].z, b[i].z, tolerance) ||
        !near(a[i].w, b[i].w, 1e-9)) {
      return false;
    }
  }
  return true;
}

double size_tolerance(double scale) { return std::fmax(scale, 1.0) * 1e-9; }

// Stage 1: a flat bilinear patch whose corners form a parallelogram.
std::optional<AnalyticSurface> recognize_plane(const NurbsSurface& surface) {
  auto flat = surface.is_parallelogram();
  // Two layers: the check itself may give no answer, or it may answer false. Both end this stage.
  if (!flat || !*flat) return std::nullopt;
  const double ua = surface.knots_u.front(), ub = surface.knots_u.back();
  const double va = surface.knots_v.front(), vb = surface.knots_v.back();
  // Both spans are divisors below, and the negated form also turns away NaN knots.
  if (!(ub - ua > 0 && vb - va > 0)) return std::nullopt;
  auto p00 = surface.control_points[0][0].to_point();
  auto p10 = surface.control_points[1][0].to_point();
  auto p01 = surface.control_points[0][1].to_point();
  if (!p00 || !p10 || !p01) return std::nullopt;
  // The directions are per unit of parameter, not unit vectors: an edge of length 10 over the
  // domain [0, 2] gives a u_dir of length 5. Three corners are enough because the fourth follows
  // from the parallelogram.
  return AnalyticSurface{AnalyticSurface::Plane{*p00, (*p10 - *p00) / (ub - ua), (*p01 - *p00) / (vb - va),
                                                {ua, ub}, {va, vb}}};
}

// The frame of a full turn in four quarters: the first column of row 0 off the axis, with the
// point half a turn further (row 4) and a quarter turn further (row 2).
std::optional<RevolutionFrame> quarter_turn_frame(const NurbsSurface& surface, double scale) {
  // Rows 2 and 4 are read by index, so the caller must already have established the nine-row net.
  const auto& rows = surface.control_points;
  for (std::size_t b = 0; b < rows[0].size(); ++b) {
    auto a = rows[0][b].to_point();
    auto opposite = rows[4][b].to_point();
    auto quarter = rows[2][b].to_point();
    if (!a || !opposite || !quarter) return std::nullopt;
    const Vec3 c = (*a + *opposite) * 0.5;
    const double radius = (*a - c).length();
    // A column on the axis, such as a sphere's pole, has coinciding points and gives no direction,
    // so the next column is tried.
    if (radius <= size_tolerance(scale)) continue;
    // Crossing towards the quarter-turn point makes theta grow with u. With a = (2, 0, 5),
    // opposite (-2, 0, 5) and quarter (0, 2, 5), c is (0, 0, 5) and the axis is +z.
    auto axis = (*a - c).cross(*quarter - c).normalized();
    if (!axis) return std::nullopt;
    const Vec3 x = (*a - c) / radius;
    return RevolutionFrame{c, *axis, x, axis->cross(x)};
  }
  return std::nullopt;
}

// Stage 2: cylinders, cones, spheres and tori made as a full turn of four quarter segments.
std::optional<AnalyticSurface> recognize_full_revolution(const NurbsSurface& surface) {
  // The row count is tested here because the frame search relies on it.
  if (surface.degree_u != 2 || surface.control_points.size() != 9 || !knots_match(surface.knots_u, circle_knots(4))) {
    return std::nullopt;
  }
  const double scale = surface.max_abs_control_coordinate();
  const auto frame = quarter_turn_frame(surface, scale);
  if (!frame) return std::nullopt;
  // Row 0 is the net at the start of the turn, so its points with the v knots form the curve that
  // is swept.
  auto generatrix = NurbsCurve::create(surface.degree_v, surface.knots_v, surface.control_points[0]);
  if (!generatrix) return std::nullopt;
  auto rebuilt = makeRevolution(frame->origin, frame->axis, *generatrix, kFullTurn);
  // The frame came from three points of one column; this comparison is what proves that all the
  // other points follow the same rotation.
  if (!rebuilt || !surfaces_match(surface, *rebuilt, scale)) return std::nullopt;
  return classify_full_revolution(surface, *frame, *generatrix, scale);
}

std::string pair_text(const std::pair<double, double>& p) {
  return "(" + format_debug(p.first) + ", " + format_debug(p.second) + ")";
}

}  // namespace

std::string RevolutionFrame::debug_text() const {
  return "RevolutionFrame { origin: " + origin.debug_text() + ", axis: " + axis.debug_text() +
         ", x_axis: " + x_axis.debug_text() + ", y_axis: " + y_axis.debug_text() + " }";
}

CylindricalCoordinates cylindrical_coordinates(const RevolutionFrame& frame, const Vec3& point) {
  const Vec3 d = point - frame.origin;
  const double h = d.dot(frame.axis);
  const Vec3 radial = d - h * frame.axis;
  const double rho = radial.length();
  CylindricalCoordinates c{false, 0, rho, h};
  // Near the axis the radial vector is mostly rounding noise, so its direction is not used. The
  // bound grows with h because the subtraction's error does too.
  if (rho > (std::fabs(h) + 1) * 1e-14) {
    c.has_angle = true;
    c.theta = std::atan2(radial.dot(frame.y_axis), radial.dot(frame.x_axis));
    // atan2 answers from -π to π; a quarter turn backwards, -π/2, becomes 3π/2.
    if (c.theta < 0) c.theta += kFullTurn;
  }
  return c;
}

std::string AnalyticSurface::debug_text() const {
  struct Text {
    std::string operator()(const Plane& p) const {
      return "Plane { origin: " + p.origin.debug_text() + ", u_dir: " + p.u_dir.debug_text() +
             ", v_dir: " + p.v_dir.debug_text() + ", u_domain: " + pair_text(p.u_domain) +
             ", v_domain: " + pair_text(p.v_domain) + " }";
    }
    std::string operator()(const RuledRevolution& r) const {
      return "RuledRevolution { frame: " + r.frame.debug_text() + ", rho0: " + format_debug(r.rho0) +
             ", rho1: " + format_debug(r.rho1) + ", height: " + format_debug(r.height) + " }";
    }
    std::string operator()(const Sphere& s) const {
      return "Sphere { frame: " + s.frame.debug_text() + ", radius: " + format_debug(s.radius) + " }";
    }
    std::string operator()(const Torus& t) const {
      return "Torus { frame: " + t.frame.debug_text() + ", major_radius: " + format_debug(t.major_radius) +
             ", minor_radius: " + format_debug(t.minor_radius) + " }";
    }
    std::string operator()(const Revolution& r) const {
      return "Revolution { frame: " + r.frame.debug_text() + ", spans: " + std::to_string(r.spans) +
             ", sweep: " + format_debug(r.sweep) + ", generatrix: " + r.generatrix.debug_text() + " }";
    }
  };
  // The visitor has one overload per form, so adding a form without one fails to compile.
  return std::visit(Text{}, form);
}

bool curves_match(const NurbsCurve& a, const NurbsCurve& b, double scale) {
  return a.degree == b.degree && knots_match(a.knots, b.knots) &&
         points_match(a.control_points, b.control_points, size_tolerance(scale));
}

bool surfaces_match(const NurbsSurface& a, const NurbsSurface& b, double scale) {
  if (a.degree_u != b.degree_u || a.degree_v != b.degree_v || !knots_match(a.knots_u, b.knots_u) ||
      !knots_match(a.knots_v, b.knots_v) || a.control_points.size() != b.control_points.size()) {
    return false;
  }
  const double tolerance = size_tolerance(scale);
  for (std::size_t i = 0; i < a.control_points.size(); ++i) {
    if (!points_match(a.control_points[i], b.control_points[i], tolerance)) return false;
  }
  return true;
}

bool generatrix_in_half_plane(const NurbsCurve& generatrix, const RevolutionFrame& frame) {
  std::vector<Vec3> radials;
  radials.reserve(generatrix.control_points.size());
  double largest = 0.0;
  for (const Vec4& h : generatrix.control_points) {
    auto p = h.to_point();
    if (!p) return false;
    const Vec3 d = *p - frame.origin;
    radials.push_back(d - d.dot(frame.axis) * frame.axis);
    largest = std::fmax(largest, radials.back().length());
  }
  // The margin depends on the largest radius, which is why the radials are collected first and
  // tested in a second pass.
  const double m = std::fmax(largest, 1.0) * 1e-9;
  for (const Vec3& r : radials) {
    // The y test keeps points in the meridian plane and the x test on its positive side. Written
    // as a negation, it also rejects NaN.
    if (!(std::fabs(r.dot(frame.y_axis)) <= m && r.dot(frame.x_axis) >= -m)) return false;
  }
  return true;
}

std::optional<AnalyticSurface> classify_full_revolution(const NurbsSurface& surface, const RevolutionFrame& frame,
                                                        const NurbsCurve& generatrix, double scale) {
  const double m = size_tolerance(scale);
  const auto& points = generatrix.control_points;
  if (generatrix.degree == 1 && points.size() == 2) {
    // With both weights 1 the point moves linearly in v, which the closed-form projection onto the
    // line assumes.
    if (!near(points[0].w, 1, 1e-9) || !near(points[1].w, 1, 1e-9)) return std::nullopt;
    // The projection clamps v to [0, 1] and returns it directly as the surface parameter, so other
    // knot ranges are left to the next stage.
    if (surface.knots_v.empty() || surface.knots_v.front() != 0 || surface.knots_v.back() != 1) return std::nullopt;
    // rho is a length and loses its sign; a line crossing the axis would otherwise look like one
    // that stays on one side.
    if (!generatrix_in_half_plane(generatrix, frame)) return std::nullopt;
    auto p0 = points[0].to_point();
    auto p1 = points[1].to_point();
    if (!p0 || !p1) return std::nullopt;
    const CylindricalCoordinates c0 = cylindrical_coordinates(frame, *p0);
    const CylindricalCoordinates c1 = cylindrical_coordinates(frame, *p1);
    if (!(std::fabs(c1.h - c0.h) > m)) return std::nullopt;  // a flat annulus
    RevolutionFrame moved = frame;
    // The origin moves to the line's start so that v = 0 lies at height 0. Ends at heights 2 and 5
    // give a height of 3; a line running against the axis gives a negative height.
    moved.origin = frame.origin + c0.h * frame.axis;
    return AnalyticSurface{AnalyticSurface::RuledRevolution{moved, c0.rho, c1.rho, c1.h - c0.h}};
  }
  if (generatrix.degree == 2 && points.size() == 5) {
    if (!(std::fabs(points[0].w) > 1e-12 && std::fabs(points[4].w) > 1e-12)) return std::nullopt;
    auto p0 = points[0].to_point();
    auto p4 = points[4].to_point();
    if (!p0 || !p4) return std::nullopt;
    const CylindricalCoordinates c0 = cylindrical_coordinates(frame, *p0);
    const CylindricalCoordinates c4 = cylindrical_coordinates(frame, *p4);
    // A sphere's generatrix must start and end at the poles, hence on the axis.
    if (!(c0.rho <= m && c4.rho <= m)) return std::nullopt;
    const double r = (c4.h - c0.h) / 2;
    // r is signed: a generatrix running from the +axis pole down gives a negative value and is
    // rejected, since v must rise from the -axis pole.
    if (!(r > m)) return std::nullopt;
    const Vec3 centre = frame.origin + (c0.h + r) * frame.axis;
    // End heights of -3 and 7 give r = 5 and a centre at height 2. The ends alone fit many curves,
    // so the full half circle is rebuilt and compared.
    auto arc = makeArc(centre, frame.x_axis, frame.axis, r, -std::numbers::pi / 2, std::numbers::pi / 2);
    if (!arc || !curves_match(generatrix, *arc, scale)) return std::nullopt;
    RevolutionFrame moved = frame;
    moved.origin = centre;
    return AnalyticSurface{AnalyticSurface::Sphere{moved, r}};
  }
  if (generatrix.degree == 2 && points.size() == 9) {
    if (!(std::fabs(points[0].w) > 1e-12 && std::fabs(points[4].w) > 1e-12)) return std::nullopt;
    auto p0 = points[0].to_point();
    auto p4 = points[4].to_point();
    if (!p0 || !p4) return std::nullopt;
    // In a nine-point full circle, points 0 and 4 are half a turn apart, so their midpoint is the
    // centre.
    const Vec3 tube_centre = (*p0 + *p4) * 0.5;
    const Vec3 d = tube_centre - frame.origin;
    const double z = d.dot(frame.axis);
    const double major = (d - z * frame.axis).length();
    const double minor = (*p0 - tube_centre).length();
    // The frame keeps its origin, so the tube's centre must already be at height 0. A major radius
    // above the minor one keeps the tube clear of the axis.
    if (!(std::fabs(z) <= m && minor > m && major > minor)) return std::nullopt;
    auto circle = makeArc(tube_centre, frame.x_axis, frame.axis, minor, 0, kFullTurn);
    // The rebuilt circle starts at its outermost point, so a tube whose seam lies elsewhere does
    // not match.
    if (!circle || !curves_match(generatrix, *circle, scale)) return std::nullopt;
    return AnalyticSurface{AnalyticSurface::Torus{frame, major, minor}};
  }
  return std::nullopt;
}

std::shared_ptr<const AnalyticSurface> recognize_analytic_surface(const NurbsSurface& surface) {
  // Recognition reads rows by index: a surface that does not validate has no form.
  if (!surface.validate()) return nullptr;
  // The specific forms come before the general revolution because their feet need no projection
  // onto a generatrix curve.
  if (auto plane = recognize_plane(surface)) return std::make_shared<const AnalyticSurface>(std::move(*plane));
  if (auto full = recognize_full_revolution(surface)) return std::make_shared<const AnalyticSurface>(std::move(*full));
  if (auto revolution = recognize_revolution(surface)) {
    // Each quadratic arc adds two rows to the first one: 5 rows make 2 spans, 9 rows make 4.
    const std::size_t spans = (surface.control_points.size() - 1) / 2;
    return std::make_shared<const AnalyticSurface>(AnalyticSurface{AnalyticSurface::Revolution{
        revolution->frame, spans, revolution->sweep, std::move(revolution->generatrix)}});
  }
  return nullptr;
}

}  // namespace tessora::geometry
