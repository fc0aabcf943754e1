/*
 * Grows a flat list of typed nodes that a test can take out as a TransmitSpec. Nodes refer to each
 * other by index, so the composite builders first add the nodes they point at, then return the
 * index of the node on top for the caller to link to. Where a link points forward, set patches the
 * node afterwards. The list and the next free index are the only state, and the list keeps the
 * order of the calls, not of the indices.
 */
#include "node_builder.hpp"

#include <stdexcept>

namespace tessora::xt::testing {

std::uint32_t NodeBuilder::add(std::uint16_t type, Fields fields) { return add_at(next_, type, std::move(fields)); }

// The next free index only moves forward: after add_at(10) the next add returns 11, and an
// add_at(5) in between leaves that at 11. The index is not compared with those in the list, so the
// caller must keep it unique.
std::uint32_t NodeBuilder::add_at(std::uint32_t index, std::uint16_t type, Fields fields) {
  nodes_.push_back({type, index, std::move(fields), std::nullopt});
  if (index >= next_) next_ = index + 1;
  return index;
}

// Stops at the first node with this index. An existing field is overwritten in its place and a new
// one goes to the end, so the order of the other fields stays. An unknown index throws.
void NodeBuilder::set(std::uint32_t index, const std::string& field, FieldValue value) {
  for (auto& node : nodes_) {
    if (node.index != index) continue;
    for (auto& [name, existing] : node.fields) {
      if (name == field) {
        existing = std::move(value);
        return;
      }
    }
    node.fields.emplace_back(field, std::move(value));
    return;
  }
  throw std::invalid_argument("no node " + std::to_string(index));
}

std::uint32_t NodeBuilder::knot_set(const std::vector<double>& knots) {
  return add(code::kKnotSet, {{"knots", reals(knots)}});
}

std::uint32_t NodeBuilder::knot_mult(const std::vector<std::int64_t>& multiplicities) {
  return add(code::kKnotMult, {{"mult", integers(multiplicities)}});
}

std::uint32_t NodeBuilder::vertices(const std::vector<double>& values) {
  return add(code::kBsplineVertices, {{"vertices", reals(values)}});
}

// The data nodes come first: with 5 as the next free index the vertices get 5, the knots 6, the
// multiplicities 7 and the curve 8. Fields in `extra` are appended and do not replace a standard
// field of the same name.
std::uint32_t NodeBuilder::nurbs_curve(const BsplineData& d, Fields extra) {
  const std::uint32_t vertices_node = vertices(d.vertices);
  const std::uint32_t knots_node = knot_set(d.knots);
  const std::uint32_t mult_node = knot_mult(d.multiplicities);
  // Derived by whole division unless given: 20 values of dimension 4 make 5 vertices. The test on
  // the dimension avoids dividing by zero and gives 0. A given count is written as it is, even if
  // it disagrees with the data.
  const std::int64_t count =
      d.vertex_count.value_or(d.dimension > 0 ? static_cast<std::int64_t>(d.vertices.size()) / d.dimension : 0);
  Fields fields = {{"degree", integer(d.degree)},
                   {"n_vertices", integer(count)},
                   {"vertex_dim", integer(d.dimension)},
                   {"n_knots", integer(d.knot_count.value_or(static_cast<std::int64_t>(d.knots.size())))},
                   {"rational", logical(d.rational)},
                   {"bspline_vertices", pointer(vertices_node)},
                   {"knot_mult", pointer(mult_node)},
                   {"knots", pointer(knots_node)}};
  for (auto& f : extra) fields.push_back(std::move(f));
  return add(code::kNurbsCurve, std::move(fields));
}

std::uint32_t NodeBuilder::b_curve(const BsplineData& data) {
  const std::uint32_t nurbs = nurbs_curve(data);
  return add(code::kBCurve, {{"nurbs", pointer(nurbs)}});
}

// `nu` and `nv` are written as given and not compared with the data: a 3 by 3 net of dimension 3
// takes 27 values in `u.vertices`. A `vertex_count` in `u` or `v` is not read here.
std::uint32_t NodeBuilder::nurbs_surface(const BsplineData& u, const BsplineData& v, std::int64_t nu, std::int64_t nv,
                                         Fields extra) {
  const std::uint32_t vertices_node = vertices(u.vertices);
  const std::uint32_t u_knots = knot_set(u.knots), u_mult = knot_mult(u.multiplicities);
  const std::uint32_t v_knots = knot_set(v.knots), v_mult = knot_mult(v.multiplicities);
  Fields fields = {{"u_degree", integer(u.degree)},
                   {"v_degree", integer(v.degree)},
                   {"n_u_vertices", integer(nu)},
                   {"n_v_vertices", integer(nv)},
                   {"n_u_knots", integer(u.knot_count.value_or(static_cast<std::int64_t>(u.knots.size())))},
                   {"n_v_knots", integer(v.knot_count.value_or(static_cast<std::int64_t>(v.knots.size())))},
                   {"rational", logical(u.rational)},
                   {"vertex_dim", integer(u.dimension)},
                   {"bspline_vertices", pointer(vertices_node)},
                   {"u_knot_mult", pointer(u_mult)},
                   {"v_knot_mult", pointer(v_mult)},
                   {"u_knots", pointer(u_knots)},
                   {"v_knots", pointer(v_knots)}};
  for (auto& f : extra) fields.push_back(std::move(f));
  return add(code::kNurbsSurf, std::move(fields));
}

std::uint32_t NodeBuilder::b_surface(const BsplineData& u, const BsplineData& v, std::int64_t nu, std::int64_t nv) {
  const std::uint32_t nurbs = nurbs_surface(u, v, nu, nv);
  return add(code::kBSurface, {{"nurbs", pointer(nurbs)}});
}

// Each call adds a new pair of nodes, even for a repeated identifier. To share a definition, keep
// the returned index.
std::uint32_t NodeBuilder::attribute_definition(const std::string& identifier) {
  const std::uint32_t id = add(code::kAttDefId, {{"string", text(identifier)}});
  return add(code::kAttribDef, {{"identifier", pointer(id)}});
}

std::uint32_t NodeBuilder::attribute(std::uint32_t definition, std::uint32_t values, std::uint32_t next) {
  Fields fields = {{"definition", pointer(definition)}, {"next", pointer(next)}};
  // Without values the field is left out altogether, whereas "next" is written even when it is 0.
  if (values != 0) fields.push_back({"fields", pointers({values})});
  return add(code::kAttribute, std::move(fields));
}

std::uint32_t NodeBuilder::real_values(const std::vector<double>& values) {
  return add(code::kRealValues, {{"values", reals(values)}});
}

std::uint32_t NodeBuilder::int_values(const std::vector<std::int64_t>& values) {
  return add(code::kIntValues, {{"values", integers(values)}});
}

std::uint32_t NodeBuilder::char_values(const std::string& values) {
  return add(code::kCharValues, {{"values", text(values)}});
}

TransmitSpec NodeBuilder::spec(Form form) const {
  TransmitSpec out;
  out.form = form;
  out.nodes = nodes_;
  return out;
}

NodeBuilder every_kind_of_node() {
  NodeBuilder b;
  const Fields z_frame = {{"pvec", vec(0, 0, 0)}, {"axis", vec(0, 0, 1)}, {"x_axis", vec(1, 0, 0)}};
  // Takes the base by value, so z_frame stays as it is and can serve both the cylinder and the
  // cone.
  const auto with = [](Fields base, Fields more) {
    for (auto& f : more) base.push_back(std::move(f));
    return base;
  };
  std::vector<std::uint32_t> surfaces;
  const auto plane = b.add(code::kPlane, {{"pvec", vec(0, 0, 0)}, {"normal", vec(0, 0, 1)}});
  surfaces.push_back(plane);
  surfaces.push_back(b.add(code::kCylinder, with(z_frame, {{"radius", real(0.01)}})));
  surfaces.push_back(b.add(code::kCone, with(z_frame, {{"radius", real(0.01)}, {"sin_half_angle", real(0.6)},
                                                        {"cos_half_angle", real(0.8)}})));
  surfaces.push_back(b.add(code::kSphere, {{"centre", vec(0, 0, 0)}, {"axis", vec(0, 0, 1)}, {"radius", real(0.01)}}));
  surfaces.push_back(b.add(code::kTorus, {{"centre", vec(0, 0, 0)}, {"axis", vec(0, 0, 1)},
                                          {"major_radius", real(0.02)}, {"minor_radius", real(0.005)}}));
  surfaces.push_back(b.add(code::kOffsetSurf, {{"surface", pointer(plane)}, {"offset", real(0.002)}}));
  const auto line = b.add(code::kLine, {{"pvec", vec(0.01, 0, 0)}, {"direction", vec(0, 0, 1)}});
  // The profile runs parallel to the axis at a distance of 0.01, so this spun surface has the
  // shape of a cylinder.
  surfaces.push_back(b.add(code::kSpunSurf, {{"profile", pointer(line)}, {"base", vec(0, 0, 0)}, {"axis", vec(0, 0, 1)}}));
  const auto circle = b.add(code::kCircle, {{"centre", vec(0, 0, 0)}, {"normal", vec(0, 0, 1)}, {"radius", real(0.01)}});
  surfaces.push_back(b.add(code::kSweptSurf, {{"section", pointer(circle)}, {"sweep", vec(0, 0, 1)}}));
  BsplineData u;
  u.degree = 2;
  u.knots = {0, 1};
  u.multiplicities = {3, 3};
  // A saddle, with j running fastest: z is 0.001 at corners (0, 0) and (2, 2), -0.001 at (0, 2)
  // and (2, 0), and 0 elsewhere. Three vertices of degree 2 need 3 + 2 + 1 = 6 knots, the sum of
  // the multiplicities.
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) u.vertices.insert(u.vertices.end(), {0.01 * i, 0.01 * j, 0.001 * (i - 1) * (j - 1)});
  }
  BsplineData v = u;
  surfaces.push_back(b.b_surface(u, v, 3, 3));

  BsplineData curve;
  curve.degree = 3;
  curve.rational = true;
  curve.dimension = 4;
  // Five vertices of four values each. With degree 3 they need 5 + 3 + 1 = 9 knots, which the
  // multiplicities 4 + 1 + 4 supply; change the two together.
  curve.vertices = {0, 0, 0, 1, 0.01, 0.01, 0, 0.5, 0.02, 0.01, 0, 1, 0.03, 0, 0, 1, 0.04, 0.02, 0, 2};
  curve.knots = {0, 0.5, 1};
  curve.multiplicities = {4, 1, 4};
  const std::uint32_t curves[] = {
      line,
      circle,
      b.add(code::kEllipse, {{"centre", vec(0, 0, 0)}, {"normal", vec(0, 0, 1)}, {"major_radius", real(0.02)},
                             {"minor_radius", real(0.01)}}),
      b.b_curve(curve),
      b.add(code::kTrimmedCurve, {{"basis_curve", pointer(line)}, {"parm_1", real(0)}, {"parm_2", real(0.01)}}),
  };

  // Topology: faces on every surface, edges on every curve, one vertex per edge end.
  const auto colour = b.attribute(b.attribute_definition("SDL/TYSA_COLOUR"), b.real_values({0.2, 0.4, 0.6}));
  // Links on to the colour, so the body reaches both attributes through the name. The first face
  // points straight at the same colour node.
  const auto name = b.attribute(b.attribute_definition("SDL/TYSA_NAME"), b.char_values("Boss-Extrude1"), colour);
  std::vector<std::uint32_t> faces;
  for (std::size_t i = 0; i < surfaces.size(); ++i) {
    faces.push_back(b.add(code::kFace, {{"node_id", integer(100 + static_cast<std::int64_t>(i))},
                                        {"surface", pointer(surfaces[i])},
                                        {"sense", character(i % 2 ? '-' : '+')},
                                        {"attributes_features", pointer(i == 0 ? colour : 0)}}));
  }
  // The index of the following face is not known while a face is being added, so the chain is
  // linked afterwards. The last face gets no "next" field.
  for (std::size_t i = 0; i + 1 < faces.size(); ++i) b.set(faces[i], "next", pointer(faces[i + 1]));
  std::vector<std::uint32_t> points, vertices;
  for (int i = 0; i < 3; ++i) {
    points.push_back(b.add(code::kPoint, {{"pvec", vec(0.01 * i, 0, 0)}}));
    vertices.push_back(b.add(code::kVertex, {{"point", pointer(points.back())}, {"tolerance", real(i == 1 ? 1e-6 : 0)}}));
  }
  for (std::size_t i = 0; i < std::size(curves); ++i) {
    const auto edge = b.add(code::kEdge, {{"curve", pointer(curves[i])}, {"tolerance", real(1e-7)}});
    b.add(code::kHalfedge, {{"edge", pointer(edge)}, {"vertex", pointer(vertices[i % 3])}, {"sense", character('+')}});
  }
  // The shell and region over the face chain, and the body over them.
  const auto shell = b.add(code::kShell, {{"face", pointer(faces.front())}});
  const auto region = b.add(code::kRegion, {{"shell", pointer(shell)}});
  b.add(code::kBody, {{"region", pointer(region)}, {"attributes_features", pointer(name)}, {"res_linear", real(1e-8)}});
  return b;
}

}  // namespace tessora::xt::testing
