// Where every picture of an img2kiv run writes, worked out before any is
// read: the -o folder or file, the KIV and preview names (MSX-DOS names on
// request), and which pictures may not be written because an output would
// replace an input or another picture's output.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "system/temporary_files.hpp"
#include "tools/img2kiv/names_record.hpp"
#include "tools/img2kiv/options.hpp"

namespace linpal7::img2kiv {

// The KIV name of a picture: its last extension replaced by ".KIV"
// ("photo.bmp" -> "photo.KIV", "pic" -> "pic.KIV"), in the picture's folder,
// or in `folder` if given.
std::string kivNameFor(const std::string& picture, const std::string& folder = {});

// The preview beside a KIV file: "photo.KIV" -> "photo-preview.png".
std::string previewNameFor(const std::string& kiv);

// The part before ".KIV" of a name an MSX-DOS disk takes, from a picture's
// file name: its last extension dropped, letters upper-cased, digits and the
// punctuation MSX-DOS allows in a name (! # $ % & ' ( ) - @ ^ _ { } ~)
// kept, everything else (spaces, dots, letters beyond ASCII) dropped, and
// cut to 8 characters; "PICTURE" when nothing is left.
std::string msxStemFor(const std::string& picture);

// The n-th name (n >= 2) for a stem that an earlier picture took in the
// same folder, or that MSX-DOS keeps for a device (AUX, CON, LST, NUL,
// PRN): "~n" in place of the stem's last characters, so that it stays
// within 8 ("UBUNTU-M", 2 -> "UBUNTU~2", 10 -> "UBUNT~10").
std::string msxStemNumbered(const std::string& stem, unsigned n);

// Which file a path names, for telling whether two paths are one file:
// its real path (for a name that does not exist yet, the real path of its
// folder and the name; a link is followed to where it leads, as the writer
// follows it), and where it exists its device and inode, which also match
// hard links.
struct FileIdentity {
    std::string realPath;
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
};
FileIdentity identify(const std::string& path);
bool sameFile(const FileIdentity& a, const FileIdentity& b);

// An output folder of a run with --msx-names, locked for the run, and its
// record of which picture made which name there (names_record.hpp) as it
// was before the run, the names whose files are gone left out.
struct MsxFolder {
    std::unique_ptr<NamesFolder> names;
    NameRecord record;
};

// Every picture's outputs, worked out before any is converted.
struct OutputPlan {
    std::vector<std::string> kivs;      // one per picture, in order
    std::vector<std::string> previews;  // one per picture with --preview, else empty
    // Why a picture may not be written (Outcome::outputRefused: an output
    // would replace an input, or is an earlier picture's), or ok.
    std::vector<Result> refusals;
    // With --msx-names: the folders, each picture's folder among them, and
    // each picture's real path, for the record.
    std::vector<MsxFolder> msxFolders;
    std::vector<std::size_t> msxFolderOf;
    std::vector<std::string> pictureRealPaths;
    // Lines to show before the run (a names record that is not used).
    std::vector<std::string> warnings;
};

// Plans the outputs of options.pictures. With -o DIR/ (a trailing slash)
// the folder is made if it does not exist (one level: its parent must
// exist). With --msx-names, each output folder is locked until the plan
// ends (another run into it waits), and a KIV file already in the folder
// keeps its name unless the folder's record says the same picture made it
// and the file is still the one written then: a picture converted again
// replaces its own file, a new one takes the next number.
// Outcome::argumentsRefused with the reason when the arguments cannot be
// carried out at all (a usage error), else ok. Planning n pictures takes n log n. waiting is
// called with a folder (as written) that another run holds, before the
// plan waits for it.
Result planOutputs(const Options& options, OutputPlan& plan,
                   const std::function<void(const std::string&)>& waiting = {});

// After a run with --msx-names: brings each folder's record up to date with
// the pictures whose KIV files this run wrote (madeByThisRun[i] non-zero), so that
// the next run knows them, with the identity of each file as it is now.
// Returns a line for each record that could not be written (the pictures
// are written all the same; the next run then gives them new names rather
// than replace them).
std::vector<std::string> recordMsxNames(const OutputPlan& plan,
                                        const std::vector<std::uint8_t>& madeByThisRun,
                                        Temporaries& temporaries);

}  // namespace linpal7::img2kiv
