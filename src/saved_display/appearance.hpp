// Face ids and colours stored next to the face blocks of a display list. Not read yet: faces
// keep no id and no colour, and parts have no colour of their own, so the display falls back
// to the default colour.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "saved_display/bytes.hpp"
#include "saved_display/part_display.hpp"

namespace tessora::saved_display {

// Fills each face's `face_id` and `color` from the records after its block.
void read_face_appearance(Bytes display_lists, std::span<FaceTessellation> faces);

// The colour of the whole part, 0xRRGGBB.
std::optional<std::uint32_t> read_part_color(Bytes display_lists);

}  // namespace tessora::saved_display
