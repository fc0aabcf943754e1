// Writes small ZIP archives for the loader tests, with the faults a damaged or unusual archive
// can have. Offsets count from the first byte of the file, after `prefix` (the "program").
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tessora::desktop::testing {

struct ZipEntry {
  std::string name;
  std::string data;
  bool deflate = true;
  bool encrypted_flag = false;  // general-purpose bit 0, data left as it is
  bool corrupt = false;         // one byte of the stored data changed after the CRC was taken
};

struct ZipOptions {
  std::uint16_t disk = 0;  // non-zero: the archive claims to be one part of several
};

inline void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

inline std::string raw_deflate(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// `prefix` followed by an archive of `entries`.
inline std::string program_with_archive(const std::string& prefix, const std::vector<ZipEntry>& entries,
                                        ZipOptions options = {}) {
  std::string file = prefix, central;
  for (const auto& e : entries) {
    const std::uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()));
    std::string stored = e.deflate ? raw_deflate(e.data) : e.data;
    if (e.corrupt && !stored.empty()) stored[stored.size() / 2] ^= 0x5A;
    const std::uint16_t flags = e.encrypted_flag ? 1 : 0, method = e.deflate ? 8 : 0;
    const std::uint32_t offset = static_cast<std::uint32_t>(file.size());
    put32(file, 0x04034b50);
    put16(file, 20);
    put16(file, flags);
    put16(file, method);
    put16(file, 0);
    put16(file, 0x21);
    put32(file, crc);
    put32(file, static_cast<std::uint32_t>(stored.size()));
    put32(file, static_cast<std::uint32_t>(e.data.size()));
    put16(file, static_cast<std::uint32_t>(e.name.size()));
    put16(file, 0);
    file += e.name + stored;

    put32(central, 0x02014b50);
    put16(central, 20);
    put16(central, 20);
    put16(central, flags);
    put16(central, method);
    put16(central, 0);
    put16(central, 0x21);
    put32(central, crc);
    put32(central, static_cast<std::uint32_t>(stored.size()));
    put32(central, static_cast<std::uint32_t>(e.data.size()));
    put16(central, static_cast<std::uint32_t>(e.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    central += e.name;
  }
  const std::uint32_t central_offset = static_cast<std::uint32_t>(file.size());
  file += central;
  put32(file, 0x06054b50);
  put16(file, options.disk);
  put16(file, options.disk);
  put16(file, static_cast<std::uint32_t>(entries.size()));
  put16(file, static_cast<std::uint32_t>(entries.size()));
  put32(file, static_cast<std::uint32_t>(central.size()));
  put32(file, central_offset);
  put16(file, 0);
  return file;
}

}  // namespace tessora::desktop::testing
