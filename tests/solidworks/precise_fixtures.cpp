/*
 * Builds, in memory, the inputs that the precise-geometry tests read: configuration XML, transmit
 * blocks with bodies, and the compressed streams that carry them. A block comes from a
 * NodeBuilder, whose nodes refer to each other by index and are serialised at the end by
 * write_transmit. The block then goes through section_body, which compresses and frames it, and
 * section, which puts the length in front; stream_of_blocks does this for a list of blocks. Sizes,
 * stored bytes and the terminator can be overridden, so the same code makes both valid and damaged
 * streams.
 */
#include "precise_fixtures.hpp"

#include <zlib.h>

#include <stdexcept>

#include "body_fixtures.hpp"
#include "transmit_writer.hpp"

namespace tessora::solidworks::fixtures {

namespace xtt = xt::testing;
using xtt::NodeBuilder;
namespace code = xtt::code;

constexpr std::uint8_t kMarker[16] = {0x23, 0x1D, 0xD5, 0x71, 0xDA, 0x81, 0x48, 0xA2,
                                      0xA8, 0x58, 0x98, 0xB2, 0x1B, 0x89, 0xEF, 0x99};
constexpr std::uint16_t kUnicodeValues = 98;

namespace {

// Writes the low byte first on any host: 0x01020304 becomes 04 03 02 01.
void put_u32(ByteVector& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

// The definition node is made on first use and its index kept in the caller's variable, where 0
// means not made yet. Callers start it at 0 for each file and pass the same variable for every
// body, so all names share one definition. The name is stored as UTF-16 units, so a character
// outside the basic plane takes two values.
void name_body(NodeBuilder& b, std::uint32_t& definition, std::uint32_t body, const std::u16string& name) {
  if (!definition) definition = b.attribute_definition("SWIMPLICITBODYNAME_ID_U");
  std::vector<std::int64_t> units(name.begin(), name.end());
  const auto values = b.add(kUnicodeValues, {{"values", xtt::integers(units)}});
  b.set(b.attribute(definition, values), "owner", xtt::pointer(body));
}

// compressBound gives room for the worst case, and compress2 then sets size to the bytes really
// written, hence the resize. Empty content still gives a few bytes of valid zlib data, not an
// empty vector.
ByteVector zlib(const ByteVector& content) {
  uLongf size = compressBound(content.size());
  ByteVector out(size);
  if (compress2(out.data(), &size, content.data(), content.size(), 6) != Z_OK) throw std::runtime_error("zlib");
  out.resize(size);
  return out;
}

ByteVector bytes_of(const std::string& text) { return ByteVector(text.begin(), text.end()); }

// Each model's extra text is pasted in as raw attributes, so it needs its own leading space. Names
// are not escaped and must hold no XML special characters.
ByteVector features_of(const std::vector<ConfigurationModel>& models, const char* marked) {
  std::string xml = R"(<?xml version="1.0"?><swSolidWorks>)";
  for (const auto& m : models) {
    xml += "<swModel swConfigurationName=\"" + m.name + "\" swConfigurationId=\"" + m.id + "\"" + m.extra + "/>";
  }
  for (const auto& m : models) {
    // The null test comes first because comparing a std::string with a null pointer is undefined.
    // With null, no configuration is marked as most recent.
    if (marked && m.id == marked) {
      xml += "<swConfiguration swName=\"" + m.name + "\" swID=\"" + m.id + "\" swMostRecentConfiguration=\"YES\"/>";
    }
  }
  return bytes_of(xml + "</swSolidWorks>");
}

// Both models have the same name, so a lookup by name alone finds two ids. The one with id -1
// refers to another file, and only id 0 matches the key of a Config-0 stream.
ByteVector split_features(const char* marked) {
  return features_of({{"-1", "Défaut", R"( swFileRef="2")"}, {"0", "Défaut", ""}}, marked);
}

ByteVector section_body(const SectionSpec& spec) {
  ByteVector out(std::begin(kMarker), std::end(kMarker));
  for (const Chunk& chunk : spec.chunks) {
    // Explicit stored bytes replace the compressed content, while the declared inflated size still
    // comes from content unless it too is overridden. That is how a chunk can promise one thing
    // and hold another.
    const ByteVector stored = chunk.stored.value_or(zlib(chunk.content));
    put_u32(out, chunk.inflated.value_or(static_cast<std::uint32_t>(chunk.content.size())));
    put_u32(out, static_cast<std::uint32_t>(stored.size()));
    out.insert(out.end(), stored.begin(), stored.end());
  }
  // A chunk with both sizes zero ends the list, 8 bytes in all.
  if (spec.terminator) put_u32(out, 0), put_u32(out, 0);
  return out;
}

ByteVector section(const SectionSpec& spec) {
  const ByteVector body = section_body(spec);
  ByteVector out;
  // The length counts the marker, chunks and terminator but not its own four bytes: a section
  // without chunks declares 16 + 8 = 24.
  put_u32(out, spec.length.value_or(static_cast<std::uint32_t>(body.size())));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

ByteVector stream_of_blocks(const std::vector<ByteVector>& blocks) {
  ByteVector out = {0xAB, 0xCD};  // bytes between sections are not read
  for (const ByteVector& block : blocks) {
    const ByteVector one = section({.chunks = {{block}}});
    out.insert(out.end(), one.begin(), one.end());
  }
  return out;
}

// Builds only what name, face id and colour reading need: each body has one region and one shell,
// and its faces lie on a shared plane without any loops.
ByteVector part_block(const std::vector<BodySpec>& bodies, bool partition) {
  NodeBuilder b;
  std::uint32_t name_definition = 0;
  for (const BodySpec& body : bodies) {
    // Index 0 is the null pointer, so the faces of a body without a colour point at no attribute.
    std::uint32_t colour = 0;
    if (body.colour) {
      const auto& [r, g, bl] = *body.colour;
      colour = b.attribute(b.attribute_definition("SDL/TYSA_COLOUR"), b.real_values({r, g, bl}));
    }
    const auto plane = b.add(code::kPlane, {{"pvec", xtt::vec(0, 0, 0)}, {"normal", xtt::vec(0, 0, 1)}});
    std::vector<std::uint32_t> faces;
    for (const std::int64_t id : body.face_ids) {
      faces.push_back(b.add(code::kFace, {{"node_id", xtt::integer(id)}, {"surface", xtt::pointer(plane)},
                                          {"attributes_features", xtt::pointer(colour)}}));
    }
    // Writing the bound as i + 1 keeps an empty face list from wrapping the unsigned size. The
    // faces form one chain per body, entered from the shell.
    for (std::size_t i = 0; i + 1 < faces.size(); ++i) b.set(faces[i], "next", xtt::pointer(faces[i + 1]));
    const auto shell = b.add(code::kShell, {{"face", xtt::pointer(faces.empty() ? 0 : faces.front())}});
    const auto region = b.add(code::kRegion, {{"shell", xtt::pointer(shell)}, {"type", xtt::character('S')}});
    const auto node = b.add(code::kBody, {{"region", xtt::pointer(region)}, {"body_type", xtt::integer(1)}});
    // The region and body point at each other, so this link can be set only once the body has an
    // index.
    b.set(region, "body", xtt::pointer(node));
    if (body.name) name_body(b, name_definition, node, *body.name);
  }
  if (bodies.empty()) b.add(code::kPoint, {{"pvec", xtt::vec(0, 0, 0)}});  // a file holds some node
  xtt::TransmitSpec spec = b.spec(xtt::Form::Neutral);
  // This header has no partition mark, which is how a test gets blocks that the partition pass
  // passes over.
  if (!partition) spec.header_string = ": TRANSMIT FILE created by modeller version 2401264";
  return xtt::write_transmit(spec);
}

// Makes a body with a face on a surface of revolution and returns its node index with the block,
// so a caller can address the body directly. The flags add a second face, a loop or a second
// region.
std::pair<ByteVector, std::uint32_t> ring_block(const Ring& r) {
  xtt::NodeBuilder b;
  xtt::BsplineData data;
  data.degree = 1;
  data.vertices = r.profile;
  data.knots = {0, 1, 2, 3, 4};
  // The multiplicities add up to 7, and with degree 1 that calls for 7 - 1 - 1 = 5 control points
  // in the profile.
  data.multiplicities = {2, 1, 1, 1, 2};
  const auto profile = r.line_profile
                           ? b.add(code::kLine, {{"pvec", xtt::vec(0.01, 0, 0)}, {"direction", xtt::vec(0, 0, 1)}})
                           : b.b_curve(data);
  // The axis has length 2, so a reader cannot take it for a unit vector. With the line profile,
  // which runs parallel to it at x = 0.01, the surface is a cylinder of radius 0.01.
  const auto spun = b.add(code::kSpunSurf, {{"profile", xtt::pointer(profile)}, {"base", xtt::vec(0, 0, 0)},
                                            {"axis", xtt::vec(0, 0, 2)}, {"sense", xtt::character(r.surface_sense)}});
  const auto face = b.add(code::kFace, {{"node_id", xtt::integer(77)}, {"surface", xtt::pointer(spun)},
                                        {"sense", xtt::character(r.face_sense)}});
  if (r.second_face) b.set(face, "next", xtt::pointer(b.add(code::kFace, {{"surface", xtt::pointer(spun)}})));
  if (r.face_loop) b.set(face, "loop", xtt::pointer(b.add(code::kLoop, {})));
  const auto shell = b.add(code::kShell, {{"face", xtt::pointer(face)}});
  const auto region = b.add(code::kRegion, {{"shell", xtt::pointer(shell)}, {"type", xtt::character('S')}});
  const auto body = b.add(code::kBody, {{"region", xtt::pointer(region)}, {"body_type", xtt::integer(r.body_type)}});
  b.set(region, "body", xtt::pointer(body));
  if (r.second_region) {
    b.add(code::kRegion, {{"shell", xtt::pointer(shell)}, {"type", xtt::character('S')}, {"body", xtt::pointer(body)}});
  }
  std::uint32_t name_definition = 0;
  if (r.name) name_body(b, name_definition, body, *r.name);
  return {xtt::write_transmit(b.spec()), body};
}

ByteVector box_block(const std::vector<BoxBody>& boxes) {
  NodeBuilder b;
  xtt::BrepBuilder brep(b);
  std::uint32_t name_definition = 0;
  for (const BoxBody& box : boxes) {
    const auto faces = brep.box({box.low[0], box.low[1], box.low[2]}, {box.high[0], box.high[1], box.high[2]});
    // Ids are given in the order in which the builder returns the faces, so face_ids must hold an
    // entry for each of them.
    for (std::size_t i = 0; i < faces.size(); ++i) b.set(faces[i], "node_id", xtt::integer(box.face_ids[i]));
    const auto body = brep.body(box.body_type, {brep.region({brep.shell(faces)})});
    if (box.name) name_body(b, name_definition, body, *box.name);
  }
  return xtt::write_transmit(b.spec(xtt::Form::Neutral));
}

}  // namespace tessora::solidworks::fixtures
