// Files beside a SolidWorks document, found by name. How names are read out of paths lives in
// base/path_names.hpp.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/path_names.hpp"

namespace tessora::solidworks {

// The regular file (links followed) beside `path` with the same stem and the extension `lower`,
// written in lower case or, failing that, in upper case, as SolidWorks names its exports
// ("Part.STEP"). None when neither exists or the file system cannot tell.
std::optional<std::filesystem::path> sibling_with_extension(const std::filesystem::path& path,
                                                            std::string_view lower);

}  // namespace tessora::solidworks
