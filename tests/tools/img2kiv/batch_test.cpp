// img2kiv's runs over many pictures: where the outputs go (-o forms, MSX-DOS
// names), which outputs are refused because they are an input or each
// other, the --psnr lines in argument order, and what every ending signal
// leaves behind.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <vips/vips8>
#if VIPS_MAJOR_VERSION == 8 && VIPS_MINOR_VERSION < 15
#include <vips/vector.h>
#endif

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <thread>

#include "formats/bitmap_reader.hpp"
#include "formats/kiv_container.hpp"
#include "formats/kiv_rules.hpp"
#include "support/bitmap_builder.hpp"
#include "support/temp_dir.hpp"
#include "tools/img2kiv/options.hpp"
#include "tools/img2kiv/output_plan.hpp"
#include "tools/img2kiv/picture_source.hpp"

namespace linpal7 {
namespace {

using test::Bytes;
using test::readFile;
using test::runProgram;
using test::TempDir;
using test::writeFile;
namespace fs = std::filesystem;

// Runs the built converter with `cwd` as its working folder, so the relative names in `args`, and
// in the messages compared below, are resolved inside the test's own temporary folder. runProgram
// waits for the end, so the folder can be inspected as soon as this returns.
test::RunResult img2kiv(const std::vector<std::string>& args, const std::string& cwd) {
    return runProgram(IMG2KIV_BINARY, args, cwd);
}

// Used to label a failed expectation with the command line; a space follows the last word too.
std::string joined(const std::vector<std::string>& words) {
    std::string s;
    for (const auto& w : words)
        s += w + " ";
    return s;
}

// Reads a written file back and puts it through checkKivRules. The check is an EXPECT, so a broken
// file is reported by its path and the caller goes on to its other files.
void expectKeepsTheRules(const std::string& path) {
    const Bytes kiv = readFile(path);
    const Result rules = checkKivRules(kiv);
    EXPECT_TRUE(rules.ok()) << path << ": " << describe(rules);
}

// Every file under folder, with its folder ("d1/x.KIV"), sorted.
std::vector<std::string> filesUnder(const std::string& folder) {
    // The iterator does not descend into linked folders, and is_directory follows links, so a link
    // to a folder is neither listed nor entered: with d2 linked to d1, d1/x.KIV appears once.
    // fs::relative resolves links, so a link to a file is listed under its target's name: s.KIV
    // leading to s.bmp gives a second "s.bmp". Were the link replaced by a real file, the list
    // would change to "s.KIV" and "s.bmp".
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (!e.is_directory()) names.push_back(fs::relative(e.path(), folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Runs a table of command lines in which an output or a preview falls on a picture or on an
// earlier output. A case passes when the exit status is 1, standard error matches to the byte, the
// files that were there keep their bytes, and the folder gains exactly the names in `written`.
TEST(Img2kivBatch, AnOutputThatIsAnInputOrAnEarlierOutputIsRefused) {
    // These same bytes go into the pictures made from `args`, whatever their extension. A name
    // such as p-preview.png therefore holds a bitmap, and the run is still expected to convert it.
    const Bytes picture = test::makeBitmap(8, test::gradientPixels());
    const struct {
        const char* what;
        // Runs before the pictures in `args` are written, so a case can put links in place first,
        // even one whose target does not exist yet.
        std::function<void(const TempDir&)> make;  // beyond the pictures named in args
        std::vector<std::string> args;             // "$DIR" is the folder's absolute path
        // The whole of standard error, in order; "$DIR" may stand in it more than once.
        std::string errors;
        std::vector<std::string> written;  // files that the run adds
    } cases[] = {
        {"one file named two ways: the later picture is refused",
         [](const TempDir&) {},
         {"d1/x.bmp", "$DIR/d1/x.png"},
         "img2kiv: $DIR/d1/x.png: its output $DIR/d1/x.KIV is also d1/x.bmp's; give one of "
         "them another name\n",
         {"d1/x.KIV"}},
        {"one folder through a link",
         [](const TempDir& d) { fs::create_directory_symlink("d1", d / "d2"); },
         {"d1/x.bmp", "d2/x.png"},
         "img2kiv: d2/x.png: its output d2/x.KIV is also d1/x.bmp's; give one of them another "
         "name\n",
         {"d1/x.KIV"}},
        {"the preview would be the picture itself",
         [](const TempDir&) {},
         {"--preview", "-o", "q.KIV", "q-preview.png"},
         "img2kiv: q-preview.png: its preview q-preview.png is the picture itself\n",
         {}},
        {"the preview would replace the next picture, which is still converted",
         [](const TempDir&) {},
         {"--preview", "p.jpg", "p-preview.png"},
         "img2kiv: p.jpg: its preview p-preview.png would replace the picture p-preview.png\n",
         {"p-preview-preview.png", "p-preview.KIV"}},
        {"the output would replace a later picture",
         [](const TempDir&) {},
         {"photo.bmp", "photo.KIV"},
         "img2kiv: photo.bmp: its output photo.KIV would replace the picture photo.KIV\n"
         "img2kiv: photo.KIV: its output photo.KIV is the picture itself\n",
         {}},
        {"a hard link to the picture",
         [](const TempDir& d) {
             // A hard link needs an existing target, so this case writes h.bmp itself. The loop
             // over `args` then finds the file there and leaves it alone.
             writeFile(d / "h.bmp", test::makeBitmap(8, test::gradientPixels()));
             fs::create_hard_link(d / "h.bmp", d / "h.KIV");
         },
         {"h.bmp"},
         "img2kiv: h.bmp: its output h.KIV is the picture itself\n",
         {}},
        // A file named by several pictures is named after the first of
        // them, whichever way it is reached.
        {"a picture given twice: the first names it",
         [](const TempDir&) {},
         {"photo.bmp", "photo.KIV", "./photo.KIV"},
         "img2kiv: photo.bmp: its output photo.KIV would replace the picture photo.KIV\n"
         "img2kiv: photo.KIV: its output photo.KIV is the picture itself\n"
         "img2kiv: ./photo.KIV: its output ./photo.KIV would replace the picture photo.KIV\n",
         {}},
        {"a picture that is not there, given twice: the first names it",
         [](const TempDir&) {},
         {"gone.jpg", "gone.KIV", "./gone.KIV"},
         "img2kiv: gone.jpg: its output gone.KIV would replace the picture gone.KIV\n"
         "img2kiv: gone.KIV: its output gone.KIV is the picture itself\n"
         "img2kiv: ./gone.KIV: its output ./gone.KIV would replace the picture gone.KIV\n",
         {}},
        {"two hard links to one picture, both given: the first names it",
         [](const TempDir& d) {
             // Both names exist before `args` is read, so neither is written again, and the
             // program is given one file under two names. The expected lines call it h.bmp, the
             // first of them, even when h.KIV is the picture refused.
             writeFile(d / "h.bmp", test::makeBitmap(8, test::gradientPixels()));
             fs::create_hard_link(d / "h.bmp", d / "h.KIV");
         },
         {"h.bmp", "h.KIV"},
         "img2kiv: h.bmp: its output h.KIV is the picture itself\n"
         "img2kiv: h.KIV: its output h.KIV would replace the picture h.bmp\n",
         {}},
        {"a link that leads to the picture",
         [](const TempDir& d) { fs::create_symlink("s.bmp", d / "s.KIV"); },
         {"s.bmp"},
         "img2kiv: s.bmp: its output s.KIV is the picture itself\n",
         {}},
        {"-o names the picture", [](const TempDir&) {}, {"-o", "./o.bmp", "o.bmp"},
         "img2kiv: o.bmp: its output ./o.bmp is the picture itself\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fs::create_directory(dir / "d1");
        // Has to come after d1 is made and before the pictures: with d2 linked to d1, the picture
        // d2/x.png is then written through the link and lands in d1 beside x.bmp, where both would
        // become d1/x.KIV.
        c.make(dir);
        std::vector<std::string> args = {"-j", "1"};
        for (std::string a : c.args) {
            // substr(4) drops the four characters of "$DIR": "$DIR/d1/x.png" becomes the folder's
            // path followed by "/d1/x.png".
            if (a.starts_with("$DIR")) a = dir.path() + a.substr(4);
            // Every picture named is made, but those the case names "gone".
            if (!a.starts_with("-") && a != "q.KIV" && a.find("gone") == std::string::npos &&
                !fs::exists(a.starts_with("/") ? a : dir / a)) {
                // q.KIV is left out above because it is the operand of -o and no picture; made
                // here, it would be an old output in the folder. The exists test keeps files that
                // `make` or an earlier argument put there, so "./photo.KIV" does not write
                // photo.KIV again.
                writeFile(a.starts_with("/") ? a : dir / a, picture);
            }
            args.push_back(a);
        }
        // Taken once the links and pictures are in place and before the program runs, so that a
        // difference later is the program's doing.
        const std::vector<std::string> before = filesUnder(dir.path());
        std::map<std::string, Bytes> contents;
        for (const auto& name : before) {
            if (!fs::is_symlink(dir / name)) contents[name] = readFile(dir / name);
        }

        const auto r = img2kiv(args, dir.path());
        // The status is 1 even where another picture of the same run was converted, as in the
        // first case, which still writes d1/x.KIV.
        EXPECT_EQ(r.status, 1) << joined(args);
        std::string errors = c.errors;
        // Each pass replaces the first "$DIR" that is left, until find reports none. The first
        // case needs two passes, one for the picture and one for its output.
        for (std::size_t at; (at = errors.find("$DIR")) != std::string::npos;)
            errors.replace(at, 4, dir.path());
        EXPECT_EQ(r.errors, errors);
        // Nothing that was there is touched; only the outputs of the
        // pictures that were not refused appear.
        for (const auto& [name, bytes] : contents)
            EXPECT_EQ(readFile(dir / name), bytes) << name;
        // The expected listing is the old one plus `written`, sorted again because the new names
        // were appended at the end. Comparing whole lists catches a missing output as well as an
        // extra file, such as a temporary left behind.
        std::vector<std::string> after = before;
        after.insert(after.end(), c.written.begin(), c.written.end());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(filesUnder(dir.path()), after);
        for (const auto& name : c.written) {
            if (name.ends_with(".KIV")) expectKeepsTheRules(dir / name);
        }
    }
}

// Converts one picture with --preview over three states of the folder: both targets replaceable,
// the preview's name blocked, and the KIV file's name blocked. In the blocked cases the target
// that could have been written must still hold its old bytes.
TEST(Img2kivBatch, AKivFileAndItsPreviewAreWrittenBothOrNeither) {
    // The same bytes stand in for the old KIV file and for the old preview, so one comparison
    // tells whether either was touched.
    const Bytes old = test::oldKivFile();
    const struct {
        const char* what;
        std::function<void(const TempDir&)> make;
        std::string errors;  // empty when both are written
    } cases[] = {
        {"both",
         [&](const TempDir& d) {
             writeFile(d / "a.KIV", old);
             writeFile(d / "a-preview.png", old);
         },
         ""},
        {"the preview cannot be written: the KIV file stays as it was",
         [&](const TempDir& d) {
             writeFile(d / "a.KIV", old);
             // A folder under the preview's name cannot be replaced by a file, whichever user runs
             // the test; taking away write permission would not stop root.
             fs::create_directory(d / "a-preview.png");
         },
         "img2kiv: a.bmp: cannot write a-preview.png: Is a directory (a.KIV not written "
         "either)\n"},
        {"the KIV file cannot be written: no preview either",
         [&](const TempDir& d) {
             // A failed ASSERT leaves this lambda and not the test, which would then run on
             // without the FIFO and fail at the comparison of messages.
             ASSERT_EQ(::mkfifo((d / "a.KIV").c_str(), 0666), 0);
             writeFile(d / "a-preview.png", old);
         },
         "img2kiv: a.bmp: cannot write a.KIV: Is a FIFO that nothing reads\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        writeFile(dir / "a.bmp", test::makeBitmap(8, test::gradientPixels()));
        c.make(dir);
        // `make` puts something at both output names in all three cases, so the listing has to
        // stay the same after a successful run too.
        const std::vector<std::string> before = dir.entries();
        const auto r = img2kiv({"--preview", "a.bmp"}, dir.path());
        EXPECT_EQ(r.errors, c.errors);
        EXPECT_EQ(dir.entries(), before);  // no temporary left
        if (c.errors.empty()) {
            EXPECT_EQ(r.status, 0);
            expectKeepsTheRules(dir / "a.KIV");
            // at() throws if the preview is too short, where plain indexing would read past its
            // end.
            EXPECT_EQ(readFile(dir / "a-preview.png").at(1), 'P');  // \x89PNG
            continue;
        }
        EXPECT_EQ(r.status, 1);
        // In the third case a.KIV is a FIFO, and opening it to read would block with no writer; in
        // the second the preview is a folder. Only the target that is still a plain file is
        // compared.
        if (fs::is_regular_file(dir / "a.KIV")) {
            EXPECT_EQ(readFile(dir / "a.KIV"), old);
        }
        if (fs::is_regular_file(dir / "a-preview.png")) {
            EXPECT_EQ(readFile(dir / "a-preview.png"), old);
        }
    }
}

// The names --msx-names gives, through the plan (no picture is read).
TEST(Img2kivBatch, MsxNamesFitAnMsxDosDiskAndNeverClash) {
    TempDir dir;
    // The slash at the end marks the name as a folder, which therefore need not exist yet.
    const std::string disk = dir / "disk/";
    const struct {
        const char* what;
        std::vector<std::string> pictures;
        bool intoDisk;  // -o DIR/
        // Expected plan.kivs, in the order of `pictures`. Eight characters stay before the
        // extension, and a number takes its room from them: "ubuntu-mate-2" cuts to UBUNTU-M,
        // which is taken, so six letters and "~2" give UBUNTU~2. "~10" needs three characters and
        // leaves five, as in LONGN~10. In "Ubuntu Mate" the space is dropped before the cut, which
        // gives UBUNTUMA and no clash.
        std::vector<std::string> names;
    } cases[] = {
        {"cut to 8, upper case; the later of a clash numbered",
         {"Ubuntu-Mate-Radioactive-no-logo.png", "ubuntu-mate-2.jpg", "Ubuntu Mate.jpg"},
         false,
         {"UBUNTU-M.KIV", "UBUNTU~2.KIV", "UBUNTUMA.KIV"}},
        {"what MSX-DOS does not take is dropped",
         {"photo (1).jpg", "a.b.c.jpg", "\xC3\xA9t\xC3\xA9.jpg", "\xE6\x97\xA5.jpg", ".hidden",
          "x+y=z;[1].jpg"},
         false,
         {"PHOTO(1).KIV", "ABC.KIV", "T.KIV", "PICTURE.KIV", "HIDDEN.KIV", "XYZ1.KIV"}},
        {"a number that takes more room cuts more",
         {"longname-a.jpg", "longname-b.jpg", "longname-c.jpg", "longname-d.jpg",
          "longname-e.jpg", "longname-f.jpg", "longname-g.jpg", "longname-h.jpg",
          "longname-i.jpg", "longname-j.jpg", "longname-k.jpg"},
         false,
         {"LONGNAME.KIV", "LONGNA~2.KIV", "LONGNA~3.KIV", "LONGNA~4.KIV", "LONGNA~5.KIV",
          "LONGNA~6.KIV", "LONGNA~7.KIV", "LONGNA~8.KIV", "LONGNA~9.KIV", "LONGN~10.KIV",
          "LONGN~11.KIV"}},
        {"a device's name is never a file's",
         {"con.jpg", "Nul.png", "console.jpg", "prn-1.jpg"},
         false,
         {"CON~2.KIV", "NUL~2.KIV", "CONSOLE.KIV", "PRN-1.KIV"}},
        {"a name an earlier number took is numbered on",
         {"sunset-1.jpg", "sunset-2.jpg", "SUNSET~2.jpg"},
         false,
         {"SUNSET-1.KIV", "SUNSET-2.KIV", "SUNSET~2.KIV"}},
        {"pictures of the same name in two folders: each beside its own",
         {"a/photo.jpg", "b/photo.png", "a/Photo.gif"},
         false,
         {"a/PHOTO.KIV", "b/PHOTO.KIV", "a/PHOTO~2.KIV"}},
        {"one folder written two ways is one folder",
         {"a/photo.jpg", "./a/Photo.png", "a/../a/PHOTO.gif"},
         false,
         {"a/PHOTO.KIV", "./a/PHOTO~2.KIV", "a/../a/PHOTO~3.KIV"}},
        {"the same into one folder",
         {"a/photo.jpg", "b/photo.png", "a/Photo.gif"},
         true,
         {disk + "PHOTO.KIV", disk + "PHOTO~2.KIV", disk + "PHOTO~3.KIV"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, so `output` stays empty unless the case asks for the disk
        // folder, and the names are then expected beside their pictures.
        img2kiv::Options options;
        options.msxNames = true;
        options.pictures = c.pictures;
        if (c.intoDisk) options.output = disk;
        // The same pictures, the same names, on every run (one plan at a
        // time: a plan holds its folders locked).
        for (int run = 0; run < 2; ++run) {
            // Declared inside the loop so that the first plan is destroyed, and its hold on the
            // folders ended, before the second is made.
            img2kiv::OutputPlan plan;
            ASSERT_EQ(img2kiv::planOutputs(options, plan), Result{});
            EXPECT_EQ(plan.kivs, c.names);
        }
    }
    // Only a folder: a file name given with -o is not the program's to make.
    img2kiv::Options named;
    named.msxNames = true;
    // No slash at the end and no such folder, so this reads as a file name. The expected message
    // shows the same path with the slash added.
    named.output = dir / "x.kiv";
    named.pictures = {"a.jpg"};
    img2kiv::OutputPlan plan;
    EXPECT_EQ(
        describe(img2kiv::planOutputs(named, plan)),
        "--msx-names makes the file names itself; give -o a folder (-o " + dir / "x.kiv" + "/)");
}

// Covers the forms of -o that name a folder, first those that are accepted and then those refused
// as usage errors before anything is made.
TEST(Img2kivBatch, OutputFolderForms) {
    TempDir dir;
    const Bytes picture = test::makeBitmap(4, test::gradientPixels());
    // "file" is never converted; it is there to stand in the way when -o names it as a folder.
    for (const char* name : {"a.bmp", "b.bmp", "file"})
        writeFile(dir / name, picture);
    fs::create_directory(dir / "there");
    // A folder that exists, with or without the slash; a new one with it.
    for (const char* o : {"there", "there/", "new/"}) {
        SCOPED_TRACE(o);
        const auto r = img2kiv({"-o", o, "a.bmp", "b.bmp"}, dir.path());
        // "there" and "there/" lead to the same folder, so the second run writes over the outputs
        // of the first and must still succeed.
        EXPECT_EQ(r.status, 0) << r.errors;
        std::string folder(o);
        if (!folder.ends_with("/")) folder += "/";
        expectKeepsTheRules(dir / (folder + "a.KIV"));
        expectKeepsTheRules(dir / (folder + "b.KIV"));
    }
    // One picture into a folder made for it, and with --msx-names.
    EXPECT_EQ(img2kiv({"-o", "one/", "--msx-names", "a.bmp"}, dir.path()).status, 0);
    // Beside it, the record of which picture made the name.
    EXPECT_EQ(filesUnder(dir / "one"), (std::vector<std::string>{".img2kiv-names", "A.KIV"}));

    // Each `why` is the message without the "img2kiv: " before it and the hint line after it,
    // which the loop below adds.
    const struct {
        std::vector<std::string> args;
        std::string why;
    } refused[] = {
        {{"-o", "missing", "a.bmp", "b.bmp"},
         "-o missing: with several pictures, -o names a folder; make it, or write -o missing/ "
         "to have img2kiv make it"},
        {{"-o", "file", "a.bmp", "b.bmp"},
         "-o file: with several pictures, -o names a folder; this is a file"},
        {{"-o", "file/", "a.bmp"}, "-o file/: a file of that name is not a folder"},
        // One level only: a mistyped parent makes nothing.
        {{"-o", "nowhere/disk/", "a.bmp"},
         "-o nowhere/disk/: cannot make the folder: No such file or directory"},
    };
    for (const auto& w : refused) {
        SCOPED_TRACE(w.why);
        const auto r = img2kiv(w.args, dir.path());
        // Status 2 marks a command line that was refused, as against the 1 that a run gives when a
        // picture fails.
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.errors, "img2kiv: " + w.why + "\nTry 'img2kiv --help'.\n");
    }
    // A refused run must not leave behind the folder it complained about, nor the parent of one.
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

// Converts pictures of very different cost on four threads and checks that the printed lines
// follow the command line and not the order in which the work finished.
TEST(Img2kivBatch, PsnrLinesComeInArgumentOrder) {
    TempDir dir;
    // The first picture takes longest, the rest finish while it is under way.
    writeFile(dir / "slow.bmp", test::makeBitmap(424, test::randomPixels(1)));
    // With four jobs the slow picture holds one thread while the others take the fast ones, so
    // their results are ready before it is their turn to be printed.
    std::vector<std::string> args = {"-q", "-j", "4", "--psnr", "slow.bmp"};
    for (int i = 0; i < 6; ++i) {
        const std::string name = "fast" + std::to_string(i) + ".bmp";
        writeFile(dir / name, test::makeBitmap(2 + 2 * i, test::gradientPixels()));
        args.push_back(name);
    }
    // A failed picture between two good ones has no lines of its own, and must not hold back those
    // of last.bmp after it.
    args.push_back("missing.bmp");
    writeFile(dir / "last.bmp", test::makeBitmap(40, test::randomPixels(2)));
    args.push_back("last.bmp");
    const auto r = img2kiv(args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "img2kiv: missing.bmp: No such file or directory\n");
    // Each picture's lines begin with its name; in the order given.
    std::vector<std::string> order;
    std::size_t lines = 0;
    for (std::size_t at = 0; at < r.output.size(); ++lines) {
        const std::size_t end = r.output.find('\n', at);
        const std::string name = r.output.substr(at, r.output.find(':', at) - at);
        // A name is added only when it differs from the one before, so a picture's own lines count
        // once. Were lines mixed, as slow, fast0, slow, the name would come up twice and the
        // comparison below would fail.
        if (order.empty() || order.back() != name) order.push_back(name);
        at = end + 1;
    }
    EXPECT_EQ(order, (std::vector<std::string>{"slow.bmp", "fast0.bmp", "fast1.bmp", "fast2.bmp",
                                               "fast3.bmp", "fast4.bmp", "fast5.bmp",
                                               "last.bmp"}))
        << r.output;
    // Eight pictures are converted, the slow one, six fast ones and the last, with four lines
    // each: 32. The missing picture adds none.
    EXPECT_EQ(lines, 8u * 4u) << r.output;
}

// libvips before 8.15 resizes through liborc code compiled for each
// operation, and liborc 0.4.33 frees it without its lock: pictures decoded
// side by side tore its list of code chunks (a batch of 1,500 on every core
// died by SIGSEGV about once in ten runs). img2kiv's libvips runs its plain
// C loops instead.
TEST(Img2kivBatch, LibvipsRunsNoLiborcCodeBesideOtherThreads) {
    // Loaded in the test's own process, because the setting checked next belongs to the process
    // that asks.
    img2kiv::loadVipsModule();
#if VIPS_MAJOR_VERSION == 8 && VIPS_MINOR_VERSION < 15
    EXPECT_FALSE(vips_vector_isenabled());
#else
    // Reported as skipped, so that a build with a newer libvips does not look as if the setting
    // had been checked.
    GTEST_SKIP() << "libvips " << vips_version_string() << " has no liborc code";
#endif
}

// Many photos that libvips shrinks to the screen, one thread per picture on
// every core, as a user's folder of camera pictures goes: each is written,
// and each copy of a photo gives the bytes the photo gives alone.
TEST(Img2kivBatch, ManyShrunkPhotosSideBySideAreEachConvertedAsAlone) {
    // The test uses libvips itself, to make the photos, before the program is ever run.
    img2kiv::loadVipsModule();
    TempDir dir;
    const std::vector<std::string> photos = {"chelsea", "coffee", "rocket"};
    for (const std::string& name : photos) {
        const vips::VImage source = vips::VImage::new_from_file(
            (std::string(LINPAL7_BENCH_PHOTOS) + "/" + name + ".png").c_str());
        // extract_area fails unless the enlarged photo covers 640 by 480 pixels from its top left
        // corner. The crop gives the photos one size.
        source.resize(1.25)
            .extract_area(0, 0, 640, 480)
            .write_to_file((dir / (name + ".jpg")).c_str(),
                           vips::VImage::option()->set("Q", 85));
        // Converted in a run of its own, the photo leaves its KIV file in the top folder, as the
        // reference for its copies in batch/.
        const auto alone = img2kiv({"-q", "-o", name + ".KIV", name + ".jpg"}, dir.path());
        ASSERT_EQ(alone.status, 0) << alone.errors;
    }
    // 96 copies of three photos make 32 of each.
    constexpr int COPIES = 96;
    fs::create_directory(dir / "batch");
    std::vector<std::string> args = {"-q", "-j", "16", "-o", "batch/"};
    for (int i = 0; i < COPIES; ++i) {
        const std::string name = "batch/" + std::to_string(i) + ".jpg";
        // Copies take the photos in turn, so neighbours in the batch differ: 0 is chelsea, 1
        // coffee, 2 rocket, 3 chelsea again.
        fs::copy_file(dir / (photos[i % photos.size()] + ".jpg"), dir / name);
        args.push_back(name);
    }
    const auto r = img2kiv(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.errors, "");
    for (int i = 0; i < COPIES; ++i) {
        const std::string kiv = dir / ("batch/" + std::to_string(i) + ".KIV");
        ASSERT_TRUE(fs::exists(kiv)) << kiv;
        // The same remainder finds the reference again: 4.KIV is compared with coffee.KIV. Equal
        // bytes mean that nothing leaked in from the pictures converted beside it.
        EXPECT_EQ(readFile(kiv), readFile(dir / (photos[i % photos.size()] + ".KIV"))) << kiv;
    }
}

// Sets up a folder of photos slow enough to interrupt a run on them. A test starts the program,
// waits until a first output shows that the batch is under way, ends the run, and then checks the
// files that remain. Tests that loop over signals reuse the photos and call removeOutputs first,
// since old outputs would end the wait at once and be counted as new.
class Img2kivSignals : public ::testing::Test {
protected:
    // Once for the suite, ahead of SetUp, which runs before each test and already makes pictures
    // with libvips.
    static void SetUpTestSuite() { img2kiv::loadVipsModule(); }

    // Large photos, so that a signal lands while the batch is under way.
    void SetUp() override {
        const Bytes example = readFile(LINPAL7_EXAMPLE);
        InputBitmap bitmap;
        ASSERT_TRUE(readBitmap(example, bitmap).ok());
        Bytes rgb;
        for (int y = 0; y < bitmap.header.lines; ++y) {
            const auto row = rowOf(bitmap, y);
            // Each pixel's three bytes are turned round, because the bitmap holds blue first and
            // libvips is given red first: 10, 20, 30 becomes 30, 20, 10.
            for (std::size_t i = 0; i < row.size(); i += 3)
                rgb.insert(rgb.end(), {row[i + 2], row[i + 1], row[i]});
        }
        // libvips reads straight from `rgb` without copying it, so the vector has to live until
        // write_to_file has run. Its size must be LINE_PIXELS times the lines times 3.
        vips::VImage::new_from_memory(rgb.data(), rgb.size(), LINE_PIXELS, bitmap.header.lines, 3,
                                      VIPS_FORMAT_UCHAR)
            .resize(9.0)
            .write_to_file((dir / "big0.jpg").c_str());
        // Starts at 1, since big0 is the file just written; the enlarging and encoding are done
        // once.
        for (int i = 1; i < PICTURES; ++i)
            fs::copy_file(dir / "big0.jpg", dir / ("big" + std::to_string(i) + ".jpg"));
    }

    void removeOutputs() {
        for (const auto& name : dir.entries()) {
            // Goes by what to keep and not by what to remove, so temporaries left by a run go as
            // well; previews are .png files and do not match.
            if (!name.ends_with(".jpg")) fs::remove(dir / name);
        }
    }

    // Starts img2kiv on every picture, with its standard output to `out`
    // and `unused` (the pipe's other end) closed.
    pid_t start(const std::vector<std::string>& options, int out = -1, int unused = -1) {
        // The parent gets the child's id back, or -1 if fork failed, which the caller must check.
        // In the child, the alarm set below stays in force across execv, so a run that hangs is
        // ended after 60 seconds; status 127 means that the program could not be started.
        const pid_t child = ::fork();
        if (child != 0) return child;
        std::vector<std::string> args = {IMG2KIV_BINARY, "-q", "-j", "2"};
        args.insert(args.end(), options.begin(), options.end());
        for (int i = 0; i < PICTURES; ++i)
            args.push_back(dir / ("big" + std::to_string(i) + ".jpg"));
        // These pointers lead into the strings of `args`, which must not be changed from here on.
        // execv needs the null at the end to find where the list stops.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (out >= 0) ::dup2(out, STDOUT_FILENO);
        // If the child kept the pipe's reading end, the program would itself count as a reader,
        // and its writes would not fail once the test closed its own end.
        if (unused >= 0) ::close(unused);
        ::alarm(60);
        ::execv(IMG2KIV_BINARY, argv.data());
        ::_exit(127);
    }

    // Waits for the first KIV file (and its preview).
    void waitForAFile() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        const auto any = [&] {
            for (const auto& name : dir.entries()) {
                // The end of the name is what counts: a temporary named as temporaryName does it
                // ends in ".tmp" and does not stop the wait.
                if (name.ends_with("-preview.png")) return true;
            }
            return false;
        };
        while (!any() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Looks once more, so a file that came just at the deadline counts. A failed ASSERT leaves
        // this helper only; the caller goes on to end its child and wait for it.
        ASSERT_TRUE(any()) << "no picture was written within 30 s";
    }

    // The files the run left: whole KIV files, each with its preview, and
    // no temporary. Returns how many pictures were written.
    int expectOnlyWholePairs() {
        // Meant for runs with --preview, since a KIV file without one is a failure here.
        int written = 0;
        std::set<std::string> previews;
        for (const auto& name : dir.entries()) {
            if (name.ends_with(".jpg")) continue;
            if (name.ends_with("-preview.png")) {
                previews.insert(name);
                continue;
            }
            // Whatever is neither a photo nor a preview has to be a KIV file, so a leftover
            // temporary fails here by name.
            EXPECT_TRUE(name.ends_with(".KIV")) << name;
            if (!name.ends_with(".KIV")) continue;
            ++written;
            expectKeepsTheRules(dir / name);
            // Cuts off the four characters of ".KIV": big3.KIV calls for big3-preview.png.
            EXPECT_TRUE(fs::exists(dir / (name.substr(0, name.size() - 4) + "-preview.png")))
                << name;
        }
        // Each KIV file was found to have its preview, so equal counts also rule out a preview
        // without a KIV file.
        EXPECT_EQ(previews.size(), static_cast<std::size_t>(written));
        return written;
    }

    // Also the upper bound in the tests: fewer than 16 written shows that the run was cut short
    // and did not just finish.
    static constexpr int PICTURES = 16;
    TempDir dir;
};

// Sends each signal to a batch under way and expects the program to exit by itself with 128 plus
// the signal's number, leaving at least one finished pair and not the full set.
TEST_F(Img2kivSignals, EveryEndingSignalLeavesOnlyWholeFiles) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        SCOPED_TRACE(strsignal(signal));
        removeOutputs();
        const pid_t child = start({"--preview"});
        // Has to stop the test before the kill: with -1 as its target, kill would send the signal
        // to every process the user may signal.
        ASSERT_GE(child, 0);
        waitForAFile();
        ::kill(child, signal);
        int status = 0;
        ::waitpid(child, &status, 0);
        // True only if the program caught the signal and exited on its own; death by the signal
        // itself would fail here.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
        const int written = expectOnlyWholePairs();
        EXPECT_GE(written, 1);
        EXPECT_LT(written, PICTURES);
    }
}

// A run stopped by a signal a user sends says so in its closing line, with
// what it wrote and what it left, even with -q and no terminal: the line
// says the run did not end by itself.
TEST_F(Img2kivSignals, TheClosingLineSaysTheRunWasInterrupted) {
    // SIGPIPE is left out, as it comes from a closed pipe and not from a user.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        removeOutputs();
        std::vector<std::string> args = {"-q", "-j", "2", "--preview"};
        for (int i = 0; i < PICTURES; ++i)
            args.push_back("big" + std::to_string(i) + ".jpg");
        // Goes through startProgram and not start(), because the text on standard error is needed;
        // the names are relative to the folder given.
        test::StartedProgram started = test::startProgram(IMG2KIV_BINARY, args, dir.path());
        waitForAFile();
        ::kill(started.pid, signal);
        const auto r = test::finishProgram(started);
        EXPECT_EQ(r.status, 128 + signal);
        // Counted from the folder, so the number in the closing line is held against what is
        // really on disk.
        int written = 0;
        for (const auto& name : dir.entries())
            written += name.ends_with(".KIV") ? 1 : 0;
        // sigabbrev_np gives the name without its "SIG", as "INT". The one captured group is the
        // number not converted; the seconds vary and are matched only by their form.
        const std::regex line("img2kiv: interrupted by SIG" + std::string(::sigabbrev_np(signal)) +
                              ": " + std::to_string(written) +
                              " written, 0 failed, ([0-9]+) not converted in [0-9.]+ s\n");
        std::smatch found;
        // regex_match has to cover the whole text, so with -q the closing line must be all that
        // was written to standard error.
        ASSERT_TRUE(std::regex_match(r.errors, found, line)) << r.errors;
        // Written and not converted must add up to the 16 pictures: with 3 written, the line has
        // to say 13.
        EXPECT_EQ(std::stoi(found[1]), PICTURES - written);
    }
}

TEST_F(Img2kivSignals, AReaderThatGoesAwayEndsTheRunAsSigpipe) {
    // img2kiv --psnr *.jpg | head -c 10: the first line fills head, which
    // ends; the next line finds the pipe closed.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // The child writes to the pipe and closes its copy of the reading end, which leaves the test
    // as the sole reader.
    const pid_t child = start({"--preview", "--psnr"}, pipeFds[1], pipeFds[0]);
    ASSERT_GE(child, 0);
    ::close(pipeFds[1]);
    char ten[10];
    std::size_t got = 0;
    // A read may return fewer bytes than asked for, so it is repeated until ten are there. It
    // blocks until the program prints, which takes the place of waitForAFile. The test has closed
    // its own writing end, so a program that dies early ends the loop instead of hanging it.
    while (got < sizeof ten) {
        const ssize_t n = ::read(pipeFds[0], ten + got, sizeof ten - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(got, sizeof ten);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // 128 plus SIGPIPE, the same status as when the signal is sent with kill.
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGPIPE);
    const int written = expectOnlyWholePairs();
    EXPECT_GE(written, 1);
    EXPECT_LT(written, PICTURES);
}

}  // namespace
}  // namespace linpal7
