// Colours of the stored display condensed per part: one colour for the whole part and, where
// its faces differ, each face id's colour per body, for colouring the faces of precise bodies.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "saved_display/bundle.hpp"

namespace tessora::saved_display {

struct PartDisplayColors {
  std::uint32_t color = kDefaultColor;  // 0xRRGGBB; the faces' colour when they all agree
  // One map per body whose faces carry ids, in face order: face id to 0xRRGGBB. Empty when
  // all faces have the same colour.
  std::vector<std::map<std::int64_t, std::uint32_t>> bodies;
  bool operator==(const PartDisplayColors&) const = default;
};

// Leaf key text (body name, else component reference, else "") to its colours.
using DisplayColors = std::unordered_map<std::string, PartDisplayColors>;

DisplayColors display_face_colors(const DisplayBundle& bundle);

}  // namespace tessora::saved_display
