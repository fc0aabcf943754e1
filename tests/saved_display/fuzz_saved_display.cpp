// libFuzzer target for the container reader and the face-tessellation parser. The first byte
// picks what the rest is: a whole container, or the "Contents/DisplayLists" stream of a part.
#include <cstddef>
#include <cstdint>

#include "saved_display/bundle.hpp"
#include "saved_display/container.hpp"
#include "saved_display/part_display.hpp"
#include "saved_display/step_colors.hpp"

using namespace tessora::saved_display;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Bytes input(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    // Small caps keep each run quick; the code paths are the same as with the real ones.
    const ContainerLimits limits{.section_size = 1u << 20, .stream_bytes_per_file = 4u << 20};
    read_streams_from_bytes(input, [](std::string_view) { return true; }, limits);
    return 0;
  }
  StreamMap streams;
  streams.emplace("Contents/DisplayLists", std::vector<std::uint8_t>(input.begin(), input.end()));
  auto bundle = saved_display_from_streams(streams, "fuzz.sldprt", no_assembly_services());
  if (!bundle) return 0;
  display_bounds(*bundle);
  display_face_colors(*bundle);
  (void)encode_bundle(std::move(*bundle));
  return 0;
}
