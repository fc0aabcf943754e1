#include "solidworks/part_face_colours.hpp"

namespace tessora::solidworks {

Result<saved_display::PreciseFaceColours> read_part_face_colours(const std::filesystem::path&, const std::string&) {
  return Error(ErrorKind::Unsupported, "Reading the precise bodies of SolidWorks parts is not available in this build yet.");
}

}  // namespace tessora::solidworks
