/*
 * Builds a STEP assembly as one growing text. The constructor lays down the header, the fixed
 * entities and a shared origin; products are added next, and placing a component links two
 * products through the entity numbers they returned. Each entity takes the next number as it is
 * written, so an entity must be emitted before another can refer to it. Finishing closes the text
 * and hands it over, which ends the writer's use.
 */
#include "solidworks/step_writer.hpp"

#include <cmath>

#include "base/number_format.hpp"

namespace tessora::solidworks {
namespace {

constexpr std::string_view kHeader =
    "ISO-10303-21;\n"
    "HEADER;\n"
    "FILE_DESCRIPTION(('Tessora'),'2;1');\n"
    "FILE_NAME('model.step','',(''),(''),'Tessora','Tessora','');\n"
    "FILE_SCHEMA(('AUTOMOTIVE_DESIGN'));\n"
    "ENDSEC;\n"
    "DATA;\n";

// Entities #1 to #9: application and product contexts, millimetre, radian and steradian units,
// the 1e-5 mm uncertainty and the 3D context over them.
constexpr std::string_view kFixedEntities[] = {
    "APPLICATION_CONTEXT('automotive_design')",
    "APPLICATION_PROTOCOL_DEFINITION('international standard','automotive_design',2000,#1)",
    "PRODUCT_CONTEXT('',#1,'mechanical')",
    "PRODUCT_DEFINITION_CONTEXT('part definition',#1,'design')",
    "(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.))",
    "(NAMED_UNIT(*)PLANE_ANGLE_UNIT()SI_UNIT($,.RADIAN.))",
    "(NAMED_UNIT(*)SI_UNIT($,.STERADIAN.)SOLID_ANGLE_UNIT())",
    "UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(1.E-5),#5,'distance_accuracy_value','')",
    "(GEOMETRIC_REPRESENTATION_CONTEXT(3)GLOBAL_UNCERTAINTY_ASSIGNED_CONTEXT((#8))"
    "GLOBAL_UNIT_ASSIGNED_CONTEXT((#5,#6,#7))REPRESENTATION_CONTEXT('','3D'))",
};

constexpr std::string_view kFooter = "ENDSEC;\nEND-ISO-10303-21;\n";


// A rotation the file can carry: finite entries and a determinant of 1 within 1e-5 (mirrors
// and collapsed axes are refused; scale and shear are not looked at).
bool placeable(const PlacementMatrix& m) {
  // The determinant covers only the rotation part, so this loop is what catches a translation that
  // is not finite.
  for (double v : m) {
    if (!std::isfinite(v)) return false;
  }
  // The matrix is row-major with four entries to a row. A mirror gives -1 and a uniform scale of
  // 1.01 gives about 1.03, both refused; stretches that cancel, such as 2 and 0.5, give 1 and
  // pass.
  const double det = m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) +
                     m[2] * (m[4] * m[9] - m[5] * m[8]);
  return std::fabs(det - 1) <= 1e-5;
}

}  // namespace

StepWriter::StepWriter() {
  text_ = kHeader;
  // These must come first and in order: the entity texts name #1 to #8 literally.
  for (std::string_view entity : kFixedEntities) emit(entity);
  // The 3D context is the last fixed entity, so this number must follow any change to the list.
  context_ = 9;
  origin_ = placement(kIdentityPlacement);
}

std::uint64_t StepWriter::emit(std::string_view entity) {
  append_step_entity(text_, ++last_, entity);
  return last_;
}

// Columns of the matrix become the placement: the fourth is the point, the third the Z axis, the
// first the X direction. The second is not written because a reader derives Y from the other two,
// always right-handed, so a mirror would be lost.
std::uint64_t StepWriter::placement(const PlacementMatrix& m) {
  const auto point = emit("CARTESIAN_POINT(''," + step_vector(m[3], m[7], m[11]) + ")");
  const auto axis = emit("DIRECTION(''," + step_vector(m[2], m[6], m[10]) + ")");
  const auto reference = emit("DIRECTION(''," + step_vector(m[0], m[4], m[8]) + ")");
  return emit("AXIS2_PLACEMENT_3D(''," + entity_ref(point) + "," + entity_ref(axis) + "," + entity_ref(reference) + ")");
}

ProductEntities StepWriter::product(std::string_view name, const std::optional<RepresentationSpec>& spec) {
  const std::string s = step_string(name);
  const auto product = emit("PRODUCT('" + s + "','" + s + "','',(#3))");
  const auto formation = emit("PRODUCT_DEFINITION_FORMATION('',''," + entity_ref(product) + ")");
  const auto definition = emit("PRODUCT_DEFINITION('design',''," + entity_ref(formation) + ",#4)");
  const auto shape = emit("PRODUCT_DEFINITION_SHAPE('',''," + entity_ref(definition) + ")");
  // Every product lists the same origin first; `place_component` uses it as the placement to start
  // from.
  std::string items = entity_ref(origin_);
  std::string kind = "SHAPE_REPRESENTATION";
  std::uint64_t context = context_;
  // Without a spec the product holds only the origin, which is enough for a parent that just
  // carries components.
  if (spec) {
    kind = spec->kind;
    context = spec->context;
    for (auto item : spec->items) items += "," + entity_ref(item);
  }
  const auto representation = emit(kind + "('',(" + items + ")," + entity_ref(context) + ")");
  emit("SHAPE_DEFINITION_REPRESENTATION(" + entity_ref(shape) + "," + entity_ref(representation) + ")");
  return {definition, representation};
}

Status StepWriter::place_component(const ProductEntities& parent, const ProductEntities& child,
                                   std::string_view name, const PlacementMatrix& m) {
  // Checked before anything is emitted, so a refused matrix leaves the text unchanged.
  if (!placeable(m)) return Error::msg("조립품 회전 배치를 읽지 못했습니다.");
  const auto placed = placement(m);
  const auto transformation = emit("ITEM_DEFINED_TRANSFORMATION('',''," + entity_ref(origin_) + "," + entity_ref(placed) + ")");
  // Child then parent matches origin then placed in the transformation; swapping one pair alone
  // would invert the placement.
  const auto relationship =
      emit("(REPRESENTATION_RELATIONSHIP('',''," + entity_ref(child.representation) + "," +
           entity_ref(parent.representation) + ")REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(" +
           entity_ref(transformation) + ")SHAPE_REPRESENTATION_RELATIONSHIP())");
  // A name Open CASCADE reads as missing is the occurrence's id too, which it falls back on.
  const std::string text = step_string(name);
  const std::string id = read_as_missing(name) ? text : "";
  // Each call emits its own occurrence, so one child can be placed many times while its shape is
  // written once.
  const auto usage = emit("NEXT_ASSEMBLY_USAGE_OCCURRENCE('" + id + "','" + text + "',''," +
                          entity_ref(parent.definition) + "," + entity_ref(child.definition) + ",$)");
  const auto shape = emit("PRODUCT_DEFINITION_SHAPE('',''," + entity_ref(usage) + ")");
  emit("CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(" + entity_ref(relationship) + "," + entity_ref(shape) + ")");
  return {};
}

std::string StepWriter::face_style(std::uint64_t item, std::uint32_t colour) {
  // The first use of a colour emits seven style entities; later uses add only the STYLED_ITEM that
  // points to the cached assignment.
  auto cached = style_cache_.find(colour);
  if (cached == style_cache_.end()) {
    // Red is in bits 16 to 23, green in 8 to 15, blue in 0 to 7: 0xFF8000 gives 1.0,
    // 0.5019607843137255 and 0.0. Higher bits do not affect the channels but are still part of the
    // cache key.
    const auto channel = [&](int shift) { return plain_real(((colour >> shift) & 0xFF) / 255.0); };
    const auto rgb = emit("COLOUR_RGB(''," + channel(16) + "," + channel(8) + "," + channel(0) + ")");
    const auto fill_colour = emit("FILL_AREA_STYLE_COLOUR(''," + entity_ref(rgb) + ")");
    const auto fill = emit("FILL_AREA_STYLE('',(" + entity_ref(fill_colour) + "))");
    const auto area = emit("SURFACE_STYLE_FILL_AREA(" + entity_ref(fill) + ")");
    const auto side = emit("SURFACE_SIDE_STYLE('',(" + entity_ref(area) + "))");
    const auto usage = emit("SURFACE_STYLE_USAGE(.BOTH.," + entity_ref(side) + ")");
    const auto assignment = emit("PRESENTATION_STYLE_ASSIGNMENT((" + entity_ref(usage) + "))");
    cached = style_cache_.emplace(colour, assignment).first;
  }
  // The styled item is not listed in any representation here; the caller gets its reference for
  // that.
  return entity_ref(emit("STYLED_ITEM('',(" + entity_ref(cached->second) + ")," + entity_ref(item) + ")"));
}

// Callable only on an rvalue, since the text is moved out rather than copied.
std::string StepWriter::finish() && {
  text_ += kFooter;
  style_cache_.clear();
  return std::move(text_);
}

}  // namespace tessora::solidworks
