#include "tools/img2kiv/output_plan.hpp"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <span>

#include "formats/file_input.hpp"
#include "formats/file_output.hpp"
#include "formats/kiv_container.hpp"
#include "formats/shown_name.hpp"

namespace linpal7::img2kiv {

namespace {

// The file in an output folder that says which picture made which MSX-DOS
// name there, so that a later run tells its own files from others'.
constexpr const char* MSX_NAME_RECORD = ".img2kiv-names";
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

// Files by real path and by device and inode, each with the first picture
// that named it: sameFile for one against all, in log n.
class FileIndex {
public:
    void add(const FileIdentity& id, std::size_t picture) {
        if (!id.realPath.empty()) byPath_.try_emplace(id.realPath, picture);
        if (id.exists) byInode_.try_emplace({id.device, id.inode}, picture);
    }
    // The first picture whose file is id's, if any.
    std::optional<std::size_t> first(const FileIdentity& id) const {
        std::optional<std::size_t> found;
        if (id.exists) {
            if (const auto at = byInode_.find({id.device, id.inode}); at != byInode_.end()) {
                found = at->second;
            }
        }
        if (!id.realPath.empty()) {
            if (const auto at = byPath_.find(id.realPath); at != byPath_.end()) {
                found = found ? std::min(*found, at->second) : at->second;
            }
        }
        return found;
    }

private:
    std::map<std::string, std::size_t> byPath_;
    std::map<std::pair<dev_t, ino_t>, std::size_t> byInode_;
};

std::string upperCase(std::string s) {
    for (char& c : s)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return s;
}

// The record a folder keeps of which picture made which of its MSX-DOS
// names: one line per name, "NAME.KIV", a tab, the real path of the
// picture. Only the names whose files are still there count.
std::map<std::string, std::string> readNameRecord(const std::string& folder,
                                                  const std::set<std::string>& kivsThere) {
    std::map<std::string, std::string> record;
    std::ifstream in(inFolder(folder, MSX_NAME_RECORD));
    for (std::string line; std::getline(in, line);) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos || tab + 1 == line.size()) continue;
        std::string name = line.substr(0, tab);
        if (!kivsThere.contains(upperCase(name))) continue;
        record[upperCase(name)] = line.substr(tab + 1);
    }
    return record;
}

// The KIV files (".KIV" in any case) a folder holds, by their names in upper
// case, as MSX-DOS, which knows no case, would see them.
std::set<std::string> kivFilesIn(const std::string& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder.empty() ? "." : folder, error), end;
         !error && entry != end; entry.increment(error)) {
        std::string name = upperCase(entry->path().filename().string());
        if (name.ends_with(".KIV")) names.insert(std::move(name));
    }
    return names;
}

// One output folder's MSX-DOS names while a run is planned.
struct MsxFolderNames {
    std::size_t index = 0;                     // in OutputPlan::msxFolders
    std::set<std::string> kivsThere;           // "NAME.KIV", upper case, before the run
    std::set<std::string> takenNow;            // stems taken by this run's pictures
    std::map<std::string, std::string> ownerOf;  // "NAME.KIV" -> its picture, from the record
    std::map<std::string, std::string> nameOf;   // the other way round
    std::map<std::string, unsigned> nextNumber;  // per stem, the next n to try
};

// Gives each picture its MSX-DOS name. In each folder (by its real path),
// in argument order, a picture's name is the first of its stem, its stem
// numbered 2, 3, ... that no earlier picture of the run has taken, that is
// no device's, and that no file in the folder has, unless the record says
// that this picture made that file: converting a picture again replaces its
// own file, and a new picture never replaces another's. A running count per
// stem keeps a thousand pictures of one stem from trying a thousand numbers
// each.
void nameForMsxDos(const std::vector<std::string>& pictures, const std::vector<FileIdentity>& inputs,
                   const std::string& outputFolder, bool intoFolder, OutputPlan& plan) {
    std::map<std::string, MsxFolderNames> folders;  // by real path
    std::map<std::string, std::string> realFolderOf;  // by the folder as written
    plan.msxFolderOf.assign(pictures.size(), 0);
    plan.pictureRealPaths.assign(pictures.size(), {});
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const std::string folder =
            intoFolder ? outputFolder : std::filesystem::path(pictures[i]).parent_path().string();
        auto [known, isNew] = realFolderOf.try_emplace(folder);
        if (isNew) known->second = identify(inFolder(folder, ".")).realPath;
        auto [at, first] = folders.try_emplace(known->second);
        MsxFolderNames& names = at->second;
        if (first) {
            names.index = plan.msxFolders.size();
            names.kivsThere = kivFilesIn(folder);
            MsxFolder kept{folder, readNameRecord(folder, names.kivsThere)};
            for (const auto& [name, picture] : kept.record)
                names.nameOf.try_emplace(picture, name);
            names.ownerOf = kept.record;
            plan.msxFolders.push_back(std::move(kept));
        }
        plan.msxFolderOf[i] = names.index;
        const std::string& real = inputs[i].realPath;
        plan.pictureRealPaths[i] = real;

        const auto free = [&](const std::string& stem) {
            if (names.takenNow.contains(stem)) return false;
            if (std::find(std::begin(MSX_DEVICE_NAMES), std::end(MSX_DEVICE_NAMES), stem) !=
                std::end(MSX_DEVICE_NAMES)) {
                return false;
            }
            const std::string file = stem + ".KIV";
            if (!names.kivsThere.contains(file)) return true;
            const auto owner = names.ownerOf.find(file);
            return owner != names.ownerOf.end() && owner->second == real;
        };
        std::string name;
        // Its own name from an earlier run first, whatever came before it.
        if (const auto own = names.nameOf.find(real); own != names.nameOf.end() && !real.empty()) {
            const std::string stem = own->second.substr(0, own->second.size() - 4);
            if (free(stem)) name = stem;
        }
        if (name.empty()) {
            const std::string stem = msxStemFor(pictures[i]);
            name = stem;
            if (!free(name)) {
                unsigned& n = names.nextNumber.try_emplace(stem, 2).first->second;
                while (!free(name = msxStemNumbered(stem, n)))
                    ++n;
                ++n;
            }
        }
        names.takenNow.insert(name);
        plan.kivs[i] = inFolder(folder, name + ".KIV");
    }
}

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
            if (lookError == ENOTDIR) return "-o " + shownName(o) + ": a file of that name is not a folder";
            if (::mkdir(o.c_str(), 0777) != 0 && errno != EEXIST) {
                return "-o " + shownName(o) + ": cannot make the folder: " + std::strerror(errno);
            }
            intoFolder = true;
        } else if (total > 1) {
            if (exists) return "-o " + shownName(o) + ": with several pictures, -o names a folder; this is a file";
            return "-o " + shownName(o) + ": with several pictures, -o names a folder; make it, or write -o " + shownName(o) +
                   "/ to have img2kiv make it";
        }
    }
    if (options.msxNames && !o.empty() && !intoFolder) {
        return "--msx-names makes the file names itself; give -o a folder (-o " + shownName(o) + "/)";
    }

    plan = OutputPlan{};
    plan.kivs.assign(total, {});
    plan.previews.assign(total, {});
    plan.refusals.assign(total, {});
    std::vector<FileIdentity> inputs;
    inputs.reserve(total);
    for (const std::string& picture : options.pictures)
        inputs.push_back(identify(picture));

    if (options.msxNames) {
        nameForMsxDos(options.pictures, inputs, intoFolder ? o : std::string(), intoFolder, plan);
    } else {
        for (std::size_t i = 0; i < total; ++i) {
            const std::string& picture = options.pictures[i];
            plan.kivs[i] = !o.empty() && !intoFolder ? o : kivNameFor(picture, intoFolder ? o : std::string());
        }
    }
    if (options.preview) {
        for (std::size_t i = 0; i < total; ++i)
            plan.previews[i] = previewNameFor(plan.kivs[i]);
    }

    // Every output against every input and every earlier picture's outputs,
    // by the file they name, not by how they are written: "d1/x.KIV" and
    // "/home/me/d1/x.KIV" are one file, and so are two links to it. Each
    // is looked up in an index of the files seen so far, so that a run of
    // many pictures is planned in n log n, not n squared.
    FileIndex pictureFiles;
    for (std::size_t j = 0; j < total; ++j)
        pictureFiles.add(inputs[j], j);
    FileIndex earlierOutputs;  // of the pictures that will be written
    for (std::size_t i = 0; i < total; ++i) {
        Output outputs[] = {{"output", &plan.kivs[i], identify(plan.kivs[i])},
                            {"preview", &plan.previews[i], {}}};
        const std::size_t count = options.preview ? 2 : 1;
        if (options.preview) outputs[1].identity = identify(plan.previews[i]);
        std::string& refusal = plan.refusals[i];
        for (std::size_t n = 0; n < count && refusal.empty(); ++n) {
            const Output& out = outputs[n];
            const std::string its = std::string("its ") + out.what + " " + shownName(*out.path);
            if (const auto j = pictureFiles.first(out.identity)) {
                refusal = *j == i ? its + " is the picture itself"
                                  : its + " would replace the picture " + shownName(options.pictures[*j]);
            } else if (const auto k = earlierOutputs.first(out.identity)) {
                refusal = its + " is also " + shownName(options.pictures[*k]) + "'s; give one of them another name";
            } else if (n == 1 && sameFile(out.identity, outputs[0].identity)) {
                // x-preview.png a link to x.KIV: one file cannot be both.
                refusal = its + " is also its output " + shownName(plan.kivs[i]) +
                          "; give one of them another name";
            } else if (n == 0 && !options.noClobber &&
                       !mayHoldAKiv(lookAtExisting(*out.path, KIV_HEADER_SIZE))) {
                // Judged by its bytes: "img2kiv -o *.jpg" (a folder's name
                // forgotten) names a photo as the output.
                refusal = its + " is not a KIV file: kept; to replace it, delete it first";
            }
        }
        if (!refusal.empty()) continue;  // never written, so in no one's way
        for (std::size_t n = 0; n < count; ++n)
            earlierOutputs.add(outputs[n].identity, i);
    }
    return {};
}

std::vector<std::string> recordMsxNames(const OutputPlan& plan,
                                        const std::vector<std::uint8_t>& written,
                                        Temporaries& temporaries) {
    std::vector<std::map<std::string, std::string>> records;
    std::vector<bool> changed(plan.msxFolders.size(), false);
    for (const MsxFolder& folder : plan.msxFolders)
        records.push_back(folder.record);
    for (std::size_t i = 0; i < plan.msxFolderOf.size() && i < written.size(); ++i) {
        const std::string& picture = plan.pictureRealPaths[i];
        // A path the record cannot hold on one line is left out: that
        // picture is given a new name next time, never another's file.
        if (written[i] == 0 || picture.empty() || picture.find('\n') != std::string::npos) continue;
        auto& record = records[plan.msxFolderOf[i]];
        const std::string name = std::filesystem::path(plan.kivs[i]).filename().string();
        std::erase_if(record, [&](const auto& entry) { return entry.second == picture; });
        record[name] = picture;
        changed[plan.msxFolderOf[i]] = true;
    }
    std::vector<std::string> failures;
    for (std::size_t f = 0; f < records.size(); ++f) {
        if (!changed[f] || records[f] == plan.msxFolders[f].record) continue;
        std::string text;
        for (const auto& [name, picture] : records[f])
            text += name + "\t" + picture + "\n";
        const std::string path = inFolder(plan.msxFolders[f].path, MSX_NAME_RECORD);
        const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        if (const Result result = replaceFile(path, bytes, {.temporaries = &temporaries});
            !result.ok()) {
            failures.push_back(shownName(path) + ": cannot write: " + describe(result) +
                               "; the next run gives these pictures new names");
        }
    }
    return failures;
}

}  // namespace linpal7::img2kiv
