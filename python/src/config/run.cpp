/*
 * Reads a run configuration in one pass over the text, filling a Run as each key is met, and
 * produces the settings text by a separate route through the buffered parser. The field callbacks
 * get an index from the key lists in the vocabulary, so their switch cases depend on that order.
 * One PathTrack is shared by all the nested reads; each level pushes its segment, and a failure
 * must be noted before that segment is popped.
 */
#include "config/run.hpp"

#include <fmt/format.h>

namespace varnexis_py::config {

std::string PathReadError::text() const { return fmt::format("invalid setting `{}`: {}", path.text(), error.text()); }

namespace {

// Built on the first call and shared by later ones; the reference stays valid for the rest of the
// program.
const RecordSpec& run_spec() {
    static const RecordSpec spec{std::string(run_expecting), vocab::run, 0b1111};
    return spec;
}
const RecordSpec& stop_spec() {
    static const RecordSpec spec{std::string(stop_expecting), vocab::stop, 0};
    return spec;
}

template <TaggedRecord T>
Read<T> tagged_member(TextReader& r, PathTrack& track) {
    auto s = split_tagged_text(r, T::spec, &track);
    if (!s) return std::unexpected(std::move(s).error());
    // Failures of the settings come back without a position; the run record
    // gives them the one it has reached.
    return T::read_kind(s->kind, s->settings);
}

Read<std::vector<Objective>> objectives(TextReader& r, PathTrack& track) {
    if (r.peek_ws() != '[') {
        // Reads the wrong value first so that the message can name what was found. If the value
        // itself is malformed, that error is returned instead.
        auto v = r.scalar("a sequence");
        if (!v) return std::unexpected(std::move(v).error());
        return std::unexpected(r.here(invalid_type(*v, Flavor::Text, "a sequence")));
    }
    VX_READ(r.enter());
    r.eat();
    std::vector<Objective> out;
    bool first = true;
    for (std::uint64_t i = 0;; ++i) {
        auto more = r.next_element(first);
        if (!more) return std::unexpected(std::move(more).error());
        if (!*more) break;
        track.push(PathSegment::of_index(i));
        auto w = read_word_text(r, objective_words, &track);
        // Noted while the index is still on the track: a bad second entry is reported under index
        // 1 of the objectives.
        if (!w) track.note();
        track.pop();
        if (!w) return std::unexpected(std::move(w).error());
        // The word's position is the enum value, "maximize" 0 and "minimize" 1, so Objective and
        // vocab::objective must keep the same order. Repeats are kept and an empty array gives an
        // empty vector.
        out.push_back(static_cast<Objective>(*w));
    }
    VX_READ(r.end_array());
    r.leave();
    return out;
}

// The cases follow vocab::stop; the default is index 4, stagnation.
Read<void> stop_field(Stop& stop, std::size_t i, TextReader& r) {
    switch (i) {
        case 0: return put(stop.generations, optional_text(r, as_u64, as_u64.word));
        case 1: return put(stop.evaluations, optional_text(r, as_u64, as_u64.word));
        case 2: return put(stop.target, optional_text(r, as_f64, "f64"));
        case 3: return put(stop.seconds, optional_text(r, as_f64, "f64"));
        default: return put(stop.stagnation, optional_text(r, as_u64, as_u64.word));
    }
}

}  // namespace

std::expected<Run, PathReadError> read_with_path(std::string_view text) {
    TextReader r(text);
    PathTrack track;
    Run run;
    auto done = read_record_text(r, run_spec(), track, [&](std::size_t i, TextReader& tr) -> Read<void> {
        switch (i) {
            case 0: return put(run.genome, tagged_member<Genome>(tr, track));
            case 1: return put(run.algorithm, tagged_member<Algorithm>(tr, track));
            case 2: return put(run.objectives, objectives(tr, track));
            default:
                return read_record_text(tr, stop_spec(), track, [&](std::size_t f, TextReader& sr) {
                    return stop_field(run.stop, f, sr);
                });
        }
    });
    if (!done) {
        // Covers failures that no deeper level noted, such as a repeated top-level key, whose
        // segment is already popped.
        track.note();
        return std::unexpected(PathReadError{track.take(), r.fix(std::move(done).error())});
    }
    return run;
}

Read<std::string> settings_text(std::string_view config) {
    auto v = parse(config);
    if (!v) return std::unexpected(std::move(v).error());
    // Only the outermost object is filtered, so a "stop" nested deeper stays in the text. A
    // configuration that is not an object is written as it stands.
    if (v->kind() == BufferedValue::Kind::Object) std::erase_if(v->as_object(), [](const auto& m) { return m.key == "stop"; });
    return write(*v);
}

}  // namespace varnexis_py::config
