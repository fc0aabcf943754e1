/*
 * Builds byte-exact test inputs in memory and hands them back as byte vectors or XML text. Small
 * append helpers write little-endian integers, stored strings and filler; the record writers call
 * them in layout order, so a field's offset is simply the sum of what was appended before it.
 * Finished streams are then wrapped by a sectioned or OLE container function, and TempDir can put
 * the result on disk. The writer classes collect output across chained calls, so the order of
 * calls is the order of records.
 */
#include "fixtures.hpp"

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-output.h>
#include <gsf/gsf-utils.h>
#include <stdlib.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>

namespace tessora::saved_display::fixtures {
namespace {

// Low byte first whatever the host's byte order: 0x01020304 is appended as 04 03 02 01.
void put_u32(ByteVector& out, std::uint32_t v) {
  for (int s = 0; s < 32; s += 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

}  // namespace

// Compresses in a single deflate call. That works because the output buffer has the size
// deflateBound gives for this stream, so Z_FINISH can run through to Z_STREAM_END without a refill
// loop.
ByteVector raw_deflate(const ByteVector& content) {
  z_stream z{};
  // Negative window bits ask zlib for a bare deflate stream, without the zlib header and checksum
  // that zlib_compress produces.
  if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  ByteVector out(deflateBound(&z, content.size()));
  // zlib declares next_in non-const by default; deflate only reads through it.
  z.next_in = const_cast<std::uint8_t*>(content.data());
  z.avail_in = static_cast<uInt>(content.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  // The bound is an upper limit, so the unused tail is cut off here. total_out has to be read from
  // the stream state before deflateEnd.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

ByteVector sectioned_prefix(std::uint8_t rotation) { return {0xD5, 0x74, 0xD7, 0x1C, 0, 0, 0, rotation}; }

// Lays out ten fixed bytes, then CRC, compressed size, content size and name length as u32s, then
// the name and the data. An override changes its own field only: a replaced `compressed` still
// leaves the CRC and declared size describing `content`, which is how a test makes them disagree.
ByteVector section_bytes(const Section& s, unsigned rotation) {
  // Only the rotation modulo 8 matters for a byte, while sectioned_prefix stores the value
  // unreduced. A rotation of 12 is stored as 12 and turns the name by 4.
  const unsigned r = rotation % 8;
  const ByteVector compressed = s.compressed ? *s.compressed : raw_deflate(s.content);
  ByteVector out = {0x14, 0x00, 0x06, 0x00, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00};
  put_u32(out, s.crc ? *s.crc : static_cast<std::uint32_t>(crc32(0, s.content.data(), static_cast<uInt>(s.content.size()))));
  // Has no override: it is the real length of the data that follows, even when that data was
  // supplied by the caller.
  put_u32(out, static_cast<std::uint32_t>(compressed.size()));
  put_u32(out, s.declared_size ? *s.declared_size : static_cast<std::uint32_t>(s.content.size()));
  put_u32(out, s.name_length ? *s.name_length : static_cast<std::uint32_t>(s.name.size()));
  // With r = 4, 'C' (0x43) is stored as 0x34.
  for (unsigned char c : s.name)  // stored rotated right, so that reading rotates it back
    out.push_back(static_cast<std::uint8_t>(r == 0 ? c : (c >> r) | (c << (8 - r))));
  out.insert(out.end(), compressed.begin(), compressed.end());
  return out;
}

// The same rotation goes into the prefix and into each section's name; they must match for the
// names to be read back.
ByteVector sectioned_file(const std::vector<Section>& sections, std::uint8_t rotation) {
  ByteVector out = sectioned_prefix(rotation);
  for (const auto& s : sections) {
    const ByteVector bytes = section_bytes(s, rotation);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

// Creates storages on demand while walking each path, writes the leaf stream, then closes
// everything from the inside out. For "A/B/s" the map gains "/A" and "/A/B", and "s" is created
// under the latter. A second path below "A/B" reuses both storages.
ByteVector ole_file(const std::vector<std::pair<std::string, ByteVector>>& streams) {
  gsf_init();
  GsfOutput* sink = gsf_output_memory_new();
  GsfOutfile* root = gsf_outfile_msole_new(sink);
  std::map<std::string, GsfOutfile*> storages;  // "A/B" -> its storage
  for (const auto& [path, content] : streams) {
    GsfOutfile* parent = root;
    std::string so_far;
    std::size_t start = 0;
    for (std::size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
      const std::string part = path.substr(start, slash - start);
      so_far += "/" + part;
      // A reference into the map, so the assignment below also records the new storage for later
      // paths.
      auto& storage = storages[so_far];
      if (!storage) storage = GSF_OUTFILE(gsf_outfile_new_child(parent, part.c_str(), TRUE));
      parent = storage;
    }
    GsfOutput* stream = gsf_outfile_new_child(parent, path.substr(start).c_str(), FALSE);
    gsf_output_write(stream, content.size(), content.data());
    gsf_output_close(stream);
    g_object_unref(stream);
  }
  // A storage must be closed after the storages inside it. The map sorts a path before its
  // extensions ("/A" before "/A/B"), so walking it backwards reaches children first.
  for (auto it = storages.rbegin(); it != storages.rend(); ++it) {
    gsf_output_close(GSF_OUTPUT(it->second));
    g_object_unref(it->second);
  }
  gsf_output_close(GSF_OUTPUT(root));
  g_object_unref(root);
  // The bytes belong to the sink, so they are copied out before the sink is released, and read
  // only after closing the root has completed the file.
  const auto* bytes = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(sink));
  ByteVector out(bytes, bytes + gsf_output_size(sink));
  g_object_unref(sink);  // closing the root closed it
  return out;
}

// Sixteen bytes that precede each array of a face block: element size in bytes, type, a constant
// 2, and the element count.
void DisplayListWriter::array_header(std::uint32_t element, std::uint32_t type, std::uint32_t count) {
  put_u32(out_, element);
  put_u32(out_, type);
  put_u32(out_, 2);
  put_u32(out_, count);
}

// Writes six arrays in fixed order: strip lengths, vertices, normals, a single u32, one value per
// strip, and three trailing bytes. Strips {3, 4} without vertices generate 7 points at x = 0,
// 0.001, 0.002 and so on. Supplied vertices are counted as given and not compared with the strip
// total, so a test can make the two differ.
DisplayListWriter& DisplayListWriter::face(const std::vector<std::uint32_t>& strips, bool normals,
                                           std::vector<Vertex> vertices) {
  std::uint32_t total = 0;
  for (auto k : strips) total += k;
  if (vertices.empty())
    for (std::uint32_t i = 0; i < total; ++i) vertices.push_back({0.001f * i, 0.002f, 0.003f});
  auto put_floats = [&](const std::vector<Vertex>& vs) {
    for (const auto& v : vs) {
      // Copies the three floats as they lie in memory, which relies on Vertex being 12 bytes
      // without padding.
      std::uint8_t raw[12];
      std::memcpy(raw, &v, 12);
      out_.insert(out_.end(), raw, raw + 12);
    }
  };
  array_header(4, 8, static_cast<std::uint32_t>(strips.size()));
  for (auto k : strips) put_u32(out_, k);
  array_header(12, 100, static_cast<std::uint32_t>(vertices.size()));
  put_floats(vertices);
  // Without normals the array header is still written, with count 0, so the arrays after it keep
  // their place in the sequence.
  array_header(12, 100, normals ? static_cast<std::uint32_t>(vertices.size()) : 0);
  if (normals) put_floats(std::vector<Vertex>(vertices.size(), Vertex{0, 0, 1}));
  array_header(4, 8, 1);
  put_u32(out_, 7);
  array_header(4, 8, static_cast<std::uint32_t>(strips.size()));
  // A strip of k vertices gets 2k - 2: 4 for three vertices, 6 for four.
  for (auto k : strips) put_u32(out_, 2 * k - 2);
  array_header(1, 8, 3);
  out_.insert(out_.end(), {9, 9, 9});
  return *this;
}

DisplayListWriter& DisplayListWriter::body(const std::string& name) {
  // Four little-endian u32s, 6, 1, 0 and 0, ahead of the name.
  out_.insert(out_.end(), {6, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  const ByteVector s = stored_string(name);
  out_.insert(out_.end(), s.begin(), s.end());
  return *this;
}

DisplayListWriter& DisplayListWriter::bytes(const ByteVector& raw) {
  out_.insert(out_.end(), raw.begin(), raw.end());
  return *this;
}

DisplayListWriter& DisplayListWriter::u32(std::uint32_t value) {
  put_u32(out_, value);
  return *this;
}

ByteVector stored_string(const std::string& ascii) {
  ByteVector out = {0xFF, 0xFE, 0xFF};
  // A length of 255 already takes the long form, because a length byte of 0xFF announces a 16-bit
  // length. 300 characters give FF 2C 01.
  if (ascii.size() < 0xFF) {
    out.push_back(static_cast<std::uint8_t>(ascii.size()));
  } else {
    out.push_back(0xFF);
    out.push_back(static_cast<std::uint8_t>(ascii.size()));
    out.push_back(static_cast<std::uint8_t>(ascii.size() >> 8));
  }
  // Each character becomes one UTF-16 unit with a zero high byte, which is right for ASCII only.
  for (char c : ascii) out.insert(out.end(), {static_cast<std::uint8_t>(c), 0});
  return out;
}

ByteVector part_file(const ByteVector& display_lists) {
  return sectioned_file({{.name = "Contents/DisplayLists", .content = display_lists}});
}

TempDir::TempDir() {
  // mkdtemp replaces the X's in place, so it needs a writable string, and `pattern` holds the real
  // folder name afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "tessora-swdisplay-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::string& name, const ByteVector& bytes) const {
  const auto file = path_ / name;
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // file can be read as soon as the path is returned.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return file;
}

}  // namespace tessora::saved_display::fixtures

namespace tessora::saved_display::fixtures {
namespace {

void put_u16(ByteVector& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_u64(ByteVector& out, std::uint64_t v) {
  for (int s = 0; s < 64; s += 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

void append(ByteVector& out, const ByteVector& more) { out.insert(out.end(), more.begin(), more.end()); }

// 0x11 is neither 0 nor 0xFF, so filler cannot pass for a zero field or for the start of a stored
// string.
void filler(ByteVector& out, std::size_t n) { out.insert(out.end(), n, 0x11); }

// The u32s 2 and 1, written directly ahead of an object in part, face and body records and after
// the catalogue's tag.
const ByteVector kObjectFollows = {2, 0, 0, 0, 1, 0, 0, 0};
constexpr std::uint16_t kCatalogueTag = 0x8005;

// Red goes first and a zero byte last: 0x1020F0 becomes 10 20 F0 00.
void put_colorref(ByteVector& out, std::uint32_t rgb) {
  out.insert(out.end(), {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                         static_cast<std::uint8_t>(rgb), 0});
}

// Values are inserted without XML escaping, so callers pass text that is already valid inside
// double quotes.
std::string attributes_text(const Attributes& attributes) {
  std::string out;
  for (const auto& [name, value] : attributes) out += " " + name + "=\"" + value + "\"";
  return out;
}

bool has(const Attributes& attributes, const std::string& name) {
  for (const auto& a : attributes)
    if (a.first == name) return true;
  return false;
}

}  // namespace

ByteVector visual_properties(std::uint32_t rgb, std::optional<std::uint16_t> tag) {
  ByteVector out;
  if (tag) {
    put_u16(out, *tag);
  } else {
    put_u16(out, 0xFFFF);
    put_u16(out, 1);   // schema
    // Must equal the length of the name below; change both together.
    put_u16(out, 20);  // name length
    const std::string name = "moVisualProperties_c";
    out.insert(out.end(), name.begin(), name.end());
  }
  put_colorref(out, rgb);
  // The second and third colours are fixed greys that differ from the test colours, so a reader
  // that picks the wrong one is noticed.
  put_colorref(out, 0x202020);
  put_colorref(out, 0x404040);
  append(out, stored_string("material"));
  return out;
}

ByteVector back_reference(std::int16_t index) {
  ByteVector out;
  put_u16(out, static_cast<std::uint16_t>(index));
  return out;
}

std::string surf_id_text(int n) { return "moSurfIdRep_c,1," + std::to_string(n); }

// The fields after the object are placed by their distance back from the second identity string,
// p2. The filler lengths are therefore part of the layout: the flag at p2 - 42, the index at p2 -
// 38 and the face id at p2 - 8 all move if a later filler changes.
ByteVector part_face_records(const std::string& identity, std::int32_t face_id, const ByteVector& object,
                             std::int16_t index) {
  ByteVector out = stored_string(identity);
  filler(out, 2);
  put_u32(out, 0);  // N: no 28-byte entries before the object
  filler(out, 20);
  append(out, kObjectFollows);
  append(out, object);
  filler(out, 6);
  put_u32(out, index > 0 ? 2 : 0);  // p2 - 42: the archive index follows
  put_u16(out, static_cast<std::uint16_t>(index));
  filler(out, 28);
  put_u32(out, static_cast<std::uint32_t>(face_id));  // p2 - 8
  filler(out, 4);
  append(out, stored_string(identity));
  return out;
}

AssemblyAppearanceWriter& AssemblyAppearanceWriter::component(const std::string& reference) {
  append(out_, stored_string(reference));
  return *this;
}

AssemblyAppearanceWriter& AssemblyAppearanceWriter::face(std::uint32_t face_id, const ByteVector& object,
                                                         std::optional<std::uint16_t> tag) {
  if (tag) {
    filler(out_, 8);
    put_u16(out_, *tag);
  } else {
    const std::string name = "uoTempFaceTessData_c";
    out_.insert(out_.end(), name.begin(), name.end());
  }
  append(out_, kObjectFollows);
  append(out_, object);
  filler(out_, 4);
  put_u32(out_, face_id);  // U - 8
  filler(out_, 4);
  // Counting starts at 1 because take() uses number 0 for the catalogue's string. When a tagged
  // face comes next, its 8 filler bytes, tag and kObjectFollows complete the same pattern that the
  // catalogue spells out.
  append(out_, stored_string(surf_id_text(++faces_)));
  return *this;
}

// The name carries the current face count, so bodies added with no face between them share a name.
AssemblyAppearanceWriter& AssemblyAppearanceWriter::body(const ByteVector& object, BodyForm form) {
  put_u32(out_, 6);
  filler(out_, 8);
  put_u32(out_, 0);
  append(out_, stored_string("Body" + std::to_string(faces_)));
  if (form == BodyForm::Zero) put_u32(out_, 0);
  append(out_, form == BodyForm::NewObject ? ByteVector{1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF} : kObjectFollows);
  if (object.empty()) filler(out_, 4);
  else append(out_, object);
  return *this;
}

AssemblyAppearanceWriter& AssemblyAppearanceWriter::bytes(const ByteVector& raw) {
  append(out_, raw);
  return *this;
}

ByteVector AssemblyAppearanceWriter::take() {
  // Before the first section, an identity string followed by a face-data class tag: what makes
  // the tag known as one, as in the records of real files.
  ByteVector catalogue = stored_string(surf_id_text(0));
  filler(catalogue, 8);
  put_u16(catalogue, kCatalogueTag);
  append(catalogue, kObjectFollows);
  filler(catalogue, 8);
  append(catalogue, out_);
  // Leaves the writer empty for further records, but the face count runs on, so identity strings
  // stay distinct across takes.
  out_.clear();
  return catalogue;
}

// The row-major rotation is read with stride 3 to give columns. For {0,-1,0, 1,0,0, 0,0,1} the
// text starts "0 1 0 0 -1 0 0 0"; the translation and a final 1 fill the last four places.
std::string transform_text(const std::array<double, 9>& r, const std::array<double, 3>& t) {
  const double m[16] = {r[0], r[3], r[6], 0, r[1], r[4], r[7], 0, r[2], r[5], r[8], 0, t[0], t[1], t[2], 1};
  std::string out;
  char number[32];
  for (double v : m) {
    // 17 significant digits are enough for a double to survive the trip through text unchanged.
    std::snprintf(number, sizeof number, "%.17g", v);
    out += (out.empty() ? "" : " ") + std::string(number);
  }
  return out;
}

// Files, models and configurations draw from one counter, so an id is unique in the whole
// document.
std::string TreeXmlWriter::next_id() { return std::to_string(++ids_); }

std::string TreeXmlWriter::file(const std::string& path, const std::string& doc_type, const Attributes& extra) {
  const std::string id = next_id();
  Attributes attributes = {{"id", id}, {"swDocType", doc_type}, {"swPath", path}};
  attributes.insert(attributes.end(), extra.begin(), extra.end());
  files_.push_back(std::move(attributes));
  return id;
}

std::string TreeXmlWriter::model(const std::string& file_id, const Attributes& extra) {
  const std::string id = next_id();
  Attributes attributes = {{"id", id}, {"swFileRef", file_id}};
  attributes.insert(attributes.end(), extra.begin(), extra.end());
  models_.push_back({id, std::move(attributes), {}});
  return id;
}

// The parent model must have been added before; with an unknown parent id nothing is stored. The
// child id is not checked, so a test can write a dangling reference.
TreeXmlWriter& TreeXmlWriter::reference(const std::string& parent, const std::string& child,
                                        const std::string& name, int number, const Attributes& extra) {
  Attributes attributes = {{"swModelRef", child}, {"swName", name}, {"swReferenceNumber", std::to_string(number)}};
  // The only default that `extra` replaces. Elsewhere extras are appended after the defaults, so
  // repeating a default's name would write that attribute twice.
  if (!has(extra, "swTransform")) attributes.emplace_back("swTransform", transform_text());
  attributes.insert(attributes.end(), extra.begin(), extra.end());
  for (auto& m : models_)
    if (m.id == parent) m.references.push_back(std::move(attributes));
  return *this;
}

TreeXmlWriter& TreeXmlWriter::configuration(const std::string& model_id, const Attributes& extra) {
  Attributes attributes = {{"id", next_id()}, {"swName", "Default"}, {"swModelRef", model_id}};
  attributes.insert(attributes.end(), extra.begin(), extra.end());
  configurations_.push_back(std::move(attributes));
  return *this;
}

// On a fresh writer the file gets id 1, the model 2 and the configuration 3, and "2" is returned.
std::string TreeXmlWriter::top_assembly(const std::string& stem) {
  const std::string id = model(file("C:\\Work\\" + stem + ".SLDASM", "ASSEMBLY"));
  configuration(id);
  return id;
}

std::string TreeXmlWriter::part(const std::string& stem, const Attributes& model_extra) {
  return model(file("C:\\Work\\" + stem + ".SLDPRT", "PART"), model_extra);
}

std::string TreeXmlWriter::xml() const {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<swSolidWorks xmlns=\"http://www.solidworks.com/sw2003/schema\"><swHeader>";
  for (const auto& f : files_) out += "<swFile" + attributes_text(f) + "/>";
  out += "</swHeader><swModelList>";
  for (const auto& m : models_) {
    out += "<swModel" + attributes_text(m.attributes) + ">";
    for (const auto& r : m.references) out += "<swReference" + attributes_text(r) + "/>";
    out += "</swModel>";
  }
  out += "</swModelList><swConfigurationList>";
  for (const auto& c : configurations_) out += "<swConfiguration" + attributes_text(c) + "/>";
  out += "</swConfigurationList></swSolidWorks>";
  return out;
}

DirectoryWriter::DirectoryWriter(std::uint32_t version) { put_u32(out_, version); }

// Offsets count from e, the end of the reference string, which puts the stream name at e + 28 +
// gap; gap must not be negative. An alias still stores an empty name but has no V after it.
DirectoryWriter& DirectoryWriter::record(const std::string& reference, std::uint64_t alias, std::uint64_t id,
                                         const std::string& stream, std::uint32_t v, int gap) {
  append(out_, stored_string(reference));
  filler(out_, 12);
  put_u64(out_, alias);  // e + 12
  put_u64(out_, id);     // e + 20
  filler(out_, static_cast<std::size_t>(gap));
  append(out_, stored_string(stream));
  if (!stream.empty()) put_u32(out_, v);
  return *this;
}

ByteVector instance_header(std::uint32_t v, std::uint64_t id, std::uint32_t face_count) {
  ByteVector out;
  put_u32(out, v);
  put_u64(out, id);
  put_u32(out, face_count);
  return out;
}

// Takes the same list as ole_file, so the same streams can be wrapped in either layout.
ByteVector container(const std::vector<std::pair<std::string, ByteVector>>& streams) {
  std::vector<Section> sections;
  for (const auto& [name, content] : streams) sections.push_back({.name = name, .content = content});
  return sectioned_file(sections);
}

ByteVector zlib_compress(const ByteVector& content) {
  // Holds the buffer's capacity going in and the compressed length coming out, hence the resize
  // afterwards.
  uLongf size = compressBound(content.size());
  ByteVector out(size);
  if (compress(out.data(), &size, content.data(), content.size()) != Z_OK) throw std::runtime_error("compress");
  out.resize(size);
  return out;
}

}  // namespace tessora::saved_display::fixtures
