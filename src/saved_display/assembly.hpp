// The stored display of assemblies: one node per component, one mesh per distinct part display
// (from the assembly's own tessellation streams or display list, else from the part files
// beside it), and the colours the assembly gives its components.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.hpp"
#include "saved_display/bundle.hpp"
#include "saved_display/container.hpp"

namespace tessora::saved_display {

// Face id of a part's precise body to its colour (0xRRGGBB), none when the face has none or
// its occurrences disagree.
using PreciseFaceColours = std::unordered_map<std::uint32_t, std::optional<std::uint32_t>>;

// What the assembly display needs of the SolidWorks import, which builds on this library and
// so is handed in: finding part files beside the assembly, the configuration a part file was
// last saved in, and the colours of a part's precise faces.
class AssemblyServices {
 public:
  // The SolidWorks files of one folder tree.
  class FileIndex {
   public:
    virtual ~FileIndex() = default;
    // The file to open for a component's stored path (a path on the machine that saved the
    // assembly), looked up from `base_folder`, the assembly's folder; an error when it is
    // missing or not the only candidate.
    virtual Result<std::filesystem::path> find(const std::filesystem::path& base_folder,
                                               std::string_view stored_path) const = 0;
  };

  virtual ~AssemblyServices() = default;
  // The SolidWorks files in `folder` and below; an error when the folder cannot be walked.
  virtual Result<std::unique_ptr<const FileIndex>> build_reference_index(
      const std::filesystem::path& folder) const = 0;
  // The name of the configuration a part file was last saved in, from its streams read with
  // `is_display_or_features_stream`; none when they name none.
  virtual std::optional<std::string> most_recent_configuration(const StreamMap& part_streams) const = 0;
  // The colours of the precise faces of a part in a configuration (empty: the most recent);
  // none when the file or its precise bodies cannot be read.
  virtual std::optional<PreciseFaceColours> read_part_face_colours(const std::filesystem::path& part,
                                                                  const std::string& configuration) const = 0;
};

// Services that find nothing: an assembly is then shown only from what it stores itself.
const AssemblyServices& no_assembly_services();

// Adds the component nodes and meshes below the root (node 1) of `bundle`; false when any part
// component has no display, which makes the whole file one without stored display.
bool build_assembly_display(DisplayBundle& bundle, const StreamMap& streams,
                            const std::filesystem::path& path, const AssemblyServices& services);

}  // namespace tessora::saved_display
