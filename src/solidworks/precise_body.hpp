// A body of a SolidWorks part converted to STEP, as the import keeps it until it writes files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessora::solidworks {

// One face of a precise body: its ADVANCED_FACE's entity number and its face id.
struct PreciseFace {
  std::uint64_t entity = 0;
  std::int64_t face_id = 0;
};

struct PreciseBody {
  // The body's entity lines, numbered from #1, inside an exchange structure of the body alone;
  // its shape representation has the context "$", which the file it is copied into supplies.
  std::string step_text;
  // Per face, in the producer's order: its ADVANCED_FACE in `step_text` and its face id in the
  // transmit file, by which display colours find it.
  std::vector<PreciseFace> faces;
  std::optional<std::string> name;  // from the part's body-name attributes
  bool geometry_warning = false;    // part of the geometry was approximated
};

}  // namespace tessora::solidworks
