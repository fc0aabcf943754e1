// The colours of the faces of a part's precise bodies, by face id, for the assembly display to
// colour faces whose stored colour refers to an object it cannot read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "saved_display/assembly.hpp"

namespace tessora::solidworks {

// Face id to colour (0xRRGGBB) or none, of every face of the part's precise bodies in the
// configuration (empty: the one the part was last used in). The blocks are those the precise
// bodies come from; they are read, not translated. Fails when the file or its precise bodies
// cannot be read.
Result<saved_display::PreciseFaceColours> read_part_face_colours(const std::filesystem::path& part,
                                                                 const std::string& configuration);

// One colour channel in [0, 1] as 0..255: rounded half away from zero, clamped; NaN gives 0.
std::uint32_t colour_channel_byte(double channel);

}  // namespace tessora::solidworks
