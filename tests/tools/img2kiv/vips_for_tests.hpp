// libvips for a test that makes its pictures with libvips itself, HEIF
// among them: this process's libvips starts with all its modules (from
// libvips' own prefix), while img2kiv, run from here, starts without them.
#pragma once

#include <cstdlib>

#include "tools/img2kiv/picture_source.hpp"

namespace linpal7::test {

inline void startVipsWithItsModules() {
    const bool given = std::getenv("VIPSHOME") != nullptr;
    ::setenv("VIPSHOME", VIPS_PREFIX_DIR, 0);
    img2kiv::loadVipsModule();
    if (!given) ::unsetenv("VIPSHOME");
}

}  // namespace linpal7::test
