// Synthetic precise-geometry streams and part blocks: sections of zlib chunks behind the block
// marker, and transmit blocks holding bodies, for the block and selection tests.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "node_builder.hpp"

namespace tessora::solidworks::fixtures {

using ByteVector = std::vector<std::uint8_t>;

ByteVector zlib(const ByteVector& content);
ByteVector bytes_of(const std::string& text);

// One chunk: data compressed whole, with sizes that may lie.
struct Chunk {
  ByteVector content;
  std::optional<std::uint32_t> inflated;  // default: content.size()
  std::optional<ByteVector> stored;       // default: zlib(content)
};

// A section: its length (from the marker), the marker, the chunks, then the terminator.
struct SectionSpec {
  std::vector<Chunk> chunks;
  bool terminator = true;
  std::optional<std::uint32_t> length;  // default: the section's real length
};

// The marker bytes, then the chunk list, without the length in front.
ByteVector section_body(const SectionSpec& spec);
// The length in front, then the body.
ByteVector section(const SectionSpec& spec);
// A stream of several sections, each holding one block in one chunk.
ByteVector stream_of_blocks(const std::vector<ByteVector>& blocks);

// Configuration XML: one swModel per configuration, then, for `marked`, the swConfiguration
// that marks it as the most recent.
struct ConfigurationModel {
  std::string id;
  std::string name;
  std::string extra;  // more attributes, each with a space before it
};
ByteVector features_of(const std::vector<ConfigurationModel>& models, const char* marked);
// A part split off another lists its own configuration (id 0) and its parent's (id -1, which
// names the parent's file) under one name, "Défaut".
ByteVector split_features(const char* marked);

// A body for the block fixtures: a region, a shell and faces with ids, colours and a name.
struct BodySpec {
  std::optional<std::u16string> name;  // the SolidWorks body name attribute, as UTF-16
  std::vector<std::int64_t> face_ids = {1};
  std::optional<std::array<double, 3>> colour;  // every face's colour
};

// Gives `body` a SolidWorks body name; `definition` is the name attribute's definition, made on
// first use.
void name_body(xt::testing::NodeBuilder& b, std::uint32_t& definition, std::uint32_t body, const std::u16string& name);

// A neutral transmit block holding these bodies (a point alone when there are none); `partition` puts "(partition)" in its header.
ByteVector part_block(const std::vector<BodySpec>& bodies, bool partition = true);

// A solid box that the translator writes: its corners in millimetres, its faces' ids (bottom,
// top, then the four sides) and its SolidWorks body name.
struct BoxBody {
  std::optional<std::u16string> name;
  std::array<double, 3> low{}, high{};
  std::array<std::int64_t, 6> face_ids{};
  std::int64_t body_type = 1;  // 6, a general body, the translator refuses
};
// A partition block holding the boxes, in node-table order.
ByteVector box_block(const std::vector<BoxBody>& boxes);

// A solid whose one face, without loops, is a closed profile spun about the z axis; each field
// spoils one property the revolved-body writer needs.
struct Ring {
  std::vector<double> profile = {0.01, 0, 0, 0.02, 0, 0, 0.02, 0, 0.01, 0.01, 0, 0.01, 0.01, 0, 0};  // metres
  bool line_profile = false;
  std::int64_t body_type = 1;
  bool second_face = false;
  bool face_loop = false;
  char face_sense = '+', surface_sense = '+';
  bool second_region = false;
  std::optional<std::u16string> name;  // the SolidWorks body name attribute
};

// The ring's transmit file and the index of its BODY.
std::pair<ByteVector, std::uint32_t> ring_block(const Ring& ring);

}  // namespace tessora::solidworks::fixtures
