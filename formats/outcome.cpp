#include "formats/outcome.hpp"

#include <cstring>

#include "formats/kiv_container.hpp"

namespace linpal7 {

std::string describe(const Result& result) {
    switch (result.outcome) {
        case Outcome::ok:
            return "ok";
        case Outcome::systemError:
            return std::strerror(result.error);
        case Outcome::notRegularFile:
            return "not a regular file";
        case Outcome::fileEmpty:
            return "the file is empty";
        case Outcome::fileShrank:
            return "the file shrank while it was read";
        case Outcome::fileTooLarge:
            return "the file is larger than this program reads";
        case Outcome::notKiv:
            return "not a KIV file";
        case Outcome::kivTruncated:
            return "truncated: " + std::to_string(result.size) + " bytes of a KIV file's " +
                   std::to_string(KIV_FILE_SIZE);
        case Outcome::outputIsSocket:
            return "Is a socket";
        case Outcome::outputIsBlockDevice:
            return "Is a block device";
        case Outcome::fifoWithoutReader:
            return "Is a FIFO that nothing reads";
        case Outcome::outputExists:
            return "already exists";
        case Outcome::outputIsInput:
            return "its output " + result.detail + " is the input itself";
        case Outcome::readFailed:
            return "read error: " + std::string(std::strerror(result.error));
        case Outcome::notBitmap:
            return "not a Windows bitmap (it does not start with \"BM\")";
        case Outcome::bitmapUnsupported:
        case Outcome::bitmapTruncated:
            return result.detail;
        case Outcome::pictureHasNoPixels:
            return "the picture has no pixels";
        case Outcome::pictureTooThin:
        case Outcome::pictureTooLarge:
            return result.detail;
        case Outcome::noPictureLines:
            return "the picture has no lines to show";
        case Outcome::pictureTooTall:
            return "the picture has more lines than the screen shows";
        case Outcome::optionOutOfRange:
            return result.detail;
        case Outcome::noSlotForColour:
        case Outcome::noSlotForFiller:
            return "an internal check of the classic engine failed; please report it";
        case Outcome::interrupted:
            return "interrupted";
        case Outcome::answered:
            return "the help or the version was printed";
        case Outcome::kivRuleBroken:
        case Outcome::pictureRefused:
        case Outcome::partNotLoaded:
        case Outcome::outputNotWritten:
        case Outcome::argumentsRefused:
        case Outcome::outputRefused:
        case Outcome::recordNotUsed:
            return result.detail;
        case Outcome::rulesBroken:
            return "the converted picture breaks a rule of the format (" + result.detail +
                   "); please report it";
    }
    return "unknown outcome";
}

}  // namespace linpal7
