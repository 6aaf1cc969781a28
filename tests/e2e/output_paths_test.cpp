// What an output path names, and what every program does with it: a link is
// followed and stays, a device or FIFO is written as it is, a folder, socket
// or block device is refused, and no temporary file is ever left behind.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <thread>

#include "support/bitmap_builder.hpp"
#include "support/temp_dir.hpp"
#include "system/file_output.hpp"

namespace linpal7 {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::makeSocket;
using test::readFile;
using test::TempDir;
using test::writeFile;

const Bytes PICTURE = test::makeBitmap(4, test::gradientPixels());

// A program, the extension of its output, and its command line for an output
// name, run in a folder that holds in.bmp and in.KIV.
struct Program {
    const char* name;
    const char* binary;
    const char* extension;
    std::function<std::vector<std::string>(const TempDir&, const std::string&)> args;
};

const Program LINPAL7 = {"linpal7", LINPAL7_BINARY, ".KIV",
                         [](const TempDir& dir, const std::string& out) {
                             // Its output is named after its input.
                             const std::string in = out.substr(0, out.size() - 4) + ".bmp";
                             writeFile(dir / in, PICTURE);
                             return std::vector<std::string>{in};
                         }};
const Program KIV2BMP = {"kiv2bmp", KIV2BMP_BINARY, ".bmp",
                         [](const TempDir&, const std::string& out) {
                             return std::vector<std::string>{"in.KIV", out};
                         }};
const Program KIV2ROM = {"kiv2rom", KIV2ROM_BINARY, ".rom",
                         [](const TempDir&, const std::string& out) {
                             return std::vector<std::string>{"in.KIV", out};
                         }};
const Program IMG2KIV = {"img2kiv", IMG2KIV_BINARY, ".KIV",
                         [](const TempDir&, const std::string& out) {
                             return std::vector<std::string>{"-o", out, "in.bmp"};
                         }};

void writeInputs(const TempDir& dir) {
    writeFile(dir / "in.bmp", PICTURE);
    ASSERT_EQ(test::runProgram(LINPAL7_BINARY, {"in.bmp"}, dir.path()).status, 0);
}

// Everything under the folder, links not followed.
void list(const std::string& folder, const std::string& prefix, std::set<std::string>& names) {
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = prefix + e.path().filename().string();
        names.insert(name);
        if (!e.is_symlink() && e.is_directory()) list(e.path().string(), name + "/", names);
    }
}
std::set<std::string> listing(const TempDir& dir) {
    std::set<std::string> names;
    list(dir.path(), "", names);
    return names;
}

// What a path is, as lstat sees it, and where a link points.
struct Kind {
    mode_t type = 0;  // 0: nothing there
    dev_t device = 0;
    std::string link;
    bool operator==(const Kind&) const = default;
};
Kind kindOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
    Kind kind{st.st_mode & S_IFMT, S_ISCHR(st.st_mode) ? st.st_rdev : 0, {}};
    if (S_ISLNK(st.st_mode)) kind.link = fs::read_symlink(path).string();
    return kind;
}

bool isRoot() {
    return ::geteuid() == 0;
}

// The character device row: a null device made in the folder as root (as CI
// runs), or else a link to the system's own, which a user cannot replace
// (nor root, if the program is right; every row checks it).
void makeNullDevice(const TempDir& dir, const std::string& out) {
    const std::string path = dir / out;
    struct statvfs folder {};
    const bool devicesOpen =
        ::statvfs(dir.path().c_str(), &folder) == 0 && (folder.f_flag & ST_NODEV) == 0;
    if (isRoot() && devicesOpen && ::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) {
        return;
    }
    fs::create_symlink("/dev/null", path);
}

// out, then links/1 ... links/(count - 1), each a link to the next, the last
// to data/real, a file.
void makeLinkChain(const TempDir& dir, const std::string& out, int count) {
    fs::create_directory(dir / "data");
    fs::create_directory(dir / "links");
    writeFile(dir / "data/real", test::oldOutputFor(out));
    for (int i = 1; i < count; ++i) {
        const std::string next = i + 1 < count ? std::to_string(i + 1) : "../data/real";
        fs::create_symlink(next, dir / ("links/" + std::to_string(i)));
    }
    fs::create_symlink(count > 1 ? "links/1" : "data/real", dir / out);
}

struct OutputCase {
    const char* what;
    // Makes what the output path out names, in dir.
    std::function<void(const TempDir&, const std::string& out)> make;
    const char* writtenAt;  // the file that gets the bytes ("" for out), or nullptr
    const char* reason;     // the end of the line on standard error when refused
    bool needsRoot = false;
    bool fifoReader = false;        // a thread reads the FIFO at out while the program runs
    bool staleTemporary = false;    // a killed run of the same process id left its temporary
    bool toStandardOutput = false;  // the bytes come out on the program's standard output
};

const OutputCase CASES[] = {
    {"a new name", [](const TempDir&, const std::string&) {}, "", nullptr},
    {"a regular file: replaced, its permissions kept",
     [](const TempDir& dir, const std::string& out) {
         writeFile(dir / out, test::oldOutputFor(out));
         fs::permissions(dir / out, fs::perms::owner_read | fs::perms::owner_write);
     },
     "", nullptr},
    {"a link: the file it leads to is replaced, the link stays",
     [](const TempDir& dir, const std::string& out) {
         fs::create_directory(dir / "data");
         writeFile(dir / "data/real", test::oldOutputFor(out));
         fs::create_symlink(dir / "data/real", dir / out);
     },
     "data/real", nullptr},
    {"a chain of relative links, each read from its own folder",
     [](const TempDir& dir, const std::string& out) {
         fs::create_directory(dir / "data");
         fs::create_directory(dir / "links");
         writeFile(dir / "data/real", test::oldOutputFor(out));
         fs::create_symlink("../data/real", dir / "links/hop");
         fs::create_symlink("links/hop", dir / out);
     },
     "data/real", nullptr},
    {"a link to a new name in a folder that exists: that file is made",
     [](const TempDir& dir, const std::string& out) {
         fs::create_directory(dir / "data");
         fs::create_symlink("data/new", dir / out);
     },
     "data/new", nullptr},
    {"a link into a folder that does not exist",
     [](const TempDir& dir, const std::string& out) {
         fs::create_symlink("nowhere/new", dir / out);
     },
     nullptr, ": No such file or directory"},
    {"links in a loop",
     [](const TempDir& dir, const std::string& out) {
         fs::create_symlink("loop", dir / out);
         fs::create_symlink(out, dir / "loop");
     },
     nullptr, ": Too many levels of symbolic links"},
    {"a chain of 40 links, as many as the kernel follows: the file at its end is replaced",
     [](const TempDir& dir, const std::string& out) { makeLinkChain(dir, out, 40); }, "data/real",
     nullptr},
    {"a chain of 41 links: refused as the kernel refuses it",
     [](const TempDir& dir, const std::string& out) { makeLinkChain(dir, out, 41); }, nullptr,
     ": Too many levels of symbolic links"},
    {"a character device: written, stays the device", &makeNullDevice, nullptr, nullptr},
    {"a device that refuses the bytes",
     [](const TempDir& dir, const std::string& out) { fs::create_symlink("/dev/full", dir / out); },
     nullptr, ": No space left on device"},
    {"a FIFO that is read: the bytes arrive, it stays a FIFO",
     [](const TempDir& dir, const std::string& out) {
         ASSERT_EQ(::mkfifo((dir / out).c_str(), 0666), 0);
     },
     nullptr, nullptr, false, true},
    {"/dev/stdout, a pipe: a link the kernel makes up (\"pipe:[N]\")",
     [](const TempDir& dir, const std::string& out) {
         fs::create_symlink("/dev/stdout", dir / out);
     },
     nullptr, nullptr, false, false, false, true},
    {"a FIFO that nothing reads: refused, not waited on",
     [](const TempDir& dir, const std::string& out) {
         ASSERT_EQ(::mkfifo((dir / out).c_str(), 0666), 0);
     },
     nullptr, ": Is a FIFO that nothing reads"},
    {"a folder",
     [](const TempDir& dir, const std::string& out) {
         fs::create_directory(dir / out);
         writeFile(dir / out + "/inside", {1, 2, 3});
     },
     nullptr, ": Is a directory"},
    {"a socket", [](const TempDir& dir, const std::string& out) { makeSocket(dir / out); }, nullptr,
     ": Is a socket"},
    {"a block device",
     [](const TempDir& dir, const std::string& out) {
         ASSERT_EQ(::mknod((dir / out).c_str(), S_IFBLK | 0600, ::makedev(7, 0)), 0);
     },
     nullptr, ": Is a block device", true},
    {"a temporary name left by a killed run", [](const TempDir&, const std::string&) {}, "",
     nullptr, false, false, true},
};

// A thread that reads a FIFO to its end. The FIFO is opened at once, without
// waiting for a writer, so that the program finds a reader when it opens it.
class FifoReader {
public:
    explicit FifoReader(const std::string& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)),
          thread_([this] { read(); }) {}
    ~FifoReader() {
        if (thread_.joinable()) thread_.join();
    }
    Bytes take() {
        thread_.join();
        return bytes_;
    }

private:
    void read() {
        // Until a writer comes, the FIFO reads as ended; poll waits for it.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 30'000) != 1) return;
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
        std::uint8_t buffer[65536];
        ssize_t got;
        while ((got = ::read(fd_, buffer, sizeof buffer)) > 0)
            bytes_.insert(bytes_.end(), buffer, buffer + got);
        ::close(fd_);
    }
    int fd_;
    Bytes bytes_;
    std::thread thread_;
};

// The names a write to out tries first, as a killed run with process id pid
// would have left them.
std::vector<std::string> temporariesOf(const std::string& out, pid_t pid) {
    return {temporaryName(out, pid, 1, NAME_MAX), temporaryName(out, pid, 2, NAME_MAX)};
}

void runCase(const Program& program, const OutputCase& c, const std::string& out,
             const Bytes& expected) {
    SCOPED_TRACE(std::string(program.name) + ", " + c.what + ", " + out.substr(0, 12) + "...");
    TempDir dir;
    writeInputs(dir);
    const auto args = program.args(dir, out);
    c.make(dir, out);
    const Kind kind = kindOf(dir / out);
    const Kind nullDevice = kindOf("/dev/null");
    std::set<std::string> before = listing(dir);

    std::optional<FifoReader> reader;
    if (c.fifoReader) reader.emplace(dir / out);
    std::vector<std::string> stale;
    auto plant = [&] {
        stale = temporariesOf(out, ::getpid());
        for (const auto& name : stale)
            writeFile(dir / name, {'s', 't', 'a', 'l', 'e'});
    };
    test::StartedProgram started =
        test::startProgram(program.binary, args, dir.path(),
                           c.staleTemporary ? std::function<void()>(plant) : nullptr);
    if (c.staleTemporary) {
        stale = temporariesOf(out, started.pid);
        before.insert(stale.begin(), stale.end());
    }
    const auto r = test::finishProgram(started);

    if (c.reason == nullptr) {
        EXPECT_EQ(r.status, 0) << r.errors;
        EXPECT_EQ(r.errors, "");
    } else {
        EXPECT_EQ(r.status, 1);
        // img2kiv's line names the picture first, then the output.
        const std::string head = &program == &IMG2KIV
                                     ? "img2kiv: in.bmp: cannot write " + out + ": "
                                     : std::string(program.name) + ": " + out + ": ";
        EXPECT_EQ(r.errors.rfind(head, 0), 0u) << r.errors;
        EXPECT_TRUE(r.errors.ends_with(std::string(c.reason) + "\n")) << r.errors;
    }
    if (c.writtenAt != nullptr) {
        const std::string at = *c.writtenAt != '\0' ? c.writtenAt : out;
        EXPECT_EQ(readFile(dir / at), expected);
        before.insert(at);
    }
    if (reader) {
        EXPECT_EQ(reader->take(), expected);
    }
    if (c.toStandardOutput) {
        // Whole, beside linpal7's progress lines.
        EXPECT_NE(r.output.find(std::string(expected.begin(), expected.end())), std::string::npos);
    }
    // What out was it still is (a new name becomes a file); nothing else in
    // the folder came or went, so no temporary file is left.
    const Kind newFile{S_IFREG, 0, {}};
    EXPECT_EQ(kindOf(dir / out), kind.type != 0 ? kind : newFile);
    EXPECT_EQ(listing(dir), before);
    EXPECT_EQ(kindOf("/dev/null"), nullDevice);
    if (std::string(c.what).starts_with("a regular file")) {
        EXPECT_EQ(fs::status(dir / out).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write);
    }
    for (const auto& name : stale)
        EXPECT_EQ(readFile(dir / name), (Bytes{'s', 't', 'a', 'l', 'e'}));
}

TEST(OutputPaths, EveryProgramOnEveryKindOfPath) {
    for (const Program* program : {&LINPAL7, &KIV2BMP, &KIV2ROM, &IMG2KIV}) {
        // What the program writes, to a plain new file.
        TempDir reference;
        writeInputs(reference);
        const std::string plain = std::string("out") + program->extension;
        ASSERT_EQ(
            test::runProgram(program->binary, program->args(reference, plain), reference.path())
                .status,
            0);
        const Bytes expected = readFile(reference / plain);

        for (const OutputCase& c : CASES) {
            // img2kiv's -o names a folder to write into.
            if (program == &IMG2KIV && std::string(c.what) == "a folder") continue;
            if (c.needsRoot && !isRoot()) {
                std::printf("skipped without root: %s\n", c.what);
                continue;
            }
            runCase(*program, c, plain, expected);
        }
        // The longest name a folder takes: the temporary name is cut to fit.
        const std::string longest = std::string(NAME_MAX - 4, 'n') + program->extension;
        runCase(*program, CASES[0], longest, expected);
    }
}

// A program blocked writing to a FIFO whose reader reads nothing, ended by
// each signal (or by the reader leaving, which raises SIGPIPE in it): it
// exits 128 + the signal and leaves nothing behind.
TEST(OutputPaths, EndingSignalsWhileBlockedOnAFifo) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, 0}) {
        SCOPED_TRACE(signal == 0 ? std::string("the reader leaves") : strsignal(signal));
        TempDir dir;
        writeInputs(dir);
        ASSERT_EQ(::mkfifo((dir / "out.bmp").c_str(), 0666), 0);
        const auto before = listing(dir);
        // Close-on-exec: the program must not hold a reader of its own.
        const int reader = ::open((dir / "out.bmp").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        test::StartedProgram started =
            test::startProgram(KIV2BMP_BINARY, {"in.KIV", "out.bmp"}, dir.path());
        // The bitmap is ten times the FIFO's buffer: once that is full, the
        // program waits in its write.
        const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
        int queued = 0;
        for (int tries = 0; tries < 2000 && queued < capacity; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ::ioctl(reader, FIONREAD, &queued);
        }
        EXPECT_EQ(queued, capacity);
        if (signal == 0) {
            ::close(reader);
        } else {
            ::kill(started.pid, signal);
        }
        const auto r = test::finishProgram(started);
        if (signal != 0) ::close(reader);
        EXPECT_EQ(r.status, 128 + (signal == 0 ? SIGPIPE : signal)) << r.errors;
        // A signal a user sent is said; a reader gone (SIGPIPE) is not.
        const std::string said = signal == 0 || signal == SIGPIPE
                                     ? ""
                                     : "kiv2bmp: interrupted by SIG" +
                                           std::string(::sigabbrev_np(signal)) + "\n";
        EXPECT_EQ(r.errors, said);
        EXPECT_EQ(listing(dir), before);
        EXPECT_EQ(kindOf(dir / "out.bmp").type, S_IFIFO);
    }
}

// The signals sent to process pid that none of its threads has taken yet.
unsigned long long pendingSignals(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("ShdPnd:")) return std::stoull(line.substr(7), nullptr, 16);
    }
    return 0;
}

// Runs a program in folder cwd, traced, until it enters fsync: its
// temporary file is then whole and not yet renamed. The program is sent
// signal there (times times) and let go, or with more than one signal held
// there, so that its other threads must end it. Returns its wait status;
// atFsync says what the folder held at that moment.
int signalAtFsync(const std::string& binary, const std::vector<std::string>& args,
                  const std::string& cwd, int signal, std::set<std::string>* atFsync,
                  const TempDir& dir, int times = 1) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        if (::chdir(cwd.c_str()) != 0) ::_exit(127);
        std::vector<char*> argv{const_cast<char*>(binary.c_str())};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::raise(SIGSTOP);
        ::execv(binary.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);  // its SIGSTOP
    ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    int deliver = 0;
    for (;;) {
        ::ptrace(PTRACE_SYSCALL, child, nullptr, deliver);
        ::waitpid(child, &status, 0);
        if (WIFEXITED(status) || WIFSIGNALED(status)) return status;  // never reached fsync
        deliver = 0;
        if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info{};
            ::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info);
            if (info.op == PTRACE_SYSCALL_INFO_ENTRY && info.entry.nr == SYS_fsync) break;
        } else if (WSTOPSIG(status) != SIGTRAP) {
            deliver = WSTOPSIG(status);  // the program's own signals go on
        }
    }
    *atFsync = listing(dir);
    for (int i = 0; i < times; ++i) {
        // A signal sent while the same one still waits is lost in it: the
        // next is sent once the program has taken the last.
        while (i > 0 && pendingSignals(child) != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::kill(child, signal);
    }
    if (times == 1) {
        ::ptrace(PTRACE_DETACH, child, nullptr, 0);
        ::waitpid(child, &status, 0);
        return status;
    }
    // Held at fsync, it can only end by a thread of its own; if none ends
    // it, the test fails rather than hangs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return status;
}

// Each ending signal while each program's temporary file is under way: the
// temporary is removed, nothing else changes, the exit status is 128 + it.
TEST(OutputPaths, EndingSignalsMidWriteLeaveNoTemporary) {
    for (const Program* program : {&LINPAL7, &KIV2BMP, &KIV2ROM}) {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
            SCOPED_TRACE(std::string(program->name) + ", " + strsignal(signal));
            TempDir dir;
            writeInputs(dir);
            const std::string out = std::string("out") + program->extension;
            writeFile(dir / out, test::oldOutputFor(out));  // a previous output, kept whole
            const auto args = program->args(dir, out);
            const auto before = listing(dir);
            std::set<std::string> atFsync;
            const int status =
                signalAtFsync(program->binary, args, dir.path(), signal, &atFsync, dir);
            ASSERT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
            // At fsync one more name was there, the temporary.
            std::set<std::string> temporaries;
            std::set_difference(atFsync.begin(), atFsync.end(), before.begin(), before.end(),
                                std::inserter(temporaries, temporaries.end()));
            ASSERT_EQ(temporaries.size(), 1u);
            EXPECT_TRUE(temporaries.begin()->ends_with(".tmp")) << *temporaries.begin();
            EXPECT_EQ(listing(dir), before);
            EXPECT_EQ(readFile(dir / out), test::oldOutputFor(out));
        }
    }
}

// img2kiv takes the ending signals in a thread of their own. Stopped while
// its KIV file's temporary is under way, with a preview to come: the first
// signal lets the picture be written whole, KIV file and preview, before it
// ends; a second ends it at once, its temporary removed, nothing written.
TEST(OutputPaths, Img2kivMidWriteFinishesThePictureOrStopsAtOnce) {
    for (const int times : {1, 2}) {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
            SCOPED_TRACE(std::to_string(times) + " x " + strsignal(signal));
            TempDir dir;
            writeInputs(dir);
            writeFile(dir / "out.KIV", test::oldKivFile());
            const auto before = listing(dir);
            std::set<std::string> atFsync;
            const int status = signalAtFsync(IMG2KIV_BINARY,
                                             {"--engine", "classic", "--preview", "-o", "out.KIV", "in.bmp"},
                                             dir.path(), signal, &atFsync, dir, times);
            ASSERT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
            std::set<std::string> temporaries;
            std::set_difference(atFsync.begin(), atFsync.end(), before.begin(), before.end(),
                                std::inserter(temporaries, temporaries.end()));
            ASSERT_EQ(temporaries.size(), 1u);
            EXPECT_TRUE(temporaries.begin()->ends_with(".tmp")) << *temporaries.begin();
            if (times == 2) {
                EXPECT_EQ(listing(dir), before);
                EXPECT_EQ(readFile(dir / "out.KIV"), test::oldKivFile());
            } else {
                std::set<std::string> written = before;
                written.insert("out-preview.png");
                EXPECT_EQ(listing(dir), written);
                EXPECT_EQ(readFile(dir / "out.KIV"), readFile(dir / "in.KIV"));
            }
        }
    }
}

}  // namespace
}  // namespace linpal7
