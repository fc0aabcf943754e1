// libFuzzer target for a part's precise-geometry blocks: the first byte chooses whether the rest
// is one precise-geometry stream, cut into blocks, or a whole part container, whose blocks are
// selected for its configuration and parsed as the face colours do.
#include <cstddef>
#include <cstdint>
#include <span>

#include "saved_display/container.hpp"
#include "solidworks/precise_bodies.hpp"
#include "xt/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace sw = tessora::solidworks;
  namespace sd = tessora::saved_display;
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    (void)sw::parse_precise_blocks(rest);
    return 0;
  }
  const auto streams = sd::read_streams_from_bytes(rest, sd::is_precise_geometry_stream);
  if (!streams) return 0;
  (void)sw::select_precise_blocks(*streams, "fuzz.SLDPRT", "", [](std::span<const sw::Block> blocks) {
    bool has_bodies = false;
    for (const sw::Block& block : blocks) {
      auto file = tessora::xt::parse_transmit_file(block);
      if (!file) continue;
      for (const auto& node : file->nodes) has_bodies = has_bodies || node.type_name() == "BODY";
    }
    return tessora::Result<bool>(has_bodies);
  });
  return 0;
}
