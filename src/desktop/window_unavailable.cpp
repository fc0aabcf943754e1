// This build has no native window host; window mode says so instead of pretending.
#include "desktop/window.hpp"

namespace tessora::desktop {

Result<std::unique_ptr<DesktopWindow>> DesktopWindow::create(const WindowOptions&, const WindowContent&, bool) {
  return Error(ErrorKind::Unsupported,
               "The desktop window is not available in this build. Start with --no-browser and open the "
               "printed address in a browser.");
}

}  // namespace tessora::desktop
