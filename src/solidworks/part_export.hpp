// The STEP file of a SolidWorks part: its precise bodies as products, coloured from the part's
// stored display, in a temporary file the host streams to the editor.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/file.hpp"
#include "saved_display/step_colors.hpp"
#include "solidworks/block_conversion.hpp"
#include "solidworks/step_writer.hpp"

namespace tessora::solidworks {

// A product written, and whether any of its bodies was approximated.
struct ProductResult {
  ProductEntities product;
  bool geometry_warning = false;
};

// The display colours a body gets: the part's when given, else the map's entry under the
// body's name, else under "" (bodies without a name), else none.
const saved_display::PartDisplayColors* body_display_colours(const saved_display::PartDisplayColors* part_colours,
                                                             const saved_display::DisplayColors& map,
                                                             const PreciseBody& body);

// One body: its product, named after the part. Several (or none): the part's product with each
// body's product placed in it, named after the body or "<part> <n>".
Result<ProductResult> write_part_product(StepWriter& writer, const std::string& part_name,
                                         const std::vector<PreciseBody>& bodies,
                                         const saved_display::DisplayColors& map,
                                         const saved_display::PartDisplayColors* part_colours);

// The part file's bodies in a configuration (empty: the one last used), as a product named after
// the file.
Result<ProductResult> write_part_file(StepWriter& writer, const std::filesystem::path& path,
                                      const std::string& configuration, const saved_display::DisplayColors& map,
                                      const saved_display::PartDisplayColors* part_colours,
                                      const ConversionSettings& settings = {});

// The STEP text in an anonymous temporary file, positioned at its start.
Result<platform::File> write_step_temp_file(const std::string& text);

// The whole STEP text of a part document and whether any geometry was approximated.
struct PartStep {
  std::string text;
  bool geometry_warning = false;
};
Result<PartStep> part_document_step(const std::filesystem::path& part, const saved_display::DisplayColors& colours,
                                    const ConversionSettings& settings = {});

}  // namespace tessora::solidworks
