#include "node_builder.hpp"

namespace tessora::xt::testing {

std::uint32_t NodeBuilder::add(std::uint16_t type, Fields fields) { return add_at(next_, type, std::move(fields)); }

std::uint32_t NodeBuilder::add_at(std::uint32_t index, std::uint16_t type, Fields fields) {
  nodes_.push_back({type, index, std::move(fields), std::nullopt});
  if (index >= next_) next_ = index + 1;
  return index;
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

std::uint32_t NodeBuilder::nurbs_curve(const BsplineData& d, Fields extra) {
  const std::uint32_t vertices_node = vertices(d.vertices);
  const std::uint32_t knots_node = knot_set(d.knots);
  const std::uint32_t mult_node = knot_mult(d.multiplicities);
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

std::uint32_t NodeBuilder::attribute_definition(const std::string& identifier) {
  const std::uint32_t id = add(code::kAttDefId, {{"string", text(identifier)}});
  return add(code::kAttribDef, {{"identifier", pointer(id)}});
}

std::uint32_t NodeBuilder::attribute(std::uint32_t definition, std::uint32_t values, std::uint32_t next) {
  Fields fields = {{"definition", pointer(definition)}, {"next", pointer(next)}};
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

}  // namespace tessora::xt::testing
