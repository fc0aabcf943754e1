// Reads a STEP file with Open CASCADE 7.6 from Debian (an independent reader, tests only) and
// prints every placed occurrence of a shape that is not an assembly as one line of JSON:
//   {"path":["sub-1","bolt-2"],"product":"bolt","box":[xmin,ymin,zmin,xmax,ymax,zmax]}
// "path" names the components from the root down (the root itself left out); the box is the
// occurrence's bounds in the file's coordinates (millimetres). Exit status 2 when the file
// cannot be read or transferred.
//   occt_step_instances file.step
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "occt_step.hpp"

namespace {

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + '"';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: occt_step_instances file.step\n");
    return 1;
  }
  std::ifstream file(argv[1], std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto read = occt_step::placed_instances(text);
  if (!file || !read.failure.empty()) {
    std::fprintf(stderr, "%s: %s\n", argv[1], read.failure.empty() ? "cannot be read" : read.failure.c_str());
    return 2;
  }
  for (const auto& instance : read.instances) {
    std::string line = "{\"path\":[";
    for (std::size_t i = 0; i < instance.path.size(); ++i) line += (i ? "," : "") + quoted(instance.path[i]);
    line += "],\"product\":" + quoted(instance.product) + ",\"box\":[";
    for (std::size_t i = 0; i < instance.box.size(); ++i) {
      char number[32];
      std::snprintf(number, sizeof number, "%s%.17g", i ? "," : "", instance.box[i]);
      line += number;
    }
    std::printf("%s]}\n", line.c_str());
  }
  return 0;
}
