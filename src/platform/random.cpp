/*
 * Draws random bytes from the kernel with getrandom, looping until the buffer is full, and builds
 * 64-bit numbers from them.
 */
#include "platform/random.hpp"

#include <cerrno>
#include <sys/random.h>

namespace tessora::platform {

Status random_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::last_os();
    }
    // getrandom may return fewer bytes than asked for, so the next call continues behind them.
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<std::uint64_t> random_u64() {
  std::uint8_t bytes[8];
  TESSORA_TRY(random_bytes(bytes));
  std::uint64_t value = 0;
  // Starts at the highest byte: 01 02 followed by six zeros gives 0x0201, or 513.
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

}  // namespace tessora::platform
