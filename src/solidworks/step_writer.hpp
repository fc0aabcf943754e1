// The writer of whole STEP files (AP214, "AUTOMOTIVE_DESIGN", millimetres and radians) for parts,
// assemblies and selected shapes. A file starts with fixed contexts, units, an uncertainty and
// the origin placement; callers add products, placed components, colour styles and translated
// bodies, and take the text with `finish`. Entity numbers rise by one in the order of writing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "saved_display/step_colors.hpp"
#include "solidworks/step_values.hpp"

namespace tessora::solidworks {

struct PreciseBody;

// Three rows of four, row-major: the first three columns are the rotation (the images of the X,
// Y and Z axes), the fourth the translation in millimetres.
using PlacementMatrix = std::array<double, 12>;
inline constexpr PlacementMatrix kIdentityPlacement{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

// The shape representation of a product: its entity name, its items besides the origin, and
// its representation context.
struct RepresentationSpec {
  std::string kind;
  std::vector<std::uint64_t> items;
  std::uint64_t context = 0;
};

// What callers link a product by: its PRODUCT_DEFINITION and its shape representation.
struct ProductEntities {
  std::uint64_t definition = 0;
  std::uint64_t representation = 0;
  bool operator==(const ProductEntities&) const = default;
};

class StepWriter {
 public:
  // A writer holding the header and the fixed entities #1 to #13.
  StepWriter();

  // Appends "#n=<entity>;" and a line feed; returns n. The entity text holds no line feed.
  std::uint64_t emit(std::string_view entity);

  // A point, an axis (the third column) and a reference direction (the first column), written
  // as given, and the AXIS2_PLACEMENT_3D over them, whose number is returned.
  std::uint64_t placement(const PlacementMatrix& m);

  // A product named `name` with its definition, its shape representation (the origin first,
  // then the spec's items; without a spec a bare SHAPE_REPRESENTATION in the file's context)
  // and the link between the two.
  ProductEntities product(std::string_view name, const std::optional<RepresentationSpec>& spec = std::nullopt);

  // Places `child` in `parent` as the occurrence `name` at `m`: the placement, its
  // transformation and the assembly usage. Fails, writing nothing, unless the rotation's
  // determinant is 1 within 1e-5 and every entry is a finite number.
  Status place_component(const ProductEntities& parent, const ProductEntities& child, std::string_view name,
                         const PlacementMatrix& m);

  // Styles `item` with `colour` (0xRRGGBB): one colour chain per colour and file, one
  // STYLED_ITEM per call. Returns "#" and the STYLED_ITEM's number.
  std::string face_style(std::uint64_t item, std::uint32_t colour);

  // Copies a translated body into the file as a product named `name`: the body's entities
  // renumbered after the last one, its shape representation given a context (its own
  // tolerance's when it has one, else the file's), its styles gathered by a presentation
  // representation. With display colours the body's own styles give way to them: the part's
  // colour on the body, and each face whose display colour differs from it styled on its own.
  // A failure leaves what was written so far; the caller gives up the file.
  Result<ProductEntities> body_product(std::string_view name, const PreciseBody& body,
                                       const saved_display::PartDisplayColors* colours = nullptr);

  // The whole file, closed.
  std::string finish() &&;

  const std::string& text() const { return text_; }
  // Colour (0xRRGGBB) to the PRESENTATION_STYLE_ASSIGNMENT written for it.
  const std::unordered_map<std::uint32_t, std::uint64_t>& style_cache() const { return style_cache_; }
  // The number of the last entity written; the next one gets last() + 1.
  std::uint64_t last() const { return last_; }
  std::uint64_t context() const { return context_; }  // the 3D representation context, #9
  std::uint64_t origin() const { return origin_; }    // the identity placement, #13

 private:
  std::string text_;
  std::unordered_map<std::uint32_t, std::uint64_t> style_cache_;
  std::uint64_t last_ = 0;
  std::uint64_t context_ = 0;
  std::uint64_t origin_ = 0;
};

}  // namespace tessora::solidworks
