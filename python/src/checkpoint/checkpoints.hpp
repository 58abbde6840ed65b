// A run's checkpoint settings as `run` gathers them before any driver starts,
// and the resume step that swaps a freshly built algorithm for a saved one.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "checkpoint/file.hpp"
#include "checkpoint/saved.hpp"
#include "error.hpp"

namespace varnexis_py::checkpoint {

// The two ways a resume file is refused. A file of another algorithm type and
// one of other settings read the same: both were saved by a different run.
inline std::string other_settings(std::string_view path) {
    return fmt::format(
        "{} was saved by a run with other settings: resume with the genome, objectives and algorithm settings that "
        "saved it (the fitness function, the stop conditions, the callbacks and the checkpoint can change)",
        varnexis::checkpoint::lossy_utf8(path));
}
inline std::string cannot_resume(std::string_view path, const varnexis::Error& error) {
    return fmt::format("can't resume from {}: {}", varnexis::checkpoint::lossy_utf8(path), error.message());
}

// Whether the reader refused the file for holding another record type: that
// is the one reader text beginning so.
inline bool other_type(const varnexis::Error& error) {
    const auto* c = error.get_if<varnexis::error::Checkpoint>();
    return c != nullptr && std::string_view(c->reason).starts_with("holds a ");
}

struct Checkpoints {
    // The configuration without its stop conditions, compact JSON with sorted
    // keys: a checkpoint stores it and a resumed run must match it, so that
    // only the stop conditions may change between the two runs.
    std::string settings;
    // Present exactly when `run` was given `checkpoint`; `every` then holds
    // `checkpoint_every` unchanged (0 is refused by the engine, not here).
    std::optional<std::string> path;
    std::uint64_t every = 0;
    // The whole resume file is read before the run starts, so a run may save
    // over the very file it resumed from.
    struct Resume {
        std::string path;
        std::vector<std::uint8_t> content;
    };
    std::optional<Resume> resume_from;

    // The algorithm to run: `fresh` itself without a resume file, else the one
    // the file holds once it is of this very type and was saved with these
    // settings; otherwise the message that ends the run. `fresh` is consumed
    // in every case. Called before the engine exists, on the calling thread.
    template <class A>
    std::expected<A, std::string> resume(A fresh) const {
        if (!resume_from) return fresh;
        {
            A discarded = std::move(fresh);
        }
        auto loaded = varnexis::checkpoint::load<Saved<A>>(std::span<const std::uint8_t>(resume_from->content));
        if (!loaded) {
            if (other_type(loaded.error())) return std::unexpected(other_settings(resume_from->path));
            return std::unexpected(cannot_resume(resume_from->path, loaded.error()));
        }
        if (loaded->settings() != std::string_view(settings))
            return std::unexpected(other_settings(resume_from->path));
        return std::move(*loaded).take();
    }
};

}  // namespace varnexis_py::checkpoint
