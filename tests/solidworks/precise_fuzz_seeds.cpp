// Writes the seed corpus of fuzz_precise_blocks into the folder given: precise-geometry streams
// (mode byte 0), part containers holding them (mode byte 1) and transmit blocks with bodies to
// convert (mode byte 2): the block fixtures, a ring for the revolved-body writer and the
// translator's fixture bodies.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "body_fixtures.hpp"
#include "fixtures.hpp"
#include "precise_fixtures.hpp"
#include "transmit_writer.hpp"

using namespace tessora::solidworks::fixtures;
namespace sdf = tessora::saved_display::fixtures;

namespace {

// Writes fuzzing inputs as files of one mode byte followed by the raw payload. The main function
// makes one partition block and one block without that mark, then reuses them bare, inside a
// stream and inside part containers, so that mutation can start at different layers. The mode byte
// has to match the kind of payload that follows it.
void seed(const std::filesystem::path& folder, const std::string& name, std::uint8_t mode, const ByteVector& body) {
  std::ofstream out(folder / name, std::ios::binary);
  out.put(static_cast<char>(mode));
  out.write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <corpus-folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  const ByteVector named = part_block({{u"Boss", {1, 2}, std::array{1.0, 0.5, 0.0}}, {std::nullopt, {3}}});
  const ByteVector local = part_block({{u"Local", {4}}}, false);
  // Plain text sits between two transmit blocks, so the stream also has an entry that is no body
  // data.
  const ByteVector stream = stream_of_blocks({named, bytes_of("XX dropped"), local});
  seed(folder, "stream", 0, stream);
  // One section whose content is cut across two chunks, "PS-one" and "-two", and which ends
  // without its terminator.
  seed(folder, "two-chunks", 0, section({.chunks = {{bytes_of("PS-one")}, {bytes_of("-two")}}, .terminator = false}));
  const std::string features =
      R"(<swSolidWorks><swModel swConfigurationName="A" swConfigurationId="0"/>)"
      R"(<swConfiguration swName="A" swID="0" swMostRecentConfiguration="YES"/></swSolidWorks>)";
  // The XML marks configuration id 0 as the most recent, the same number as in the Config-0 stream
  // names.
  seed(folder, "ole-part", 1,
       sdf::ole_file({{"swXmlContents/Features", bytes_of(features)},
                      {"Contents/Config-0-Partition", stream_of_blocks({named})},
                      {"Config-0-FeatureBodies/LocalBodies", stream_of_blocks({local})}}));
  seed(folder, "sectioned-part", 1,
       sdf::sectioned_file({{.name = "Contents/Config-0-Partition", .content = stream},
                            {.name = "swXmlContents/Features", .content = bytes_of(features)}}));
  seed(folder, "named-block", 2, named);
  seed(folder, "ring", 2, ring_block({}).first);
  int body = 0;
  for (const auto& fixture : tessora::xt::testing::fixture_bodies()) {
    seed(folder, "body-" + std::to_string(body++), 2,
         tessora::xt::testing::write_transmit(fixture.nodes.spec(tessora::xt::testing::Form::Text)));
  }
  return 0;
}
