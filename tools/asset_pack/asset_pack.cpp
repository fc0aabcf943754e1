// Build-time helper for the embedded editor files. Every output depends only on the input
// bytes, so the same packages always give the same embedded data.
//
//   asset_pack gzip <input> <output>
//       one gzip member: deflate level 9, no file name, modification time 0, OS byte 255
//   asset_pack rewrite-import <input> <output> <bare-specifier> <relative-path>
//       rewrites `from '<bare-specifier>'` (either quote) to `from '<relative-path>'`,
//       because the page loads modules without an import map
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "asset_pack: %s\n", message.c_str());
  std::exit(1);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) fail("cannot write " + path);
}

std::string gzip_member(const std::string& input) {
  z_stream zs{};
  // windowBits 15 + 16 selects the gzip wrapper; the header below replaces zlib's default.
  if (deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) fail("deflateInit2");
  gz_header header{};
  header.time = 0;
  header.os = 255;
  header.name = Z_NULL;
  header.comment = Z_NULL;
  header.extra = Z_NULL;
  if (deflateSetHeader(&zs, &header) != Z_OK) fail("deflateSetHeader");

  std::string out(deflateBound(&zs, input.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  zs.avail_in = static_cast<uInt>(input.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) fail("deflate did not finish");
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string rewrite_import(const std::string& text, const std::string& bare, const std::string& relative) {
  std::string out;
  std::size_t count = 0;
  std::size_t pos = 0;
  const std::string patterns[] = {"from '" + bare + "'", "from \"" + bare + "\""};
  while (pos < text.size()) {
    std::size_t best = std::string::npos;
    std::size_t best_len = 0;
    for (const auto& p : patterns) {
      const std::size_t at = text.find(p, pos);
      if (at < best) {
        best = at;
        best_len = p.size();
      }
    }
    if (best == std::string::npos) break;
    out.append(text, pos, best - pos);
    out += "from '" + relative + "'";
    pos = best + best_len;
    ++count;
  }
  out.append(text, pos, std::string::npos);
  // An add-on without the import would mean the package layout changed under us.
  if (count == 0) fail("no import from '" + bare + "' found");
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "gzip") {
    write_file(args[2], gzip_member(read_file(args[1])));
    return 0;
  }
  if (args.size() == 5 && args[0] == "rewrite-import") {
    write_file(args[2], rewrite_import(read_file(args[1]), args[3], args[4]));
    return 0;
  }
  fail("usage: asset_pack gzip <in> <out> | rewrite-import <in> <out> <bare> <relative>");
}
