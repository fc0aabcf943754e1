// STEP of an assembly whose precise geometry comes from its combined part: the bodies, already
// placed where the assembly puts them, grouped under their components' products, every product
// placed under its parent with the identity; and the shapes of chosen components, in the
// assembly's coordinates.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <vector>

#include "base/error.hpp"
#include "solidworks/combined_part.hpp"
#include "solidworks/part_export.hpp"
#include "solidworks/services.hpp"
#include "solidworks/step_writer.hpp"

namespace tessora::solidworks {

// The combined part's bodies by name, loaded once per combined part; a failure is not kept.
boost::asio::awaitable<Result<CombinedBodies>> combined_part_bodies(std::shared_ptr<CombinedPart> part);

// The bodies of the file, when it is still the file the combined part was built from.
Result<std::vector<PreciseBody>> combined_part_bodies_job(const std::filesystem::path& path,
                                                          const platform::FileStat& recorded);

// The product of node `node`: its one body, or its bodies placed under an empty product, or an
// empty product for a node without bodies.
Result<ProductResult> write_combined_component(const CombinedPart& part, StepWriter& writer, std::size_t node,
                                               const std::map<std::string, PreciseBody>& bodies);

// The whole assembly's STEP text.
Result<PartStep> combined_assembly_text(const CombinedPart& part, const std::map<std::string, PreciseBody>& bodies);

// The shapes of the chosen components, one whole STEP text each, in the assembly's coordinates.
Result<StepSource> combined_selection_bundle(const CombinedPart& part, const std::vector<ShapeKey>& keys,
                                             const std::map<std::string, PreciseBody>& bodies);

}  // namespace tessora::solidworks
