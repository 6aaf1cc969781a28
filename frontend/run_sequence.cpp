#include "frontend/run_sequence.hpp"

#include <cstring>

#include "engine/convert_line.hpp"
#include "formats/file_io.hpp"
#include "frontend/output_name.hpp"

namespace linpal7 {

std::string joinArguments(int argc, const char* const* argv) {
    std::string path;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) path += ' ';
        path += argv[i];
    }
    return path;
}

namespace {

Failure failureOf(BitmapCheck check) {
    switch (check) {
        case BitmapCheck::ok:
            return Failure::none;
        case BitmapCheck::notBitmap:
            return Failure::notBitmap;
        case BitmapCheck::unsupported:
            return Failure::unsupportedBitmap;
        case BitmapCheck::truncated:
            return Failure::truncatedInput;
    }
    return Failure::unsupportedBitmap;
}

Failure failureOf(EngineStop stop) {
    switch (stop) {
        case EngineStop::none:
            return Failure::none;
        case EngineStop::noSlotForColour:
            return Failure::noSlotForColour;
        case EngineStop::noSlotForFiller:
            return Failure::noSlotForFiller;
    }
    return Failure::noSlotForColour;
}

}  // namespace

Failure loadBitmap(const std::string& path, RowStorage& storage, InputBitmap& bitmap) {
    InputFile file;
    if (file.open(path) != 0 || file.size() == 0) return Failure::emptyInput;

    std::uint8_t head[BITMAP_HEADER_BYTES] = {};
    const std::size_t headBytes =
        file.size() < BITMAP_HEADER_BYTES ? static_cast<std::size_t>(file.size()) : sizeof head;
    if (!file.readAt(0, {head, headBytes})) return Failure::truncatedInput;

    const BitmapCheck check = checkBitmapHeader({head, headBytes}, file.size(), bitmap.header);
    if (check != BitmapCheck::ok) return failureOf(check);

    // Only the rows the picture needs are read, whatever follows them.
    // Not zeroed first: every byte is read from the file.
    const std::size_t bytes = pixelBytes(bitmap.header);
    storage = std::make_unique_for_overwrite<std::uint8_t[]>(bytes);
    const std::span<std::uint8_t> rows(storage.get(), bytes);
    if (!file.readAt(bitmap.header.pixelOffset, rows)) return Failure::truncatedInput;
    bitmap.rows = rows;
    return Failure::none;
}

Failure convertPicture(const InputBitmap& bitmap, Conversion& conversion, std::FILE* progress) {
    writeHeader(conversion.container);
    // Both fields get floor(lines / 2) lines; an odd bottom line is dropped.
    const int fieldLines = bitmap.header.lines / 2;
    for (int field = 0; field < 2; ++field) {
        if (progress != nullptr) std::fprintf(progress, "field %d...\n", field);
        conversion.field.paletteWritePos = 0;
        conversion.field.pixelWritePos = 0;
        for (int line = 0; line < fieldLines; ++line) {
            const int y = 2 * line + field;
            const EngineStop stop =
                convertLine(y, rowOf(bitmap, y), conversion.engine, conversion.field);
            if (stop != EngineStop::none) return failureOf(stop);
        }
        writeFieldSections(conversion.container, field, conversion.field);
    }
    return Failure::none;
}

int runConversion(const std::string& inputPath, std::FILE* out) {
    if (inputPath.empty()) return reportFailure(out, Failure::usage);

    RowStorage rows;
    InputBitmap bitmap;
    if (const Failure f = loadBitmap(inputPath, rows, bitmap); f != Failure::none) {
        return reportFailure(out, f);
    }

    const std::string outputPath = makeOutputName(inputPath);
    if (isSameFile(inputPath, outputPath)) return reportFailure(out, Failure::sameFile);

    // Default-initialised: the container is written whole by the passes.
    const auto conversion = std::make_unique_for_overwrite<Conversion>();
    if (const Failure f = convertPicture(bitmap, *conversion, out); f != Failure::none) {
        return reportFailure(out, f);
    }

    if (const int error = replaceFile(outputPath, conversion->container); error != 0) {
        return reportFailure(out, Failure::cannotWrite, outputPath + ": " + std::strerror(error));
    }
    return EXIT_WRITTEN;
}

}  // namespace linpal7
