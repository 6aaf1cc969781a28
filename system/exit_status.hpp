// The exit statuses every program of the project ends with.
#pragma once

namespace linpal7 {

inline constexpr int EXIT_WRITTEN = 0;  // every output written (or help, version)
inline constexpr int EXIT_FAILED = 1;   // a file could not be read or written
inline constexpr int EXIT_USAGE = 2;    // wrong arguments
// Nothing failed, but with -n (--no-clobber) an output already there was
// kept and not written.
inline constexpr int EXIT_SKIPPED = 3;
// Ended by a signal: 128 + its number, as shells report it.
inline constexpr int EXIT_SIGNALLED = 128;

}  // namespace linpal7
