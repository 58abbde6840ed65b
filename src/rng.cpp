/*
 * Produces ChaCha8 keystream words and shapes them into the numbers a seeded run draws. A refill
 * computes four blocks into a buffer that the inline draws in the header consume; StreamRng turns
 * those words into floats, normal deviates, index samples and child streams, and Chance prepares a
 * probability that is drawn from a StreamRng passed in. Results depend on the number and order of
 * draws, so adding, dropping or swapping one shifts what a seeded run yields after it. Stored
 * generators keep key, stream id and word position, and reading recomputes the buffer.
 */
#include "rng.hpp"

#include <sys/random.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <deque>
#include <mutex>
#include <set>

#include "error.hpp"
#include "math.hpp"

namespace varnexis::rng {
namespace {

// W is one 32-bit word, or a vector of words that holds the same word of
// several blocks: the same integer operations either way.
template <class W>
inline W rotl(W v, int c) { return (v << c) | (v >> (32 - c)); }

// Additions wrap modulo 2^32 and each line needs the values the line before it left, so neither
// the order nor the rotation counts can change without altering the keystream.
template <class W>
inline void quarter(W& a, W& b, W& c, W& d) {
    a += b; d ^= a; d = rotl(d, 16);
    c += d; b ^= c; b = rotl(b, 12);
    a += b; d ^= a; d = rotl(d, 8);
    c += d; b ^= c; b = rotl(b, 7);
}

// The eight double rounds of ChaCha8 over the 16 words of the state.
template <class W>
inline void chacha8_rounds(W (&x)[16]) {
    // Each pass is one round over the columns and one over the diagonals, so four passes make
    // eight rounds.
    for (int round = 0; round < 4; ++round) {
        quarter(x[0], x[4], x[8], x[12]);
        quarter(x[1], x[5], x[9], x[13]);
        quarter(x[2], x[6], x[10], x[14]);
        quarter(x[3], x[7], x[11], x[15]);
        // The diagonals: without these four calls the columns would never mix with each other.
        quarter(x[0], x[5], x[10], x[15]);
        quarter(x[1], x[6], x[11], x[12]);
        quarter(x[2], x[7], x[8], x[13]);
        quarter(x[3], x[4], x[9], x[14]);
    }
}

// Word i of four blocks, a block per lane.
using Lanes = std::uint32_t __attribute__((vector_size(16)));

// Assembling by shifts gives the same word on hosts of either byte order and needs no alignment.
std::uint32_t load_le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

void ChaCha8::block(const std::array<std::uint32_t, 8>& key, std::uint64_t counter, std::uint64_t stream,
                    std::uint32_t out[16]) {
    std::uint32_t in[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574,  // "expand 32-byte k"
                            key[0], key[1], key[2], key[3], key[4], key[5], key[6], key[7],
                            static_cast<std::uint32_t>(counter), static_cast<std::uint32_t>(counter >> 32),
                            static_cast<std::uint32_t>(stream), static_cast<std::uint32_t>(stream >> 32)};
    std::uint32_t x[16];
    std::memcpy(x, in, sizeof x);
    chacha8_rounds(x);
    // Adding the input back keeps the rounds from being run backwards from the output to the key.
    for (int i = 0; i < 16; ++i) out[i] = x[i] + in[i];
}

// Block 0 of stream 0 is computed at once, so the buffer is readable before the first draw.
ChaCha8::ChaCha8(const std::array<std::uint8_t, 32>& key) {
    for (int i = 0; i < 8; ++i) key_[i] = load_le32(key.data() + 4 * i);
    refill(0);
}

std::array<std::uint8_t, 32> ChaCha8::expand_seed(std::uint64_t seed) {
    std::array<std::uint8_t, 32> key{};
    std::uint64_t state = seed;
    for (int i = 0; i < 8; ++i) {
        // The state steps before each output, wrapping modulo 2^64; its top five bits then pick a
        // rotation of 0 to 31. Bytes are laid down lowest first, so load_le32 restores the outputs
        // as key words.
        state = state * 6364136223846793005ULL + 11634580027462260723ULL;
        auto x = static_cast<std::uint32_t>(((state >> 18) ^ state) >> 27);
        auto r = static_cast<unsigned>(state >> 59);
        std::uint32_t out = std::rotr(x, static_cast<int>(r));
        for (int b = 0; b < 4; ++b) key[4 * i + b] = static_cast<std::uint8_t>(out >> (8 * b));
    }
    return key;
}

ChaCha8 ChaCha8::seed_from_u64(std::uint64_t seed) { return ChaCha8(expand_seed(seed)); }

std::array<std::uint8_t, 32> ChaCha8::key() const noexcept {
    std::array<std::uint8_t, 32> out{};
    for (int i = 0; i < 8; ++i)
        for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<std::uint8_t>(key_[i] >> (8 * b));
    return out;
}

void ChaCha8::refill(std::uint64_t first_block) {
    static_assert(kBufferWords == 64, "the refill computes four blocks side by side");
    // Word i of the four blocks lives in one vector, a block per lane, so the
    // rounds work on four blocks at once with the same integer operations as
    // `block`: the words come out identical.
    Lanes in[16];
    const std::uint32_t constants[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};  // "expand 32-byte k"
    for (int i = 0; i < 4; ++i) in[i] = Lanes{} + constants[i];
    for (int i = 0; i < 8; ++i) in[4 + i] = Lanes{} + key_[i];
    // Only the counter words differ between lanes; the scalar additions around this loop copy one
    // value into all four.
    for (std::uint32_t lane = 0; lane < 4; ++lane) {
        const std::uint64_t counter = first_block + lane;  // wraps like the 64-bit counter
        in[12][lane] = static_cast<std::uint32_t>(counter);
        in[13][lane] = static_cast<std::uint32_t>(counter >> 32);
    }
    in[14] = Lanes{} + static_cast<std::uint32_t>(stream_);
    in[15] = Lanes{} + static_cast<std::uint32_t>(stream_ >> 32);
    Lanes x[16];
    for (int i = 0; i < 16; ++i) x[i] = in[i];
    chacha8_rounds(x);
    for (int i = 0; i < 16; ++i) {
        const Lanes v = x[i] + in[i];
        // Puts the lanes back into block order, so reading buf_ from the front gives consecutive
        // blocks: word 3 of lane 1 lands at buf_[19].
        for (int lane = 0; lane < 4; ++lane) buf_[16 * static_cast<std::size_t>(lane) + static_cast<std::size_t>(i)] = v[lane];
    }
    buf_block_ = first_block;
    idx_ = 0;
}

// The buffered words belong to the old stream; going through set_word_pos recomputes them although
// the position stays the same.
void ChaCha8::set_stream(std::uint64_t stream) {
    uint128 pos = word_pos();
    stream_ = stream;
    set_word_pos(pos);
}

// Sixteen words make a block, so position 37 loads block 2 and leaves idx_ at 5. The buffer may
// begin at any block, which is why equality compares word_pos() and not idx_.
void ChaCha8::set_word_pos(uint128 pos) {
    // Block counters are 64 bits wide; a position past 2^68 words wraps like the counter.
    refill(static_cast<std::uint64_t>(pos >> 4));
    idx_ = static_cast<std::size_t>(pos & 15);
}

void ChaCha8::fill_bytes(std::span<std::uint8_t> out) {
    std::size_t i = 0;
    while (i + 4 <= out.size()) {
        std::uint32_t w = next_u32();
        for (int b = 0; b < 4; ++b) out[i + b] = static_cast<std::uint8_t>(w >> (8 * b));
        i += 4;
    }
    // A short tail still consumes a whole word and drops its unused bytes, so filling 5 bytes and
    // then 3 differs from filling 8 at once.
    if (i < out.size()) {
        std::uint32_t w = next_u32();
        for (int b = 0; i < out.size(); ++b, ++i) out[i] = static_cast<std::uint8_t>(w >> (8 * b));
    }
}

void ChaCha8::write(compact::Writer& w) const {
    auto k = key();
    w.raw(k);
    w.u64(stream_);
    w.u128(word_pos());
}

compact::Decoded<ChaCha8> ChaCha8::read(compact::Reader& r) {
    VX_TRY(auto raw, r.raw(32));
    std::array<std::uint8_t, 32> key{};
    std::copy(raw.begin(), raw.end(), key.begin());
    VX_TRY(std::uint64_t stream, r.u64());
    VX_TRY(uint128 pos, r.u128());
    ChaCha8 g(key);
    // The stream id goes in before set_word_pos, whose refill replaces the stream 0 words the
    // constructor computed.
    g.stream_ = stream;
    g.set_word_pos(pos);
    return g;
}

// ---------------------------------------------------------------------------

StreamRng StreamRng::from_entropy() {
    std::array<std::uint8_t, 32> key{};
    std::size_t got = 0;
    while (got < key.size()) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // resumes at `got` until the key is full.
        ssize_t n = getrandom(key.data() + got, key.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            internal_error("the operating system provides no entropy for an unseeded random stream");
        }
        got += static_cast<std::size_t>(n);
    }
    return from_key(key);
}

StreamRng StreamRng::scripted(std::span<const std::uint64_t> outputs) {
    // Scripts live for the whole (test) process; they are few and small.
    static std::mutex lock;
    // A deque leaves existing elements in place when it grows; in a vector, growth would
    // invalidate the script_ pointers of earlier streams.
    static std::deque<std::vector<std::uint64_t>> scripts;
    std::lock_guard guard(lock);
    auto* held = &scripts.emplace_back(outputs.begin(), outputs.end());
    StreamRng s = seed_from_u64(0);
    s.script_ = held;
    return s;
}

std::uint64_t StreamRng::next_scripted() {
    if (script_pos_ >= script_->size()) internal_error("a scripted random stream ran out of outputs");
    return (*script_)[script_pos_++];
}

// The child key is the eight words at position 2^64 (block 2^60) of the numbered stream, far from
// the words a parent on that same stream draws from position 0. The child of a scripted stream is
// an ordinary one.
StreamRng StreamRng::derive(std::uint64_t stream) const {
    std::array<std::uint8_t, 32> key = gen_.key();
    ChaCha8 tmp(key);
    tmp.set_stream(stream);
    tmp.set_word_pos(static_cast<uint128>(1) << 64);
    std::array<std::uint8_t, 32> child{};
    tmp.fill_bytes(child);
    return from_key(child);
}

double StreamRng::range_f64(double lo, double hi) {
    // The negated comparison also refuses NaN, and the width test catches finite bounds whose
    // difference overflows.
    if (!(lo <= hi) || !std::isfinite(hi - lo)) internal_error("a float range needs finite bounds with low <= high");
    std::uint64_t x = next_u64();
    // The top 52 bits become the fraction of a double in [1, 2). With x = 2^63, f is 1.5, so the
    // range 2 to 6 gives 4.
    double f = std::bit_cast<double>((x >> 12) | 0x3FF0000000000000ULL);
    return lo + (hi - lo) * (f - 1.0);
}

double StreamRng::normal() {
    if (spare_) {
        double v = *spare_;
        spare_.reset();
        return v;
    }
    for (;;) {
        double a = 2.0 * uniform() - 1.0;
        double b = 2.0 * uniform() - 1.0;
        double s = b * b + a * a;
        // Points outside the unit circle are rejected, and s = 0 would break both the logarithm
        // and the division. The number of draws per call therefore varies; the spare serves the
        // next call without drawing.
        if (s > 0.0 && s < 1.0) {
            double f = std::sqrt(math::ln(s) * -2.0 / s);
            spare_ = b * f;
            return a * f;
        }
    }
}

// The first index stays below n - 1, so on a collision n - 1 is free and already the larger. For n
// = 5, draws 2 and 2 give {2, 4}.
std::pair<std::size_t, std::size_t> StreamRng::sample_pair(std::size_t n) {
    auto i = static_cast<std::size_t>(index(n - 1));
    auto j = static_cast<std::size_t>(index(n));
    if (j == i) return {i, n - 1};
    return {std::min(i, j), std::max(i, j)};
}

// A repeated draw is replaced by i, which exceeds every member so far. For k = 3 and n = 5, draws
// 1, 1, 0 give {0, 1, 3}. The branches make the same draws and differ only in storage. Clearing
// heap_ matters because view() prefers it whenever it is non-empty; k = 0 or k > n gives an empty
// result without drawing.
void StreamRng::sample_distinct_small(std::size_t k, std::size_t n, SmallIndices& out) {
    out.n_ = 0;
    out.heap_.clear();
    if (k == 0 || k > n) return;
    if (k <= 8) {
        auto& a = out.inline_;
        std::size_t len = 0;
        for (std::size_t i = n - k; i < n; ++i) {
            auto t = static_cast<std::size_t>(index(i + 1));
            auto pos = std::lower_bound(a.begin(), a.begin() + len, t);
            if (pos != a.begin() + len && *pos == t) {
                t = i;  // i is larger than every member so far
                pos = a.begin() + len;
            }
            std::move_backward(pos, a.begin() + len, a.begin() + len + 1);
            *pos = t;
            ++len;
        }
        out.n_ = len;
        return;
    }
    if (k <= 64) {
        auto& v = out.heap_;
        v.reserve(k);
        for (std::size_t i = n - k; i < n; ++i) {
            auto t = static_cast<std::size_t>(index(i + 1));
            auto pos = std::lower_bound(v.begin(), v.end(), t);
            if (pos != v.end() && *pos == t)
                v.push_back(i);
            else
                v.insert(pos, t);
        }
        return;
    }
    std::set<std::size_t> set;
    for (std::size_t i = n - k; i < n; ++i) {
        auto t = static_cast<std::size_t>(index(i + 1));
        if (!set.insert(t).second) set.insert(i);
    }
    out.heap_.assign(set.begin(), set.end());
}

// Comparing bits tells -0 from +0 and lets a NaN equal itself.
bool StreamRng::same_spare(const StreamRng& o) const noexcept {
    if (spare_.has_value() != o.spare_.has_value()) return false;
    return !spare_ || std::bit_cast<std::uint64_t>(*spare_) == std::bit_cast<std::uint64_t>(*o.spare_);
}

// The spare is stored because without it the next normal() would draw afresh and leave the
// original sequence. A script is not stored.
void StreamRng::write(compact::Writer& w) const {
    gen_.write(w);
    w.optional_f64(spare_);
}

compact::Decoded<StreamRng> StreamRng::read(compact::Reader& r) {
    VX_TRY(ChaCha8 gen, ChaCha8::read(r));
    VX_TRY(std::optional<double> spare, r.optional_f64());
    StreamRng s(std::move(gen));
    s.spare_ = spare;
    return s;
}

// ---------------------------------------------------------------------------

Chance Chance::make(double p) {
    // The negated test sends NaN to Never along with zero and negative values.
    if (!(p > 0.0)) return never();
    if (p >= 1.0) return always();
    Chance c;
    // An even chance needs one random bit, so `chosen` can settle 64 positions with a single draw.
    if (p == 0.5) {
        c.kind_ = Kind::Half;
        return c;
    }
    // A draw succeeds when a 64-bit output is below t, so p = 0.25 gives t = 2^62.
    double scaled = p * 0x1p64;
    std::uint64_t t = scaled >= 0x1p64 ? UINT64_MAX : (scaled <= 0 ? 0 : static_cast<std::uint64_t>(scaled));
    if (p >= 0.4) return threshold(t);
    // For tiny p, 1 - p loses most digits of p, and at 1e-17 it rounds to 1, whose logarithm 0
    // would be the divisor in `skip`. The series -p - p^2/2 avoids that.
    double l = p < 1e-8 ? (p * p) * -0.5 - p : math::ln(1.0 - p);
    return geometric(t, l);
}

// v lies in (0, 1], so the logarithm stays finite. With p = 0.25 and v = 0.5 the quotient is about
// 2.4, and `chosen` passes over two positions.
double Chance::skip(StreamRng& rng) const {
    std::uint64_t x = rng.next_u64();
    double v = static_cast<double>(x >> 11) * -0x1p-53 + 1.0;
    return math::ln(v) / ln_one_minus_p_;
}

void Chance::write(compact::Writer& w) const {
    w.variant(static_cast<std::uint32_t>(kind_));
    if (kind_ == Kind::Threshold || kind_ == Kind::Geometric) w.u64(threshold_);
    if (kind_ == Kind::Geometric) w.f64(ln_one_minus_p_);
}

// Fields must be read in the order `write` emits them. Those a kind does not store keep their zero
// defaults, as in the factories, so a round trip compares equal.
compact::Decoded<Chance> Chance::read(compact::Reader& r) {
    VX_TRY(std::uint32_t tag, r.variant(5));
    Chance c;
    c.kind_ = static_cast<Kind>(tag);
    if (c.kind_ == Kind::Threshold || c.kind_ == Kind::Geometric) {
        VX_TRY(c.threshold_, r.u64());
    }
    if (c.kind_ == Kind::Geometric) {
        VX_TRY(c.ln_one_minus_p_, r.f64());
    }
    return c;
}

bool Chance::operator==(const Chance& o) const noexcept {
    return kind_ == o.kind_ && threshold_ == o.threshold_ &&
           std::bit_cast<std::uint64_t>(ln_one_minus_p_) == std::bit_cast<std::uint64_t>(o.ln_one_minus_p_);
}

}  // namespace varnexis::rng
