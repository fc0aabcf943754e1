// A body of a SolidWorks part converted to STEP, as the import keeps it until it writes files.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "saved_display/step_colors.hpp"

namespace tessora::solidworks {

// One face of a precise body: its ADVANCED_FACE's entity number and its face id. The stored
// display's colour linking reads the same type.
using PreciseFace = saved_display::PreciseFace;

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
