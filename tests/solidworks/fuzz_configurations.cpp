// libFuzzer target for the configurations of a part: the first byte chooses whether the rest is
// the plain configuration XML or its compressed form.
#include <cstddef>
#include <cstdint>

#include "solidworks/configurations.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const char* name = data[0] % 2 == 0 ? "swXmlContents/Features" : "swXmlContents/Features__ZLB";
  tessora::saved_display::StreamMap streams;
  streams.emplace(name, std::vector<std::uint8_t>(data + 1, data + size));
  (void)tessora::solidworks::read_configurations(streams);
  return 0;
}
