// Which genomes a growing list already holds: the start design of Bayesian
// optimisation has up to 2^24 points, and a scan of the list per new point
// would take hours. Positions in the list are kept by genome hash in an open
// addressing table sized once; a candidate matches by the genome's own
// equality (for floats the bit pattern: 0.0 and -0.0 differ, a NaN matches
// its own bits), so the answers are exactly those of a scan.
#pragma once

#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/info.hpp"
#include "error.hpp"

namespace varnexis::algorithm::bo::space {

template <class G>
class DistinctSet {
public:
    // Room for `expected` entries (at most 2^24), half the slots kept empty.
    explicit DistinctSet(std::size_t expected) {
        slots_.assign(std::bit_ceil(expected < 1 ? std::size_t{1} : expected) * 2, Slot{});
        mask_ = slots_.size() - 1;
    }

    // Whether an entered position of `list` holds a genome equal to `g`.
    bool contains(std::span<const G> list, const G& g) const {
        const std::uint64_t h = engine::info::genome_hash(g);
        const auto tag = static_cast<std::uint32_t>(h >> 32);
        for (std::size_t i = static_cast<std::size_t>(h) & mask_;; i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            if (s.position == 0) return false;
            if (s.tag == tag && list[s.position - 1] == g) return true;
        }
    }

    // Enters `list[position]`; the caller has asked `contains` for it.
    void insert(std::span<const G> list, std::size_t position) {
        if (++entries_ > slots_.size() / 2) internal_error("distinct set: an entry beyond the expected count");
        const std::uint64_t h = engine::info::genome_hash(list[position]);
        std::size_t i = static_cast<std::size_t>(h) & mask_;
        while (slots_[i].position != 0) i = (i + 1) & mask_;
        slots_[i] = Slot{static_cast<std::uint32_t>(h >> 32), static_cast<std::uint32_t>(position + 1)};
    }

private:
    // Position + 1, so that 0 marks an empty slot; the tag is the hash's high
    // half, which spares most comparisons of genomes that merely share a slot.
    struct Slot {
        std::uint32_t tag = 0;
        std::uint32_t position = 0;
    };
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t entries_ = 0;
};

}  // namespace varnexis::algorithm::bo::space
