// The SHA-256 digests of the example photo's KIV file as each engine makes
// it: one place to pin them, for every test that holds an engine's bytes.
// A change here changes what users' machines show: re-pin only on purpose.
#pragma once

namespace linpal7::test {

// linpal7's classic engine.
inline constexpr const char* EXAMPLE_CLASSIC_DIGEST =
    "7748563e7dc982270442d978f0106f74f72985897926e3a66177c0ece1b38abb";
// The fidelity engine without its dither, and with it (img2kiv's default).
inline constexpr const char* EXAMPLE_FIDELITY_PLAIN_DIGEST =
    "ccfe1e11b9a1b7065eecf81c386b3c5a00c153ec48c18d208d94217729abeb22";
inline constexpr const char* EXAMPLE_FIDELITY_DIFFUSED_DIGEST =
    "ebe7a7e0d0ce6772ad9251da86edfaff00f25d8ecbc9b822f303e27607648e89";

}  // namespace linpal7::test
