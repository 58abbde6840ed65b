// Seeded random streams and prepared Bernoulli chances: the only random source
// of the core. Draws are fixed down to the bit so that a seeded run repeats on
// every platform, a checkpoint can store a stream, and parallel work (each task
// on its own derived stream) gives the same result for any number of threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "compact.hpp"

namespace varnexis::rng {

using uint128 = unsigned __int128;

// ChaCha keystream with 8 rounds in its original layout: 64-bit block counter
// (words 12-13) and 64-bit stream id (words 14-15). The logical state is the
// key, the stream id and the word position; four blocks are computed at a time.
class ChaCha8 {
public:
    static constexpr std::size_t kBufferWords = 64;

    explicit ChaCha8(const std::array<std::uint8_t, 32>& key);
    // The standard expansion of a 64-bit seed (eight PCG32 outputs) into the key.
    static ChaCha8 seed_from_u64(std::uint64_t seed);
    static std::array<std::uint8_t, 32> expand_seed(std::uint64_t seed);

    std::array<std::uint8_t, 32> key() const noexcept;
    std::uint64_t stream() const noexcept { return stream_; }
    // Selects another stream; the word position is kept.
    void set_stream(std::uint64_t stream);
    // The number of 32-bit keystream words consumed so far.
    uint128 word_pos() const noexcept { return (static_cast<uint128>(buf_block_) << 4) + idx_; }
    void set_word_pos(uint128 pos);

    std::uint32_t next_u32() {
        if (idx_ >= kBufferWords) refill(buf_block_ + kBufferWords / 16);
        return buf_[idx_++];
    }
    std::uint64_t next_u64() {
        if (idx_ + 2 <= kBufferWords) [[likely]] {
            std::uint64_t lo = buf_[idx_], hi = buf_[idx_ + 1];
            idx_ += 2;
            return lo | (hi << 32);
        }
        std::uint64_t lo = next_u32();
        std::uint64_t hi = next_u32();
        return lo | (hi << 32);
    }
    void fill_bytes(std::span<std::uint8_t> out);

    // Raw ChaCha8 block function (16 output words) for one block counter.
    static void block(const std::array<std::uint32_t, 8>& key, std::uint64_t counter, std::uint64_t stream,
                      std::uint32_t out[16]);

    // Stored form: key (32 raw bytes), stream id (u64), word position (u128).
    void write(compact::Writer& w) const;
    static compact::Decoded<ChaCha8> read(compact::Reader& r);

    bool operator==(const ChaCha8& o) const noexcept {
        return key_ == o.key_ && stream_ == o.stream_ && word_pos() == o.word_pos();
    }

private:
    void refill(std::uint64_t first_block);

    std::array<std::uint32_t, 8> key_{};
    std::uint64_t stream_ = 0;
    std::uint64_t buf_block_ = 0;  // block counter of buf_[0]
    std::size_t idx_ = 0;  // next unread word of buf_ (kBufferWords: buffer used up)
    std::array<std::uint32_t, kBufferWords> buf_{};
};

class Chance;

// Up to eight indices inline, more on the heap; the result of sample_distinct_small.
class SmallIndices {
public:
    std::span<const std::size_t> view() const noexcept {
        return heap_.empty() ? std::span<const std::size_t>(inline_.data(), n_) : std::span<const std::size_t>(heap_);
    }
    std::size_t size() const noexcept { return heap_.empty() ? n_ : heap_.size(); }
    bool empty() const noexcept { return size() == 0; }
    std::size_t operator[](std::size_t i) const noexcept { return view()[i]; }
    auto begin() const noexcept { return view().begin(); }
    auto end() const noexcept { return view().end(); }

private:
    friend class StreamRng;
    std::array<std::size_t, 8> inline_{};
    std::size_t n_ = 0;
    std::vector<std::size_t> heap_;
};

class StreamRng {
public:
    static StreamRng seed_from_u64(std::uint64_t seed) { return StreamRng(ChaCha8::seed_from_u64(seed)); }
    static StreamRng from_key(const std::array<std::uint8_t, 32>& key) { return StreamRng(ChaCha8(key)); }
    // A stream keyed from the operating system's entropy; aborts when none is available.
    static StreamRng from_entropy();
    // Test seam: a stream that returns exactly these 64-bit outputs, then aborts.
    static StreamRng scripted(std::span<const std::uint64_t> outputs);

    // The child stream for task number `stream`: a function of this stream's key
    // and the number only (position, stream id and spare play no part).
    StreamRng derive(std::uint64_t stream) const;

    std::uint64_t next_u64() {
        if (script_) [[unlikely]]
            return next_scripted();
        return gen_.next_u64();
    }
    // Uniform index below n (n >= 1), by multiply-and-reject.
    std::uint64_t index(std::uint64_t n) {
        uint128 m = static_cast<uint128>(next_u64()) * n;
        auto lo = static_cast<std::uint64_t>(m);
        if (lo < n) {
            std::uint64_t t = (0 - n) % n;
            while (lo < t) {
                m = static_cast<uint128>(next_u64()) * n;
                lo = static_cast<std::uint64_t>(m);
            }
        }
        return static_cast<std::uint64_t>(m >> 64);
    }
    // Uniform integer of the closed range [lo, hi] (lo <= hi).
    std::int64_t range_i64(std::int64_t lo, std::int64_t hi) {
        std::uint64_t span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
        if (span == UINT64_MAX) return static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) + next_u64());
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) + index(span + 1));
    }
    // Uniform float in [0, 1) with 53 random bits; never 1.
    double uniform() { return to_unit(next_u64()); }
    static double to_unit(std::uint64_t x) { return static_cast<double>(x >> 11) * 0x1p-53; }
    // lo + (hi - lo) * (f - 1) with f in [1, 2) carrying 52 random bits.
    double range_f64(double lo, double hi);
    // Standard normal deviate (polar method, one cached spare).
    double normal();
    // Two distinct indices of 0..n-1, smaller first (n >= 2); exactly two index draws.
    std::pair<std::size_t, std::size_t> sample_pair(std::size_t n);
    // k distinct indices of 0..n-1 in increasing order (Floyd's algorithm).
    void sample_distinct_small(std::size_t k, std::size_t n, SmallIndices& out);
    SmallIndices sample_distinct_small(std::size_t k, std::size_t n) {
        SmallIndices out;
        sample_distinct_small(k, n, out);
        return out;
    }
    // Calls visit(i) for every index of 0..n-1 that the chance picks, in increasing order.
    template <class F>
    void chosen(const Chance& chance, std::size_t n, F&& visit);

    const ChaCha8& generator() const noexcept { return gen_; }
    ChaCha8& generator() noexcept { return gen_; }
    std::optional<double> spare() const noexcept { return spare_; }
    std::size_t scripted_consumed() const noexcept { return script_pos_; }

    // Stored form: key, stream id, word position, optional spare.
    void write(compact::Writer& w) const;
    static compact::Decoded<StreamRng> read(compact::Reader& r);

    bool operator==(const StreamRng& o) const noexcept {
        return gen_ == o.gen_ && same_spare(o);
    }

private:
    explicit StreamRng(ChaCha8 gen) : gen_(std::move(gen)) {}
    bool same_spare(const StreamRng& o) const noexcept;
    std::uint64_t next_scripted();

    ChaCha8 gen_;
    std::optional<double> spare_;
    // Only set by `scripted`; copied streams share the script but keep their own position.
    const std::vector<std::uint64_t>* script_ = nullptr;
    std::size_t script_pos_ = 0;
};

// A probability prepared once for fast repeated Bernoulli draws.
class Chance {
public:
    enum class Kind : std::uint8_t { Never = 0, Always = 1, Half = 2, Threshold = 3, Geometric = 4 };

    Chance() = default;  // Never
    static Chance make(double p);
    static Chance never() { return Chance(); }
    static Chance always() { Chance c; c.kind_ = Kind::Always; return c; }
    static Chance threshold(std::uint64_t t) { Chance c; c.kind_ = Kind::Threshold; c.threshold_ = t; return c; }
    static Chance geometric(std::uint64_t t, double ln_one_minus_p) {
        Chance c;
        c.kind_ = Kind::Geometric;
        c.threshold_ = t;
        c.ln_one_minus_p_ = ln_one_minus_p;
        return c;
    }

    Kind kind() const noexcept { return kind_; }
    std::uint64_t threshold_value() const noexcept { return threshold_; }
    double ln_one_minus_p() const noexcept { return ln_one_minus_p_; }

    bool draw(StreamRng& rng) const {
        switch (kind_) {
            case Kind::Never: return false;
            case Kind::Always: return true;
            case Kind::Half: return rng.next_u64() < (std::uint64_t{1} << 63);
            default: return rng.next_u64() < threshold_;
        }
    }
    // For a geometric chance: positions to pass over before the next pick.
    double skip(StreamRng& rng) const;

    void write(compact::Writer& w) const;
    static compact::Decoded<Chance> read(compact::Reader& r);

    bool operator==(const Chance& o) const noexcept;

private:
    Kind kind_ = Kind::Never;
    std::uint64_t threshold_ = 0;
    double ln_one_minus_p_ = 0.0;
};

template <class F>
void StreamRng::chosen(const Chance& chance, std::size_t n, F&& visit) {
    switch (chance.kind()) {
        case Chance::Kind::Never: return;
        case Chance::Kind::Always:
            for (std::size_t i = 0; i < n; ++i) visit(i);
            return;
        case Chance::Kind::Half:
            for (std::size_t base = 0; base < n; base += 64) {
                std::uint64_t bits = next_u64();
                while (bits != 0) {
                    std::size_t i = base + static_cast<std::size_t>(__builtin_ctzll(bits));
                    if (i >= n) break;
                    visit(i);
                    bits &= bits - 1;
                }
            }
            return;
        case Chance::Kind::Threshold:
            for (std::size_t i = 0; i < n; ++i)
                if (next_u64() < chance.threshold_value()) visit(i);
            return;
        case Chance::Kind::Geometric: {
            std::size_t i = 0;
            for (;;) {
                double s = chance.skip(*this);
                if (s >= static_cast<double>(n - i)) return;
                // Truncating conversion; a negative or NaN skip (possible only with
                // stored prepared values) counts as 0, so the walk still ends.
                std::size_t step = s > 0 ? static_cast<std::size_t>(s) : 0;
                i += step;
                visit(i);
                ++i;
                if (i >= n) return;
            }
        }
    }
}

}  // namespace varnexis::rng
