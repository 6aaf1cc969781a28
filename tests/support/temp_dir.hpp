// A temporary folder per test, and running the real programs in it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace linpal7::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Names in the folder, sorted, hidden ones included.
    std::vector<std::string> entries() const;

private:
    std::string path_;
};

// Makes a Unix socket at `path` (bound, then closed: the name stays), as a
// picture or an output name that is neither a file nor a device.
void makeSocket(const std::string& path);

// What the converter prints on its way through a picture's two fields.
inline const std::string PROGRESS_LINES = "field 0...\nfield 1...\n";

struct RunResult {
    int status = -1;     // exit status; -1 if the program did not exit normally
    std::string output;  // everything it wrote to standard output
    std::string errors;  // and to standard error
};

// Runs a program with the given arguments (no shell), in folder `cwd` if not
// empty. The program is killed after 30 seconds, so a hang fails the test.
// With `addressSpace` (bytes) the program may map no more than that: a
// run that would take more fails where it allocates. Sanitizer builds map
// far more address space for their shadow memory and run without it.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd = {}, std::uint64_t addressSpace = 0);

// A program started by startProgram and not yet waited for.
struct StartedProgram {
    pid_t pid = -1;
    int outFd = -1, errFd = -1;  // its standard output and error
};
// Starts a program as runProgram does, without waiting for it. inChild, if
// given, runs in the child just before the program replaces it (its process
// id is the program's); only for tests that run no other thread then.
StartedProgram startProgram(const std::string& program, const std::vector<std::string>& args,
                            const std::string& cwd = {}, const std::function<void()>& inChild = {});
// Starts a program as startProgram does, as the unprivileged user nobody
// (only root can): for a test of what a user who may not write somewhere
// sees. The program is opened as root and run from that open file, so
// nobody need not reach it through the folders above it (a clone in root's
// own home, or under a mktemp -d folder, is closed to others); cwd is
// entered as root too.
StartedProgram startProgramAsNobody(const std::string& program,
                                    const std::vector<std::string>& args,
                                    const std::string& cwd = {});
// Waits for a started program's end and collects what it printed.
RunResult finishProgram(StartedProgram& started);

}  // namespace linpal7::test
