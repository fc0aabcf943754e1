// Writes the transmit-file fuzz target's seed corpus into the folder given: fixtures from the
// writer in the three forms, the translator's fixture bodies, and the real partitions of the shared CAD files when they are there.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "blend_fixtures.hpp"
#include "body_fixtures.hpp"
#include "node_builder.hpp"
#include "real_blocks.hpp"

using namespace tessora::xt::testing;

namespace {

// Opening for output truncates, so a second run into the same folder replaces seeds of the same
// name; binary mode keeps the bytes from newline translation.
void seed(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus-folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  // Must come before the first seed, since an ofstream does not create missing folders; a folder
  // that already exists is fine.
  std::filesystem::create_directories(folder);
  const NodeBuilder fixture = every_kind_of_node();
  for (const Form form : kAllForms) {
    // One spec serves two seeds per form: the plain one has to be written before the header,
    // schema name and user field size are changed below.
    TransmitSpec spec = fixture.spec(form);
    seed(folder / (std::string("every-kind-") + form_name(form)), write_transmit(spec));
    spec.text_header = standard_text_header();
    spec.schema_name = "SCH_3000000_30100";
    spec.user_field_size = 1;
    seed(folder / (std::string("schema-30100-") + form_name(form)), write_transmit(spec));
  }
  // Runs on through the blend loop: after three fixture bodies the first blend is blend-3.
  std::size_t body = 0;
  for (const FixtureBody& fixture : fixture_bodies()) {
    seed(folder / ("body-" + std::to_string(body++)), write_transmit(fixture.nodes.spec(Form::Text)));
  }
  for (const BlendFixture& fixture : blend_fixture_bodies()) {
    seed(folder / ("blend-" + std::to_string(body++)), write_transmit(fixture.body.nodes.spec(Form::Text)));
  }
  std::string why;
  if (const auto data = testdata_folder(why)) {
    // Shared by partitions and blocks. Directory order is unspecified, so a number need not name
    // the same partition on another machine.
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(*data / "parasolid" / "embedded_partitions")) {
      seed(folder / ("partition-" + std::to_string(n++)), read_whole_file(entry.path()));
    }
    for (const auto& part : shared_solidworks_parts(*data)) {
      for (const RealBlock& block : real_blocks_of_part(part)) {
        // A block of exactly 65536 bytes is kept; a larger one is skipped without using up a
        // number.
        if (block.bytes.size() <= 65536) seed(folder / ("block-" + std::to_string(n++)), block.bytes);
      }
    }
  } else {
    std::fprintf(stderr, "no real partitions in the seeds: %s\n", why.c_str());
  }
  return 0;
}
