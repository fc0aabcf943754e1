/*
 * Turns points, frames, knots, weights and shells into STEP entity text. Entities go through emit,
 * which hands back the number that later entities use as their reference, so a referenced entity
 * has to be emitted before the one naming it. Bad values do not stop the writing: they set a flag
 * or a fault on the writer, which its owner reads afterwards. The list helpers return only text,
 * and the node lookup at the end fills its index on first use.
 */
#include "xt/body_writer.hpp"

#include <cmath>

#include "base/number_format.hpp"
#include "xt/step_soundness.hpp"

namespace tessora::xt {

std::uint64_t BodyWriter::emit(std::string_view entity) {
  // Entity keywords are upper case and every name is '': the only lower-case or mixed-case runs
  // "inf" and "NaN" come from format_step_real of a non-finite value.
  if (entity.find("inf") != std::string_view::npos || entity.find("NaN") != std::string_view::npos) {
    // The entity is still numbered and appended, so numbering goes on unbroken, and nothing here
    // clears the flag again.
    non_finite = true;
  }
  const std::uint64_t number = next_number++;
  append_step_entity(entity_text, number, entity);
  return number;
}

namespace {

std::string triple_text(const Vec3& v) {
  return format_step_real(v.x) + "," + format_step_real(v.y) + "," + format_step_real(v.z);
}

}  // namespace

std::uint64_t write_cartesian_point(BodyWriter& writer, const Vec3& point) {
  return writer.emit("CARTESIAN_POINT('',(" + triple_text(point) + "))");
}

std::uint64_t write_direction(BodyWriter& writer, const Vec3& direction) {
  writer.note_fault(direction_fault("a direction", direction));
  return writer.emit("DIRECTION('',(" + triple_text(direction) + "))");
}

std::uint64_t write_axis2_placement(BodyWriter& writer, const Frame& frame) {
  // Checked before the two directions: note_fault keeps the first fault, so one in the frame as a
  // whole wins over one in a single axis.
  writer.note_fault(placement_fault(frame));
  // Separate statements fix the numbering as origin, z, x. Inside one concatenation the order of
  // the calls would be unspecified.
  const auto origin = write_cartesian_point(writer, frame.origin);
  const auto z = write_direction(writer, frame.z);
  const auto x = write_direction(writer, frame.x);
  return writer.emit("AXIS2_PLACEMENT_3D(''," + entity_ref(origin) + "," + entity_ref(z) + "," + entity_ref(x) + ")");
}

std::string entity_ref_list(std::span<const std::uint64_t> numbers) {
  std::string text;
  for (std::uint64_t n : numbers) {
    if (!text.empty()) text += ',';
    text += entity_ref(n);
  }
  return text;
}

std::string join_texts(std::span<const std::string> texts) {
  std::string text;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Tests the position, not the text so far, so an empty first text still gets its comma.
    if (i) text += ',';
    text += texts[i];
  }
  return text;
}

KnotLists step_knot_lists(std::span<const double> knots) {
  KnotLists lists;
  std::size_t i = 0;
  while (i < knots.size()) {
    // Knots 0,0,0,0.5,1,1,1 give runs starting at 0, 3 and 4, with lengths 3, 1 and 3. Knots that
    // differ only by rounding stay separate.
    std::size_t j = i + 1;
    while (j < knots.size() && knots[j] == knots[i]) ++j;
    if (i) {
      lists.multiplicities += ',';
      lists.values += ',';
    }
    lists.multiplicities += std::to_string(j - i);
    lists.values += format_step_real(knots[i]);
    i = j;
  }
  return lists;
}

std::string bspline_curve_text(int degree, std::span<const std::string> point_refs, std::span<const double> knots,
                               bool closed) {
  const KnotLists lists = step_knot_lists(knots);
  return "B_SPLINE_CURVE_WITH_KNOTS(''," + std::to_string(degree) + ",(" + join_texts(point_refs) + "),.UNSPECIFIED.," +
         (closed ? ".T." : ".F.") + ",.F.,(" + lists.multiplicities + "),(" + lists.values + "),.UNSPECIFIED.)";
}

std::vector<std::string> control_point_refs(BodyWriter& writer, std::span<const Vec4> points) {
  std::vector<std::string> refs;
  refs.reserve(points.size());
  for (const Vec4& p : points) {
    // The point (2,4,6) with weight 2 is written as (1,2,3). A zero weight gives a non-finite
    // coordinate, which emit flags.
    refs.push_back(entity_ref(write_cartesian_point(writer, {p.x / p.w, p.y / p.w, p.z / p.w})));
  }
  return refs;
}

std::vector<std::string> weight_list(std::span<const Vec4> points) {
  std::vector<std::string> weights;
  weights.reserve(points.size());
  for (const Vec4& p : points) weights.push_back(format_step_real(p.w));
  return weights;
}

bool any_rational_weight(std::span<const Vec4> points) {
  for (const Vec4& p : points) {
    // The margin is a few rounding steps of a double near 1, so weights that are 1 but for
    // rounding do not count as rational.
    if (std::fabs(p.w - 1) > 1e-15) return true;
  }
  return false;
}

std::vector<std::string> oriented_edge_refs(BodyWriter& writer, std::span<const OrientedEdge> edges) {
  std::vector<std::string> refs;
  refs.reserve(edges.size());
  for (const OrientedEdge& e : edges) {
    // The asterisks stand for the start and end vertices, which STEP derives from the edge curve
    // and the sense.
    refs.push_back(entity_ref(writer.emit("ORIENTED_EDGE('',*,*," + entity_ref(e.edge_curve) + "," +
                                          (e.sense ? ".T." : ".F.") + ")")));
  }
  return refs;
}

std::vector<std::string> void_shell_refs(BodyWriter& writer, std::span<const std::uint64_t> shells,
                                         std::size_t first, std::size_t last, std::size_t outer) {
  std::vector<std::string> refs;
  // `outer` counts from the start of `shells`, not from `first`: with first 2, last 5 and outer 3,
  // shells 2 and 4 are written. A `last` beyond the end is cut off.
  for (std::size_t i = first; i < last && i < shells.size(); ++i) {
    if (i == outer) continue;
    refs.push_back(entity_ref(writer.emit("ORIENTED_CLOSED_SHELL('',*," + entity_ref(shells[i]) + ",.F.)")));
  }
  return refs;
}

const std::vector<const Node*>& nodes_pointing_at(const TransmitFile& file, NodesByTarget& index, std::string_view type,
                                                  std::string_view field, std::uint32_t target) {
  // Type and field matter only on the call that fills the index, so an index must be kept to one
  // pair of them. It holds pointers into file.nodes, which must stay in place while it is used.
  if (!index) {
    auto& nodes = index.emplace();
    for (const Node& node : file.nodes) {
      if (node.type_name() == type) nodes[field_pointer(node, field)].push_back(&node);
    }
  }
  // Shared by all misses, so the returned reference stays valid and a lookup never adds an entry.
  static const std::vector<const Node*> none;
  const auto found = index->find(target);
  return found == index->end() ? none : found->second;
}

}  // namespace tessora::xt
