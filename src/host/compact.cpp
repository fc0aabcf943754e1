#include "host/compact.hpp"

#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>  // SSSE3, used only where the processor has it
#define TESSORA_COMPACT_SSE2 1
#else
#define TESSORA_COMPACT_SSE2 0
#endif

#include "base/path_names.hpp"
#include "platform/random.hpp"

namespace tessora::host {
namespace {

constexpr bool is_space(std::uint8_t b) { return (b >= 0x09 && b <= 0x0D) || b == 0x20; }

constexpr bool is_word(std::uint8_t b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '#' ||
         b == '+' || b == '-' || b == '.' || b == '_';
}

// Bytes that no rule looks at: copied straight through when no blank is pending. The others are
// 0x00 to 0x20, the quotes, '*', '/' and ';'.
constexpr bool is_ordinary(std::uint8_t b) {
  return !(b <= 0x20 || b == '"' || b == '\'' || b == '*' || b == '/' || b == ';');
}

// Whether a dropped run of whitespace between `a` and `b` must leave one blank.
constexpr bool needs_blank(std::uint8_t a, std::uint8_t b) {
  return (is_word(a) && is_word(b)) || (a == '\'' && b == '\'') || (a == '"' && b == '"') ||
         (a == '*' && b == '/') || (a == '/' && b == '*');
}

// The run of ordinary bytes at `p` (at most up to `end`) is copied to `o`; returns its length.
// Whole words or vectors are stored, so `o` may be written up to kCompactSlack bytes past the
// run's end.
std::size_t copy_ordinary_bytewise(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t* o) {
  const std::uint8_t* start = p;
  while (p < end && is_ordinary(*p)) *o++ = *p++;
  return static_cast<std::size_t>(p - start);
}

// Eight bytes at a time: a byte matters when it is at most 0x20 or equals one of five bytes.
// Each test leaves the high bit of a byte set where it holds (exactly: no borrow crosses a byte).
std::size_t copy_ordinary_words(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t* o) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  constexpr std::uint64_t kLow = ~kHigh;
  // High bit of each byte of x that is zero.
  const auto zero_bytes = [](std::uint64_t x) { return ~(((x & kLow) + kLow) | x | kLow); };
  const std::uint8_t* start = p;
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);  // first byte lowest
    // b <= 0x20: b < 0x80 and (b & 0x7F) + 0x5F has no high bit.
    const std::uint64_t low = ~(((w & kLow) + 0x5F * kOnes) | w) & kHigh;
    const std::uint64_t hits = low | zero_bytes(w ^ ('"' * kOnes)) | zero_bytes(w ^ ('\'' * kOnes)) |
                               zero_bytes(w ^ ('*' * kOnes)) | zero_bytes(w ^ ('/' * kOnes)) |
                               zero_bytes(w ^ (';' * kOnes));
    std::memcpy(o, p, 8);
    if (hits != 0) {
      const auto n = static_cast<std::size_t>(std::countr_zero(hits) / 8);
      return static_cast<std::size_t>(p - start) + n;
    }
    p += 8;
    o += 8;
  }
  return static_cast<std::size_t>(p - start) + copy_ordinary_bytewise(p, end, o);
}

#if TESSORA_COMPACT_SSE2
// Sixteen bytes at a time with SSE2, which every x86-64 processor has.
std::size_t copy_ordinary_vectors(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t* o) {
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i dquote = _mm_set1_epi8('"');
  const __m128i squote = _mm_set1_epi8('\'');
  const __m128i star = _mm_set1_epi8('*');
  const __m128i slash = _mm_set1_epi8('/');
  const __m128i semicolon = _mm_set1_epi8(';');
  const std::uint8_t* start = p;
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, space), v);  // v <= 0x20, unsigned
    const __m128i quotes = _mm_or_si128(_mm_cmpeq_epi8(v, dquote), _mm_cmpeq_epi8(v, squote));
    const __m128i marks = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, star), _mm_cmpeq_epi8(v, slash)),
                                       _mm_cmpeq_epi8(v, semicolon));
    const auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(low, _mm_or_si128(quotes, marks))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
    if (hits != 0) return static_cast<std::size_t>(p - start) + static_cast<std::size_t>(std::countr_zero(hits));
    p += 16;
    o += 16;
  }
  return static_cast<std::size_t>(p - start) + copy_ordinary_words(p, end, o);
}
#endif

#if TESSORA_COMPACT_SSE2
// Left-packing eight bytes by a mask of the ones kept: for each of the 256 masks, the indices
// of its set bits (the rest of the eight filled with the last index, never read) and their count.
struct PackTable {
  std::uint64_t indices[256];
  std::uint8_t count[256];
};

constexpr PackTable make_pack_table() {
  PackTable t{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    std::uint64_t indices = 0;
    unsigned n = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
      if ((mask >> bit) & 1u) indices |= std::uint64_t{bit} << (8 * n++);
    }
    t.indices[mask] = indices;
    t.count[mask] = static_cast<std::uint8_t>(n);
  }
  return t;
}

constexpr PackTable kPackTable = make_pack_table();

// Byte classes looked up by nibble: a class's table for the low nibble holds bit h where the
// byte with high nibble h and that low nibble belongs to the class. High nibbles 8 to 15 select
// no bit, so bytes from 0x80 up are in no class, as the rules have them.
struct NibbleClass {
  std::uint8_t low[16];
};

constexpr NibbleClass make_nibble_class(bool (*member)(std::uint8_t)) {
  NibbleClass c{};
  for (unsigned b = 0; b < 0x80; ++b) {
    if (member(static_cast<std::uint8_t>(b))) c.low[b & 15] |= static_cast<std::uint8_t>(1u << (b >> 4));
  }
  return c;
}

// Bytes that end a squeezed stretch. '*' is not among them: it matters only right after '/',
// which ends a stretch itself.
constexpr bool is_rule_byte(std::uint8_t b) { return b == '"' || b == '\'' || b == '/' || b == ';'; }

constexpr NibbleClass kSpaceClass = make_nibble_class(is_space);
constexpr NibbleClass kWordClass = make_nibble_class(is_word);
constexpr NibbleClass kRuleClass = make_nibble_class(is_rule_byte);

// Outside strings and comments, compacts whole blocks of sixteen bytes. Within a stretch up to a
// quote, '/' or ';' the rules come down to this: whitespace is dropped, except that the last
// whitespace byte of a run between two word bytes becomes one blank (a run that reaches the end
// of the stretch stays pending). A ';' and a string that closes within the sixteen bytes after
// its quote, as most names in STEP text do, are taken here too; the loop stops at '/', at a
// longer string, or with fewer than seventeen bytes left, which the rules then take one at a
// time. Returns the number of input bytes consumed.
__attribute__((target("ssse3"))) std::size_t squeeze_blanks(StepCompactor& s, const std::uint8_t* p,
                                                            const std::uint8_t* end, std::uint8_t*& out) {
  // After a '/' a '*' may open a comment, or need a blank to keep from opening one.
  if (s.last_written == '/') return 0;
  const auto table = [](const NibbleClass& c) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.low)); };
  const __m128i space_low = table(kSpaceClass), word_low = table(kWordClass), rule_low = table(kRuleClass);
  const __m128i high_bit = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i zero = _mm_setzero_si128();
  const __m128i blank_byte = _mm_set1_epi8(' ');
  // The state in locals: the output stores may alias the compactor.
  bool pending = s.pending_space;
  std::uint8_t last_written = s.last_written;
  std::uint32_t after_word = is_word(last_written) ? 1u : 0u;
  const std::uint8_t* const start = p;
  std::uint8_t* o = out;
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i low = _mm_and_si128(v, nibble);
    const __m128i high = _mm_shuffle_epi8(high_bit, _mm_and_si128(_mm_srli_epi16(v, 4), nibble));
    const __m128i not_rule = _mm_cmpeq_epi8(_mm_and_si128(_mm_shuffle_epi8(rule_low, low), high), zero);
    const auto rule = ~static_cast<std::uint32_t>(_mm_movemask_epi8(not_rule)) & 0xFFFFu;
    const auto length = static_cast<unsigned>(std::countr_zero(rule | 0x10000u));
    if (length != 0) {
      const std::uint32_t stretch = (1u << length) - 1;
      const __m128i not_space = _mm_cmpeq_epi8(_mm_and_si128(_mm_shuffle_epi8(space_low, low), high), zero);
      const std::uint32_t w = ~static_cast<std::uint32_t>(_mm_movemask_epi8(not_space)) & stretch;
      const __m128i not_word = _mm_cmpeq_epi8(_mm_and_si128(_mm_shuffle_epi8(word_low, low), high), zero);
      const std::uint32_t d = ~static_cast<std::uint32_t>(_mm_movemask_epi8(not_word)) & stretch;
      // A run dropped before this block that ends right here leaves a blank between two words.
      *o = ' ';
      o += static_cast<std::uint32_t>(pending) & ~w & after_word & d & 1u;
      // Runs that follow a word byte (the first one may continue a run from before the block);
      // adding their first bits carries through each run to the byte after it.
      const std::uint32_t after_words = w & ~(w << 1) & ((d << 1) | after_word);
      const std::uint32_t blanks = ((w + after_words) & ~w & d) >> 1;
      const std::uint32_t keep = (~w & stretch) | blanks;
      // Every whitespace byte as a blank; only those in `blanks` are kept.
      const __m128i squeezed = _mm_or_si128(_mm_and_si128(not_space, v), _mm_andnot_si128(not_space, blank_byte));
      const std::uint64_t high_indices = kPackTable.indices[keep >> 8] + 0x0808080808080808ull;
      const __m128i packed = _mm_shuffle_epi8(
          squeezed, _mm_set_epi64x(static_cast<long long>(high_indices), static_cast<long long>(kPackTable.indices[keep & 0xFFu])));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o), packed);
      o += kPackTable.count[keep & 0xFFu];
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_unpackhi_epi64(packed, packed));
      o += kPackTable.count[keep >> 8];
      // The state after the stretch's last byte, as the rules leave it.
      const std::uint32_t tokens = ~w & stretch;
      if (tokens != 0) {
        const int last = std::bit_width(tokens) - 1;
        last_written = p[last];
        after_word = (d >> last) & 1u;
      }
      pending = ((w >> (length - 1)) & 1u) != 0;
      p += length;
      if (length == 16) continue;
    }
    // At a byte the stretch stopped at: a quote, '/' or ';'.
    const std::uint8_t b = *p;
    if (b == ';') {  // never after a blank; its line feed follows it
      o[0] = ';';
      o[1] = '\n';
      o += 2;
      p += 1;
    } else if (b != '/' && end - p >= 17) {
      // A string copied whole when its closing quote is among the next sixteen bytes.
      const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
      const auto closing = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(text, _mm_set1_epi8(static_cast<char>(b)))));
      if (closing == 0) break;
      const unsigned length_inside = static_cast<unsigned>(std::countr_zero(closing));
      *o = ' ';  // two strings in a row keep their blank
      o += static_cast<unsigned>(pending && last_written == b);
      o[0] = b;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 1), text);
      o += length_inside + 2;
      p += length_inside + 2;
    } else {
      break;
    }
    last_written = b;
    after_word = 0;
    pending = false;
  }
  if (p != start) {
    s.pending_space = pending;
    s.previous = p[-1];
    s.last_written = last_written;
  }
  out = o;
  return static_cast<std::size_t>(p - start);
}
#endif

std::size_t copy_ordinary(ByteSearch search, const std::uint8_t* p, const std::uint8_t* end, std::uint8_t* o) {
#if TESSORA_COMPACT_SSE2
  if (search == ByteSearch::Vectors) return copy_ordinary_vectors(p, end, o);
#endif
  return copy_ordinary_words(p, end, o);
}

// Inside a string or a comment only one byte value can end the state: the closing quote, or the
// '/' of "*/". Everything before the next such byte is copied as it stands.
std::size_t copy_until(std::uint8_t stop, const std::uint8_t* p, const std::uint8_t* end, std::uint8_t* o) {
  const std::uint8_t* const start = p;
#if TESSORA_COMPACT_SSE2
  // Most strings are short: a library call per string would cost more than the string.
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(stop));
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
    const auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, wanted)));
    if (hits != 0) return static_cast<std::size_t>(p - start) + static_cast<std::size_t>(std::countr_zero(hits));
    p += 16;
    o += 16;
  }
#endif
  const void* found = std::memchr(p, stop, static_cast<std::size_t>(end - p));
  const std::size_t n = found ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - p)
                              : static_cast<std::size_t>(end - p);
  std::memcpy(o, p, n);
  return static_cast<std::size_t>(p - start) + n;
}

}  // namespace

ByteSearch fastest_byte_search() {
#if TESSORA_COMPACT_SSE2
  static const bool shuffles = __builtin_cpu_supports("ssse3");
  return shuffles ? ByteSearch::Shuffles : ByteSearch::Vectors;
#else
  return ByteSearch::Words;
#endif
}

std::size_t StepCompactor::feed(std::span<const std::uint8_t> chunk, std::uint8_t* out) {
  const std::uint8_t* p = chunk.data();
  const std::uint8_t* const end = p + chunk.size();
  std::uint8_t* o = out;
  while (p < end) {
    // Runs that no rule looks at are found a word or a vector at a time and copied whole; each
    // leaves `previous` and `last_written` at its last byte, as the rules below would.
    std::size_t run = 0;
    if (in_comment) {
      run = copy_until('/', p, end, o);
    } else if (quote != 0) {
      run = copy_until(quote, p, end, o);
#if TESSORA_COMPACT_SSE2
    } else if (search == ByteSearch::Shuffles) {
      p += squeeze_blanks(*this, p, end, o);  // leaves the state as the rules do
      if (p == end) break;
#endif
    } else if (!pending_space) {
      run = copy_ordinary(search, p, end, o);
    }
    if (run != 0) {
      p += run;
      o += run;
      previous = last_written = p[-1];
      if (p == end) break;
    }
    const std::uint8_t b = *p++;
    if (in_comment) {
      *o++ = b;
      if (b == '/' && previous == '*') {
        in_comment = false;
        previous = 0;
        last_written = '/';
      } else {
        previous = last_written = b;
      }
      continue;
    }
    if (quote != 0) {
      *o++ = b;
      if (b == quote) quote = 0;
      previous = last_written = b;
      continue;
    }
    if (is_space(b)) {
      pending_space = true;
      previous = b;
      continue;
    }
    if (pending_space && needs_blank(last_written, b)) *o++ = ' ';
    const bool opens_comment = previous == '/' && b == '*';
    if (opens_comment) {
      in_comment = true;
    } else if (b == '\'' || b == '"') {
      quote = b;
    }
    *o++ = b;
    if (b == ';') *o++ = '\n';
    pending_space = false;
    last_written = b;
    // The "*" that opens a comment cannot also close it: "/*/" stays open until a later "*/".
    // Otherwise an apostrophe further on in the comment would open a phantom string.
    previous = opens_comment ? 0 : b;
  }
  return static_cast<std::size_t>(o - out);
}

void StepCompactor::feed(std::span<const std::uint8_t> chunk, std::vector<std::uint8_t>& out) {
  const std::size_t used = out.size();
  out.resize(used + compacted_capacity(chunk.size()));
  out.resize(used + feed(chunk, out.data() + used));
}

}  // namespace tessora::host

namespace tessora::host {

Status compact_step(platform::File input, platform::File& output) {
  auto in_buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kCompactInputChunk);
  // Room for the worst case (every byte a ';'), allocated once and never cleared.
  auto out_buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kCompactOutputCapacity);
  StepCompactor compactor;
  input.advise_sequential();
  std::uint64_t written = 0;
  for (;;) {
    auto n = input.read({reinterpret_cast<std::byte*>(in_buffer.get()), kCompactInputChunk});
    if (!n) return std::move(n).error();
    if (*n == 0) {
      if (!compactor.is_complete()) return Error(ErrorKind::InvalidData, "Incomplete STEP token");
      return {};
    }
    const std::size_t compacted = compactor.feed({in_buffer.get(), *n}, out_buffer.get());
    TESSORA_TRY(output.write_all(std::as_bytes(std::span(out_buffer.get(), compacted))));
    // The disk writes this chunk while the next one is compacted; the closing flush then
    // waits only for the last few.
    output.start_writeback(written, compacted);
    written += compacted;
  }
}

TempFile::~TempFile() {
  file_.close();
  remove();
}

void TempFile::remove() {
  if (!path_.empty()) ::unlink(path_.c_str());  // nothing is left after a successful rename
  path_.clear();
}

std::filesystem::path temp_path_for(const std::filesystem::path& target, std::uint64_t number) {
  char name[32];
  std::snprintf(name, sizeof name, ".cad-%016llx.tmp", static_cast<unsigned long long>(number));
  if (!target.has_filename()) return target / name;
  return std::filesystem::path(target).replace_filename(name);
}

Result<TempFile> create_temp_file(const std::filesystem::path& target) {
  auto number = platform::random_u64();
  if (!number) return std::move(number).error();
  auto path = temp_path_for(target, *number);
  auto file = platform::File::create_new(path);
  if (!file) return std::move(file).error();
  return TempFile(std::move(path), std::move(*file));
}

Status compact_command(const std::vector<std::string>& args) {
  if (args.size() != 3) return Error(ErrorKind::InvalidInput, kCompactUsage);
  const std::filesystem::path input_path = args[1];
  const std::filesystem::path output_path = args[2];

  auto input = platform::File::open_read_stream(input_path);  // a pipe may feed the text
  if (!input) return std::move(input).error();
  auto temp = create_temp_file(output_path);
  if (!temp) return std::move(temp).error();

  TESSORA_TRY(compact_step(std::move(*input), temp->file()));
  TESSORA_TRY(temp->file().sync());
  temp->file().close();
  TESSORA_TRY(platform::rename_no_replace(temp->path(), output_path));
  // The new name should survive a crash as well as the data. The output is complete either
  // way, so a folder that cannot be flushed (one that may be written but not read) is only a
  // warning: reporting a failure would send the user to a retry that fails with "File exists".
  if (auto synced = platform::sync_folder(output_path.parent_path()); !synced) {
    std::fprintf(stderr, "Warning: %s was written, but its folder could not be flushed to disk: %s\n",
                 path_text(output_path).c_str(), synced.error().message().c_str());
  }
  return {};
}

}  // namespace tessora::host
