// Reading a SolidWorks part's transmit block and decoding its geometry, against Open CASCADE
// reading the part's STEP export. Each measurement runs in a process of its own (run.sh), so that
// the peak memory the process reports is its own.
//   bench_xt extract <part.sldprt> <block.bin>   the part's block with bodies, to a file
//   bench_xt xt <rounds> <block.bin>             parse and decode, best of the rounds
//   bench_xt occt <rounds> <file.step>           STEPControl_Reader ReadFile + TransferRoots
//   bench_xt step <rounds> <block.bin>           parse, then every BODY to STEP text
#include <STEPControl_Reader.hxx>
#include <TopoDS_Shape.hxx>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "occt_read.hpp"
#include "real_blocks.hpp"
#include "xt/body_step.hpp"
#include "xt/decode.hpp"
#include "xt/reader.hpp"

using namespace tessora::xt;
using tessora::bench::best_seconds;
using tessora::bench::peak_kib;
using tessora::bench::read_occt;

namespace {

bool is_curve(const std::string& type) {
  return type == "LINE" || type == "CIRCLE" || type == "ELLIPSE" || type == "B_CURVE";
}

bool is_surface(const std::string& type) {
  return type == "PLANE" || type == "CYLINDER" || type == "CONE" || type == "SPHERE" || type == "TORUS" ||
         type == "B_SURFACE" || type == "OFFSET_SURF" || type == "SPUN_SURF" || type == "SWEPT_SURF";
}

int extract(const char* part, const char* out) {
  for (const auto& block : testing::real_blocks_of_part(part)) {
    auto file = parse_transmit_file(block.bytes);
    if (!file) continue;
    for (const Node& node : file->nodes) {
      if (node.type_name() != "BODY") continue;
      std::ofstream(out, std::ios::binary)
          .write(reinterpret_cast<const char*>(block.bytes.data()), static_cast<std::streamsize>(block.bytes.size()));
      return 0;
    }
  }
  std::fprintf(stderr, "%s holds no block with a body\n", part);
  return 1;
}

int read_xt(int rounds, const char* path) {
  const auto bytes = testing::read_whole_file(path);
  std::size_t nodes = 0, curves = 0, surfaces = 0;
  const double seconds = best_seconds(rounds, [&] {
    auto file = parse_transmit_file(bytes);
    if (!file) {
      std::fprintf(stderr, "%s\n", file.error().message().c_str());
      std::exit(1);
    }
    nodes = file->nodes.size(), curves = 0, surfaces = 0;
    for (const Node& node : file->nodes) {
      const std::string& type = node.type_name();
      if (is_curve(type)) curves += read_curve(*file, node).ok();
      if (is_surface(type)) surfaces += read_surface(*file, node).ok();
    }
  });
  std::printf("%.6f %ld %zu %zu %zu %zu\n", seconds, peak_kib(), bytes.size(), nodes, curves, surfaces);
  return 0;
}

// Parses the block and translates every body, the file's tolerance computed once; the texts are
// concatenated as a file writer would.
int translate(int rounds, const char* path) {
  const auto bytes = testing::read_whole_file(path);
  std::size_t bodies = 0, faces = 0, text_bytes = 0, blend_faces = 0;
  std::uint64_t sections = 0;
  const double seconds = best_seconds(rounds, [&] {
    auto file = parse_transmit_file(bytes);
    if (!file) {
      std::fprintf(stderr, "%s\n", file.error().message().c_str());
      std::exit(1);
    }
    const double tolerance = file_tolerance(*file);
    std::string text;
    bodies = faces = blend_faces = 0;
    sections = 0;
    for (const Node& node : file->nodes) {
      const Node* surface = node.type_name() == "FACE" ? field_node(*file, node, "surface") : nullptr;
      if (surface && surface->type_name() == "BLENDED_EDGE") ++blend_faces;
    }
    for (const Node& node : file->nodes) {
      if (node.type_name() != "BODY") continue;
      auto step = body_to_step(*file, node, node.index, tolerance);
      if (!step) {
        std::fprintf(stderr, "body %u: %s\n", node.index, step.error().message().c_str());
        std::exit(1);
      }
      ++bodies;
      faces += step->faces.size();
      sections += step->section_evaluations;
      text += step->text;
    }
    text_bytes = text.size();
  });
  std::printf("%.6f %ld %zu %zu %zu %zu %llu\n", seconds, peak_kib(), bodies, faces, text_bytes, blend_faces,
              static_cast<unsigned long long>(sections));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "extract" && argc == 4) return extract(argv[2], argv[3]);
  if (mode == "xt" && argc == 4) return read_xt(std::atoi(argv[2]), argv[3]);
  if (mode == "occt" && argc == 4) return read_occt(std::atoi(argv[2]), argv[3]);
  if (mode == "step" && argc == 4) return translate(std::atoi(argv[2]), argv[3]);
  std::fprintf(stderr, "usage: bench_xt extract <part> <block> | xt|step <rounds> <block> | occt <rounds> <step>\n");
  return 2;
}
