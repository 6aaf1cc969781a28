#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace linpal7::test {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/linpal7-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

StartedProgram startProgram(const std::string& program, const std::vector<std::string>& args,
                            const std::string& cwd, const std::function<void()>& inChild) {
    int outPipe[2], errPipe[2];
    if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        ::dup2(outPipe[1], STDOUT_FILENO);
        ::dup2(errPipe[1], STDERR_FILENO);
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            ::close(fd);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
        if (inChild) inChild();
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::alarm(30);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    return {child, outPipe[0], errPipe[0]};
}

StartedProgram startProgramAsNobody(const std::string& program,
                                    const std::vector<std::string>& args,
                                    const std::string& cwd) {
    return startProgram(program, args, cwd, [&program, &args] {
        constexpr id_t NOBODY = 65534;
        const int file = ::open(program.c_str(), O_PATH | O_CLOEXEC);
        if (file < 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) ::_exit(126);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::alarm(30);
        ::execveat(file, "", argv.data(), environ, AT_EMPTY_PATH);
        ::_exit(127);
    });
}

RunResult finishProgram(StartedProgram& started) {
    RunResult result;
    // The programs print a few lines at most, far below a pipe's buffer, so
    // reading one pipe to its end before the other cannot stall the child.
    auto drain = [](int fd, std::string& into) {
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
            into.append(buffer, got);
        ::close(fd);
    };
    drain(started.outFd, result.output);
    drain(started.errFd, result.errors);
    int status = 0;
    ::waitpid(started.pid, &status, 0);
    started = {};
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd, std::uint64_t addressSpace) {
    std::function<void()> limited;
#if !defined(__SANITIZE_ADDRESS__)
    if (addressSpace != 0) {
        limited = [addressSpace] {
            const rlimit limit{addressSpace, addressSpace};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
        };
    }
#else
    (void)addressSpace;
#endif
    StartedProgram started = startProgram(program, args, cwd, limited);
    return finishProgram(started);
}

void makeSocket(const std::string& path) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + path);
    address.sun_family = AF_UNIX;
    std::copy(path.begin(), path.end(), address.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) ::close(fd);
    if (!bound) throw std::runtime_error("cannot make the socket " + path);
}

}  // namespace linpal7::test
