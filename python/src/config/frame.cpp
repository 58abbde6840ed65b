/*
 * Holds the checks shared by the configuration records: scalar kinds and ranges, required and
 * repeated keys, the kind of a tagged record, and plain words. Tagged records and words can each
 * be read from a buffered value or straight from the text. Both routes for a tagged record end in
 * a Split, the position of the kind plus the remaining settings still buffered, which a record's
 * own reader then interprets. The text routes also keep a PathTrack, when given one, so that a
 * failure can be placed within the document.
 */
#include "config/frame.hpp"

#include <fmt/format.h>

namespace varnexis_py::config {

using Kd = BufferedValue::Kind;

// The members max and word set the width and its name in messages. With max = 255, 300 has the
// right kind but is refused as an invalid value.
Read<std::uint64_t> UnsignedReader::operator()(const BufferedValue& v, Flavor f) const {
    if (v.kind() == Kd::U64) {
        if (v.as_u64() > max) return fail(invalid_value(v, f, word));
        return v.as_u64();
    }
    // No I64 is accepted, so a non-negative integer has to arrive as U64. An integer is reported
    // as a bad value, and any other kind as a bad type.
    if (v.kind() == Kd::I64) return fail(invalid_value(v, f, word));
    return fail(invalid_type(v, f, word));
}

Read<std::int64_t> I64Reader::operator()(const BufferedValue& v, Flavor f) const {
    if (v.kind() == Kd::I64) return v.as_i64();
    // The bound is checked before the cast: 9223372036854775807 converts, and one more is refused
    // instead of turning negative.
    if (v.kind() == Kd::U64) {
        if (v.as_u64() > static_cast<std::uint64_t>(INT64_MAX)) return fail(invalid_value(v, f, "i64"));
        return static_cast<std::int64_t>(v.as_u64());
    }
    return fail(invalid_type(v, f, "i64"));
}

// Integers are accepted where a float is wanted. Beyond 2^53 the conversion may round, so
// 9007199254740993 becomes 9007199254740992.
Read<double> F64Reader::operator()(const BufferedValue& v, Flavor f) const {
    switch (v.kind()) {
        case Kd::F64: return v.as_f64();
        case Kd::U64: return static_cast<double>(v.as_u64());
        case Kd::I64: return static_cast<double>(v.as_i64());
        default: return fail(invalid_type(v, f, "f64"));
    }
}

Read<bool> BoolReader::operator()(const BufferedValue& v, Flavor f) const {
    if (v.kind() == Kd::Bool) return v.as_bool();
    return fail(invalid_type(v, f, "a boolean"));
}

Read<std::string> StringReader::operator()(const BufferedValue& v, Flavor f) const {
    if (v.kind() == Kd::String) return v.as_string();
    return fail(invalid_type(v, f, "a string"));
}

std::string tuple_expecting(std::size_t n) { return fmt::format("a tuple of size {}", n); }

std::string no_variant_matched(std::string_view name) {
    return fmt::format("data did not match any variant of untagged enum {}", name);
}

namespace detail {

// Bit i of both masks stands for keys[i]. With required = 0b111 and seen = 0b001 the error names
// keys[1]: the first gap in key order, not in input order.
Read<void> missing(const RecordSpec& spec, std::uint64_t seen) {
    for (std::size_t i = 0; i < spec.keys.size(); ++i)
        if ((spec.required >> i & 1) && !(seen >> i & 1)) return fail(missing_field(spec.keys[i]));
    return {};
}

// Gives the key's position and records it in `seen`, which the caller must start at 0 and keep for
// the whole record. With seen = 0b001, key 2 makes it 0b101, and meeting key 2 again is an error.
// An unmatched key leaves `seen` untouched.
Read<std::size_t> member_key(const RecordSpec& spec, std::string_view key, std::uint64_t& seen) {
    auto i = match_key(spec.keys, key);
    if (!i) return i;
    if (seen >> *i & 1) return fail(duplicate_field(spec.keys[*i]));
    seen |= std::uint64_t{1} << *i;
    return i;
}

}  // namespace detail

// ---- tagged records

namespace {

constexpr std::string_view tag_key = "type";

Read<std::size_t> match_kind(const TaggedSpec& spec, std::string_view word) {
    for (std::size_t i = 0; i < spec.kinds.size(); ++i)
        if (spec.kinds[i].word == word) return i;
    // The search has already failed, so the list is built just for match_word to produce the
    // refusal.
    std::vector<std::string_view> words;
    words.reserve(spec.kinds.size());
    for (const auto& k : spec.kinds) words.push_back(k.word);
    return match_word(words, word);
}

// A buffered tag may be the kind's word or its number, unlike a tag read from the text.
Read<std::size_t> buffered_tag(const BufferedValue& v, const TaggedSpec& spec) {
    if (v.kind() == Kd::String) return match_kind(spec, v.as_string());
    if (v.kind() == Kd::U64) return match_index(spec, v.as_u64());
    return fail(invalid_type(v, Flavor::Buffered, variant_identifier));
}

// Straight from the text only a word names a kind.
Read<std::size_t> text_tag(TextReader& r, const TaggedSpec& spec) {
    if (r.peek_ws() == '"') {
        auto s = r.string();
        if (!s) return std::unexpected(std::move(s).error());
        auto k = match_kind(spec, *s);
        // match_kind knows nothing of the reader, so its error goes through r.fix; an error from
        // r.string is returned as it is.
        if (!k) return std::unexpected(r.fix(std::move(k).error()));
        return k;
    }
    // Both ways out from here are failures. The scalar is read so that the message can say what
    // was found instead of a word.
    auto v = r.scalar(variant_identifier);
    if (!v) return std::unexpected(std::move(v).error());
    return std::unexpected(r.here(invalid_type(*v, Flavor::Text, variant_identifier)));
}

}  // namespace

// Separates the kind from its settings without changing `v`. In an object the tag may stand
// anywhere and the other members keep their order; in an array it must be first, so ["x", 1, 2]
// gives the kind x and [1, 2].
Read<Split> split_tagged(const BufferedValue& v, const TaggedSpec& spec) {
    if (v.kind() == Kd::Object) {
        std::optional<std::size_t> kind;
        BufferedValue::Object rest;
        for (const auto& m : v.as_object()) {
            if (m.key == tag_key) {
                if (kind) return fail(duplicate_field(tag_key));
                auto k = buffered_tag(m.value, spec);
                if (!k) return std::unexpected(std::move(k).error());
                kind = *k;
            } else {
                rest.push_back(m);
            }
        }
        // Reached by an empty object too.
        if (!kind) return fail(missing_field(tag_key));
        return Split{*kind, BufferedValue::object(std::move(rest))};
    }
    if (v.kind() == Kd::Array) {
        const auto& a = v.as_array();
        if (a.empty()) return fail(missing_field(tag_key));
        auto k = buffered_tag(a[0], spec);
        if (!k) return std::unexpected(std::move(k).error());
        // An array holding just the tag leaves an empty array, which read_bare_kind accepts.
        return Split{*k, BufferedValue::array(BufferedValue::Array(a.begin() + 1, a.end()))};
    }
    return fail(invalid_type(v, Flavor::Buffered, tagged_expecting(spec)));
}

namespace {

Read<Split> tagged_object(TextReader& r, const TaggedSpec& spec, PathTrack* track) {
    r.eat();
    std::optional<std::size_t> kind;
    BufferedValue::Object rest;
    bool first = true;
    for (;;) {
        auto more = r.next_key(first);
        if (!more) {
            // The failure came before a key was known, so the path gets an unknown segment.
            if (track) track->note_with(PathSegment::unknown());
            return std::unexpected(std::move(more).error());
        }
        if (!*more) break;
        auto key = r.string();
        if (!key) {
            if (track) track->note_with(PathSegment::unknown());
            return std::unexpected(std::move(key).error());
        }
        // A second kind is refused before its value is looked at.
        if (*key == tag_key && kind) return std::unexpected(r.settle(ReadError{duplicate_field(tag_key), {}}, '}'));
        if (auto c = r.colon(); !c) {
            // Noted before the key is pushed, so the recorded path ends at the enclosing object.
            if (track) track->note();
            return std::unexpected(std::move(c).error());
        }
        if (track) track->push(PathSegment::of_key(*key));
        if (*key == tag_key) {
            auto k = text_tag(r, spec);
            if (k) kind = *k;
            // The note has to come before the pop, while the key is still on the path. The pop
            // runs on success as well, and the error is returned only after it, which keeps the
            // path balanced.
            if (track) {
                if (!k) track->note();
                track->pop();
            }
            if (!k) return std::unexpected(std::move(k).error());
        } else {
            // Kept as a buffered value because the kind may come later in the object, and only the
            // kind tells how to read this member.
            auto v = r.value(track);
            if (track) {
                if (!v) track->note();
                track->pop();
            }
            if (!v) return std::unexpected(std::move(v).error());
            rest.push_back({std::move(*key), std::move(*v)});
        }
    }
    if (auto e = r.end_object(); !e) return std::unexpected(std::move(e).error());
    // Tested only after the object has closed properly, so a syntax error is reported ahead of a
    // missing tag.
    if (!kind) return std::unexpected(r.here(missing_field(tag_key)));
    return Split{*kind, BufferedValue::object(std::move(rest))};
}

Read<Split> tagged_array(TextReader& r, const TaggedSpec& spec, PathTrack* track) {
    r.eat();
    bool first = true;
    auto more = r.next_element(first);
    if (!more) return std::unexpected(std::move(more).error());
    // An empty array has no tag, the same error as an object without one.
    if (!*more) return std::unexpected(r.settle(ReadError{missing_field(tag_key), {}}, ']'));
    if (track) track->push(PathSegment::of_index(0));
    auto k = text_tag(r, spec);
    if (track) {
        if (!k) track->note();
        track->pop();
    }
    if (!k) return std::unexpected(std::move(k).error());
    BufferedValue::Array rest;
    // Counting starts at 1 because the tag is element 0, so paths give positions in the written
    // array. In `rest` the same element sits one lower.
    for (std::uint64_t i = 1;; ++i) {
        more = r.next_element(first);
        if (!more) return std::unexpected(std::move(more).error());
        if (!*more) break;
        if (track) track->push(PathSegment::of_index(i));
        auto v = r.value(track);
        if (track) {
            if (!v) track->note();
            track->pop();
        }
        if (!v) return std::unexpected(std::move(v).error());
        rest.push_back(std::move(*v));
    }
    if (auto e = r.end_array(); !e) return std::unexpected(std::move(e).error());
    return Split{*k, BufferedValue::array(std::move(rest))};
}

}  // namespace

Read<Split> split_tagged_text(TextReader& r, const TaggedSpec& spec, PathTrack* track) {
    int c = r.peek_ws();
    if (c == '{' || c == '[') {
        VX_READ(r.enter());
        auto s = c == '{' ? tagged_object(r, spec, track) : tagged_array(r, spec, track);
        // Runs whether or not the body failed, pairing with the enter above; the result is
        // returned afterwards.
        r.leave();
        return s;
    }
    auto v = r.scalar(tagged_expecting(spec));
    if (!v) return std::unexpected(std::move(v).error());
    return std::unexpected(r.here(invalid_type(*v, Flavor::Text, tagged_expecting(spec))));
}

// For kinds without settings. The tag is already split off, so ["x"] arrives as [] and passes,
// while ["x", 1] arrives as [1] and is refused for its length. Members left in an object are
// ignored.
Read<void> read_bare_kind(const BufferedValue& settings) {
    if (settings.kind() == Kd::Array && !settings.as_array().empty())
        return fail(invalid_length(settings.as_array().size(), elements_in_sequence(0)));
    return {};
}

// ---- plain words

namespace {
// Accepts "w" or {"w": null} and gives the word's position in the list. The key is matched before
// its value is checked, so an unknown word is reported first.
Read<std::size_t> word_of(const BufferedValue& v, const WordList& words, bool empty_object_is_unit) {
    if (v.kind() == Kd::String) return match_word(words.words, v.as_string());
    if (v.kind() == Kd::Object) {
        const auto& m = v.as_object();
        if (m.size() != 1) return fail(invalid_value(v, Flavor::Buffered, "map with a single key"));
        auto i = match_word(words.words, m[0].key);
        if (!i) return i;
        const auto& attached = m[0].value;
        // The flag decides whether {"w": {}} counts as a word with nothing attached: read_word
        // allows it, read_word_ref does not.
        bool unit = attached.is_null() ||
                    (empty_object_is_unit && attached.kind() == Kd::Object && attached.as_object().empty());
        if (!unit) return fail(invalid_type(attached, Flavor::Buffered, "unit"));
        return i;
    }
    return fail(invalid_type(v, Flavor::Buffered, "string or map"));
}
}  // namespace

Read<std::size_t> read_word(const BufferedValue& v, const WordList& words) { return word_of(v, words, true); }
Read<std::size_t> read_word_ref(const BufferedValue& v, const WordList& words) { return word_of(v, words, false); }

// The text counterpart of read_word, but stricter: in the object form the attached value must be
// null, and an empty object is refused.
Read<std::size_t> read_word_text(TextReader& r, const WordList& words, PathTrack* track) {
    int c = r.peek_ws();
    if (c == -1) return std::unexpected(r.peek_error("EOF while parsing a value"));
    if (c == '"') {
        auto s = r.string();
        if (!s) return std::unexpected(std::move(s).error());
        auto i = match_word(words.words, *s);
        if (!i) return std::unexpected(r.fix(std::move(i).error()));
        return i;
    }
    if (c != '{') return std::unexpected(r.peek_error("expected value"));
    VX_READ(r.enter());
    r.eat();
    c = r.peek_ws();
    if (c == -1) return std::unexpected(r.peek_error("EOF while parsing an object"));
    if (c == '}') return std::unexpected(r.peek_error("expected value"));
    if (c != '"') return std::unexpected(r.peek_error("key must be a string"));
    auto key = r.string();
    if (!key) return std::unexpected(std::move(key).error());
    auto i = match_word(words.words, *key);
    if (!i) return std::unexpected(r.fix(std::move(i).error()));
    VX_READ(r.colon());
    // The member's value must be null.
    if (track) track->push(PathSegment::of_key(*key));
    // Called on the spot, so that its several exits meet in one result and the path is noted and
    // popped in a single place.
    auto unit = [&]() -> Read<void> {
        int d = r.peek_ws();
        if (d == 'n') {
            r.eat();
            return r.ident_rest("ull");
        }
        auto v = r.scalar("unit");
        if (!v) return std::unexpected(std::move(v).error());
        return std::unexpected(r.here(invalid_type(*v, Flavor::Text, "unit")));
    }();
    if (track) {
        if (!unit) track->note();
        track->pop();
    }
    if (!unit) return std::unexpected(std::move(unit).error());
    // Only a closing brace may follow, so a second member is refused at its comma.
    c = r.peek_ws();
    if (c == '}') {
        r.eat();
        r.leave();
        return i;
    }
    if (c == -1) return std::unexpected(r.peek_error("EOF while parsing an object"));
    return std::unexpected(r.peek_error("expected value"));
}

}  // namespace varnexis_py::config
