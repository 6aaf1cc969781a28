#include "tools/img2kiv/output_plan.hpp"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>

#include "formats/file_output.hpp"

namespace linpal7::img2kiv {

namespace {

// MSX-DOS takes 8 characters before the extension.
constexpr std::size_t MSX_STEM_LENGTH = 8;
// Besides letters and digits, what MSX-DOS allows in a file name.
constexpr const char* MSX_PUNCTUATION = "!#$%&'()-@^_{}~";
// Names MSX-DOS keeps for its devices, whatever the extension: CON.KIV
// would be the console, so they count as taken.
constexpr const char* MSX_DEVICE_NAMES[] = {"AUX", "CON", "LST", "NUL", "PRN"};

std::string realPathOf(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return {};
    std::string s(real);
    std::free(real);
    return s;
}

// The name an output takes in `folder` ("" for the current one).
std::string inFolder(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return (std::filesystem::path(folder) / name).string();
}

struct Output {
    const char* what;  // "output" (the KIV file) or "preview"
    const std::string* path;
    FileIdentity identity;
};

}  // namespace

std::string kivNameFor(const std::string& picture, const std::string& folder) {
    std::filesystem::path name(picture);
    name.replace_extension(".KIV");
    if (folder.empty()) return name.string();
    return (std::filesystem::path(folder) / name.filename()).string();
}

std::string previewNameFor(const std::string& kiv) {
    std::filesystem::path name(kiv);
    name.replace_extension();
    return name.string() + "-preview.png";
}

std::string msxStemFor(const std::string& picture) {
    std::string stem;
    for (const char c : std::filesystem::path(picture).stem().string()) {
        if (stem.size() == MSX_STEM_LENGTH) break;
        if (c >= 'a' && c <= 'z') {
            stem += static_cast<char>(c - 'a' + 'A');
        } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   (c != '\0' && std::strchr(MSX_PUNCTUATION, c) != nullptr)) {
            stem += c;
        }
    }
    return stem.empty() ? "PICTURE" : stem;
}

std::string msxStemNumbered(const std::string& stem, unsigned n) {
    const std::string suffix = "~" + std::to_string(n);
    const std::size_t keep =
        suffix.size() < MSX_STEM_LENGTH ? std::min(stem.size(), MSX_STEM_LENGTH - suffix.size()) : 0;
    return stem.substr(0, keep) + suffix;
}

FileIdentity identify(const std::string& path) {
    FileIdentity id;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        id.exists = true;
        id.device = st.st_dev;
        id.inode = st.st_ino;
        id.realPath = realPathOf(path);
        if (!id.realPath.empty()) return id;
    }
    // Not there yet, or a link to a name that is not there: the writer
    // creates the name the links lead to, so that is the one compared.
    // A chain that cannot be followed to its end (a loop) is compared by
    // the name it reached; the writer refuses it anyway.
    std::string target = path;
    struct stat reached {};
    bool there = false;
    followLinks(target, reached, there);
    const std::filesystem::path name(target);
    const std::string folder = name.parent_path().empty() ? "." : name.parent_path().string();
    if (const std::string real = realPathOf(folder); !real.empty()) {
        id.realPath = (std::filesystem::path(real) / name.filename()).string();
    } else {
        id.realPath = std::filesystem::absolute(name).lexically_normal().string();
    }
    return id;
}

bool sameFile(const FileIdentity& a, const FileIdentity& b) {
    if (a.exists && b.exists && a.device == b.device && a.inode == b.inode) return true;
    return !a.realPath.empty() && a.realPath == b.realPath;
}

std::string planOutputs(const Options& options, OutputPlan& plan) {
    const std::size_t total = options.pictures.size();
    const std::string& o = options.output;
    bool intoFolder = false;
    if (!o.empty()) {
        struct stat st {};
        const bool exists = ::stat(o.c_str(), &st) == 0;
        const int lookError = exists ? 0 : errno;
        if (exists && S_ISDIR(st.st_mode)) {
            intoFolder = true;
        } else if (o.back() == '/') {
            // "disk/": the folder, made here if it is not there yet. Only
            // the last level, so that a mistyped parent makes nothing.
            if (lookError == ENOTDIR) return "-o " + o + ": a file of that name is not a folder";
            if (::mkdir(o.c_str(), 0777) != 0 && errno != EEXIST) {
                return "-o " + o + ": cannot make the folder: " + std::strerror(errno);
            }
            intoFolder = true;
        } else if (total > 1) {
            if (exists) return "-o " + o + ": with several pictures, -o names a folder; this is a file";
            return "-o " + o + ": with several pictures, -o names a folder; make it, or write -o " + o +
                   "/ to have img2kiv make it";
        }
    }
    if (options.msxNames && !o.empty() && !intoFolder) {
        return "--msx-names makes the file names itself; give -o a folder (-o " + o + "/)";
    }

    plan.kivs.assign(total, {});
    plan.previews.assign(total, {});
    plan.refusals.assign(total, {});
    // MSX-DOS names taken so far in each output folder (by its real path),
    // in argument order: the same pictures always get the same names.
    std::map<std::string, std::set<std::string>> msxTaken;
    for (std::size_t i = 0; i < total; ++i) {
        const std::string& picture = options.pictures[i];
        if (!o.empty() && !intoFolder) {
            plan.kivs[i] = o;
        } else if (options.msxNames) {
            const std::string folder =
                intoFolder ? o : std::filesystem::path(picture).parent_path().string();
            std::set<std::string>& taken = msxTaken[identify(inFolder(folder, ".")).realPath];
            if (taken.empty()) taken.insert(std::begin(MSX_DEVICE_NAMES), std::end(MSX_DEVICE_NAMES));
            const std::string stem = msxStemFor(picture);
            std::string name = stem;
            for (unsigned n = 2; taken.contains(name); ++n)
                name = msxStemNumbered(stem, n);
            taken.insert(name);
            plan.kivs[i] = inFolder(folder, name + ".KIV");
        } else {
            plan.kivs[i] = kivNameFor(picture, intoFolder ? o : std::string());
        }
        if (options.preview) plan.previews[i] = previewNameFor(plan.kivs[i]);
    }

    // Every output against every input and every earlier picture's outputs,
    // by the file they name, not by how they are written: "d1/x.KIV" and
    // "/home/me/d1/x.KIV" are one file, and so are two links to it.
    std::vector<FileIdentity> inputs;
    inputs.reserve(total);
    for (const std::string& picture : options.pictures)
        inputs.push_back(identify(picture));
    std::vector<std::vector<Output>> outputs(total);
    for (std::size_t i = 0; i < total; ++i) {
        outputs[i].push_back({"output", &plan.kivs[i], identify(plan.kivs[i])});
        if (options.preview) {
            outputs[i].push_back({"preview", &plan.previews[i], identify(plan.previews[i])});
        }
        std::string& refusal = plan.refusals[i];
        for (const Output& out : outputs[i]) {
            const std::string its = std::string("its ") + out.what + " " + *out.path;
            for (std::size_t j = 0; j < total && refusal.empty(); ++j) {
                if (!sameFile(out.identity, inputs[j])) continue;
                refusal = j == i ? its + " is the picture itself"
                                 : its + " would replace the picture " + options.pictures[j];
            }
            for (std::size_t k = 0; k < i && refusal.empty(); ++k) {
                if (!plan.refusals[k].empty()) continue;  // never written
                for (const Output& earlier : outputs[k]) {
                    if (sameFile(out.identity, earlier.identity)) {
                        refusal = its + " is also " + options.pictures[k] +
                                  "'s; give one of them another name";
                        break;
                    }
                }
            }
            if (!refusal.empty()) break;
        }
    }
    return {};
}

}  // namespace linpal7::img2kiv
