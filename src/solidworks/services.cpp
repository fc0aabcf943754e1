/*
 * Carries out the host's document operations and forwards the virtual calls of the seam to them.
 * Exports turn a part or assembly into STEP text or a shapes bundle, and both end as a StepSource:
 * an open file paired with the state it had when handed over. Display reads go through the
 * saved-display reader, where a failure stays an error but a document without a stored display is
 * a success with an empty result.
 */
#include "solidworks/services.hpp"

#include <string_view>

#include "saved_display/part_display.hpp"
#include "solidworks/assembly_export.hpp"
#include "solidworks/assembly_services.hpp"
#include "solidworks/part_export.hpp"
#include "solidworks/path_names.hpp"
#include "solidworks/selected_shapes.hpp"

namespace tessora::solidworks {


bool is_solidworks_path(const fs::path& path) {
  return has_extension(path, "sldprt") || has_extension(path, "sldasm");
}

Result<StepSource> StepSource::adopt(platform::File file, bool geometry_warning) {
  // The state is taken while this function still holds the file, because the return below moves
  // the file into shared ownership.
  auto stat = file.stat();
  if (!stat) return stat.error();
  return StepSource{std::make_shared<const platform::File>(std::move(file)), *stat, geometry_warning};
}

Result<StepSource> StepSource::of_text(const std::string& text, bool geometry_warning) {
  auto file = write_step_temp_file(text);
  if (!file) return std::move(file).error();
  return adopt(std::move(*file), geometry_warning);
}

void from_json(const nlohmann::json& json, ShapeKey& key) {
  // The shape is checked before either element is indexed. For example, ["a", null] gives
  // component "a" with no body, while a one-element array throws.
  if (!json.is_array() || json.size() != 2) {
    throw nlohmann::json::type_error::create(302, "a shape key is [component reference, body name or null]", &json);
  }
  key.component = json[0].get<std::string>();
  // Null clears any body the key already held. An empty string is different: it sets a body whose
  // name is empty.
  if (json[1].is_null()) {
    key.body.reset();
  } else {
    key.body = json[1].get<std::string>();
  }
}

// A part from its precise bodies; an assembly from its components' part files, resolved here
// when the document's source holds none.
Result<StepSource> export_document_step(const fs::path& document, std::shared_ptr<const ResolvedComponents> resolved,
                                        SharedDisplayColors colors) {
  static const saved_display::DisplayColors kNoColours;
  // Both branches are const lvalues, so this binds without copying the colours. The by-value
  // shared pointer keeps them alive for the whole call.
  const auto& colours = colors ? *colors : kNoColours;
  // Anything without the part extension takes the assembly route. A part ignores the resolved
  // components.
  auto step = has_extension(document, "sldprt") ? part_document_step(document, colours)
                                                : assembly_document_step(document, std::move(resolved), colours);
  if (!step) return std::move(step).error();
  return StepSource::of_text(step->text, step->geometry_warning);
}

Result<StepSource> export_selected_shapes(const fs::path& document, const std::vector<ShapeKey>& keys,
                                          std::shared_ptr<const ResolvedComponents> resolved, SharedDisplayColors colors) {
  static const saved_display::DisplayColors kNoColours;
  return selected_shapes(document, keys, std::move(resolved), colors ? *colors : kNoColours);
}

Result<SharedDisplayColors> read_display_colors(const fs::path& document) {
  auto bundle = saved_display::read_saved_display(document, assembly_services());
  if (!bundle) return std::move(bundle).error();
  // A missing display yields an empty map, not a null pointer, so a successful result can be
  // dereferenced.
  if (!*bundle) return std::make_shared<const saved_display::DisplayColors>();
  return std::make_shared<const saved_display::DisplayColors>(saved_display::display_face_colors(**bundle));
}

Result<std::optional<PreviewBundle>> read_preview_bundle(const fs::path& document) {
  auto bundle = saved_display::read_saved_display(document, assembly_services());
  if (!bundle) return std::move(bundle).error();
  if (!*bundle) return std::optional<PreviewBundle>();
  // Colours must be read before encoding, since the encoder is handed the bundle as an rvalue and
  // may leave it emptied.
  auto colors = std::make_shared<const saved_display::DisplayColors>(
      saved_display::display_face_colors(**bundle));
  auto encoded = saved_display::encode_bundle(std::move(**bundle));
  if (!encoded) return std::move(encoded).error();
  return std::optional<PreviewBundle>(PreviewBundle{std::move(*encoded), std::move(colors)});
}

Result<AssemblySource> Services::load_assembly_source(const fs::path& assembly) const {
  // The namespace qualifier matters here and in the methods below: an unqualified call would find
  // the member itself and recurse without end.
  return solidworks::load_assembly_source(assembly);
}
std::shared_ptr<CombinedPart> Services::load_combined_part(const fs::path& assembly) const {
  return solidworks::load_combined_part(assembly);
}
Result<StepSource> Services::export_document_step(const fs::path& document,
                                                  std::shared_ptr<const ResolvedComponents> resolved,
                                                  SharedDisplayColors colors) const {
  return solidworks::export_document_step(document, std::move(resolved), std::move(colors));
}
Result<StepSource> Services::export_selected_shapes(const fs::path& document,
                                                    const std::vector<ShapeKey>& keys,
                                                    std::shared_ptr<const ResolvedComponents> resolved,
                                                    SharedDisplayColors colors) const {
  return solidworks::export_selected_shapes(document, keys, std::move(resolved), std::move(colors));
}
boost::asio::awaitable<Result<StepSource>> Services::combined_assembly_step(
    std::shared_ptr<CombinedPart> part) const {
  // Not a coroutine itself: it returns the operation's awaitable, and the part is passed on by
  // value, so no reference to this call's parameter remains.
  return solidworks::combined_assembly_step(std::move(part));
}
boost::asio::awaitable<Result<StepSource>> Services::combined_selection_shapes(
    std::shared_ptr<CombinedPart> part, std::vector<ShapeKey> keys) const {
  return solidworks::combined_selection_shapes(std::move(part), std::move(keys));
}
Result<std::optional<FrameInsertion>> Services::add_coordinate_frame(
    platform::File file, std::uint64_t start, const std::array<double, 12>& frame) const {
  return solidworks::add_coordinate_frame(std::move(file), start, frame);
}
Result<SharedDisplayColors> Services::read_display_colors(const fs::path& document) const {
  return solidworks::read_display_colors(document);
}
Result<std::optional<PreviewBundle>> Services::read_preview_bundle(const fs::path& document) const {
  return solidworks::read_preview_bundle(document);
}

std::shared_ptr<const Services> default_services() {
  // Built once on first call, with thread-safe initialisation by the language. Every caller shares
  // this instance, which holds no data of its own.
  static const auto services = std::make_shared<const Services>();
  return services;
}

}  // namespace tessora::solidworks
