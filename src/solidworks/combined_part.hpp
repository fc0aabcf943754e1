// A combined part: a part file saved beside an assembly under its name, holding the bodies of
// every component already placed, each named after its component's path. It stands in for the
// component files when they are not at hand, once its stored display shows that its bodies fill
// the boxes that the assembly's own display gives its components.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/file.hpp"
#include "runtime/once_cell.hpp"
#include "saved_display/bundle.hpp"
#include "saved_display/component_tree.hpp"
#include "saved_display/step_colors.hpp"
#include "solidworks/precise_body.hpp"

namespace tessora::solidworks {

using saved_display::EncodedBundle;
using saved_display::Json;
using CombinedBodies = std::shared_ptr<const std::map<std::string, PreciseBody>>;

class CombinedPart {
 public:
  CombinedPart() = default;
  explicit CombinedPart(EncodedBundle display) : display_(std::move(display)) {}
  CombinedPart(const CombinedPart&) = delete;
  CombinedPart& operator=(const CombinedPart&) = delete;
  virtual ~CombinedPart() = default;

  std::filesystem::path path;
  std::vector<Json> nodes;                              // the assembly's tree, root first
  std::map<std::string, std::uint64_t> node_by_key;     // component key -> node index
  std::map<std::uint64_t, std::vector<std::string>> body_names;  // node index -> its bodies, sorted
  saved_display::DisplayColors colors;                  // of the assembly's own display
  // The file as the build read it: its bodies are loaded only while it is still the same file
  // (size, modification time to the nanosecond, device and inode).
  platform::FileStat stat;
  runtime::OnceCell<CombinedBodies> bodies;             // filled on first use

  // The assembly's encoded display, for the first caller only.
  std::optional<EncodedBundle> take_display();
  void set_display(EncodedBundle display);

 private:
  std::mutex mutex_;
  std::optional<EncodedBundle> display_;
};

// A stored display with its bounding boxes per leaf key.
struct LinkedDisplay {
  saved_display::DisplayBundle display;
  saved_display::DisplayBounds bounds;
};

// The stored display of a SolidWorks file and its boxes; none when either cannot be had.
std::optional<LinkedDisplay> load_linked_display(const std::filesystem::path& path);

// Checks `combined` against the assembly and records which bodies belong to which component;
// null when it is not the assembly's combined part or cannot be read. Never throws.
std::shared_ptr<CombinedPart> build_combined_part(const std::filesystem::path& assembly,
                                                  const std::filesystem::path& combined,
                                                  saved_display::AssemblyTree tree, bool with_display);

// The combined part beside the assembly ("sldprt" in lower case, else upper case), without the
// encoded display; null when there is none or it does not belong to the assembly.
std::shared_ptr<CombinedPart> load_combined_part(const std::filesystem::path& assembly);

// Whether a body name is a component path, "-", solid, sheet or surface in any case and ASCII
// digits; gives the component path.
std::optional<std::string_view> body_component_path(std::string_view body_name);

}  // namespace tessora::solidworks
