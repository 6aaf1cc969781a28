// The converter's run: command line, input checks, both field passes, output.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "engine/line_state.hpp"
#include "formats/bitmap_reader.hpp"
#include "formats/kiv_container.hpp"
#include "frontend/failure.hpp"

namespace linpal7 {

// Everything one run converts with: created once, zeroed once (but for the
// container, which every run writes whole).
struct Conversion {
    LineState engine;
    FieldBuffers field;
    KivFile container;
};

// All arguments after the program name joined with single spaces, so that a
// path with blanks works unquoted.
std::string joinArguments(int argc, const char* const* argv);

// The pixel rows of a picture as read from its file.
using RowStorage = std::unique_ptr<std::uint8_t[]>;

// Reads and checks the bitmap at path; storage receives its pixel rows.
Failure loadBitmap(const std::string& path, RowStorage& storage, InputBitmap& bitmap);

// Converts both fields into conversion.container. Prints the two progress
// lines to progress unless it is null.
Failure convertPicture(const InputBitmap& bitmap, Conversion& conversion, std::FILE* progress);

// The whole program: prints its messages to out and returns the exit status.
int runConversion(const std::string& inputPath, std::FILE* out);

}  // namespace linpal7
