// The run record: the top of a run configuration, read straight from the text
// with the path of the first failure; and the settings text, the configuration
// without its stop conditions in one canonical JSON form.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/algorithm.hpp"
#include "config/frame.hpp"
#include "config/genome.hpp"
#include "config/json.hpp"
#include "config/vocabulary.hpp"

namespace varnexis_py::config {

enum class Objective : std::uint8_t { Maximize, Minimize };
template <>
struct WordsOf<Objective> {
    static constexpr const WordList& list = objective_words;
};

struct Stop {
    std::optional<std::uint64_t> generations;
    std::optional<std::uint64_t> evaluations;
    std::optional<double> target;
    std::optional<double> seconds;
    std::optional<std::uint64_t> stagnation;
    bool operator==(const Stop&) const = default;
};

struct Run {
    Genome genome;
    Algorithm algorithm;
    std::vector<Objective> objectives;
    Stop stop;
};

inline constexpr std::string_view run_expecting = "struct Run";
inline constexpr std::string_view stop_expecting = "struct Stop";

// A failure of the path-reporting reading.
struct PathReadError {
    ReadPath path;
    ReadError error;
    // "invalid setting `{path}`: {message with position}"
    std::string text() const;
};

// Reads one value from the start of the text as the run record; what follows
// that value is not looked at.
std::expected<Run, PathReadError> read_with_path(std::string_view text);

// Reads a record straight from the text: an object (keys in any order, each
// once, unknown keys refused) or an array of the values in field order.
// `field(i, reader)` reads the value of key i; failures inside it are noted
// under the key's path.
template <class F>
Read<void> read_record_text(TextReader& r, const RecordSpec& spec, PathTrack& track, F&& field);

// Null, or a plain value read from the text by `reader` (as_u64, as_f64, ...).
template <class R>
Read<std::optional<ReadValue<R>>> optional_text(TextReader& r, const R& reader, std::string_view expected);

// The configuration as compact JSON with sorted keys, its top-level "stop"
// member removed: the fingerprint that checkpoints keep. Fails with the generic
// reader's message (trailing text included).
Read<std::string> settings_text(std::string_view config);

// ---------------------------------------------------------------- templates

template <class F>
Read<void> read_record_text(TextReader& r, const RecordSpec& spec, PathTrack& track, F&& field) {
    int c = r.peek_ws();
    if (c == '{') {
        VX_READ(r.enter());
        r.eat();
        std::uint64_t seen = 0;
        bool first = true;
        for (;;) {
            auto more = r.next_key(first);
            if (!more) {
                track.note_with(PathSegment::unknown());
                return std::unexpected(std::move(more).error());
            }
            if (!*more) break;
            auto key = r.string();
            if (!key) {
                track.note_with(PathSegment::unknown());
                return std::unexpected(std::move(key).error());
            }
            // The key is on the path before it is matched, so an unknown key
            // names itself.
            track.push(PathSegment::of_key(*key));
            auto i = match_key(spec.keys, *key);
            if (!i) {
                track.note();
                track.pop();
                return std::unexpected(r.fix(std::move(i).error()));
            }
            track.pop();
            if (seen >> *i & 1) return std::unexpected(r.settle(ReadError{duplicate_field(*key), {}}, '}'));
            seen |= std::uint64_t{1} << *i;
            VX_READ(r.colon());
            track.push(PathSegment::of_key(*key));
            auto v = field(*i, r);
            if (!v) {
                track.note();
                track.pop();
                return std::unexpected(r.settle(std::move(v).error(), '}'));
            }
            track.pop();
        }
        VX_READ(r.end_object());
        r.leave();
        if (auto m = detail::missing(spec, seen); !m) return std::unexpected(r.fix(std::move(m).error()));
        return {};
    }
    if (c == '[') {
        VX_READ(r.enter());
        r.eat();
        bool first = true;
        for (std::size_t i = 0; i < spec.keys.size(); ++i) {
            auto more = r.next_element(first);
            if (!more) return std::unexpected(std::move(more).error());
            if (!*more)
                return std::unexpected(
                    r.settle(ReadError{invalid_length(i, length_text(spec.expecting, spec.keys.size())), {}}, ']'));
            track.push(PathSegment::of_index(i));
            auto v = field(i, r);
            if (!v) {
                track.note();
                track.pop();
                return std::unexpected(r.settle(std::move(v).error(), ']'));
            }
            track.pop();
        }
        VX_READ(r.end_array());
        r.leave();
        return {};
    }
    auto v = r.scalar(spec.expecting);
    if (!v) return std::unexpected(std::move(v).error());
    return std::unexpected(r.here(invalid_type(*v, Flavor::Text, spec.expecting)));
}

template <class R>
Read<std::optional<ReadValue<R>>> optional_text(TextReader& r, const R& reader, std::string_view expected) {
    if (r.peek_ws() == 'n') {
        r.eat();
        VX_READ(r.ident_rest("ull"));
        return std::optional<ReadValue<R>>{};
    }
    auto v = r.scalar(expected);
    if (!v) return std::unexpected(std::move(v).error());
    auto x = reader(*v, Flavor::Text);
    if (!x) return std::unexpected(r.fix(std::move(x).error()));
    return std::optional<ReadValue<R>>{std::move(*x)};
}

}  // namespace varnexis_py::config
