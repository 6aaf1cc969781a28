// The temporary files of replaceFile: their names, and their removal when a
// signal ends the program.
#include "system/temporary_files.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "support/bitmap_builder.hpp"
#include "support/temp_dir.hpp"
#include "system/file_output.hpp"

namespace linpal7 {
namespace {

using test::Bytes;
using test::readFile;
using test::TempDir;
using test::writeFile;

TEST(TemporaryName, FitsTheNameLimitAndCutsBetweenCharacters) {
    const std::string accents = "a" + [] {
        std::string s;
        for (int i = 0; i < 127; ++i)
            s += "\xc3\xa9";  // é, two bytes
        return s;
    }();
    const struct {
        std::string name;
        std::string expected;  // empty: only its length and start are checked
    } cases[] = {
        {"out.KIV", "out.KIV.4242-7.tmp"},
        {std::string(255, 'n'), std::string(255 - 11, 'n') + ".4242-7.tmp"},
        {accents, ""},
    };
    for (const auto& c : cases) {
        const std::string name = temporaryName(c.name, 4242, 7, 255);
        if (!c.expected.empty()) {
            EXPECT_EQ(name, c.expected);
        }
        EXPECT_LE(name.size(), 255u);
        const std::string suffix = ".4242-7.tmp";
        ASSERT_TRUE(name.ends_with(suffix)) << name;
        const std::size_t kept = name.size() - suffix.size();
        EXPECT_EQ(c.name.compare(0, kept, name, 0, kept), 0) << name;
        if (kept < c.name.size()) {
            // The cut falls before a character's first byte.
            EXPECT_NE(static_cast<unsigned char>(c.name[kept]) & 0xC0, 0x80) << name;
            // And no shorter than it must be: a character is at most two bytes here.
            EXPECT_GE(kept + suffix.size() + 2, 256u) << name;
        }
    }
}

// Marks path as a temporary under way, as replaceFile does while it writes.
void registerTemporary(Temporaries& temporaries, std::size_t slot, const std::string& path) {
    std::memcpy(temporaries.slot(slot).path.data(), path.c_str(), path.size() + 1);
    temporaries.slot(slot).state.store(Temporaries::LIVE);
}

TEST(Temporaries, EachEndingSignalRemovesThemAndKeepsWrittenFiles) {
    const struct {
        int signal;
        bool ignoredBefore;  // as nohup leaves SIGHUP: it stays ignored
    } cases[] = {
        {SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGPIPE, false}, {SIGHUP, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.ignoredBefore ? ", ignored" : ""));
        TempDir dir;
        const std::string temporary = dir / "out.KIV.77-1.tmp";
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (c.ignoredBefore) ::signal(c.signal, SIG_IGN);
            Temporaries temporaries(8);
            EndingSignals signals(temporaries);
            signals.start();
            if (!replaceFile(dir / "written.KIV", Bytes{1, 2, 3}, {.temporaries = &temporaries})
                     .ok()) {
                _exit(90);
            }
            writeFile(temporary, {4, 5, 6});
            registerTemporary(temporaries, 5, temporary);
            ::kill(::getpid(), c.signal);
            // The signal thread ends the process; a signal it never takes ends
            // this wait unanswered.
            ::sleep(c.ignoredBefore ? 0 : 10);
            signals.finish();
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.ignoredBefore ? 0 : 128 + c.signal);
        EXPECT_EQ(readFile(dir / "written.KIV"), (Bytes{1, 2, 3}));
        EXPECT_EQ(std::filesystem::exists(temporary), c.ignoredBefore);
    }
}

TEST(Temporaries, RemovalRemovesEachOnce) {
    TempDir dir;
    Temporaries temporaries(64);
    for (std::size_t slot : {0u, 9u, 63u}) {
        writeFile(dir / std::to_string(slot), {1});
        registerTemporary(temporaries, slot, dir / std::to_string(slot));
    }
    EXPECT_EQ(temporaries.removeAll(), 3);
    EXPECT_TRUE(dir.entries().empty());
    EXPECT_EQ(temporaries.removeAll(), 0);
    EXPECT_EQ(temporaries.slot(9).state.load(), Temporaries::REMOVED);
}

// More threads than slots: the later ones wait for a slot, every file is
// written and every slot is free again.
TEST(Temporaries, MoreWritersThanSlots) {
    TempDir dir;
    constexpr std::size_t SLOTS = 8;
    Temporaries temporaries(SLOTS);
    constexpr int WRITERS = 8 * static_cast<int>(SLOTS);
    std::vector<Result> results(WRITERS, systemFailure(EINVAL));
    std::vector<std::thread> writers;
    for (int i = 0; i < WRITERS; ++i) {
        writers.emplace_back([&, i] {
            const Bytes bytes(1000, static_cast<std::uint8_t>(i));
            results[i] = replaceFile(dir / std::to_string(i), bytes, {.temporaries = &temporaries});
        });
    }
    for (auto& t : writers)
        t.join();
    EXPECT_EQ(dir.entries().size(), static_cast<std::size_t>(WRITERS));
    for (int i = 0; i < WRITERS; ++i) {
        EXPECT_TRUE(results[i].ok()) << describe(results[i]);
        EXPECT_EQ(readFile(dir / std::to_string(i)), Bytes(1000, static_cast<std::uint8_t>(i)));
    }
    for (std::size_t i = 0; i < SLOTS; ++i)
        EXPECT_EQ(temporaries.slot(i).state.load(), Temporaries::FREE);
}

}  // namespace
}  // namespace linpal7
