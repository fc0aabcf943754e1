// The stored display of assemblies. Not read yet: every assembly is a file without stored
// display, so the editor opens its precise geometry instead.
#pragma once

#include <filesystem>

#include "saved_display/bundle.hpp"
#include "saved_display/container.hpp"

namespace tessora::saved_display {

// Adds the component nodes and meshes below the root; false when any part component has
// no display, which makes the whole file one without stored display.
bool build_assembly_display(DisplayBundle& bundle, const StreamMap& streams,
                            const std::filesystem::path& path);

}  // namespace tessora::saved_display
