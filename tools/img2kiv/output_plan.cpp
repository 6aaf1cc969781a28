#include "tools/img2kiv/output_plan.hpp"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <span>

#include "formats/kiv_container.hpp"
#include "formats/outcome.hpp"
#include "system/file_input.hpp"
#include "system/file_output.hpp"
#include "system/shown_name.hpp"
#include "tools/img2kiv/names_record.hpp"

namespace linpal7::img2kiv {

namespace {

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

// One output folder's MSX-DOS names while a run is planned.
struct MsxFolderNames {
    std::size_t index = 0;                     // in OutputPlan::msxFolders
    std::set<std::string> kivsThere;           // "NAME.KIV", upper case, before the run
    std::set<std::string> takenNow;            // stems taken by this run's pictures
    std::map<std::string, std::string> nameOf;   // picture -> its name in the record
    std::map<std::string, unsigned> nextNumber;  // per stem, the next n to try
    std::string unseen;  // why the folder's names cannot be seen, if they cannot
};

// Locks and reads each output folder (by real path), in one order so that
// two runs into the same folders never each hold one the other waits for:
// its KIV files and its record (plan.msxFolders), with the names the
// record gives each picture. writtenAs: each folder by its real path, as
// its first picture writes it.
std::map<std::string, MsxFolderNames> lockMsxFolders(
    const std::map<std::string, std::string>& writtenAs, OutputPlan& plan,
    const std::function<void(const std::string&)>& waiting) {
    std::map<std::string, MsxFolderNames> folders;  // by real path
    for (const auto& [real, folder] : writtenAs) {
        MsxFolderNames& names = folders[real];
        names.index = plan.msxFolders.size();
        MsxFolder kept{std::make_unique<NamesFolder>(folder,
                                                     [&] {
                                                         if (waiting) waiting(folder);
                                                     }),
                       {}};
        const std::string shown = shownName(folder.empty() ? "." : folder);
        std::vector<std::string> kivs;
        if (const Result listed = kept.names->kivFiles(kivs); !listed.ok()) {
            // A folder that is not there holds no picture either: the
            // picture's own line says so.
            if (listed != systemFailure(ENOENT))
                names.unseen = "cannot read the folder " + shown + ": " + describe(listed);
        } else {
            names.kivsThere.insert(kivs.begin(), kivs.end());
            if (const Result record = kept.names->readRecord(kept.record); !record.ok()) {
                plan.warnings.push_back(describe(record));
            }
        }
        std::erase_if(kept.record,
                      [&](const auto& entry) { return !names.kivsThere.contains(entry.first); });
        for (const auto& [name, entry] : kept.record)
            names.nameOf.try_emplace(entry.picture, name);
        plan.msxFolders.push_back(std::move(kept));
    }
    return folders;
}

// The MSX-DOS stem of a picture (its real path `real`, as given `picture`)
// in its folder: the first of its stem, its stem numbered 2, 3, ... that
// no earlier picture of the run has taken, that is no device's, and that no
// file in the folder has, unless the record says that this picture made
// that file and the file is still the one it wrote. Its own name from an
// earlier run comes first, whatever came before it.
std::string msxStemIn(MsxFolderNames& names, const MsxFolder& folder, const std::string& picture,
                      const std::string& real) {
    const auto free = [&](const std::string& stem) {
        if (names.takenNow.contains(stem) || isMsxDeviceName(stem)) return false;
        const std::string file = stem + ".KIV";
        if (!names.kivsThere.contains(file)) return true;
        const auto owner = folder.record.find(file);
        return owner != folder.record.end() && owner->second.picture == real &&
               folder.names->isOwnFile(file, owner->second);
    };
    if (const auto own = names.nameOf.find(real); own != names.nameOf.end() && !real.empty()) {
        const std::string stem = own->second.substr(0, own->second.size() - 4);
        if (!stem.empty() && free(stem)) return stem;
    }
    const std::string stem = msxStemFor(picture);
    std::string name = stem;
    if (!free(name)) {
        unsigned& n = names.nextNumber.try_emplace(stem, 2).first->second;
        while (!free(name = msxStemNumbered(stem, n)))
            ++n;
        ++n;
    }
    return name;
}

// Gives each picture its MSX-DOS name (msxStemIn), in each folder in
// argument order: converting a picture again replaces its own file, and a
// new picture never replaces another's. A running count per stem keeps a
// thousand pictures of one stem from trying a thousand numbers each.
void nameForMsxDos(const std::vector<std::string>& pictures,
                   const std::vector<FileIdentity>& inputs, const std::string& outputFolder,
                   bool intoFolder, OutputPlan& plan,
                   const std::function<void(const std::string&)>& waiting) {
    const std::size_t total = pictures.size();
    std::vector<std::string> folderOf(total), realFolderOf(total);
    std::map<std::string, std::string> realOf;     // by the folder as written
    std::map<std::string, std::string> writtenAs;  // by real path: as its first picture writes it
    for (std::size_t i = 0; i < total; ++i) {
        folderOf[i] =
            intoFolder ? outputFolder : std::filesystem::path(pictures[i]).parent_path().string();
        auto [known, isNew] = realOf.try_emplace(folderOf[i]);
        if (isNew) known->second = identify(inFolder(folderOf[i], ".")).realPath;
        realFolderOf[i] = known->second;
        writtenAs.try_emplace(known->second, folderOf[i]);
    }
    std::map<std::string, MsxFolderNames> folders = lockMsxFolders(writtenAs, plan, waiting);
    plan.msxFolderOf.assign(total, 0);
    plan.pictureRealPaths.assign(total, {});
    for (std::size_t i = 0; i < total; ++i) {
        MsxFolderNames& names = folders.at(realFolderOf[i]);
        plan.msxFolderOf[i] = names.index;
        const std::string& real = inputs[i].realPath;
        plan.pictureRealPaths[i] = real;
        if (!names.unseen.empty()) {
            // Without the folder's names, any name might be another's file.
            plan.refusals[i] = {Outcome::outputRefused, 0,
                                names.unseen + "; --msx-names needs to see which names are taken"};
            continue;
        }
        const std::string name = msxStemIn(names, plan.msxFolders[names.index], pictures[i], real);
        names.takenNow.insert(name);
        plan.kivs[i] = inFolder(folderOf[i], name + ".KIV");
    }
}

// What -o names: intoFolder is set when it is a folder (made here for
// "DIR/" if it is not there yet). Outcome::argumentsRefused with why it
// cannot be used.
Result outputFolder(const Options& options, bool& intoFolder) {
    const auto refused = [](std::string words) {
        return Result{Outcome::argumentsRefused, 0, std::move(words)};
    };
    const std::string& o = options.output;
    intoFolder = false;
    if (!o.empty()) {
        struct stat st {};
        const bool exists = ::stat(o.c_str(), &st) == 0;
        const int lookError = exists ? 0 : errno;
        if (exists && S_ISDIR(st.st_mode)) {
            intoFolder = true;
        } else if (o.back() == '/') {
            // "disk/": the folder, made here if it is not there yet. Only
            // the last level, so that a mistyped parent makes nothing.
            if (lookError == ENOTDIR)
                return refused("-o " + shownName(o) + ": a file of that name is not a folder");
            if (::mkdir(o.c_str(), 0777) != 0 && errno != EEXIST) {
                return refused("-o " + shownName(o) +
                               ": cannot make the folder: " + describe(systemFailure(errno)));
            }
            intoFolder = true;
        } else if (options.pictures.size() > 1) {
            if (exists)
                return refused("-o " + shownName(o) +
                               ": with several pictures, -o names a folder; this is a file");
            return refused("-o " + shownName(o) +
                           ": with several pictures, -o names a folder; make it, or write -o " +
                           shownName(o) + "/ to have img2kiv make it");
        }
    }
    if (options.msxNames && !o.empty() && !intoFolder) {
        return refused("--msx-names makes the file names itself; give -o a folder (-o " +
                       shownName(o) + "/)");
    }
    return {};
}

// Every picture's KIV name (-o's file, the picture's own name in its folder
// or in -o's, or an MSX-DOS name) and, with --preview, its preview's.
void nameOutputs(const Options& options, const std::vector<FileIdentity>& inputs, bool intoFolder,
                 OutputPlan& plan, const std::function<void(const std::string&)>& waiting) {
    const std::size_t total = options.pictures.size();
    const std::string& o = options.output;
    if (options.msxNames) {
        nameForMsxDos(options.pictures, inputs, intoFolder ? o : std::string(), intoFolder, plan,
                      waiting);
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
}

// Why picture i's output `n` (0 its KIV file, 1 its preview) may not be
// written (Outcome::outputRefused), or ok: it is a picture, an earlier
// picture's output, the picture's other output, or a file that is not a
// KIV file.
Result refusalOf(const Options& options, const OutputPlan& plan, std::size_t i,
                 const Output (&outputs)[2], std::size_t n, const FileIndex& pictureFiles,
                 const FileIndex& earlierOutputs) {
    const auto refused = [](std::string words) {
        return Result{Outcome::outputRefused, 0, std::move(words)};
    };
    const Output& out = outputs[n];
    const std::string its = std::string("its ") + out.what + " " + shownName(*out.path);
    if (const auto j = pictureFiles.first(out.identity)) {
        return refused(*j == i
                           ? its + " is the picture itself"
                           : its + " would replace the picture " + shownName(options.pictures[*j]));
    }
    if (const auto k = earlierOutputs.first(out.identity)) {
        return refused(its + " is also " + shownName(options.pictures[*k]) +
                       "'s; give one of them another name");
    }
    if (n == 1 && sameFile(out.identity, outputs[0].identity)) {
        // x-preview.png a link to x.KIV: one file cannot be both.
        return refused(its + " is also its output " + shownName(plan.kivs[i]) +
                       "; give one of them another name");
    }
    if (n == 0 && !options.noClobber && !mayHoldAKiv(lookAtExisting(*out.path, KIV_HEADER_SIZE))) {
        // Judged by its bytes: "img2kiv -o *.jpg" (a folder's name
        // forgotten) names a photo as the output.
        return refused(its + " is not a KIV file: kept; to replace it, delete it first");
    }
    return {};
}

// Every output against every input and every earlier picture's outputs,
// by the file they name, not by how they are written: "d1/x.KIV" and
// "/home/me/d1/x.KIV" are one file, and so are two links to it. Each
// is looked up in an index of the files seen so far, so that a run of
// many pictures is planned in n log n, not n squared. A picture refused
// is never written, so it is in no one's way.
void refuseCollisions(const Options& options, const std::vector<FileIdentity>& inputs,
                      OutputPlan& plan) {
    const std::size_t total = options.pictures.size();
    FileIndex pictureFiles;
    for (std::size_t j = 0; j < total; ++j)
        pictureFiles.add(inputs[j], j);
    FileIndex earlierOutputs;  // of the pictures that will be written
    for (std::size_t i = 0; i < total; ++i) {
        Output outputs[] = {{"output", &plan.kivs[i], identify(plan.kivs[i])},
                            {"preview", &plan.previews[i], {}}};
        const std::size_t count = options.preview ? 2 : 1;
        if (options.preview) outputs[1].identity = identify(plan.previews[i]);
        Result& refusal = plan.refusals[i];
        for (std::size_t n = 0; n < count && refusal.ok(); ++n)
            refusal = refusalOf(options, plan, i, outputs, n, pictureFiles, earlierOutputs);
        if (!refusal.ok()) continue;
        for (std::size_t n = 0; n < count; ++n)
            earlierOutputs.add(outputs[n].identity, i);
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
        } else if (isMsxNameCharacter(c)) {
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

Result planOutputs(const Options& options, OutputPlan& plan,
                   const std::function<void(const std::string&)>& waiting) {
    bool intoFolder = false;
    if (Result why = outputFolder(options, intoFolder); !why.ok()) return why;
    const std::size_t total = options.pictures.size();
    plan = OutputPlan{};
    plan.kivs.assign(total, {});
    plan.previews.assign(total, {});
    plan.refusals.assign(total, {});
    std::vector<FileIdentity> inputs;
    inputs.reserve(total);
    for (const std::string& picture : options.pictures)
        inputs.push_back(identify(picture));
    nameOutputs(options, inputs, intoFolder, plan, waiting);
    refuseCollisions(options, inputs, plan);
    return {};
}

std::vector<std::string> recordMsxNames(const OutputPlan& plan,
                                        const std::vector<std::uint8_t>& madeByThisRun,
                                        Temporaries& temporaries) {
    std::vector<NameRecord> records;
    for (const MsxFolder& folder : plan.msxFolders)
        records.push_back(folder.record);
    for (std::size_t i = 0; i < plan.msxFolderOf.size() && i < madeByThisRun.size(); ++i) {
        const std::string& picture = plan.pictureRealPaths[i];
        // A path the record cannot hold on one line is left out: that
        // picture is given a new name next time, never another's file.
        if (madeByThisRun[i] == 0 || picture.empty() || picture.find('\n') != std::string::npos) continue;
        const MsxFolder& folder = plan.msxFolders[plan.msxFolderOf[i]];
        NameRecord& record = records[plan.msxFolderOf[i]];
        const std::string name = std::filesystem::path(plan.kivs[i]).filename().string();
        std::erase_if(record, [&](const auto& entry) { return entry.second.picture == picture; });
        // The file as it is now: what the next run finds if no one else
        // writes it meanwhile.
        if (auto identity = folder.names->identify(name, picture)) {
            record[name] = NameEntry{picture, std::move(identity)};
        }
    }
    std::vector<std::string> failures;
    for (std::size_t f = 0; f < records.size(); ++f) {
        if (records[f] == plan.msxFolders[f].record) continue;
        if (const Result why = plan.msxFolders[f].names->writeRecord(records[f], temporaries);
            !why.ok()) {
            failures.push_back(describe(why));
        }
    }
    return failures;
}

}  // namespace linpal7::img2kiv
