/*
 * Checks how a record is saved to a checkpoint file, how the bytes are framed, and how loading
 * refuses bad input. Small record types supply a tag, a write and a read; save_file puts one on
 * disk, and load turns bytes back into a record or an error whose message is compared exactly. The
 * layout the tests index into is an eight-byte magic, a length byte and version, a two-byte tag
 * length and tag, an eight-byte payload length and payload, then an eight-byte checksum. Tests
 * that edit a header in memory have to recompute the checksum, or the mismatch hides the check
 * they aim at.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "checkpoint/file.hpp"

using namespace varnexis;
namespace fs = std::filesystem;

namespace {

// A minimal record with the three parts that saving and loading use: the tag that names its type
// in the file, write for the payload and read for the way back. The payload carries no field
// names, so read must take the fields in the order write puts them.
struct Rec {
    static constexpr std::string_view tag = "_varnexis::checkpoint::Saved<'_, varnexis::algorithm::de::De>";
    std::string settings;
    std::vector<double> values;
    void write(compact::Writer& w) const {
        w.text(settings);
        w.f64s(values);
    }
    static compact::Decoded<Rec> read(compact::Reader& r) {
        VX_TRY(auto s, r.text());
        VX_TRY(auto v, r.f64s());
        return Rec{std::move(s), std::move(v)};
    }
};

// Inherits write from Rec, so both types produce the same payload bytes and differ in their tag. A
// file framed with this tag therefore shows that the refusal comes from the tag and not from the
// payload.
struct Other : Rec {
    static constexpr std::string_view tag = "_varnexis::checkpoint::Saved<'_, varnexis::algorithm::cmaes::Cmaes>";
    static compact::Decoded<Other> read(compact::Reader& r) {
        VX_TRY(auto rec, Rec::read(r));
        return Other{rec};
    }
};

std::vector<std::uint8_t> bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Folds the result into one string, so a table of cases can hold "ok" or the exact error message
// and compare either with a single check.
std::string load_error(const std::vector<std::uint8_t>& b) {
    auto r = checkpoint::load<Rec>(b);
    return r ? std::string("ok") : r.error().message();
}

// Recomputes the trailing checksum after an edit.
void reseal(std::vector<std::uint8_t>& b) {
    // The sum covers what lies between the eight magic bytes and the eight checksum bytes, hence
    // the 16 taken off. The buffer must hold at least 16 bytes, or the unsigned subtraction wraps
    // around.
    auto sum = checkpoint::fnv1a(std::span(b).subspan(8, b.size() - 16));
    // Stored lowest byte first, whatever the byte order of the machine.
    for (int i = 0; i < 8; ++i) b[b.size() - 8 + i] = static_cast<std::uint8_t>(sum >> (8 * i));
}

class CheckpointFile : public ::testing::Test {
protected:
    // The process id and the test name keep tests that run at the same time in separate processes
    // out of each other's folders. The running test is already known when the fixture's members
    // are initialised.
    fs::path dir = fs::temp_directory_path() / ("vx_ckpt_" + std::to_string(::getpid()) + "_" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }
};

}  // namespace

TEST_F(CheckpointFile, WritesTheDocumentedLayoutAndReadsItBack) {
    Rec rec{"{\"a\":1}", {1.0, 2.5}};
    auto path = dir / "run.ckpt";
    ASSERT_TRUE(checkpoint::save_file(rec, path.string()));
    EXPECT_FALSE(fs::exists(dir / "run.ckpt.tmp"));
    auto b = bytes_of(path);
    compact::Writer w;
    rec.write(w);
    // The fixed 33 bytes are 8 for the magic, 1 for the version length, 6 for "0.13.0", 2 for the
    // tag length, 8 for the payload length and 8 for the checksum.
    ASSERT_EQ(b.size(), 33 + Rec::tag.size() + w.size());
    // The literal is split after \x06 because a hex escape takes in as many hex digits as follow;
    // joined up, the 0 of the version would become part of the escape.
    EXPECT_EQ(std::string(b.begin(), b.begin() + 15), std::string("varnexis\x06" "0.13.0"));
    // The tag length is 61, low byte first, at offset 15. The tag then fills offsets 17 to 77,
    // which puts the low byte of the payload length at 78.
    EXPECT_EQ(b[15], 61);
    EXPECT_EQ(b[16], 0);
    EXPECT_EQ(b[78], w.size());
    auto back = checkpoint::load<Rec>(b);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->settings, rec.settings);
    EXPECT_EQ(back->values, rec.values);
    // Saving again gives byte-identical files; an existing file is replaced whole.
    ASSERT_TRUE(checkpoint::save_file(rec, path.string()));
    EXPECT_EQ(bytes_of(path), b);
    // A stale temporary file is replaced by a new one and gone afterwards.
    std::ofstream(dir / "run.ckpt.tmp") << "stale";
    ASSERT_TRUE(checkpoint::save_file(rec, path.string()));
    EXPECT_FALSE(fs::exists(dir / "run.ckpt.tmp"));
    // Images larger than the write buffer give the same format.
    Rec big{"s", std::vector<double>(5000, 0.5)};
    ASSERT_TRUE(checkpoint::save_file(big, path.string()));
    EXPECT_EQ(checkpoint::load<Rec>(bytes_of(path))->values.size(), 5000u);
}

TEST_F(CheckpointFile, WriterFailures) {
    Rec rec{"s", {}};
    // The parent folder doesn't exist, so the save already fails on the temporary file. That is
    // why the message names the path with ".tmp" added and not the target.
    auto missing = dir / "nope" / "a.ckpt";
    auto r = checkpoint::save_file(rec, missing.string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "checkpoint: can't create " + missing.string() +
                                       ".tmp: No such file or directory (os error 2)");
    // Here the parent exists but the target is a directory. The message names the target itself,
    // and no temporary file may stay behind beside it.
    auto sub = dir / "sub";
    fs::create_directories(sub);
    r = checkpoint::save_file(rec, sub.string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "checkpoint: can't replace " + sub.string() + ": Is a directory (os error 21)");
    EXPECT_FALSE(fs::exists(sub.string() + ".tmp"));
    // The NUL is appended as a separate one-character string, because a C string literal would end
    // at it. The save has to refuse the name and not cut it to "a".
    std::string with_nul = (dir / "a").string() + std::string(1, '\0') + "b";
    r = checkpoint::save_file(rec, with_nul);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("file name contained an unexpected NUL byte"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(dir / "sub"));
}

TEST_F(CheckpointFile, OnlyRegularFilesMissingTargetsAndLinksToThemAreReplaced) {
    Rec rec{"s", {}};
    const auto fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(dir / "old") << "old";
    fs::create_symlink(fifo, dir / "to_fifo");
    // The link is made before its directory exists, so it dangles until "sub" is created below. By
    // the time of the saves it leads to a real directory.
    fs::create_symlink(dir / "sub", dir / "to_dir");
    fs::create_symlink(dir / "old", dir / "to_old");
    fs::create_symlink(dir / "gone", dir / "dangling");
    fs::create_directories(dir / "sub");
    const std::string not_regular = ": not a regular file";
    const std::string is_dir = ": Is a directory (os error 21)";
    struct Case {
        std::string name;
        std::string refusal;  // empty when the save succeeds
    };
    for (const Case& c : std::vector<Case>{{"fifo", not_regular},
                                           {"to_fifo", not_regular},
                                           {"to_dir", is_dir},
                                           {"missing", ""},
                                           {"dangling", ""},
                                           {"to_old", ""}}) {
        const auto path = dir / c.name;
        // The check runs before the save on the same path, and both must agree: success for both,
        // or the same message from both.
        const auto checked = checkpoint::check_target(path.string());
        const auto saved = checkpoint::save_file(rec, path.string());
        if (c.refusal.empty()) {
            EXPECT_TRUE(checked) << c.name;
            ASSERT_TRUE(saved) << c.name;
            // symlink_status looks at the path itself and doesn't follow links. For "dangling" and
            // "to_old" this proves that the link was replaced by a file, where a plain status
            // would also accept a link to a regular file.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << c.name;
            continue;
        }
        const std::string message = "checkpoint: can't replace " + path.string() + c.refusal;
        ASSERT_FALSE(checked) << c.name;
        EXPECT_EQ(checked.error().message(), message);
        ASSERT_FALSE(saved) << c.name;
        EXPECT_EQ(saved.error().message(), message);
        EXPECT_FALSE(fs::exists(path.string() + ".tmp")) << c.name;
    }
    // The refused targets are untouched; a replaced link's target is too.
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
    EXPECT_TRUE(fs::is_symlink(dir / "to_fifo"));
    EXPECT_TRUE(fs::is_symlink(dir / "to_dir"));
    EXPECT_EQ(bytes_of(dir / "old"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
}

// What no save could get past is refused by the check as by the save, before
// anything is written: an empty path, a directory at the temporary name, a
// name too long for its temporary name, a path whose temporary name reaches
// the limit on whole paths and a folder name longer than names may be. A link
// there, even to a directory, is cleared by the save, and a name or a path
// that leaves room for ".tmp" saves.
TEST_F(CheckpointFile, WhatNoSaveCouldGetPastIsRefused) {
    Rec rec{"s", {}};
    fs::create_directories(dir / "kept");
    fs::create_directories(dir / "blocked.ckpt.tmp");
    fs::create_directory_symlink(dir / "kept", dir / "linked.ckpt.tmp");
    struct Case {
        std::string path;
        std::string refusal;  // empty when the save succeeds
    };
    const std::string blocked = (dir / "blocked.ckpt").string();
    // The limit is asked of the file system that holds the test folder. It must exceed 4 because
    // the names below are built by subtracting up to 4 from it, the length of ".tmp". A limit of
    // 255 lets a 251-byte name save, as 251 + 4 = 255, and refuses 252.
    const long limit = ::pathconf(dir.c_str(), _PC_NAME_MAX);
    ASSERT_GT(limit, 4);
    auto named = [&](long bytes) { return (dir / std::string(static_cast<std::size_t>(bytes), 'n')).string(); };
    auto too_long = [](const std::string& path) {
        return "checkpoint: can't create " + path + ".tmp: File name too long (os error 36)";
    };
    // A path of exactly `bytes` bytes in folders of 100-byte names, made where
    // the system can make them, its own name 100 to 200 bytes long.
    auto deep = [&](std::size_t bytes) {
        std::string path = dir.string();
        // Each round adds 101 bytes, a slash and a name. With 202 bytes to go, one more round
        // leaves 101, which is a slash and a 100-byte name; with 201 the loop stops and the name
        // gets 200.
        while (bytes - path.size() > 201) {
            path += "/" + std::string(100, 'd');
            // A path of PATH_MAX bytes or more can't be passed to the system, since the limit
            // counts the terminating NUL. Longer prefixes are built as text alone.
            if (path.size() < PATH_MAX) fs::create_directories(path);
        }
        return path + "/" + std::string(bytes - path.size() - 1, 'p');
    };
    // The target's own name is short here; the folder above it is one byte over the limit on
    // names, so the failure has to come from the folder part.
    const std::string long_folder = (dir / std::string(static_cast<std::size_t>(limit) + 1, 'f') / "a.ckpt").string();
    for (const Case& c : std::vector<Case>{
             {"", "checkpoint: can't save to an empty path"},
             {blocked, "checkpoint: can't create " + blocked + ".tmp: Is a directory (os error 21)"},
             {(dir / "linked.ckpt").string(), ""},
             {named(limit - 3), too_long(named(limit - 3))},
             {named(limit), too_long(named(limit))},
             {named(limit - 4), ""},
             {deep(PATH_MAX - 4), too_long(deep(PATH_MAX - 4))},
             {deep(PATH_MAX - 1), too_long(deep(PATH_MAX - 1))},
             {deep(PATH_MAX + 300), too_long(deep(PATH_MAX + 300))},
             {long_folder, too_long(long_folder)},
             {deep(PATH_MAX - 5), ""}}) {
        const auto checked = checkpoint::check_target(c.path);
        const auto saved = checkpoint::save_file(rec, c.path);
        if (c.refusal.empty()) {
            EXPECT_TRUE(checked) << c.path;
            ASSERT_TRUE(saved) << c.path;
            // symlink_status also reports a link whose target is gone, so a leftover link at the
            // temporary name can't pass as absent.
            EXPECT_FALSE(fs::exists(fs::symlink_status(c.path + ".tmp"))) << c.path;
            continue;
        }
        ASSERT_FALSE(checked) << c.path;
        EXPECT_EQ(checked.error().message(), c.refusal);
        ASSERT_FALSE(saved) << c.path;
        EXPECT_EQ(saved.error().message(), c.refusal);
    }
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir / "blocked.ckpt.tmp")));
    EXPECT_FALSE(fs::exists(dir / "blocked.ckpt"));
    EXPECT_FALSE(fs::exists(named(limit - 3))) << "a refused name is not made";
    // The save cleared the link at "linked.ckpt.tmp" without writing through it, so the directory
    // it led to is still empty.
    EXPECT_TRUE(fs::is_empty(dir / "kept"));
    // Of the long paths, only the one that saved left a file.
    std::vector<std::string> files;
    // The deep paths share one chain of 'd' folders, so walking down from its first folder meets
    // whatever file any of them left. The longest path that saves has PATH_MAX - 5 bytes: ".tmp"
    // brings it to PATH_MAX - 1, and the NUL fills the last place.
    for (const auto& entry : fs::recursive_directory_iterator(dir / std::string(100, 'd')))
        if (!entry.is_directory()) files.push_back(entry.path().string());
    EXPECT_EQ(files, std::vector<std::string>{deep(PATH_MAX - 5)});
}

TEST(CheckpointLoad, HeaderChecksInOrder) {
    compact::Writer w;
    Rec{"x", {1.0}}.write(w);
    auto good = checkpoint::frame(Rec::tag, w.bytes());
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string expect;
    };
    std::vector<Case> cases;
    cases.push_back({{}, "checkpoint: not a varnexis checkpoint"});
    cases.push_back({{'v', 'a', 'r', 'n', 'e', 'x', 'i'}, "checkpoint: not a varnexis checkpoint"});
    cases.push_back({{'v', 'a', 'r', 'n', 'e', 'x', 'i', 's'}, "checkpoint: truncated"});
    {
        // The magic is followed directly by a checksum that matches the empty stretch between
        // them, so the reader gets past the sum and finds no version. Flipping one bit of the sum
        // then shows that the checksum is judged before the header's length.
        std::vector<std::uint8_t> b{'v', 'a', 'r', 'n', 'e', 'x', 'i', 's', 0x25, 0x23, 0x22, 0x84, 0xE4, 0x9C, 0xF2, 0xCB};
        cases.push_back({b, "checkpoint: truncated"});
        b[8] ^= 1;
        cases.push_back({b, "checkpoint: corrupted or truncated: the checksum doesn't match"});
    }
    {
        // One header byte, a version length of zero, sits between magic and checksum. It reads as
        // an empty version and fails the version check; a length of 1 with no byte after it is cut
        // short instead.
        std::vector<std::uint8_t> b{'v', 'a', 'r', 'n', 'e', 'x', 'i', 's', 0, 0, 0, 0, 0, 0, 0, 0, 0};
        reseal(b);
        cases.push_back(
            {b, "checkpoint: saved by varnexis , but this is varnexis 0.13.0: a checkpoint resumes with the version that saved it"});
        b[8] = 1;
        reseal(b);
        cases.push_back({b, "checkpoint: truncated"});
    }
    {
        auto b = good;
        b[9 + 3] = '2';  // 0.12.0
        reseal(b);
        cases.push_back(
            {b, "checkpoint: saved by varnexis 0.12.0, but this is varnexis 0.13.0: a checkpoint resumes with the version that saved it"});
        // A byte that isn't valid UTF-8 appears in the message as the replacement character, whose
        // UTF-8 form is EF BF BD.
        b[9 + 3] = 0xFF;
        reseal(b);
        cases.push_back({b,
                         "checkpoint: saved by varnexis 0.1\xEF\xBF\xBD.0, but this is varnexis 0.13.0: a checkpoint resumes "
                         "with the version that saved it"});
    }
    {
        auto b = good;
        // Offset 40 lies inside the tag. Without resealing, the damage is reported as a checksum
        // mismatch and the altered tag is not compared.
        b[40] ^= 1;
        cases.push_back({b, "checkpoint: corrupted or truncated: the checksum doesn't match"});
        auto c = good;
        c[0] ^= 1;
        cases.push_back({c, "checkpoint: not a varnexis checkpoint"});
        auto d = good;
        d.push_back(0);
        cases.push_back({d, "checkpoint: corrupted or truncated: the checksum doesn't match"});
    }
    for (int delta : {-1, 1}) {
        auto b = good;
        // The low byte of the payload length comes right after the tag. Being one too small is
        // reported like one too large, because the length must account for exactly the bytes
        // before the checksum.
        std::size_t at = 17 + Rec::tag.size();
        b[at] = static_cast<std::uint8_t>(b[at] + delta);
        reseal(b);
        cases.push_back({b, "checkpoint: truncated"});
    }
    {
        // One byte too many in the payload, counted by the payload length.
        auto payload = w.bytes();
        payload.push_back(0);
        cases.push_back({checkpoint::frame(Rec::tag, payload), "checkpoint: doesn't hold an algorithm of this type: bytes left over"});
        // The payload was one byte too long after the push, so taking off three leaves it two
        // bytes short and the last number incomplete. The frame itself is consistent, so the error
        // comes from the record's reader.
        payload.resize(payload.size() - 3);
        cases.push_back({checkpoint::frame(Rec::tag, payload),
                         "checkpoint: doesn't hold an algorithm of this type: Hit the end of buffer, expected more data"});
        cases.push_back({checkpoint::frame(Rec::tag, {}),
                         "checkpoint: doesn't hold an algorithm of this type: Hit the end of buffer, expected more data"});
    }
    cases.push_back({checkpoint::frame(Other::tag, w.bytes()),
                     "checkpoint: holds a " + std::string(Other::tag) + ", not a " + std::string(Rec::tag)});
    for (const auto& c : cases) EXPECT_EQ(load_error(c.bytes), c.expect);
    EXPECT_EQ(load_error(good), "ok");
}

TEST(CheckpointLoad, LongTagLengthBytes) {
    // 262 is 0x0106, more than one byte can hold, so both bytes of the length are in use and their
    // order shows: 0x06 first, then 0x01.
    std::string tag(262, 'x');
    auto b = checkpoint::frame(tag, {});
    EXPECT_EQ(b[15], 0x06);
    EXPECT_EQ(b[16], 0x01);
}
