// The colours of the faces of a part's precise bodies, by face id, for the assembly display to
// colour faces whose stored colour refers to an object it cannot read.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "saved_display/assembly.hpp"

namespace tessora::solidworks {

// Face id to colour (0xRRGGBB) or none, of every face of the part's precise bodies in the
// configuration (empty: the one the part was last used in). Fails when the file or its precise
// bodies cannot be read; until the precise bodies are read, always.
Result<saved_display::PreciseFaceColours> read_part_face_colours(const std::filesystem::path& part,
                                                                 const std::string& configuration);

}  // namespace tessora::solidworks
