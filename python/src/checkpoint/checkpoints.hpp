// A run's checkpoint settings as `run` gathers them before any driver starts.
// Resuming an algorithm from the file and saving one go through these fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varnexis_py::checkpoint {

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
    std::optional<Resume> resume;
};

}  // namespace varnexis_py::checkpoint
