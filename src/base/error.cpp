#include "base/error.hpp"

#include <cerrno>
#include <cstring>

namespace tessora {

Error Error::os(int errno_value) {
  char buffer[256];
  // GNU strerror_r returns the message, which may or may not be the buffer.
  const char* text = strerror_r(errno_value, buffer, sizeof buffer);
  return {ErrorKind::Os, std::string(text) + " (os error " + std::to_string(errno_value) + ")",
          errno_value};
}

Error Error::last_os() { return os(errno); }

}  // namespace tessora
