/*
 * Writes a solid that is one closed profile spun fully around an axis as a STEP body of a single
 * face. It first checks that the body has exactly this shape and gives none otherwise, so a caller
 * can tell that the body was not handled. Then it emits the entities bottom up: profile, surface,
 * the circle the profile's start runs along, two seam edges, loop, face, shell and solid. BodyText
 * numbers the entities as they are emitted, so each one must be written before another can refer
 * to it.
 */
#include "solidworks/revolved_body.hpp"

#include <cmath>
#include <string>
#include <variant>

#include "geometry/vec.hpp"
#include "solidworks/step_values.hpp"
#include "xt/decode.hpp"

namespace tessora::solidworks {

namespace {

using geometry::Vec3;

constexpr const char* kTwoPi = "6.283185307179586";

// The entity lines of one body, numbered from 1.
class BodyText {
 public:
  // Returns the number the entity was given, for use in later references. A nested emit call, as
  // for the vertex below, runs first and takes the lower number.
  std::uint64_t emit_entity(const std::string& entity) {
    text_ += '#' + std::to_string(++last_) + '=' + entity + ";\n";
    return last_;
  }
  std::uint64_t emit_point(const Vec3& p) { return emit_entity("CARTESIAN_POINT(''," + step_vector(p.x, p.y, p.z) + ")"); }
  std::uint64_t emit_direction(const Vec3& d) { return emit_entity("DIRECTION(''," + step_vector(d.x, d.y, d.z) + ")"); }
  // A straight PCURVE in the surface's parameter space: u is the angle, v the profile parameter.
  std::uint64_t emit_line_pcurve(std::uint64_t surface, std::uint64_t context, const std::string& u, double v,
                                 bool along_u) {
    // The line starts at (u, v) and runs along the angle or along the profile parameter. The angle
    // comes as text so that a full turn is written with the digits of kTwoPi.
    const auto point = emit_entity("CARTESIAN_POINT('',(" + u + "," + plain_real(v) + "))");
    const auto direction = emit_entity(std::string("DIRECTION('',(") + (along_u ? "1.,0." : "0.,1.") + "))");
    const auto vector = emit_entity("VECTOR('',#" + std::to_string(direction) + ",1.)");
    const auto line = emit_entity("LINE('',#" + std::to_string(point) + ",#" + std::to_string(vector) + ")");
    const auto representation = emit_entity("DEFINITIONAL_REPRESENTATION('',(#" + std::to_string(line) + "),#" +
                                            std::to_string(context) + ")");
    return emit_entity("PCURVE('',#" + std::to_string(surface) + ",#" + std::to_string(representation) + ")");
  }
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
  std::uint64_t last_ = 0;
};


std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : ",") + part;
  return out;
}

// The one solid region of the body; none when there is none or more than one.
const xt::Node* only_solid_region(const xt::TransmitFile& file, const xt::Node& body) {
  const xt::Node* found = nullptr;
  for (const xt::Node& node : file.nodes) {
    if (node.type_name() != "REGION" || xt::field_pointer(node, "body") != body.index) continue;
    if (xt::field_char(node, "type") != std::optional<std::uint8_t>('S')) continue;
    // A second solid region makes the choice ambiguous, so the search gives none instead of the
    // first.
    if (found) return nullptr;
    found = &node;
  }
  return found;
}

}  // namespace

std::optional<TranslatedBody> write_revolved_body(const xt::TransmitFile& file, const xt::Node& body) {
  if (xt::field_int(body, "body_type") != 1) return std::nullopt;
  const xt::Node* region = only_solid_region(file, body);
  if (!region) return std::nullopt;
  const xt::Node* shell = xt::field_node(file, *region, "shell");
  const xt::Node* face = shell ? xt::field_node(file, *shell, "face") : nullptr;
  // Exactly one shell with one face is accepted, and a face without loops: nothing trims it, so it
  // covers its whole surface. The boundary needed in STEP is therefore made up below from the
  // surface's own seams.
  if (!face || xt::field_pointer(*shell, "next") != 0 || xt::field_pointer(*face, "next") != 0 ||
      xt::field_pointer(*face, "loop") != 0) {
    return std::nullopt;
  }
  const xt::Node* surface = xt::field_node(file, *face, "surface");
  if (!surface || surface->type_name() != "SPUN_SURF") return std::nullopt;
  const xt::Node* profile_node = xt::field_node(file, *surface, "profile");
  if (!profile_node) return std::nullopt;
  auto profile_curve = xt::read_curve(file, *profile_node);
  if (!profile_curve) return std::nullopt;
  const auto* profile = std::get_if<xt::Curve::Nurbs>(&profile_curve->form);
  if (!profile) return std::nullopt;
  const auto domain = profile->domain();
  if (!domain) return std::nullopt;
  const auto [t0, t1] = *domain;
  const auto p0 = profile->point_at(t0), p1 = profile->point_at(t1);
  // The ends must meet within 1e-6 (the squared distance is compared with 1e-12). An open profile
  // would leave a gap, and the single vertex below could not end both edges.
  if (!p0 || !p1 || !((*p1 - *p0).length_squared() <= 1e-12)) return std::nullopt;
  const auto base_m = xt::field_vector(*surface, "base");
  const auto axis_raw = xt::field_vector(*surface, "axis");
  if (!base_m || !axis_raw) return std::nullopt;
  // Scaled by 1000 to the unit of the profile's points, from which it is subtracted below. The
  // axis is a pure direction and is only normalized.
  const Vec3 base = 1000.0 * Vec3{(*base_m)[0], (*base_m)[1], (*base_m)[2]};
  const auto axis = Vec3{(*axis_raw)[0], (*axis_raw)[1], (*axis_raw)[2]}.normalized();
  if (!axis) return std::nullopt;
  // The foot of the perpendicular from the profile's start to the axis. With the base at the
  // origin, the axis along z and a start of (30,0,5), the centre is (0,0,5) and the radius 30.
  const Vec3 centre = base + (*p0 - base).dot(*axis) * *axis;
  const Vec3 radial = *p0 - centre;
  const double radius = radial.length();
  // A start on the axis traces no circle, and the division by the radius below needs it to be
  // nonzero.
  if (radius < 1e-9) return std::nullopt;

  BodyText out;
  std::vector<std::string> points;
  for (const geometry::Vec4& c : profile->control_points) {
    // Control points are stored multiplied by their weight: (20,0,10) with weight 2 is the point
    // (10,0,5). STEP wants the plain point and lists the weights separately.
    if (!(c.w > 0)) return std::nullopt;
    points.push_back(entity_ref(out.emit_point({c.x / c.w, c.y / c.w, c.z / c.w})));
  }
  // Distinct knots and their multiplicities, from one walk of the knot vector.
  std::vector<std::string> knots, multiplicities, weights;
  std::vector<int> counts;
  for (std::size_t i = 0; i < profile->knots.size(); ++i) {
    const double k = profile->knots[i];
    // Repeats are found by exact equality with the previous knot: 0,0,0,0,1,1,1,2,2,2,2 gives the
    // values 0,1,2 and the counts 4,3,4.
    if (i > 0 && k == profile->knots[i - 1] && !counts.empty()) {
      ++counts.back();
    } else {
      knots.push_back(plain_real(k));
      counts.push_back(1);
    }
  }
  for (const int count : counts) multiplicities.push_back(std::to_string(count));
  for (const geometry::Vec4& c : profile->control_points) weights.push_back(plain_real(c.w));
  const auto curve = out.emit_entity(
      "(BOUNDED_CURVE()B_SPLINE_CURVE(" + std::to_string(profile->degree) + ",(" + joined(points) +
      "),.UNSPECIFIED.,.T.,.F.)B_SPLINE_CURVE_WITH_KNOTS((" + joined(multiplicities) + "),(" + joined(knots) +
      "),.UNSPECIFIED.)CURVE()GEOMETRIC_REPRESENTATION_ITEM()RATIONAL_B_SPLINE_CURVE((" + joined(weights) +
      "))REPRESENTATION_ITEM(''))");

  const auto base_point = out.emit_point(base);
  const auto axis_direction = out.emit_direction(*axis);
  const auto axis_placement = out.emit_entity("AXIS1_PLACEMENT(''," + entity_ref(base_point) + "," + entity_ref(axis_direction) + ")");
  const auto revolution = out.emit_entity("SURFACE_OF_REVOLUTION(''," + entity_ref(curve) + "," + entity_ref(axis_placement) + ")");

  const auto circle_centre = out.emit_point(centre);
  // Pointing the reference direction at the profile's start puts angle 0 of the circle there,
  // which matches the revolution's u = 0.
  const auto circle_radial = out.emit_direction((1.0 / radius) * radial);
  const auto circle_placement = out.emit_entity("AXIS2_PLACEMENT_3D(''," + entity_ref(circle_centre) + "," +
                                                entity_ref(axis_direction) + "," + entity_ref(circle_radial) + ")");
  const auto circle = out.emit_entity("CIRCLE(''," + entity_ref(circle_placement) + "," + plain_real(radius) + ")");

  // Profile and circle are both closed and meet here, so this one vertex starts and ends both
  // edges.
  const auto vertex = out.emit_entity("VERTEX_POINT(''," + entity_ref(out.emit_point(*p0)) + ")");
  const auto context = out.emit_entity(
      "(GEOMETRIC_REPRESENTATION_CONTEXT(2)PARAMETRIC_REPRESENTATION_CONTEXT()REPRESENTATION_CONTEXT('2D',''))");

  // The profile edge borders the parameter rectangle twice, at angle 0 and after the full turn, so
  // its seam curve needs a pcurve for each side.
  const auto p1_curve = out.emit_line_pcurve(revolution, context, plain_real(0), t0, false);
  const auto p2_curve = out.emit_line_pcurve(revolution, context, kTwoPi, t0, false);
  const auto profile_seam =
      out.emit_entity("SEAM_CURVE(''," + entity_ref(curve) + ",(" + entity_ref(p1_curve) + "," + entity_ref(p2_curve) + "),.PCURVE_S1.)");
  const auto e1 = out.emit_entity("EDGE_CURVE(''," + entity_ref(vertex) + "," + entity_ref(vertex) + "," + entity_ref(profile_seam) + ",.T.)");
  // The circle edge likewise lies at both ends of the profile parameter, t0 and t1, which are the
  // same place in space.
  const auto p3_curve = out.emit_line_pcurve(revolution, context, plain_real(0), t0, true);
  const auto p4_curve = out.emit_line_pcurve(revolution, context, plain_real(0), t1, true);
  const auto circle_seam =
      out.emit_entity("SEAM_CURVE(''," + entity_ref(circle) + ",(" + entity_ref(p3_curve) + "," + entity_ref(p4_curve) + "),.PCURVE_S1.)");
  const auto e2 = out.emit_entity("EDGE_CURVE(''," + entity_ref(vertex) + "," + entity_ref(vertex) + "," + entity_ref(circle_seam) + ",.T.)");

  std::vector<std::string> oriented;
  // Walks once around the parameter rectangle: down at u = 0, along v = t0, up at u = 2 pi, back
  // along v = t1. Each edge is used once in each direction, which closes the face on itself.
  for (const auto& [edge, sense] : {std::pair{e1, 'F'}, std::pair{e2, 'T'}, std::pair{e1, 'T'}, std::pair{e2, 'F'}}) {
    oriented.push_back(entity_ref(out.emit_entity("ORIENTED_EDGE('',*,*," + entity_ref(edge) + ",." + sense + ".)")));
  }
  const auto loop = out.emit_entity("EDGE_LOOP('',(" + joined(oriented) + "))");
  const auto bound = out.emit_entity("FACE_BOUND(''," + entity_ref(loop) + ",.F.)");
  // Equal sense characters on face and surface give the flag .F., different ones .T.
  const bool same = xt::field_char(*face, "sense") == xt::field_char(*surface, "sense");
  const auto advanced =
      out.emit_entity("ADVANCED_FACE('',(" + entity_ref(bound) + ")," + entity_ref(revolution) + ",." + (same ? 'F' : 'T') + ".)");
  const auto face_id = xt::field_int(*face, "node_id");
  // Leaving this late costs nothing, as the text so far exists only in the local BodyText.
  if (!face_id) return std::nullopt;
  const auto closed_shell = out.emit_entity("CLOSED_SHELL('',(" + entity_ref(advanced) + "))");
  const auto solid = out.emit_entity("MANIFOLD_SOLID_BREP(''," + entity_ref(closed_shell) + ")");
  out.emit_entity("ADVANCED_BREP_SHAPE_REPRESENTATION('',(" + entity_ref(solid) + "),$)");
  // The face's entity number goes out with its node id, so that the face can still be matched to
  // the source file.
  return TranslatedBody{out.take(), {{advanced, *face_id}}, false};
}

}  // namespace tessora::solidworks
