// Writes the fuzz target's seed corpus, one small file per layout, into the folder given.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "fixtures.hpp"

using namespace tessora::saved_display::fixtures;

namespace {

void seed(const std::filesystem::path& folder, const std::string& name, std::uint8_t mode, const ByteVector& body) {
  std::ofstream out(folder / name, std::ios::binary);
  out.put(static_cast<char>(mode));
  out.write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus-folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  const ByteVector display = DisplayListWriter().face({4}).body("Solid/Boss1").face({3, 3}, false).face({}).body("Cut2").take();
  seed(folder, "sectioned", 0,
       sectioned_file({{.name = "Contents/DisplayLists", .content = display}, {.name = "Header2", .content = {1, 2, 3}}}));
  seed(folder, "ole", 0, ole_file({{"Contents/DisplayLists", display}, {"Contents/Config-0-Partition", {1, 2}}}));
  seed(folder, "display-lists", 1, display);
  return 0;
}
