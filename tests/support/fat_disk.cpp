#include "support/fat_disk.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace linpal7::test {

namespace {

// A 16 MB disk: FAT16, room for a few cartridges.
constexpr const char* DISK_KILOBYTES = "16384";
constexpr auto MOUNT_WAIT = std::chrono::seconds(20);

std::string logOf(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

dev_t deviceOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

}  // namespace

FatDisk::FatDisk() : mount_(home_ / "disk") {
    const std::string image = home_ / "disk.img", log = home_ / "fusefat.log";
    std::filesystem::create_directory(mount_);
    const RunResult made = runProgram(MKFS_VFAT_BINARY, {"-C", image, DISK_KILOBYTES});
    if (made.status != 0) throw std::runtime_error("mkfs.vfat failed: " + made.errors);
    server_ = ::fork();
    if (server_ < 0) throw std::runtime_error("fork failed");
    if (server_ == 0) {
        // Ends with the test: a test program killed in the middle still
        // takes its file system with it (SIGTERM unmounts; auto_unmount
        // covers a file system that is itself killed).
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0) ::_exit(127);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        // -f: in the foreground, this process; -s: one thread (fusefat's
        // writing is called experimental; one request at a time).
        ::execl(FUSEFAT_BINARY, FUSEFAT_BINARY, "-f", "-s", "-o", "rw+,auto_unmount",
                image.c_str(), mount_.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Mounted once the mount point is on a device of its own.
    const dev_t home = deviceOf(home_.path());
    const auto until = std::chrono::steady_clock::now() + MOUNT_WAIT;
    for (;;) {
        const dev_t now = deviceOf(mount_);
        if (now != 0 && now != home) return;
        int status = 0;
        if (::waitpid(server_, &status, WNOHANG) == server_) {
            server_ = -1;
            throw std::runtime_error("fusefat ended before it mounted the disk: " + logOf(log));
        }
        if (std::chrono::steady_clock::now() > until) {
            ::kill(server_, SIGKILL);
            ::waitpid(server_, &status, 0);
            server_ = -1;
            throw std::runtime_error("fusefat did not mount the disk: " + logOf(log));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

FatDisk::~FatDisk() {
    if (server_ < 0) return;
    // fusermount -u ends the file system's process too; a mount still busy
    // (a program left running) is asked again, then the process ended,
    // which unmounts it all the same.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (runProgram(FUSERMOUNT_BINARY, {"-u", mount_}).status == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    int status = 0;
    for (int wait = 0; wait < 100 && ::waitpid(server_, &status, WNOHANG) != server_; ++wait) {
        if (wait == 50) ::kill(server_, SIGTERM);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (::waitpid(server_, &status, WNOHANG) == 0) {
        ::kill(server_, SIGKILL);
        ::waitpid(server_, &status, 0);
    }
}

std::vector<std::string> FatDisk::entries(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& entry :
         std::filesystem::directory_iterator(folder.empty() ? mount_ : *this / folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace linpal7::test
