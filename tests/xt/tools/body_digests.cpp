// Prints a digest of the STEP text of every body of every SolidWorks part under a folder (by
// default every shared part the tests walk), one line a body: part, stream, block, body index,
// bytes and a 64-bit FNV-1a hash of the text, or the translator's error. Two builds' outputs
// compared with diff show which bodies a change to the translator touched.
//   xt_body_digests [folder]
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "real_blocks.hpp"

using namespace tessora::xt;

namespace {

std::uint64_t fnv1a(const std::string& text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

}  // namespace

int main(int argc, char** argv) {
  // A folder given: its parts, named under it; else every shared part the walks take.
  std::filesystem::path folder;
  std::vector<std::filesystem::path> parts;
  if (argc > 1) {
    folder = argv[1];
    parts = testing::solidworks_parts(folder);
  } else {
    std::string why;
    const auto data = testing::testdata_folder(why);
    if (!data) {
      std::fprintf(stderr, "%s\n", why.c_str());
      return 1;
    }
    folder = *data / "solidworks";
    parts = testing::shared_solidworks_parts(*data);
  }
  for (const auto& part : parts) {
    const std::string name = part.lexically_relative(folder).generic_string();
    testing::translate_real_bodies(part, [&](const testing::RealBlock& block, std::uint32_t index,
                                             const tessora::Result<BodyStep>& step) {
      if (step)
        std::printf("%s\t%s\t%zu\t%u\t%zu\t%016llx\n", name.c_str(), block.stream.c_str(), block.ordinal, index,
                    step->text.size(), static_cast<unsigned long long>(fnv1a(step->text)));
      else
        std::printf("%s\t%s\t%zu\t%u\terror\t%s\n", name.c_str(), block.stream.c_str(), block.ordinal, index,
                    step.error().message().c_str());
    });
  }
  return 0;
}
