// libFuzzer target for the transmit-file reader and the body translator: parsing, then decoding,
// evaluating and searching every curve and surface node, the attribute and topology walks, and the
// translation of every BODY to STEP.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <variant>

#include "xt/attributes.hpp"
#include "xt/body_step.hpp"
#include "xt/decode.hpp"
#include "xt/reader.hpp"
#include "xt/topology.hpp"

using namespace tessora::xt;

namespace {

// Valid data of very high degree is slow to evaluate (the cost grows with the degree squared);
// the searches are left out there so that each run stays quick.
bool light(const Curve& curve) {
  const auto* nurbs = std::get_if<Curve::Nurbs>(&curve.form);
  return !nurbs || (nurbs->degree <= 64 && nurbs->control_points.size() <= 4096);
}

void exercise(const Curve& curve) {
  (void)curve.debug_text();
  const auto domain = curve.domain().value_or(std::pair{-1.0, 1.0});
  (void)curve.closed_domain();
  for (const double t : {domain.first, domain.second, (domain.first + domain.second) / 2, domain.first - 1,
                         domain.second + 1, std::nan("")}) {
    (void)curve.point_at(t);
    (void)curve.tangent(t);
    (void)curve.point_extended(t);
  }
  if (!light(curve)) return;
  (void)curve.closest_parameter(true, true, PointDistance{{1, 2, 3}});
  (void)curve.closest_parameter(false, false, CircleResidual{{0, 0, 0}, {0, 0, 1}, 5});
}

void exercise(const Surface& surface) {
  (void)surface.debug_text();
  if (const auto* nurbs = std::get_if<Surface::Nurbs>(&surface.form);
      nurbs && (nurbs->degree_u > 64 || nurbs->degree_v > 64)) {
    return;
  }
  for (const double u : {0.0, 0.5, -3.0, std::nan("")}) {
    (void)surface.point_at(u, 0.25);
    (void)surface.normal(u, 0.25);
  }
  if (const auto* spun = std::get_if<Surface::Spun>(&surface.form)) exercise(spun->profile);
  if (const auto* swept = std::get_if<Surface::Swept>(&surface.form)) exercise(swept->section);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto file = parse_transmit_file(std::span(data, size));
  if (!file) return 0;
  const double tolerance = file_tolerance(*file);
  for (const Node& node : file->nodes) {
    (void)node_attributes(*file, node);
    (void)node_chain(*file, node.index, "next");
    (void)resolve_node_indices(*file, field_pointer_array(node, "fields"));
    const std::string& type = node.type_name();
    if (type == "BODY") {
      (void)face_colours(*file, node);
      (void)body_name(*file, node);
      (void)body_to_step(*file, node, node.index, tolerance);
    } else if (type == "VERTEX") {
      (void)vertex_point_and_tolerance(*file, node.index);
    } else if (type == "B_CURVE") {
      (void)read_sp_curve_2d(*file, node);
    }
    if (auto curve = read_curve(*file, node)) exercise(*curve);
    if (auto surface = read_surface(*file, node)) exercise(*surface);
  }
  (void)model_tolerance(*file, std::nullopt);
  return 0;
}
