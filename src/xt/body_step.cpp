#include "xt/body_step.hpp"

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unordered_set>

#include "base/number_format.hpp"
#include "base/text.hpp"
#include "geometry/kept_structures.hpp"
#include "xt/edge_checks.hpp"
#include "xt/edge_writer.hpp"
#include "xt/edges_ahead.hpp"
#include "xt/repeated_fits.hpp"
#include "xt/face_writer.hpp"
#include "xt/shell_bounds.hpp"
#include "xt/slit_loops.hpp"
#include "xt/styles.hpp"
#include "xt/topology.hpp"

namespace tessora::xt {
namespace {

// The projection structures a body's conversion keeps at most, on all its threads together. Its
// B-surfaces come back at every edge on them, in the edge's refinement and in the soundness check,
// each with a fresh decode; a few large ones (a moulded shell's, 10 MB of cells and more) would
// push the rest out of the default store, and each would be rebuilt edge after edge.
constexpr std::size_t kBodyKeptStructureBytes = std::size_t{128} << 20;

// The shells of a solid region with the faces they write.
struct ShellRecord {
  const Node* shell = nullptr;
  std::vector<std::uint64_t> faces;
};

// One region's solid: its shells' CLOSED_SHELLs, then a MANIFOLD_SOLID_BREP or the voids and a
// BREP_WITH_VOIDS. A FACE reached from two shells is written once, in the first; a shell left
// without faces of its own writes nothing. None when the region gives no shell.
Result<std::optional<std::uint64_t>> write_solid_region(BodyWriter& writer, const Node& region,
                                                        std::unordered_set<std::uint32_t>& written_faces) {
  const TransmitFile& file = *writer.file;
  std::vector<ShellRecord> records;
  for (const Node* shell : node_chain(file, field_pointer(region, "shell"), "next")) {
    const auto faces = node_chain(file, field_pointer(*shell, "face"), "next");
    if (faces.empty()) return xt_error("solid shell " + std::to_string(shell->index) + " has no faces");
    ShellRecord record;
    for (const Node* face : faces) {
      if (!written_faces.insert(face->index).second || face_without_area(writer, *face)) continue;
      auto numbers = write_face(writer, *face);
      if (!numbers) return std::move(numbers).error();
      record.faces.insert(record.faces.end(), numbers->begin(), numbers->end());
    }
    if (record.faces.empty()) continue;
    record.shell = shell;
    records.push_back(std::move(record));
  }
  if (records.empty()) return std::optional<std::uint64_t>();
  // Boxes only decide between several shells; one shell is outer without one.
  std::size_t outer = 0;
  if (records.size() > 1) {
    std::vector<Box> boxes;
    for (const ShellRecord& r : records) boxes.push_back(shell_bounds(file, *r.shell));
    outer = outer_shell_index(boxes);
  }
  std::vector<std::uint64_t> shells;
  for (const ShellRecord& r : records) shells.push_back(writer.emit("CLOSED_SHELL('',(" + entity_ref_list(r.faces) + "))"));
  if (shells.size() == 1) return std::optional(writer.emit("MANIFOLD_SOLID_BREP(''," + entity_ref(shells[0]) + ")"));
  const auto voids = void_shell_refs(writer, shells, 0, shells.size(), outer);
  return std::optional(writer.emit("BREP_WITH_VOIDS(''," + entity_ref(shells[outer]) + ",(" + join_texts(voids) + "))"));
}

Status write_solid(BodyWriter& writer, const std::vector<const Node*>& regions) {
  std::vector<std::uint64_t> solids;
  std::unordered_set<std::uint32_t> written_faces;
  for (const Node* region : regions) {
    if (field_char(*region, "type") != std::uint8_t{'S'}) continue;
    auto solid = write_solid_region(writer, *region, written_faces);
    if (!solid) return std::move(solid).error();
    if (*solid) solids.push_back(**solid);
  }
  if (solids.empty()) return xt_error("the solid body has no solid region");
  write_representation(writer, "ADVANCED_BREP_SHAPE_REPRESENTATION", solids);
  return {};
}

Status write_sheet(BodyWriter& writer, const std::vector<const Node*>& regions) {
  const TransmitFile& file = *writer.file;
  std::vector<std::uint64_t> open_shells;
  std::unordered_set<std::uint32_t> written_faces;
  for (const Node* region : regions) {
    for (const Node* shell : node_chain(file, field_pointer(*region, "shell"), "next")) {
      auto faces = node_chain(file, field_pointer(*shell, "face"), "next");
      for (const Node* front : node_chain(file, field_pointer(*shell, "front_face"), "next_front")) faces.push_back(front);
      std::vector<std::uint64_t> numbers;
      for (const Node* face : faces) {
        if (!written_faces.insert(face->index).second || face_without_area(writer, *face)) continue;
        auto written = write_face(writer, *face);
        if (!written) return std::move(written).error();
        numbers.insert(numbers.end(), written->begin(), written->end());
      }
      if (!numbers.empty()) open_shells.push_back(writer.emit("OPEN_SHELL('',(" + entity_ref_list(numbers) + "))"));
    }
  }
  if (open_shells.empty()) return xt_error("the sheet body has no faces");
  const std::uint64_t model = writer.emit("SHELL_BASED_SURFACE_MODEL('',(" + entity_ref_list(open_shells) + "))");
  write_representation(writer, "MANIFOLD_SURFACE_SHAPE_REPRESENTATION", std::span(&model, 1));
  return {};
}

Status write_wire(BodyWriter& writer, const std::vector<const Node*>& regions) {
  const TransmitFile& file = *writer.file;
  std::vector<std::uint64_t> edge_sets;
  for (const Node* region : regions) {
    for (const Node* shell : node_chain(file, field_pointer(*region, "shell"), "next")) {
      std::vector<std::uint64_t> numbers;
      for (const Node* edge : node_chain(file, field_pointer(*shell, "edge"), "next")) {
        auto number = write_edge(writer, edge->index);
        if (!number) return std::move(number).error();
        numbers.push_back(*number);
      }
      if (!numbers.empty()) edge_sets.push_back(writer.emit("CONNECTED_EDGE_SET('',(" + entity_ref_list(numbers) + "))"));
    }
  }
  if (edge_sets.empty()) return xt_error("the wire body has no edges");
  const std::uint64_t model = writer.emit("EDGE_BASED_WIREFRAME_MODEL('',(" + entity_ref_list(edge_sets) + "))");
  write_representation(writer, "EDGE_BASED_WIREFRAME_SHAPE_REPRESENTATION", std::span(&model, 1));
  return {};
}

// A faceted body's faces lie on meshes of facets (class 1006, MESH), which carry no precise
// surface: the first such face of the body, to refuse the whole body by name before any of its
// edges or faces is decoded.
constexpr std::uint16_t kMeshClass = 1006;

const Node* first_faceted_face(const TransmitFile& file, const Node& body) {
  for (const Node* face : body_faces(file, body)) {
    const Node* surface = field_node(file, *face, "surface");
    if (surface && (surface->type->code == kMeshClass || surface->type_name() == "MESH")) return face;
  }
  return nullptr;
}

bool usable_tolerance(std::optional<double> value) { return value && std::isfinite(*value) && *value > 0; }

// The uncertainty written for the body (mm): its stated tolerance, or the widest gap measured
// between its edges and their faces' surfaces where that is smaller, though not below the
// deviation any fit keeps. A reader works to the uncertainty: Open CASCADE takes a surface
// boundary shorter than it for a collapsed one, squeezes the curve on the surface of an edge
// beside that boundary to a point and closes the loop with a collapsed edge of its own, which
// crosses the loop (a blend's 0.41 mm end section, under a stated 0.86 mm on a body whose edges
// lie within 0.06 mm of their faces). A body with no edge measured on a face (a wire) keeps its
// stated tolerance.
double written_uncertainty(const BodyWriter& writer, double stated) {
  if (!writer.widest_edge_gap) return stated;
  return std::fmin(stated, std::fmax(*writer.widest_edge_gap, kAcceptedFitDeviation));
}

// Writes the text to "{value}.{index}" through a temporary file beside it, so that concurrent
// writes of the same name never interleave: the file holds one whole text. Failures are ignored.
void write_debug_file(const std::string& text, std::uint32_t body_index) {
  const char* value = std::getenv("VOREL_DEBUG_XT_STEP");
  if (!value || to_valid_utf8(value) != value) return;
  static std::atomic<std::uint64_t> counter{0};
  const std::string target = std::string(value) + "." + std::to_string(body_index);
  const std::string temporary =
      target + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) {
      std::remove(temporary.c_str());
      return;
    }
  }
  if (std::rename(temporary.c_str(), target.c_str()) != 0) std::remove(temporary.c_str());
}

}  // namespace

double file_tolerance(const TransmitFile& file) { return model_tolerance(file, std::nullopt); }

Result<BodyStep> body_to_step(const TransmitFile& file, const Node& body, std::uint32_t body_index) {
  return body_to_step(file, body, body_index, file_tolerance(file));
}

Result<BodyStep> body_to_step(const TransmitFile& file, const Node& body, std::uint32_t body_index,
                              double file_tolerance, std::size_t threads, RepeatedFits* repeated) {
  // The body's threads share this thread's store, which keeps what the next body may meet again.
  geometry::KeptStore& kept = geometry::kept_store_in_use();
  const geometry::KeptStoreBound kept_for_the_body(kept, kBodyKeptStructureBytes);
  BodyWriter writer(file, body_colour(file, body));
  double tolerance = file_tolerance > 0 && std::isfinite(file_tolerance) ? file_tolerance : 0;
  const auto res_linear = field_real(body, "res_linear");
  if (usable_tolerance(res_linear) && *res_linear > tolerance) tolerance = *res_linear;
  // The body's geometry holds together within its tolerance, so a fit within it is as good.
  writer.fit_tolerance = std::fmax(writer.fit_tolerance, tolerance * 1000);
  writer.tolerance = tolerance * 1000;
  if (repeated && &repeated->file() == &file) writer.repeated_fits = repeated;
  const std::int64_t body_type = field_int(body, "body_type").value_or(0);
  if (const Node* faceted = first_faceted_face(file, body)) {
    return xt_error("the body is faceted (face " + std::to_string(node_key(*faceted)) +
                    " lies on a mesh of facets, not on a surface), which is not saved as STEP");
  }
  PreparedFits prepared;
  if (body_type >= 1 && body_type <= 3) prepared = prepare_edge_fits(writer, body, threads, kept);
  if (prepared.size() > 0) writer.prepared_fits = &prepared;
  // The faces' edge checks wait for the body's end and then run on every thread.
  std::vector<EdgeCheck> edge_checks;
  if (threads > 1) writer.edge_checks = &edge_checks;
  const auto regions = node_chain(file, field_pointer(body, "region"), "next");
  Status written;
  switch (body_type) {
    case 1: written = write_solid(writer, regions); break;
    case 2: written = write_wire(writer, regions); break;
    case 3: written = write_sheet(writer, regions); break;
    case 6: return xt_error("the body is a general (non-manifold) body, which is not read yet");
    default:
      return xt_error("the body has type " + std::to_string(body_type) + ", which is not a Parasolid body type");
  }
  if (!written) return std::move(written).error();
  finish_edge_checks(writer, threads, kept);

  if (tolerance > 0) {
    const auto unit = writer.emit("(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.))");
    writer.emit("UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(" +
                format_step_real(written_uncertainty(writer, tolerance * 1000)) + ")," +
                entity_ref(unit) + ",'distance_accuracy_value','Parasolid tolerance')");
  }
  if (writer.non_finite) return xt_error("a non-finite number cannot be written to STEP");
  if (writer.fault) return xt_error("the body cannot be written soundly: " + *writer.fault);

  BodyStep step;
  // In place: a copy of a large body's text costs as much again in fresh pages as in copying.
  step.text = std::move(writer.entity_text);
  step.text.insert(0, "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n");
  step.text += "ENDSEC;\nEND-ISO-10303-21;\n";
  write_debug_file(step.text, body_index);
  step.colour = writer.colour;
  step.faces = std::move(writer.faces);
  step.name = body_name(file, body);
  step.approximation_count = writer.approximation_count;
  step.chart_fit_count = writer.chart_fit_count;
  step.section_evaluations = writer.section_evaluations;
  return step;
}

}  // namespace tessora::xt
