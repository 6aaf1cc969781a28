// A FAT file system of its own for a test: an image made with mkfs.vfat in
// a temporary folder, mounted there by fusefat (FUSE) while the test runs,
// as the SD card that carries pictures to an MSX would be. Each disk has its
// own image and mount point, so tests run side by side.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace linpal7::test {

class FatDisk {
public:
    // Makes and mounts the disk: throws if it cannot.
    FatDisk();
    // Unmounts it (fusermount -u), and ends its file system.
    ~FatDisk();
    FatDisk(const FatDisk&) = delete;
    FatDisk& operator=(const FatDisk&) = delete;

    // The mount point: files under it are on the FAT disk.
    const std::string& path() const { return mount_; }
    std::string operator/(const std::string& name) const { return mount_ + "/" + name; }
    // Names in a folder of the disk ("" for its root), sorted.
    std::vector<std::string> entries(const std::string& folder = {}) const;

private:
    TempDir home_;  // the image, the file system's log and the mount point
    std::string mount_;
    pid_t server_ = -1;
};

}  // namespace linpal7::test
