// img2kiv --msx-names and the record it keeps in each output folder
// (.img2kiv-names): a picture converted again replaces its own KIV file and
// nothing else, whatever the record has become; a record that is not the
// user's own regular file is neither read nor written; two runs into one
// folder at once lose no picture.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "support/bitmap_builder.hpp"
#include "support/temp_dir.hpp"
#include "tools/img2kiv/names_record.hpp"

namespace linpal7 {
namespace {

using test::Bytes;
using test::readFile;
using test::TempDir;
using test::writeFile;
namespace fs = std::filesystem;

constexpr uid_t NOBODY = 65534;
const std::string RECORD = "disk/.img2kiv-names";

bool root() {
    return ::geteuid() == 0;
}

test::RunResult img2kiv(const std::vector<std::string>& args, const std::string& cwd,
                        bool asNobody) {
    std::vector<std::string> all = {"-q", "--msx-names", "-o", "disk/"};
    all.insert(all.end(), args.begin(), args.end());
    if (!asNobody) {
        // Within less room than a gigabyte's record would take.
        return test::runProgram(IMG2KIV_BINARY, all, cwd, std::uint64_t{768} << 20);
    }
    test::StartedProgram started = test::startProgramAsNobody(IMG2KIV_BINARY, all, cwd);
    return test::finishProgram(started);
}

std::string text(const Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Each entry of a folder as a user would tell it apart: a link by where it
// leads, a file by its bytes (a sparse giant by its size), anything else by
// its kind. Nothing is opened but regular files.
std::map<std::string, std::string> snapshot(const std::string& folder) {
    std::map<std::string, std::string> seen;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        const fs::file_status status = e.symlink_status();
        if (fs::is_symlink(status)) {
            seen[name] = "link to " + fs::read_symlink(e.path()).string();
        } else if (fs::is_regular_file(status) && fs::file_size(e.path()) > (1u << 20)) {
            seen[name] = "file of " + std::to_string(fs::file_size(e.path())) + " bytes";
        } else if (fs::is_regular_file(status)) {
            struct stat st {};
            ::lstat(e.path().c_str(), &st);
            seen[name] = (st.st_mode & S_IRUSR) != 0 ? "file: " + text(readFile(e.path()))
                                                     : "unreadable file";
        } else {
            seen[name] = "entry of type " + std::to_string(static_cast<int>(status.type()));
        }
    }
    return seen;
}

void chownAll(const std::string& path, uid_t user) {
    ASSERT_EQ(::lchown(path.c_str(), user, user), 0) << path;
    if (!fs::is_directory(fs::symlink_status(path))) return;
    for (const auto& e : fs::recursive_directory_iterator(path))
        ASSERT_EQ(::lchown(e.path().c_str(), user, user), 0) << e.path();
}

// The record's lines, with those of name taken out and `with` added.
std::string recordLines(const std::string& record, const std::string& drop,
                        const std::string& with) {
    std::string kept;
    for (std::size_t at = 0; at < record.size();) {
        const std::size_t end = record.find('\n', at) + 1;
        const std::string line = record.substr(at, end - at);
        if (!line.starts_with(drop)) kept += line;
        at = end;
    }
    return kept + with;
}

// The folder after a first run of a.bmp and b.bmp: what each case then
// makes of it, before a.bmp, now another picture, is converted again.
struct Made {
    const TempDir& dir;
    std::string record;   // the record's text as the first run wrote it
    std::string picture;  // a.bmp's real path
};

// A.KIV and its two lines in the record under another name.
void renameOwnFile(const Made& m, const std::string& name) {
    fs::rename(m.dir / "disk/A.KIV", m.dir / ("disk/" + name));
    std::string lines = m.record;
    for (std::size_t at = 0; (at = lines.find("A.KIV", at)) != std::string::npos;
         at += name.size()) {
        ASSERT_TRUE(at == 0 || lines[at - 1] == '\n');
        lines.replace(at, 5, name);
    }
    writeFile(m.dir / RECORD, Bytes(lines.begin(), lines.end()));
}

TEST(MsxNamesRecord, APictureReplacesOnlyTheFileItWroteAndOnlyThroughTheUsersOwnRecord) {
    const Bytes first = test::makeBitmap(16, test::randomPixels(1));
    const Bytes second = test::makeBitmap(16, test::randomPixels(2));
    const Bytes other = test::makeBitmap(16, test::randomPixels(3));
    const struct {
        const char* what;
        std::function<void(const Made&)> make;
        std::string notUsed;  // why the record is not used (the warning), or empty
        std::string name;     // the name a.bmp's KIV file takes in disk/
        bool asNobody = false;
    } cases[] = {
        {"the record as written: the picture replaces its own file", [](const Made&) {}, "",
         "A.KIV"},
        {"a link to a record outside the folder",
         [](const Made& m) {
             fs::rename(m.dir / RECORD, m.dir / "outside/names");
             fs::create_symlink("../outside/names", m.dir / RECORD);
         },
         "a symbolic link", "A~2.KIV"},
        {"a link that leads nowhere",
         [](const Made& m) {
             fs::remove(m.dir / RECORD);
             fs::create_symlink("../outside/none", m.dir / RECORD);
         },
         "a symbolic link", "A~2.KIV"},
        {"a link to /dev/zero",
         [](const Made& m) {
             fs::remove(m.dir / RECORD);
             fs::create_symlink("/dev/zero", m.dir / RECORD);
         },
         "a symbolic link", "A~2.KIV"},
        {"a FIFO, which nothing writes",
         [](const Made& m) {
             fs::remove(m.dir / RECORD);
             ASSERT_EQ(::mkfifo((m.dir / RECORD).c_str(), 0644), 0);
         },
         "not a regular file", "A~2.KIV"},
        {"a folder",
         [](const Made& m) {
             fs::remove(m.dir / RECORD);
             fs::create_directory(m.dir / RECORD);
         },
         "not a regular file", "A~2.KIV"},
        {"a gigabyte",
         [](const Made& m) { fs::resize_file(m.dir / RECORD, std::uintmax_t{1} << 30); },
         "larger than 16 MB", "A~2.KIV"},
        // The picture's own file and its lines, identity and all, under a
        // name MSX-DOS cannot take: never a name this picture is given.
        {"the picture's file under a name with letters MSX-DOS does not take",
         [](const Made& m) { renameOwnFile(m, "\xC3\x89T\xC3\x89+1.KIV"); }, "", "A.KIV"},
        {"the picture's file under a name longer than 8",
         [](const Made& m) { renameOwnFile(m, "HOLIDAY-1.KIV"); }, "", "A.KIV"},
        {"the picture's file under a device's name",
         [](const Made& m) { renameOwnFile(m, "CON.KIV"); }, "", "A.KIV"},
        {"a forged entry: another picture's file, with its identity, given to this picture",
         [](const Made& m) {
             std::string lines = recordLines(m.record, "A.KIV", "");
             const std::size_t tab = lines.find("B.KIV\t") + 6;
             lines.replace(tab, lines.find('\n', tab) - tab, m.picture);
             writeFile(m.dir / RECORD, Bytes(lines.begin(), lines.end()));
         },
         "", "A~2.KIV"},
        {"a forged entry without an identity",
         [](const Made& m) {
             const std::string line = "B.KIV\t" + m.picture + "\n";
             writeFile(m.dir / RECORD, Bytes(line.begin(), line.end()));
         },
         "", "A~2.KIV"},
        {"the picture's file replaced since by another KIV file",
         [](const Made& m) {
             fs::copy_file(m.dir / "disk/B.KIV", m.dir / "disk/A.KIV",
                           fs::copy_options::overwrite_existing);
         },
         "", "A~2.KIV"},
        {"a link in place of the picture's file, to that very file moved outside",
         [](const Made& m) {
             fs::rename(m.dir / "disk/A.KIV", m.dir / "outside/A.KIV");
             fs::create_symlink("../outside/A.KIV", m.dir / "disk/A.KIV");
         },
         "", "A~2.KIV"},
        // An earlier version kept no identities: its lines cannot tell the
        // picture's own file from another's, so they give no name.
        {"a record of the earlier version",
         [](const Made& m) {
             std::string lines;
             for (std::size_t at = 0; at < m.record.size();) {
                 const std::size_t end = m.record.find('\n', at) + 1;
                 const std::string line = m.record.substr(at, end - at);
                 if (line.find('\t') != std::string::npos) lines += line;
                 at = end;
             }
             ASSERT_NE(lines, m.record);
             writeFile(m.dir / RECORD, Bytes(lines.begin(), lines.end()));
         },
         "", "A~2.KIV"},
        {"another user's record",
         [](const Made& m) { ASSERT_EQ(::chown((m.dir / RECORD).c_str(), NOBODY, NOBODY), 0); },
         "another user's file", "A~2.KIV"},
        {"a device",
         [](const Made& m) {
             fs::remove(m.dir / RECORD);
             ASSERT_EQ(::mknod((m.dir / RECORD).c_str(), S_IFCHR | 0644, makedev(1, 5)), 0);
         },
         "not a regular file", "A~2.KIV"},
        {"a record its user may not read",
         [](const Made& m) { fs::permissions(m.dir / RECORD, fs::perms::owner_write); },
         "Permission denied", "A~2.KIV", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool needsRoot = c.asNobody || std::string(c.what) == "another user's record" ||
                               std::string(c.what) == "a device";
        if (needsRoot && !root()) {
            std::printf("[ SKIPPED  ] %s: needs root\n", c.what);  // the rest still run
            continue;
        }
        TempDir dir;
        writeFile(dir / "a.bmp", first);
        writeFile(dir / "b.bmp", other);
        fs::create_directory(dir / "outside");
        if (c.asNobody) {
            fs::permissions(dir.path(),
                            fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
            chownAll(dir.path(), NOBODY);
        }
        const auto made = img2kiv({"a.bmp", "b.bmp"}, dir.path(), c.asNobody);
        ASSERT_EQ(made.status, 0) << made.errors;
        ASSERT_EQ(made.errors, "");
        const Bytes kiv = readFile(dir / "disk/A.KIV");
        c.make({dir, text(readFile(dir / RECORD)), fs::canonical(dir / "a.bmp").string()});
        const std::map<std::string, std::string> before = snapshot(dir / "disk"),
                                                 outside = snapshot(dir / "outside");
        writeFile(dir / "a.bmp", second);

        const auto r = img2kiv({"a.bmp"}, dir.path(), c.asNobody);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.errors, c.notUsed.empty()
                                ? ""
                                : "img2kiv: warning: " + RECORD + ": not used: " + c.notUsed +
                                      " (no KIV file there is replaced; this run's names are "
                                      "not recorded)\n");
        // The new picture's file, and nothing else changed, beside the record.
        const Bytes written = readFile(dir / ("disk/" + c.name));
        EXPECT_EQ(written.size(), kiv.size());
        EXPECT_NE(written, kiv);
        std::map<std::string, std::string> after = snapshot(dir / "disk");
        after.erase(c.name);
        std::map<std::string, std::string> expected = before;
        expected.erase(c.name);
        if (c.notUsed.empty()) {
            // The record now gives the name to a.bmp, with that file's identity.
            const std::string record = text(readFile(dir / RECORD));
            const img2kiv::NameRecord entries = img2kiv::parseNameRecord(record);
            ASSERT_TRUE(entries.contains(c.name)) << record;
            EXPECT_EQ(entries.at(c.name).picture, fs::canonical(dir / "a.bmp").string());
            EXPECT_TRUE(entries.at(c.name).identity.has_value()) << record;
            after.erase(".img2kiv-names");
            expected.erase(".img2kiv-names");
        }
        EXPECT_EQ(after, expected);
        EXPECT_EQ(snapshot(dir / "outside"), outside);
        if (c.asNobody) chownAll(dir.path(), 0);
    }
}

// A record that cannot be put in place: the pictures are written all the
// same, one line says what the next run will do, and the record stays as it
// was, with no temporary left beside it.
TEST(MsxNamesRecord, ARecordThatCannotBeWrittenIsOneWarning) {
    TempDir dir;
    writeFile(dir / "a.bmp", test::makeBitmap(16, test::randomPixels(1)));
    writeFile(dir / "b.bmp", test::makeBitmap(16, test::randomPixels(2)));
    ASSERT_EQ(img2kiv({"a.bmp"}, dir.path(), false).status, 0);
    const Bytes record = readFile(dir / RECORD);
    test::StartedProgram started = test::startProgram(
        IMG2KIV_BINARY, {"-q", "--msx-names", "-o", "disk/", "a.bmp", "b.bmp"}, dir.path(), [] {
            ::setenv("LD_PRELOAD", RENAME_FAULT_LIBRARY, 1);
            ::setenv("LINPAL7_FAIL_RENAME_ONTO", ".img2kiv-names", 1);
            // The sanitizer build's runtime then comes second: let it.
            ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
        });
    const auto r = test::finishProgram(started);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, "img2kiv: warning: " + RECORD +
                            ": cannot write: Input/output error; the next run gives these "
                            "pictures new names\n");
    EXPECT_EQ(readFile(dir / RECORD), record);
    EXPECT_EQ(snapshot(dir / "disk").size(), 3u);  // A.KIV, B.KIV and the record
    EXPECT_TRUE(fs::exists(dir / "disk/B.KIV"));
}

// A folder its user may write but not list: any name might be another
// picture's file, so nothing is written there.
TEST(MsxNamesRecord, AFolderWhoseNamesCannotBeSeenIsNotWritten) {
    if (!root()) GTEST_SKIP() << "root reads every folder; the test runs img2kiv as nobody";
    TempDir dir;
    writeFile(dir / "a.bmp", test::makeBitmap(16, test::randomPixels(1)));
    fs::create_directory(dir / "disk");
    writeFile(dir / "disk/A.KIV", {'m', 'i', 'n', 'e'});
    fs::permissions(dir.path(),
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    chownAll(dir.path(), NOBODY);
    fs::permissions(dir / "disk", fs::perms::owner_write | fs::perms::owner_exec);
    const auto r = img2kiv({"a.bmp"}, dir.path(), true);
    fs::permissions(dir / "disk", fs::perms::owner_all);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors,
              "img2kiv: a.bmp: cannot read the folder disk/: Permission denied; --msx-names needs "
              "to see which names are taken\n");
    EXPECT_EQ(snapshot(dir / "disk"),
              (std::map<std::string, std::string>{{"A.KIV", "file: mine"}}));
    chownAll(dir.path(), 0);
}

// A run into a folder another run holds says that it waits, and waits:
// nothing is written there until the other is done.
TEST(MsxNamesRecord, ARunIntoAFolderAnotherRunHoldsSaysSoAndWaits) {
    TempDir dir;
    writeFile(dir / "a.bmp", test::makeBitmap(16, test::randomPixels(1)));
    fs::create_directory(dir / "disk");
    const int held = ::open((dir / "disk").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // Ended after 30 s, so that a run that never says it waits fails the
    // test rather than hang it.
    test::StartedProgram started = test::startProgram(
        IMG2KIV_BINARY, {"--msx-names", "-o", "disk/", "a.bmp"}, dir.path(), [] { ::alarm(30); });
    std::string first;
    for (char c = 0; c != '\n' && ::read(started.errFd, &c, 1) == 1;)
        first += c;
    EXPECT_EQ(first, "img2kiv: waiting for another img2kiv to finish with disk/\n");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.bmp", "disk"}));
    EXPECT_TRUE(fs::is_empty(dir / "disk"));
    ::close(held);
    const auto r = test::finishProgram(started);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, "");
    EXPECT_TRUE(fs::exists(dir / "disk/A.KIV"));
}

// A user's two terminals, each converting a folder of twelve pictures of
// the same twelve names onto one disk at once: the runs take turns on the
// folder, and all 24 KIV files are there, each its own picture's.
TEST(MsxNamesRecord, TwoRunsIntoOneFolderAtOnceLoseNoPicture) {
    constexpr int PICTURES = 12;
    TempDir dir;
    std::vector<std::string> runs[2];
    for (int run = 0; run < 2; ++run) {
        const std::string folder = "photos" + std::to_string(run);
        fs::create_directory(dir / folder);
        runs[run] = {"-q", "-j", "1", "--msx-names", "-o", "disk/"};
        for (int i = 0; i < PICTURES; ++i) {
            const std::string picture = folder + "/holiday-" + std::to_string(i) + ".bmp";
            writeFile(dir / picture, test::makeBitmap(64, test::randomPixels(100 * run + i)));
            runs[run].push_back(picture);
        }
    }
    fs::create_directory(dir / "disk");
    const auto limited = [] { ::alarm(60); };  // two runs that wait on each other fail
    test::StartedProgram started[2] = {
        test::startProgram(IMG2KIV_BINARY, runs[0], dir.path(), limited),
        test::startProgram(IMG2KIV_BINARY, runs[1], dir.path(), limited)};
    for (auto& s : started) {
        const auto r = test::finishProgram(s);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.errors, "");
    }
    // What each picture gives on its own, by its real path: each folder
    // converted beside itself, with the pictures' own names.
    std::map<std::string, Bytes> alone;
    for (const auto& run : runs) {
        std::vector<std::string> beside = {"-q"};
        beside.insert(beside.end(), run.begin() + 6, run.end());
        const auto r = test::runProgram(IMG2KIV_BINARY, beside, dir.path());
        ASSERT_EQ(r.status, 0) << r.errors;
        for (std::size_t i = 6; i < run.size(); ++i) {
            alone[fs::canonical(dir / run[i]).string()] =
                readFile(dir / fs::path(run[i]).replace_extension(".KIV").string());
        }
    }
    const img2kiv::NameRecord record = img2kiv::parseNameRecord(text(readFile(dir / RECORD)));
    std::set<std::string> kivs, pictures;
    for (const auto& e : fs::directory_iterator(dir / "disk")) {
        const std::string name = e.path().filename().string();
        if (!name.ends_with(".KIV")) continue;
        kivs.insert(name);
        ASSERT_TRUE(record.contains(name)) << name;
        const std::string& picture = record.at(name).picture;
        pictures.insert(picture);
        ASSERT_TRUE(alone.contains(picture)) << picture;
        EXPECT_EQ(readFile(e.path()), alone.at(picture)) << name << " is not " << picture << "'s";
    }
    EXPECT_EQ(kivs.size(), 2u * PICTURES);
    EXPECT_EQ(pictures.size(), 2u * PICTURES);
}

// The record written by this version, read by it and by the earlier one,
// which took every line with a tab as "NAME.KIV", a tab and the picture.
TEST(MsxNamesRecord, TheRecordKeepsEachNamesPictureAndIdentityInLinesTheEarlierVersionReads) {
    img2kiv::NameRecord record;
    record["PHOTO.KIV"] = {"/home/me/photo one.jpg", img2kiv::KivIdentity{111160, {0x01, 0xAB}}};
    record["PHOTO~2.KIV"] = {"/home/me/tab\there.png", std::nullopt};
    const std::string text = img2kiv::formatNameRecord(record);
    EXPECT_EQ(text,
              "PHOTO.KIV\t/home/me/photo one.jpg\n"
              "PHOTO.KIV 111160 01ab" +
                  std::string(60, '0') +
                  "\n"
                  "PHOTO~2.KIV\t/home/me/tab\there.png\n");
    EXPECT_EQ(img2kiv::parseNameRecord(text), record);
    // Each tab line as the earlier version read it: the name, the picture.
    for (const auto& [name, entry] : record) {
        const std::string line = name + "\t" + entry.picture + "\n";
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    // Lines that are not understood give nothing; an identity needs its entry.
    EXPECT_EQ(img2kiv::parseNameRecord("PHOTO.KIV 111160 01ab\nNOTAB\nLOWER.kiv\t/x\n"
                                       "X.KIV 12 " +
                                       std::string(64, 'g') +
                                       "\nX.KIV\t/x\n"
                                       "TOOLONGNAME.KIV\t/y\nAUX.KIV\t/z\n.KIV\t/w\nE.KIV\t\n"),
              (img2kiv::NameRecord{{"X.KIV", {"/x", std::nullopt}}}));
}

}  // namespace
}  // namespace linpal7
