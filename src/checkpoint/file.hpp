// Checkpoint files: one saved record framed by a magic, the library version,
// the record type's tag, the payload length and an FNV-1a checksum. Written
// under a temporary name, forced to disk and renamed over the target, so the
// target always holds the previous or the new complete file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compact.hpp"
#include "error.hpp"

namespace varnexis::checkpoint {

inline constexpr std::string_view kMagic = "varnexis";
inline constexpr std::string_view kVersion = "0.13.0";

// The system's description of an error number followed by the number.
std::string os_error(int err);

// 64-bit FNV-1a over the bytes.
std::uint64_t fnv1a(std::span<const std::uint8_t> bytes) noexcept;

// The whole file image for a payload and a type tag.
std::vector<std::uint8_t> frame(std::string_view tag, std::span<const std::uint8_t> payload);

// Refuses a checkpoint path whose target exists and, after following symbolic
// links, is not a regular file: the rename would put the checkpoint in place
// of a device, FIFO or socket. A directory is refused with the system's
// EISDIR text. So are an empty path, a directory at the temporary name and a
// temporary name too long for the system (longer than its folder's limit on
// names, at the limit on whole paths, or below a folder name longer than a
// name may be), which no save could get past. A missing target, a dangling
// link, a missing folder and a target that cannot be looked at pass, and the
// writer meets them as before.
Result<void> check_target(std::string_view path);

// Writes an image to `path` crash-safely (temporary file, fsync, rename),
// after `check_target`.
Result<void> write_image(std::string_view path, std::span<const std::uint8_t> image);

// Checks the frame of a file's bytes against the expected tag and returns the payload.
Result<std::span<const std::uint8_t>> payload_of(std::span<const std::uint8_t> file, std::string_view tag);

// The one error of every length failure of the reader.
Error truncated();

// A record type R offers `static constexpr std::string_view tag`, `void
// write(compact::Writer&) const` and `static compact::Decoded<R> read(compact::Reader&)`.
template <class R>
Result<void> save_file(const R& record, std::string_view path) {
    compact::Writer w;
    record.write(w);
    return write_image(path, frame(R::tag, w.bytes()));
}

template <class R>
Result<R> load(std::span<const std::uint8_t> file) {
    VX_TRY(auto payload, payload_of(file, R::tag));
    compact::Reader r(payload);
    auto rec = R::read(r);
    if (!rec)
        return std::unexpected(
            Error::checkpoint("doesn't hold an algorithm of this type: " + std::string(compact::text(rec.error()))));
    if (r.remaining() != 0) return std::unexpected(Error::checkpoint("doesn't hold an algorithm of this type: bytes left over"));
    return std::move(*rec);
}

// Bytes shown as text: UTF-8 with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace varnexis::checkpoint
