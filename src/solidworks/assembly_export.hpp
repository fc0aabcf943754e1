// The STEP file of a SolidWorks assembly whose components were found as part files: one product
// per distinct part file, configuration and colours, placed once per instance under the empty
// products of the assembly and its sub-assemblies, as the component tree places them.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "saved_display/step_colors.hpp"
#include "solidworks/assembly_source.hpp"
#include "solidworks/part_export.hpp"
#include "solidworks/step_writer.hpp"

namespace tessora::solidworks {

// The product of a resolved component: its part file's bodies, loaded once per resolved set
// through its `part_cache` slot, each body coloured with `colours` or left uncoloured.
Result<ProductResult> write_component_source(StepWriter& writer, const ResolvedComponents& resolved,
                                             const PartFile& part, const saved_display::PartDisplayColors* colours,
                                             const ConversionSettings& settings = {});

// A tree node's "name", or "부품" when it has no text there.
std::string node_name(const Json& node);

// A tree node's "matrix" as a placement: 12 numbers, else an error of kind InvalidData.
Result<PlacementMatrix> node_matrix(const Json& node);

// The position in the node list of a node's parent: its "parentId" when that is a whole number
// naming an earlier node, else none (the root, and values that name no node before this one).
std::optional<std::size_t> parent_position(const Json& node, std::size_t position);

// The whole STEP text of an assembly. Without `resolved` the tree is read and resolved here, and
// a missing file is reported with its name.
Result<PartStep> assembly_document_step(const std::filesystem::path& assembly,
                                        std::shared_ptr<const ResolvedComponents> resolved,
                                        const saved_display::DisplayColors& colours,
                                        const ConversionSettings& settings = {});

}  // namespace tessora::solidworks
