/*
 * Turns a part's bodies into STEP text. part_document_step loads the bodies through
 * write_part_file, write_part_product picks each body's colours and hands the body to the
 * StepWriter, and finish yields the text, which write_step_temp_file can put into a file. The
 * first error ends the chain and is passed up; the geometry warning travels beside the product.
 */
#include "solidworks/part_export.hpp"

#include <span>

#include "saved_display/part_display.hpp"
#include "solidworks/precise_bodies.hpp"

namespace tessora::solidworks {

namespace fs = std::filesystem;
namespace sd = saved_display;

// The result points into `map` or is `part_colours` itself, so both must outlive its use.
const sd::PartDisplayColors* body_display_colours(const sd::PartDisplayColors* part_colours,
                                                  const sd::DisplayColors& map, const PreciseBody& body) {
  if (part_colours) return part_colours;
  if (map.empty()) return nullptr;
  if (body.name) {
    if (const auto it = map.find(*body.name); it != map.end()) return &it->second;
  }
  if (const auto it = map.find(""); it != map.end()) return &it->second;
  return nullptr;
}

Result<ProductResult> write_part_product(StepWriter& writer, const std::string& part_name,
                                         const std::vector<PreciseBody>& bodies, const sd::DisplayColors& map,
                                         const sd::PartDisplayColors* part_colours) {
  ProductResult out;
  // Gathered before the first write, so that the single-body return and the one at the end both
  // carry it.
  for (const auto& body : bodies) out.geometry_warning = out.geometry_warning || body.geometry_warning;
  if (bodies.size() == 1) {
    auto product = writer.body_product(part_name, bodies[0], body_display_colours(part_colours, map, bodies[0]));
    if (!product) return std::move(product).error();
    out.product = *product;
    return out;
  }
  // With no bodies at all this still writes the part's product, with nothing placed in it.
  out.product = writer.product(part_name);
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    const PreciseBody& body = bodies[i];
    // The number is the body's place among all bodies, named ones included: a part "Arm" with a
    // body "Rib" and then an unnamed one gives "Rib" and "Arm 2".
    const std::string name = body.name.value_or(part_name + " " + std::to_string(i + 1));
    auto product = writer.body_product(name, body, body_display_colours(part_colours, map, body));
    if (!product) return std::move(product).error();
    TESSORA_TRY(writer.place_component(out.product, *product, name, kIdentityPlacement));
  }
  return out;
}

Result<ProductResult> write_part_file(StepWriter& writer, const fs::path& path, const std::string& configuration,
                                      const sd::DisplayColors& map, const sd::PartDisplayColors* part_colours,
                                      const ConversionSettings& settings) {
  auto bodies = load_precise_bodies(path, configuration, std::nullopt, settings);
  if (!bodies) return std::move(bodies).error();
  return write_part_product(writer, sd::file_stem_name(path), *bodies, map, part_colours);
}

Result<platform::File> write_step_temp_file(const std::string& text) {
  auto file = platform::File::create_anonymous_temp();
  if (!file) return std::move(file).error();
  TESSORA_TRY(file->write_all(std::as_bytes(std::span(text))));
  // The write leaves the position behind the last byte, where a reader would find nothing.
  TESSORA_TRY(file->rewind());
  return std::move(*file);
}

Result<PartStep> part_document_step(const fs::path& part, const sd::DisplayColors& colours,
                                    const ConversionSettings& settings) {
  StepWriter writer;
  auto written = write_part_file(writer, part, "", colours, nullptr, settings);
  if (!written) return std::move(written).error();
  return PartStep{std::move(writer).finish(), written->geometry_warning};
}

}  // namespace tessora::solidworks
