#include "xt/surface_writer.hpp"

#include <cmath>
#include <numbers>

#include "base/number_format.hpp"
#include "geometry/revolution_detection.hpp"
#include "geometry/smooth_joins.hpp"
#include "xt/curve_fit.hpp"
#include "xt/curve_writer.hpp"
#include "xt/decode.hpp"
#include "xt/revolution_surfaces.hpp"
#include "xt/step_soundness.hpp"

namespace tessora::xt {
namespace {

// Keeps the geometry of a written surface entity.
std::uint64_t keep(BodyWriter& writer, std::uint64_t entity, Surface geometry) {
  writer.surface_geometry.emplace(entity, std::move(geometry));
  return entity;
}

// The B-spline surface entity of the net as it is, kept as written.
std::uint64_t write_net(BodyWriter& writer, const NurbsSurface& surface) {
  std::string points;
  std::string weights;
  bool rational = false;
  for (std::size_t row = 0; row < surface.control_points.size(); ++row) {
    const auto& cps = surface.control_points[row];
    if (row) {
      points += ',';
      weights += ',';
    }
    points += "(" + join_texts(control_point_refs(writer, cps)) + ")";
    weights += "(" + join_texts(weight_list(cps)) + ")";
    rational = rational || any_rational_weight(cps);
  }
  const KnotLists u = step_knot_lists(surface.knots_u);
  const KnotLists v = step_knot_lists(surface.knots_v);
  const std::string degrees = std::to_string(surface.degree_u) + "," + std::to_string(surface.degree_v);
  const std::string knots = "(" + u.multiplicities + "),(" + v.multiplicities + "),(" + u.values + "),(" + v.values + ")";
  if (!rational) {
    return keep(writer,
                writer.emit("B_SPLINE_SURFACE_WITH_KNOTS(''," + degrees + ",(" + points + "),.UNSPECIFIED.,.F.,.F.,.F.," +
                            knots + ",.UNSPECIFIED.)"),
                Surface{surface});
  }
  return keep(writer, writer.emit("(BOUNDED_SURFACE()B_SPLINE_SURFACE(" + degrees + ",(" + points +
                     "),.UNSPECIFIED.,.F.,.F.,.F.)B_SPLINE_SURFACE_WITH_KNOTS(" + knots +
                     ",.UNSPECIFIED.)GEOMETRIC_REPRESENTATION_ITEM()RATIONAL_B_SPLINE_SURFACE((" + weights +
                     "))REPRESENTATION_ITEM('')SURFACE())"),
              Surface{surface});
}

// Knot spans of a clamped knot vector: the steps between its distinct knots.
std::size_t knot_spans(const std::vector<double>& knots) {
  std::size_t count = 0;
  for (std::size_t i = 1; i < knots.size(); ++i) count += knots[i] > knots[i - 1];
  return count;
}

// At least twice as many knot spans across u as along v. Measured on prisms whose side is swept
// from a wavy section (degrees 2 and 3, 4 to 120 spans round, 1 to 16 up), the net read as its
// mesh swapped wherever it had twice the spans across u or more, and never worse than as held;
// on the shared parts, faces on nets of 20 × 8 and 40 × 14 spans read 12.5 and 1.2 mm³ off their
// converged integral as held and 0.4 and 0.3 swapped.
bool spans_mostly_across_u(const NurbsSurface& surface) {
  return knot_spans(surface.knots_u) >= 2 * knot_spans(surface.knots_v);
}

WrittenSurface analytic(BodyWriter& writer, const Surface& surface, const std::string& head, const Frame& frame,
                        const std::string& tail) {
  const auto placement = write_axis2_placement(writer, frame);
  return {keep(writer, writer.emit(head + "(''," + entity_ref(placement) + tail + ")"), surface), false};
}

Error collapse(const char* kind, double radius) {
  return xt_error(std::string("an offset ") + kind + " collapses (radius " + format_plain(radius) + ")");
}

// The analytic surface at signed distance s along the base's normal; none for other bases.
std::optional<Result<Surface>> offset_analytic(const Surface& base, double s) {
  using S = Surface;
  if (const auto* p = std::get_if<S::Plane>(&base.form)) {
    Frame frame = p->frame;
    frame.origin = frame.origin + s * frame.z;
    return Result<Surface>(Surface{S::Plane{frame}});
  }
  if (const auto* c = std::get_if<S::Cylinder>(&base.form)) {
    const double r = c->radius + s;
    if (!(r > 0)) return Result<Surface>(collapse("cylinder", r));
    return Result<Surface>(Surface{S::Cylinder{c->frame, r}});
  }
  if (const auto* c = std::get_if<S::Cone>(&base.form)) {
    const double r = c->radius + s / c->cos;
    if (r < 0) return Result<Surface>(xt_error("an offset cone passes its apex (radius " + format_plain(r) + ")"));
    return Result<Surface>(Surface{S::Cone{c->frame, r, c->sin, c->cos}});
  }
  if (const auto* sp = std::get_if<S::Sphere>(&base.form)) {
    const double r = sp->radius + s;
    if (!(r > 0)) return Result<Surface>(collapse("sphere", r));
    return Result<Surface>(Surface{S::Sphere{sp->frame, r}});
  }
  if (const auto* t = std::get_if<S::Torus>(&base.form)) {
    const double r = t->minor + s;
    if (!(r > 0)) return Result<Surface>(collapse("torus", r));
    return Result<Surface>(Surface{S::Torus{t->frame, t->major, r}});
  }
  return std::nullopt;
}

// How far an offset's base may move where a knot is taken out of it: Open CASCADE's own confusion
// distance, far inside any edge's tolerance. A knot that cannot be taken out within it is a corner.
constexpr double kSameBase = 1e-7;

// A B-spline base with a kink that readers cannot offset, when it is a net of circles about an
// axis: the same offset on that surface of revolution, its profile spun, whose circles have no
// kink (and which may be an analytic surface). None otherwise.
struct RevolvedOffset {
  Surface::Offset offset;
  bool flipped = false;  // the spun surface's normal runs against the base's
};
std::optional<RevolvedOffset> offset_of_revolution(const Surface::Offset& offset) {
  const auto* nurbs = std::get_if<Surface::Nurbs>(&offset.base->form);
  if (!nurbs || !kinked_offset_base_fault(*offset.base)) return std::nullopt;
  const auto revolution = geometry::recognize_revolution(*nurbs);
  if (!revolution) return std::nullopt;
  Surface spun{Surface::Spun{Curve{revolution->generatrix}, revolution->frame.origin, revolution->frame.axis}};
  // The profile is the net's first row, which the spun surface holds at angle 0: the normals there
  // tell whether the spun surface faces the base's way.
  const auto domain = revolution->generatrix.domain();
  const auto us = nurbs->u_domain();
  if (!domain || !us) return std::nullopt;
  const double t = 0.5 * (domain->first + domain->second);
  auto base_normal = offset.base->normal(us->first, t);
  auto spun_normal = spun.normal(t, 0);
  if (!base_normal || !spun_normal) return std::nullopt;
  const double agreement = base_normal->dot(*spun_normal);
  if (!(std::fabs(agreement) > 0.5)) return std::nullopt;
  return RevolvedOffset{Surface::Offset{Owned<Surface>(std::move(spun)), offset.base_sense == (agreement > 0), offset.distance},
                        agreement < 0};
}

// An offset of a swept or spun surface whose open B-spline section or profile turns a corner
// where its knot stands as often as its degree (one that no smoothing took out): Open CASCADE
// offsets no base whose knots let it kink, and loses the face. The offset's normal is the same
// all along the sweep or round the turn, so the offset is itself the sweep or spin of its own
// section, the offset's line at the second parameter 0: that section fitted as a cubic (round the
// corner along the offset's arc about it, as the edges along it are fitted) and swept or spun as
// the base. None for other offsets, and where the fit fails.
std::optional<Surface> sweep_of_fitted_offset(const Surface::Offset& offset) {
  Surface base = *offset.base;
  Curve* section = base.section();
  const auto* nurbs = section ? std::get_if<Curve::Nurbs>(&section->form) : nullptr;
  if (!nurbs || section->closed_domain() || !geometry::first_full_knot(nurbs->knots, nurbs->degree)) return std::nullopt;
  const auto domain = nurbs->domain();
  if (!domain) return std::nullopt;
  auto line = NurbsCurve::create(1, {0, 0, 1, 1}, {{domain->first, 0, 0, 1}, {domain->second, 0, 0, 1}});
  if (!line) return std::nullopt;
  auto fitted = fit_sp_curve(Surface{offset}, *line, 0, 1, nullptr, Corners::Jointed);
  if (!fitted) return std::nullopt;
  *section = Curve{std::move(*fitted)};
  return base;
}

Result<WrittenSurface> write_offset(BodyWriter& writer, const Surface::Offset& offset) {
  const double s = offset.base_sense ? offset.distance : -offset.distance;
  if (auto shifted = offset_analytic(*offset.base, s)) {
    if (!*shifted) return std::move(*shifted).error();
    return write_surface(writer, **shifted);
  }
  if (auto revolved = offset_of_revolution(offset)) {
    auto written = write_offset(writer, revolved->offset);
    if (written && revolved->flipped) written->reversed = !written->reversed;
    return written;
  }
  if (auto smoothed = offset_of_smoothed(offset)) return write_offset(writer, *smoothed);
  if (auto swept = sweep_of_fitted_offset(offset)) return write_surface(writer, *swept);
  if (const auto* nurbs = std::get_if<Surface::Nurbs>(&offset.base->form)) {
    writer.note_fault(singular_offset_base_fault(*nurbs));
  }
  auto base = write_surface(writer, *offset.base, NetOrder::as_held);
  if (!base) return base;
  const double d = offset.base_sense == base->reversed ? -offset.distance : offset.distance;
  const auto entity = writer.emit("OFFSET_SURFACE(''," + entity_ref(base->entity) + "," + format_step_real(d) + ",.F.)");
  // A reader offsets along the written base's normal. That is the normal of the kept geometry but
  // for a surface of revolution, whose kept spun form has its parameters the other way round.
  if (const auto written_base = writer.surface_geometry.find(base->entity); written_base != writer.surface_geometry.end()) {
    writer.note_fault(kinked_offset_base_fault(written_base->second));
    const bool swapped = std::holds_alternative<Surface::Spun>(written_base->second.form);
    keep(writer, entity, Surface{Surface::Offset{Owned<Surface>(written_base->second), !swapped, d}});
  }
  return WrittenSurface{entity, base->reversed};
}

Result<WrittenSurface> write_swept(BodyWriter& writer, const Surface::Swept& swept) {
  if (const auto* line = std::get_if<Curve::Line>(&swept.section.form)) {
    const Vec3 n = line->direction.cross(swept.direction);
    const double length = n.length();
    if (length <= 1e-12) return xt_error("a line swept along itself");
    return write_surface(writer, Surface{Surface::Plane{Frame{line->point, (1 / length) * n, line->direction}}});
  }
  const auto section = write_surface_section(writer, swept.section);
  const auto direction = write_direction(writer, swept.direction);
  const auto vector = writer.emit("VECTOR(''," + entity_ref(direction) + ",1.)");
  const auto entity =
      writer.emit("SURFACE_OF_LINEAR_EXTRUSION(''," + entity_ref(section) + "," + entity_ref(vector) + ")");
  return WrittenSurface{keep(writer, entity, Surface{swept}), false};
}

// The distance of a point from the axis line.
double axis_distance(const Vec3& p, const Vec3& axis_point, const Vec3& axis) {
  const Vec3 v = p - axis_point;
  return (v - v.dot(axis) * axis).length();
}

bool profile_meets_axis(const Surface::Spun& spun) {
  const auto range = spun.profile.domain();
  if (!range) return false;
  const auto [t0, t1] = *range;
  for (int i = 0; i <= 256; ++i) {
    auto p = spun.profile.point_at(i * (t1 - t0) * (1.0 / 256) + t0);
    if (p && axis_distance(*p, spun.axis_point, spun.axis) < 0.001) return true;
  }
  return false;
}

// A closed B-spline profile with its knots scaled to run over [0, 2π], the same curve; other
// profiles as they are. Open CASCADE reads the revolution of a closed profile as periodic along
// the profile, but places the pcurves of the circles round the axis a period of 2π apart, whatever
// the profile's own period: a band between two such circles across the profile's start came back
// with a tolerance of 6 mm and the ring's volume a tenth to a half short.
Curve profile_over_a_turn(const Curve& profile) {
  const auto* nurbs = std::get_if<Curve::Nurbs>(&profile.form);
  const auto closed = nurbs ? profile.closed_domain() : std::nullopt;
  if (!closed) return profile;
  const double scale = 2 * std::numbers::pi / (closed->second - closed->first);
  std::vector<double> knots;
  for (const double k : nurbs->knots) knots.push_back((k - closed->first) * scale);
  auto scaled = NurbsCurve::create(nurbs->degree, std::move(knots), nurbs->control_points);
  if (!scaled) return profile;
  return Curve{std::move(*scaled)};
}

Result<WrittenSurface> write_spun(BodyWriter& writer, const Surface& surface, NetOrder order) {
  const auto& spun = std::get<Surface::Spun>(surface.form);
  auto recognised = spun_as_analytic(spun.profile, spun.axis_point, spun.axis);
  if (!recognised) return xt_error("spun profile: " + recognised.error().message());
  if (*recognised) {
    const SpunAnalytic& a = **recognised;
    auto written = write_surface(writer, a.surface, order);
    if (!written) return written;
    const double t = a.parameter;
    auto normal = surface.normal(t, 0);
    if (!normal) return xt_error("spun normal at " + format_plain(t) + ": " + normal.error().message());
    auto point = surface.point_at(t, 0);
    if (!point) return std::move(point).error();
    auto expected = analytic_normal(a.surface, *point);
    if (!expected) {
      return xt_error("analytic normal at " + point->debug_text() + " of " + a.surface.debug_text() + ": " +
                      expected.error().message());
    }
    written->reversed = written->reversed != !(normal->dot(*expected) > 0);
    return written;
  }
  if (profile_meets_axis(spun)) {
    const auto* nurbs = std::get_if<Curve::Nurbs>(&spun.profile.form);
    if (!nurbs) return xt_error("a spun surface whose profile meets its axis is not read yet");
    auto revolved = revolve_profile(*nurbs, spun.axis_point, spun.axis);
    if (!revolved) return std::move(revolved).error();
    return write_bspline_surface(writer, *revolved, order);
  }
  if (std::holds_alternative<Curve::Line>(spun.profile.form)) {
    return xt_error("a line spun about an axis skew to it (a hyperboloid) is not read yet");
  }
  const Surface kept{Surface::Spun{profile_over_a_turn(spun.profile), spun.axis_point, spun.axis}};
  const auto profile = write_surface_section(writer, std::get<Surface::Spun>(kept.form).profile);
  const auto point = write_cartesian_point(writer, spun.axis_point);
  const auto axis = write_direction(writer, spun.axis);
  const auto placement = writer.emit("AXIS1_PLACEMENT(''," + entity_ref(point) + "," + entity_ref(axis) + ")");
  const auto entity = writer.emit("SURFACE_OF_REVOLUTION(''," + entity_ref(profile) + "," + entity_ref(placement) + ")");
  return WrittenSurface{keep(writer, entity, kept), true};
}

Result<WrittenSurface> write_crossing_torus(BodyWriter& writer, const Surface::Torus& torus, NetOrder order) {
  auto spun = crossing_torus_as_spun(torus.frame, torus.major, torus.minor);
  if (!spun) return std::move(spun).error();
  const auto& s = std::get<Surface::Spun>(spun->form);
  auto revolved = revolve_profile(std::get<Curve::Nurbs>(s.profile.form), s.axis_point, s.axis);
  if (!revolved) return std::move(revolved).error();
  return write_bspline_surface(writer, *revolved, order);
}

}  // namespace

std::optional<Surface::Offset> offset_of_smoothed(const Surface::Offset& offset) {
  const Surface& given = *offset.base;
  Surface base = given;
  bool changed = false;
  if (std::holds_alternative<Surface::Nurbs>(given.form)) {
    if (offset_of_revolution(offset)) return std::nullopt;
    const auto smooth_with = [&](const auto& smooth) {
      for (const bool along_u : {true, false}) {
        if (auto net = smooth(std::get<Surface::Nurbs>(base.form), along_u)) {
          base.form = std::move(*net);
          changed = true;
        }
      }
    };
    // Rational nets whose weights kink where their Bézier pieces meet with one tangent plane,
    // then any net whose lines are smooth, or only tangent, where its knots let it kink.
    if (kinked_offset_base_fault(base)) smooth_with(geometry::smooth_rational_joins);
    smooth_with([](const NurbsSurface& net, bool along_u) { return geometry::smooth_surface_joins(net, along_u, kSameBase); });
    if (kinked_offset_base_fault(base)) return std::nullopt;
  } else if (Curve* line = base.section()) {
    if (const auto* curve = std::get_if<Curve::Nurbs>(&line->form)) {
      if (auto smooth = geometry::smooth_curve_joins(*curve, kSameBase)) {
        line->form = std::move(*smooth);
        changed = true;
      }
    }
  }
  if (!changed) return std::nullopt;
  return Surface::Offset{Owned<Surface>(std::move(base)), offset.base_sense, offset.distance};
}

Result<WrittenSurface> write_surface(BodyWriter& writer, const Surface& surface, NetOrder order) {
  using S = Surface;
  if (const auto* p = std::get_if<S::Plane>(&surface.form)) return analytic(writer, surface, "PLANE", p->frame, "");
  if (const auto* c = std::get_if<S::Cylinder>(&surface.form)) {
    writer.note_fault(radius_fault("a cylinder", c->radius));
    return analytic(writer, surface, "CYLINDRICAL_SURFACE", c->frame, "," + format_step_real(c->radius));
  }
  if (const auto* c = std::get_if<S::Cone>(&surface.form)) {
    const double angle = std::atan2(c->sin, c->cos);
    writer.note_fault(radius_fault("a cone", c->radius, true));
    writer.note_fault(cone_angle_fault(angle));
    return analytic(writer, surface, "CONICAL_SURFACE", c->frame, "," + format_step_real(c->radius) + "," + format_step_real(angle));
  }
  if (const auto* s = std::get_if<S::Sphere>(&surface.form)) {
    writer.note_fault(radius_fault("a sphere", s->radius));
    return analytic(writer, surface, "SPHERICAL_SURFACE", s->frame, "," + format_step_real(s->radius));
  }
  if (const auto* t = std::get_if<S::Torus>(&surface.form)) {
    if (t->major < 0) return write_crossing_torus(writer, *t, order);
    writer.note_fault(radius_fault("a torus's minor circle", t->minor));
    return analytic(writer, surface, "TOROIDAL_SURFACE", t->frame,
                    "," + format_step_real(t->major) + "," + format_step_real(t->minor));
  }
  if (const auto* n = std::get_if<S::Nurbs>(&surface.form)) return write_bspline_surface(writer, *n, order);
  if (const auto* o = std::get_if<S::Offset>(&surface.form)) return write_offset(writer, *o);
  if (std::holds_alternative<S::Spun>(surface.form)) return write_spun(writer, surface, order);
  return write_swept(writer, std::get<S::Swept>(surface.form));
}

WrittenSurface write_bspline_surface(BodyWriter& writer, const NurbsSurface& surface, NetOrder order) {
  const auto fault = nurbs_surface_fault(surface);
  writer.note_fault(fault);
  if (order == NetOrder::readable && !fault && spans_mostly_across_u(surface)) {
    auto swapped = geometry::transposed(surface);
    if (swapped) return {write_net(writer, *swapped), true};
  }
  return {write_net(writer, surface), false};
}

}  // namespace tessora::xt
