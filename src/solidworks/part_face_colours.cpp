/*
 * Builds one map from face id to colour out of the blocks that select_precise_blocks hands to the
 * callback. Each block is parsed, its BODY nodes are walked and their face colours are merged into
 * the shared map, and the returned flag tells the selection whether the group held bodies.
 */
#include "solidworks/part_face_colours.hpp"

#include <cmath>

#include "solidworks/precise_bodies.hpp"
#include "xt/attributes.hpp"
#include "xt/reader.hpp"

namespace tessora::solidworks {

namespace sd = saved_display;

std::uint32_t colour_channel_byte(double channel) {
  // Tested first because clamp lets NaN through and converting it to an integer is undefined. For
  // other values, 0.5 gives 127.5 and so 128.
  if (std::isnan(channel)) return 0;
  return static_cast<std::uint32_t>(std::clamp(std::round(channel * 255.0), 0.0, 255.0));
}

namespace {

// Adds the face colours of every body of one block; true when it holds a BODY node.
Result<bool> collect_block_colours(std::span<const std::uint8_t> block, sd::PreciseFaceColours& colours) {
  auto parsed = xt::parse_transmit_file(block);
  if (!parsed) return Error(ErrorKind::InvalidData, parsed.error().message());
  bool has_bodies = false;
  for (const xt::Node& node : parsed->nodes) {
    if (node.type_name() != "BODY") continue;
    has_bodies = true;
    for (const xt::FaceColour& face : xt::face_colours(*parsed, node)) {
      // The cast below would cut larger ids: 0x100000001 would land on face 1.
      if (face.face_id < 0 || face.face_id > 0xFFFFFFFFll) return Error(ErrorKind::InvalidData, "잘못된 면 ID");
      std::optional<std::uint32_t> rgb;
      if (face.colour) {
        const auto& [r, g, b] = *face.colour;
        // Red takes the high byte: (1, 0.5, 0) becomes 0xFF8000.
        rgb = colour_channel_byte(r) << 16 | colour_channel_byte(g) << 8 | colour_channel_byte(b);
      }
      // An entry already emptied differs from any real colour met later, so it stays empty.
      const auto [entry, added] = colours.try_emplace(static_cast<std::uint32_t>(face.face_id), rgb);
      // A face met again keeps its colour only when both occurrences agree on one.
      if (!added && entry->second != rgb) entry->second.reset();
    }
  }
  return has_bodies;
}

}  // namespace

Result<sd::PreciseFaceColours> read_part_face_colours(const std::filesystem::path& part,
                                                      const std::string& configuration) {
  sd::PreciseFaceColours colours;
  auto selected = select_precise_blocks(part, configuration, [&](std::span<const Block> blocks) -> Result<bool> {
    bool has_bodies = false;
    for (const Block& block : blocks) {
      auto found = collect_block_colours(block, colours);
      if (!found) return std::move(found).error();
      has_bodies = has_bodies || *found;
    }
    return has_bodies;
  });
  if (!selected) return std::move(selected).error();
  return colours;
}

}  // namespace tessora::solidworks
