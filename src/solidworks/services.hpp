// What the host asks of the SolidWorks import, the STEP output and the stored-display reader.
//
// The free functions are the real operations; `Services` is the seam through which the host
// calls them, so that tests can put fakes in their place.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "platform/file.hpp"
#include "saved_display/bundle.hpp"
#include "saved_display/step_colors.hpp"
#include "solidworks/assembly_source.hpp"
#include "solidworks/combined_part.hpp"
#include "solidworks/frame_insertion.hpp"

namespace tessora::solidworks {

namespace fs = std::filesystem;
// The colours of a document's stored display, shared by the document and the STEP writer.
using SharedDisplayColors = std::shared_ptr<const saved_display::DisplayColors>;

// True when the last component's extension is "sldprt" or "sldasm", in any ASCII case.
bool is_solidworks_path(const fs::path& path);

// A document's STEP text as an open file, read only by absolute offset. `stat` is the file as
// it was handed over: a reader that finds it changed stops rather than mix two versions.
struct StepSource {
  std::shared_ptr<const platform::File> file;
  platform::FileStat stat;
  bool geometry_warning = false;  // some curves or surfaces were approximated

  // Takes over an open file, recording its present state.
  static Result<StepSource> adopt(platform::File file, bool geometry_warning);
  // A STEP text written to an anonymous temporary file.
  static Result<StepSource> of_text(const std::string& text, bool geometry_warning);
};

// Where an assembly's precise geometry comes from.
struct Components {
  std::shared_ptr<const ResolvedComponents> resolved;  // null: a part, or nothing resolved
};
struct Combined {
  std::shared_ptr<CombinedPart> part;
};
struct LinkedStep {
  std::string file_name;  // as text, for messages
  StepSource step;
};
using AssemblySource = std::variant<Components, Combined, LinkedStep>;

// One requested piece of a selection: a component reference and a body name or none.
struct ShapeKey {
  std::string component;
  std::optional<std::string> body;
  bool operator==(const ShapeKey&) const = default;
};
// Reads [component, body or null]; anything else throws the JSON library's type error.
void from_json(const nlohmann::json& json, ShapeKey& key);

// The preview of a document from its stored display, with the colours read on the way.
struct PreviewBundle {
  EncodedBundle bundle;
  SharedDisplayColors colors;
};

// --- The operations. Blocking unless they return an awaitable. ---

Result<AssemblySource> load_assembly_source(const fs::path& assembly);
Result<StepSource> export_document_step(const fs::path& document,
                                        std::shared_ptr<const ResolvedComponents> resolved,
                                        SharedDisplayColors colors);
Result<StepSource> export_selected_shapes(const fs::path& document, const std::vector<ShapeKey>& keys,
                                          std::shared_ptr<const ResolvedComponents> resolved,
                                          SharedDisplayColors colors);
boost::asio::awaitable<Result<StepSource>> combined_assembly_step(std::shared_ptr<CombinedPart> part);
boost::asio::awaitable<Result<StepSource>> combined_selection_shapes(std::shared_ptr<CombinedPart> part,
                                                                     std::vector<ShapeKey> keys);
// The colours of the stored display; empty colours when the file has none.
Result<SharedDisplayColors> read_display_colors(const fs::path& document);
// The encoded stored display and its colours; none when the file has no usable stored display.
Result<std::optional<PreviewBundle>> read_preview_bundle(const fs::path& document);

// The seam the host calls through. Each method calls the operation of the same name.
class Services {
 public:
  virtual ~Services() = default;

  virtual Result<AssemblySource> load_assembly_source(const fs::path& assembly) const;
  virtual std::shared_ptr<CombinedPart> load_combined_part(const fs::path& assembly) const;
  virtual Result<StepSource> export_document_step(const fs::path& document,
                                                  std::shared_ptr<const ResolvedComponents> resolved,
                                                  SharedDisplayColors colors) const;
  virtual Result<StepSource> export_selected_shapes(const fs::path& document,
                                                    const std::vector<ShapeKey>& keys,
                                                    std::shared_ptr<const ResolvedComponents> resolved,
                                                    SharedDisplayColors colors) const;
  virtual boost::asio::awaitable<Result<StepSource>> combined_assembly_step(
      std::shared_ptr<CombinedPart> part) const;
  virtual boost::asio::awaitable<Result<StepSource>> combined_selection_shapes(
      std::shared_ptr<CombinedPart> part, std::vector<ShapeKey> keys) const;
  virtual Result<std::optional<FrameInsertion>> add_coordinate_frame(
      platform::File file, std::uint64_t start, const std::array<double, 12>& frame) const;
  virtual Result<SharedDisplayColors> read_display_colors(const fs::path& document) const;
  virtual Result<std::optional<PreviewBundle>> read_preview_bundle(const fs::path& document) const;
};

// The real operations.
std::shared_ptr<const Services> default_services();

}  // namespace tessora::solidworks
