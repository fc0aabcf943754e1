// The precise geometry of chosen parts of a SolidWorks document, one STEP text per requested key
// in a shapes bundle, each in its own part file's coordinates: what the editor needs to rebuild a
// model whose parts were moved, merged, regrouped or partly excluded.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "saved_display/step_colors.hpp"
#include "solidworks/assembly_source.hpp"
#include "solidworks/block_conversion.hpp"
#include "solidworks/services.hpp"

namespace tessora::solidworks {

// One shape per key (a component key, "" in a part document, and a body name or none), in order;
// a repeated key repeats its entry. Without `resolved`, an assembly looks up the files of the
// requested components only. The bundle comes back positioned at its start.
Result<StepSource> selected_shapes(const std::filesystem::path& document, const std::vector<ShapeKey>& requests,
                                       std::shared_ptr<const ResolvedComponents> resolved,
                                       const saved_display::DisplayColors& colours,
                                       const ConversionSettings& settings = {});

}  // namespace tessora::solidworks
