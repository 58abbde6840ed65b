/*
 * Turns names from a configuration into positions in the vocabulary lists and words the messages
 * for names that do not fit. The matchers share one exact search and differ in whether the input
 * is text or raw bytes and in whether a miss is called a field or a variant. Raw bytes are decoded
 * only for a message, never for the comparison. The remaining functions build the "expected"
 * phrases from a spec, so they change along with its tables.
 */
#include "config/vocabulary.hpp"

#include <fmt/format.h>

namespace varnexis_py::config {

namespace {
// Returns names.size() for a miss, which callers must test before using the result as an index.
// With a repeated name the first position wins.
std::size_t find(Names names, std::string_view s) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == s) return i;
    return names.size();
}

// An empty list gets its own wording because there would be nothing to name after "expected"; a
// kind such as "roulette" reaches it with any key.
std::unexpected<ReadError> unknown_field(Names keys, std::string_view key) {
    if (keys.empty()) return fail(fmt::format("unknown field `{}`, there are no fields", key));
    return fail(fmt::format("unknown field `{}`, expected {}", key, name_list(keys)));
}

std::unexpected<ReadError> unknown_variant(Names words, std::string_view word) {
    if (words.empty()) return fail(fmt::format("unknown variant `{}`, there are no variants", word));
    return fail(fmt::format("unknown variant `{}`, expected {}", word, name_list(words)));
}

// Borrows the bytes without checking or copying them, so the view must not outlive the span.
std::string_view as_view(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
}  // namespace

Read<std::size_t> match_key(Names keys, std::string_view key) {
    auto i = find(keys, key);
    if (i == keys.size()) return unknown_field(keys, key);
    return i;
}

Read<std::size_t> match_word(Names words, std::string_view word) {
    auto i = find(words, word);
    if (i == words.size()) return unknown_variant(words, word);
    return i;
}

Read<std::size_t> match_bytes(Names words, std::span<const std::uint8_t> bytes) {
    auto i = find(words, as_view(bytes));
    if (i == words.size()) return unknown_variant(words, lossy_utf8(bytes));
    return i;
}

Read<std::size_t> match_key_bytes(Names keys, std::span<const std::uint8_t> bytes) {
    auto i = find(keys, as_view(bytes));
    if (i == keys.size()) return unknown_field(keys, lossy_utf8(bytes));
    return i;
}

Read<std::size_t> match_index(const TaggedSpec& spec, std::uint64_t index) {
    // The index is unsigned, so one bound is enough: with the nine Select kinds, 8 passes and 9 is
    // refused. Testing before the cast also keeps a large value from being narrowed into range.
    if (index >= spec.kinds.size())
        return fail(invalid_value(BufferedValue::u64(index), Flavor::Buffered, index_expecting(spec)));
    return static_cast<std::size_t>(index);
}

// Each maximal invalid subsequence becomes one U+FFFD, as the usual lossy
// decoders do.
std::string lossy_utf8(std::span<const std::uint8_t> b) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    std::size_t i = 0;
    while (i < b.size()) {
        std::uint8_t c = b[i];
        std::size_t need = 0;
        // Bounds for the second byte only; later bytes are held to 0x80..0xBF. The lead bytes E0
        // and F0 raise lo to bar overlong forms, ED lowers hi to bar surrogates, and F4 lowers it
        // to stay within U+10FFFF.
        std::uint8_t lo = 0x80, hi = 0xBF;
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF) need = 1;
        else if (c == 0xE0) need = 2, lo = 0xA0;
        else if (c >= 0xE1 && c <= 0xEC) need = 2;
        else if (c == 0xED) need = 2, hi = 0x9F;
        else if (c >= 0xEE && c <= 0xEF) need = 2;
        else if (c == 0xF0) need = 3, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3) need = 3;
        else if (c == 0xF4) need = 3, hi = 0x8F;
        else {
            out += replacement;
            ++i;
            continue;
        }
        // Counts the bytes accepted so far, the lead included. It reaches need + 1 only for a
        // complete sequence and stops short at a bad byte or at the end of the input.
        std::size_t j = 1;
        for (; j <= need && i + j < b.size(); ++j) {
            std::uint8_t d = b[i + j];
            if (d < (j == 1 ? lo : 0x80) || d > (j == 1 ? hi : 0xBF)) break;
        }
        if (j == need + 1) {
            out.append(reinterpret_cast<const char*>(b.data() + i), need + 1);
            i += need + 1;
        } else {
            out += replacement;
            // Skips only the accepted bytes, so the one that broke the sequence is examined again.
            // For E2 82 41, j stops at 2, one U+FFFD is written and the 'A' survives. As j is at
            // least 1, the loop always advances.
            i += j;
        }
    }
    return out;
}

std::string kind_name(std::string_view word) {
    std::string out;
    bool up = true;
    for (char c : word) {
        if (c == '_') {
            up = true;
            continue;
        }
        // Only a lowercase letter is raised; a digit passes unchanged and still ends the word
        // start, so "nsga2" gives "Nsga2".
        out += up && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        up = false;
    }
    return out;
}

std::string tagged_expecting(const TaggedSpec& spec) { return fmt::format("internally tagged enum {}", spec.name); }

std::string index_expecting(const TaggedSpec& spec) {
    return fmt::format("variant index 0 <= i < {}", spec.kinds.size());
}

// The index is not checked here, so it must come from a matcher. A record name takes precedence
// over `bare`.
std::string kind_expecting(const TaggedSpec& spec, std::size_t kind) {
    const Kind& k = spec.kinds[kind];
    if (!k.record.empty()) return fmt::format("struct {}", k.record);
    if (k.bare) return fmt::format("unit variant {}::{}", spec.name, kind_name(k.word));
    return fmt::format("struct variant {}::{}", spec.name, kind_name(k.word));
}

std::string length_text(std::string_view expecting, std::size_t keys) {
    return fmt::format("{} with {} element{}", expecting, keys, keys == 1 ? "" : "s");
}

}  // namespace varnexis_py::config
