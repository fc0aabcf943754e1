#include "fixtures.hpp"

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-output.h>
#include <gsf/gsf-utils.h>
#include <stdlib.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>

namespace tessora::saved_display::fixtures {
namespace {

void put_u32(ByteVector& out, std::uint32_t v) {
  for (int s = 0; s < 32; s += 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

}  // namespace

ByteVector raw_deflate(const ByteVector& content) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  ByteVector out(deflateBound(&z, content.size()));
  z.next_in = const_cast<std::uint8_t*>(content.data());
  z.avail_in = static_cast<uInt>(content.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

ByteVector sectioned_prefix(std::uint8_t rotation) { return {0xD5, 0x74, 0xD7, 0x1C, 0, 0, 0, rotation}; }

ByteVector section_bytes(const Section& s, unsigned rotation) {
  const unsigned r = rotation % 8;
  const ByteVector compressed = s.compressed ? *s.compressed : raw_deflate(s.content);
  ByteVector out = {0x14, 0x00, 0x06, 0x00, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00};
  put_u32(out, s.crc ? *s.crc : static_cast<std::uint32_t>(crc32(0, s.content.data(), static_cast<uInt>(s.content.size()))));
  put_u32(out, static_cast<std::uint32_t>(compressed.size()));
  put_u32(out, s.declared_size ? *s.declared_size : static_cast<std::uint32_t>(s.content.size()));
  put_u32(out, s.name_length ? *s.name_length : static_cast<std::uint32_t>(s.name.size()));
  for (unsigned char c : s.name)  // stored rotated right, so that reading rotates it back
    out.push_back(static_cast<std::uint8_t>(r == 0 ? c : (c >> r) | (c << (8 - r))));
  out.insert(out.end(), compressed.begin(), compressed.end());
  return out;
}

ByteVector sectioned_file(const std::vector<Section>& sections, std::uint8_t rotation) {
  ByteVector out = sectioned_prefix(rotation);
  for (const auto& s : sections) {
    const ByteVector bytes = section_bytes(s, rotation);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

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
      auto& storage = storages[so_far];
      if (!storage) storage = GSF_OUTFILE(gsf_outfile_new_child(parent, part.c_str(), TRUE));
      parent = storage;
    }
    GsfOutput* stream = gsf_outfile_new_child(parent, path.substr(start).c_str(), FALSE);
    gsf_output_write(stream, content.size(), content.data());
    gsf_output_close(stream);
    g_object_unref(stream);
  }
  for (auto it = storages.rbegin(); it != storages.rend(); ++it) {
    gsf_output_close(GSF_OUTPUT(it->second));
    g_object_unref(it->second);
  }
  gsf_output_close(GSF_OUTPUT(root));
  g_object_unref(root);
  const auto* bytes = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(sink));
  ByteVector out(bytes, bytes + gsf_output_size(sink));
  g_object_unref(sink);  // closing the root closed it
  return out;
}

void DisplayListWriter::array_header(std::uint32_t element, std::uint32_t type, std::uint32_t count) {
  put_u32(out_, element);
  put_u32(out_, type);
  put_u32(out_, 2);
  put_u32(out_, count);
}

DisplayListWriter& DisplayListWriter::face(const std::vector<std::uint32_t>& strips, bool normals,
                                           std::vector<Vertex> vertices) {
  std::uint32_t total = 0;
  for (auto k : strips) total += k;
  if (vertices.empty())
    for (std::uint32_t i = 0; i < total; ++i) vertices.push_back({0.001f * i, 0.002f, 0.003f});
  auto put_floats = [&](const std::vector<Vertex>& vs) {
    for (const auto& v : vs) {
      std::uint8_t raw[12];
      std::memcpy(raw, &v, 12);
      out_.insert(out_.end(), raw, raw + 12);
    }
  };
  array_header(4, 8, static_cast<std::uint32_t>(strips.size()));
  for (auto k : strips) put_u32(out_, k);
  array_header(12, 100, static_cast<std::uint32_t>(vertices.size()));
  put_floats(vertices);
  array_header(12, 100, normals ? static_cast<std::uint32_t>(vertices.size()) : 0);
  if (normals) put_floats(std::vector<Vertex>(vertices.size(), Vertex{0, 0, 1}));
  array_header(4, 8, 1);
  put_u32(out_, 7);
  array_header(4, 8, static_cast<std::uint32_t>(strips.size()));
  for (auto k : strips) put_u32(out_, 2 * k - 2);
  array_header(1, 8, 3);
  out_.insert(out_.end(), {9, 9, 9});
  return *this;
}

DisplayListWriter& DisplayListWriter::body(const std::string& name) {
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
  if (ascii.size() < 0xFF) {
    out.push_back(static_cast<std::uint8_t>(ascii.size()));
  } else {
    out.push_back(0xFF);
    out.push_back(static_cast<std::uint8_t>(ascii.size()));
    out.push_back(static_cast<std::uint8_t>(ascii.size() >> 8));
  }
  for (char c : ascii) out.insert(out.end(), {static_cast<std::uint8_t>(c), 0});
  return out;
}

ByteVector part_file(const ByteVector& display_lists) {
  return sectioned_file({{.name = "Contents/DisplayLists", .content = display_lists}});
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tessora-swdisplay-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::string& name, const ByteVector& bytes) const {
  const auto file = path_ / name;
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return file;
}

}  // namespace tessora::saved_display::fixtures
