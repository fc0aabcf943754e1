#include "saved_display/appearance.hpp"

namespace tessora::saved_display {

void read_face_appearance(Bytes, std::span<FaceTessellation>) {}

std::optional<std::uint32_t> read_part_color(Bytes) { return std::nullopt; }

}  // namespace tessora::saved_display
