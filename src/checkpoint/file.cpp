#include "checkpoint/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "interrupt.hpp"

namespace varnexis::checkpoint {
namespace {

Error fail(std::string msg) { return Error::checkpoint(std::move(msg)); }

std::uint64_t get_le(std::span<const std::uint8_t> b, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(b[at + i]) << (8 * i);
    return v;
}

// Writes every byte, repeating interrupted and partial writes. A write that
// accepts nothing is reported with the buffered layer's text for the case.
std::optional<std::string> write_all(int fd, std::span<const std::uint8_t> data) {
    constexpr std::size_t kBuffer = 8192;
    const bool direct = data.size() >= kBuffer;
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        if (n == 0) return std::string(direct ? "failed to write whole buffer" : "failed to write the buffered data");
        done += static_cast<std::size_t>(n);
    }
    return std::nullopt;
}

}  // namespace

std::string os_error(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

namespace {

std::uint64_t fnv1a_from(std::uint64_t h, std::span<const std::uint8_t> bytes) noexcept {
    for (std::uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001b3ULL;
    }
    return h;
}

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;

}  // namespace

std::uint64_t fnv1a(std::span<const std::uint8_t> bytes) noexcept { return fnv1a_from(kFnvOffset, bytes); }

std::string lossy_utf8(std::string_view s) {
    // Each maximal ill-formed subpart becomes one U+FFFD, the usual rule.
    std::string out;
    const std::size_t n = s.size();
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    std::size_t i = 0;
    while (i < n) {
        unsigned char c = at(i);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) len = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        }
        std::size_t j = i + 1;
        if (len > 0) {
            while (j < i + len && j < n) {
                unsigned char b = at(j);
                bool ok = (j == i + 1) ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
                if (!ok) break;
                ++j;
            }
            if (j == i + len) {
                out.append(s.substr(i, len));
                i = j;
                continue;
            }
        }
        out += "\xEF\xBF\xBD";
        i = j;
    }
    return out;
}

std::vector<std::uint8_t> frame(std::string_view tag, std::span<const std::uint8_t> payload) {
    // One allocation of the exact final size.
    std::vector<std::uint8_t> out(33 + tag.size() + payload.size());
    std::size_t at = 0;
    auto put = [&](const void* src, std::size_t len) {
        if (len != 0) std::memcpy(out.data() + at, src, len);
        at += len;
    };
    auto put_le = [&](std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out[at++] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put(kMagic.data(), kMagic.size());
    out[at++] = static_cast<std::uint8_t>(kVersion.size());
    put(kVersion.data(), kVersion.size());
    put_le(tag.size(), 2);
    put(tag.data(), tag.size());
    put_le(payload.size(), 8);
    put(payload.data(), payload.size());
    put_le(fnv1a(std::span(out).subspan(8, at - 8)), 8);
    return out;
}

Result<void> check_target(std::string_view path) {
    // No rename to an empty path succeeds, and its temporary name would be
    // whatever ".tmp" stands in the working directory, removed on the way.
    if (path.empty()) return std::unexpected(fail("can't save to an empty path"));
    // A path with a NUL byte names nothing; the writer refuses it by name.
    if (path.find('\0') != std::string_view::npos) return {};
    const std::string target(path);
    struct stat st;
    if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode))
            return std::unexpected(fail(fmt::format("can't replace {}: {}", lossy_utf8(path), os_error(EISDIR))));
        return std::unexpected(fail(fmt::format("can't replace {}: not a regular file", lossy_utf8(path))));
    }
    // The writer clears the temporary name first; a directory there (not a
    // link to one, which goes) is the one thing it cannot clear. The system
    // refuses to look the name up at all when it is too long, as a whole (the
    // ".tmp" takes a path to the limit on paths) or in a folder's name, and
    // the save's own calls would meet the same refusal.
    const std::string tmp = target + ".tmp";
    auto refuse_tmp = [&](int err) {
        return std::unexpected(fail(fmt::format("can't create {}: {}", lossy_utf8(tmp), os_error(err))));
    };
    if (::lstat(tmp.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return refuse_tmp(EISDIR);
    } else if (errno == ENAMETOOLONG) {
        return refuse_tmp(ENAMETOOLONG);
    }
    // Nor can it make a temporary name longer than its folder allows names to
    // be: a checkpoint name within 4 bytes of the limit is valid in itself,
    // yet its ".tmp" is not. A folder that cannot be asked (a missing one)
    // passes, and the writer meets it as before.
    const std::size_t slash = tmp.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : tmp.substr(0, slash);
    const std::size_t name = slash == std::string::npos ? tmp.size() : tmp.size() - slash - 1;
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (limit > 0 && name > static_cast<std::size_t>(limit)) return refuse_tmp(ENAMETOOLONG);
    return {};
}

Result<void> write_image(std::string_view path, std::span<const std::uint8_t> image) {
    std::string tmp = std::string(path) + ".tmp";
    // A NUL byte would silently cut the path short; such a path touches nothing.
    if (tmp.find('\0') != std::string::npos)
        return std::unexpected(
            fail(fmt::format("can't create {}: file name contained an unexpected NUL byte", lossy_utf8(tmp))));
    if (auto usable = check_target(path); !usable) return usable;
    // The temporary name is predictable, so whatever stands there is never
    // opened: a link would be written through, a FIFO would block the save.
    // The name is removed (a killed save leaves a file behind), then a new
    // file is made exclusively; a name planted in between is refused.
    auto refuse = [&](int err) {
        return std::unexpected(fail(fmt::format("can't create {}: {}", lossy_utf8(tmp), os_error(err))));
    };
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return refuse(errno);
    int fd;
    do {
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return refuse(errno);
    auto cleanup = [&](std::string msg) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return std::unexpected(fail(std::move(msg)));
    };
    if (auto err = write_all(fd, image)) return cleanup(fmt::format("can't write: {}", *err));
    while (::fsync(fd) != 0) {
        if (errno == EINTR) continue;
        return cleanup(fmt::format("can't sync {}: {}", lossy_utf8(tmp), os_error(errno)));
    }
    if (::rename(tmp.c_str(), std::string(path).c_str()) != 0)
        return cleanup(fmt::format("can't replace {}: {}", lossy_utf8(path), os_error(errno)));
    ::close(fd);
    return {};
}

Error truncated() { return fail("truncated"); }

Result<std::span<const std::uint8_t>> payload_of(std::span<const std::uint8_t> f, std::string_view tag) {
    const std::size_t n = f.size();
    if (n < 8 || std::memcmp(f.data(), kMagic.data(), 8) != 0)
        return std::unexpected(fail("not a varnexis checkpoint"));
    if (n < 16) return std::unexpected(truncated());
    // The checksum of a file of a gigabyte takes a second: it is summed in
    // blocks, and a stopped call ends it (its caller discards the refusal).
    constexpr std::size_t kBlock = std::size_t{1} << 20;
    std::uint64_t h = kFnvOffset;
    for (std::span<const std::uint8_t> rest = f.subspan(8, n - 16); !rest.empty();) {
        if (interrupt::stop_requested()) return std::unexpected(fail("stopped"));
        const std::size_t take = std::min(rest.size(), kBlock);
        h = fnv1a_from(h, rest.first(take));
        rest = rest.subspan(take);
    }
    if (h != get_le(f, n - 8, 8))
        return std::unexpected(fail("corrupted or truncated: the checksum doesn't match"));
    const std::size_t end = n - 8;  // where the checksum starts
    std::size_t v = f[8];
    if (9 + v > end) return std::unexpected(truncated());
    std::string_view version(reinterpret_cast<const char*>(f.data() + 9), v);
    if (version != kVersion)
        return std::unexpected(fail(fmt::format(
            "saved by varnexis {}, but this is varnexis {}: a checkpoint resumes with the version that saved it",
            lossy_utf8(version), kVersion)));
    std::size_t at = 9 + v;
    if (end - at < 2) return std::unexpected(truncated());
    std::size_t t = get_le(f, at, 2);
    at += 2;
    if (end - at < t) return std::unexpected(truncated());
    std::string_view file_tag(reinterpret_cast<const char*>(f.data() + at), t);
    if (file_tag != tag)
        return std::unexpected(fail(fmt::format("holds a {}, not a {}", lossy_utf8(file_tag), tag)));
    at += t;
    if (end - at < 8) return std::unexpected(truncated());
    std::uint64_t p = get_le(f, at, 8);
    at += 8;
    if (p != end - at) return std::unexpected(truncated());
    return f.subspan(at, static_cast<std::size_t>(p));
}

}  // namespace varnexis::checkpoint
