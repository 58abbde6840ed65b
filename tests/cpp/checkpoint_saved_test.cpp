/*
 * Checks the records that pair a run's settings text with its algorithm state, the tags that name
 * their types, and resuming a run from such a record. A small bit-string search is stepped a few
 * times and encoded as settings followed by state, then framed as file bytes and read back.
 * Resuming compares tag and settings with those of the current run and gives either the saved
 * algorithm or a refusal text. The file content is handed over in memory, so the paths here appear
 * in messages and are not opened. Algorithm states are compared through their encoded bytes.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "algorithm/local_search_impl.hpp"
#include "checkpoint/checkpoints.hpp"
#include "checkpoint/file.hpp"
#include "checkpoint/saved.hpp"
#include "checkpoint/tags.hpp"

using namespace varnexis;
using varnexis_py::checkpoint::Checkpoints;
using varnexis_py::checkpoint::Saved;
namespace tags = varnexis_py::checkpoint::tags;
using genome::binary::Binary;
using genome::binary::Bits;
using operators::mutate::BitFlip;
using operators::mutate::Mode;
using operators::mutate::UniformMutation;

namespace {

using BitSearch = algorithm::local_search::LocalSearch<Binary, BitFlip>;
using BitGa = algorithm::ga::Ga<Binary, varnexis_py::operators::AnySelect, varnexis_py::operators::ListCrossover, BitFlip>;
using IntegerLocal = algorithm::local_search::LocalSearch<genome::integer::Integer, UniformMutation>;

// A search some steps in, so that its state holds a population, a best and a
// moved random stream.
BitSearch searched(std::uint64_t seed, int steps = 4) {
    algorithm::local_search::LocalSearchBuilder<Binary, BitFlip> b(expect(Binary::make(40), "binary"),
                                                                    BitFlip{Mode::count(1)});
    b.seed(seed).neighbors(3);
    BitSearch s = expect(b.build(), "build");
    for (int i = 0; i < steps; ++i) {
        auto view = s.ask();
        // One value per candidate, in the order the view gives them, since tell matches values to
        // candidates by position.
        std::vector<fitness::Fitness> values;
        for (const Bits& g : view) {
            double n = 0;
            for (std::uint64_t k = 0; k < g.len(); ++k) n += g.get(k) ? 1 : 0;
            values.push_back(fitness::Fitness::constrained(n, 0.0));
        }
        expect(s.tell(values), "tell");
    }
    return s;
}

std::vector<std::uint8_t> state_bytes(const BitSearch& s) { return compact::encode(s); }

// Encodes through the borrowed form of the record, which refers to the caller's settings and
// search. It is encoded within the same expression, while both are still alive.
std::vector<std::uint8_t> payload(std::string_view settings, const BitSearch& s) {
    return compact::encode(Saved<BitSearch>(settings, s));
}

std::vector<std::uint8_t> file_of(std::string_view settings, const BitSearch& s) {
    return checkpoint::frame(Saved<BitSearch>::tag, payload(settings, s));
}

// Reads one record from the front of the bytes. The count of unread bytes is passed out
// separately, because leftovers are no error at this level; the file loader is what refuses them.
compact::Decoded<Saved<BitSearch>> read_payload(std::span<const std::uint8_t> bytes, std::size_t* rest = nullptr) {
    compact::Reader r(bytes);
    auto rec = Saved<BitSearch>::read(r);
    if (rest) *rest = r.remaining();
    return rec;
}

void reseal(std::vector<std::uint8_t>& b) {
    // Covers the bytes between the 8-byte magic and the 8-byte checksum, so an edited header gets
    // past the checksum and reaches the check under test. The buffer must hold at least 16 bytes.
    auto sum = checkpoint::fnv1a(std::span(b).subspan(8, b.size() - 16));
    for (int i = 0; i < 8; ++i) b[b.size() - 8 + i] = static_cast<std::uint8_t>(sum >> (8 * i));
}

}  // namespace

TEST(CheckpointTags, TheTableHoldsEveryRecordTypeOnce) {
    // A set folds equal tags together, so the count is of different tags and two types that shared
    // one would lower it.
    std::set<std::string_view> distinct(tags::kTags.begin(), tags::kTags.end());
    EXPECT_EQ(distinct.size(), 159u);
    std::size_t shortest = 1000, longest = 0;
    for (auto t : tags::kTags) {
        shortest = std::min(shortest, t.size());
        longest = std::max(longest, t.size());
        EXPECT_TRUE(t.starts_with("_varnexis::checkpoint::Saved<'_, ")) << t;
        EXPECT_TRUE(t.ends_with(">")) << t;
    }
    // The shortest tag is the one for Neat and the longest the one for islands of a genetic
    // algorithm over adaptive genomes; both are spelled out in the next test. At 262 bytes, the
    // longest needs both bytes of the file's tag length.
    EXPECT_EQ(shortest, 54u);
    EXPECT_EQ(longest, 262u);
}

TEST(CheckpointTags, SpelledOutExamples) {
    const std::vector<std::string_view> expected = {
        "_varnexis::checkpoint::Saved<'_, varnexis::multi::moead::Moead<varnexis::genome::integer::Integer, "
        "_varnexis::operators::ListCrossover, varnexis::operator::mutate::UniformMutation, 3>>",
        "_varnexis::checkpoint::Saved<'_, varnexis::multi::nsga2::Nsga2<varnexis::gp::representation::Gp<_varnexis::"
        "trees::Op>, _varnexis::trees::TreeCrossover, _varnexis::trees::TreeMutate, 2>>",
        "_varnexis::checkpoint::Saved<'_, varnexis::algorithm::continuation::Continuation<varnexis::algorithm::mma::"
        "Mma>>",
        "_varnexis::checkpoint::Saved<'_, varnexis::algorithm::de::De>",
        "_varnexis::checkpoint::Saved<'_, varnexis::neat::Neat>",
        "_varnexis::checkpoint::Saved<'_, varnexis::algorithm::bo::Bo>",
        "_varnexis::checkpoint::Saved<'_, varnexis::algorithm::bo::Bo<varnexis::genome::integer::Integer>>",
        "_varnexis::checkpoint::Saved<'_, varnexis::algorithm::islands::Islands<varnexis::algorithm::de::De>>",
        "_varnexis::checkpoint::Saved<'_, varnexis::algorithm::islands::Islands<varnexis::algorithm::ga::Ga<varnexis::"
        "genome::adaptive::AdaptiveReal, _varnexis::operators::AnySelect, _varnexis::operators::ListCrossover, "
        "varnexis::operator::mutate::SelfAdaptiveMutation>>>",
        "_varnexis::checkpoint::Saved<'_, varnexis::algorithm::ga::Ga<varnexis::gp::representation::Gp<_varnexis::"
        "trees::Op>, _varnexis::operators::AnySelect, _varnexis::trees::TreeCrossover, _varnexis::trees::TreeMutate>>",
    };
    // Matched to the tags above by position, so a tag inserted there needs its length inserted
    // here. The lengths catch a slip where a literal is split across lines. De and Bo both have
    // 61, so length alone doesn't tell types apart.
    const std::vector<std::size_t> lengths = {184, 185, 112, 61, 54, 61, 97, 100, 262, 213};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i].size(), lengths[i]);
        EXPECT_TRUE(tags::known(expected[i])) << expected[i];
    }
    // Near misses of a real tag are other record types.
    for (std::string_view miss : {"_varnexis::checkpoint::Saved<'_, varnexis::algorithm::de::De> ",
                                  "varnexis::checkpoint::Saved<'_, varnexis::algorithm::de::De>",
                                  "_varnexis::checkpoint::Saved<'_,  varnexis::algorithm::de::De>"})
        EXPECT_FALSE(tags::known(miss)) << miss;
}

TEST(CheckpointTags, LengthsByAlgorithmAndGenomeKind) {
    // Every multi-objective cell has five tags of one length that differ only
    // in the objective-count digit.
    struct Cell {
        std::string_view algorithm;
        std::string_view genome;
        std::size_t length;
    };
    // The genome text has to pick out one kind. "real::Real" is used because a plain "Real" would
    // also match AdaptiveReal.
    const Cell cells[] = {
        {"moead::Moead<", "permutation", 186}, {"nsga2::Nsga2<", "real::Real", 169},
        {"nsga3::Nsga3<", "binary", 174},      {"spea2::Spea2<", "integer", 184},
        {"sms_emoa::SmsEmoa<", "adaptive", 200}, {"sms_emoa::SmsEmoa<", "permutation", 191},
        {"sms_emoa::SmsEmoa<", "real::Real", 174},
    };
    for (const Cell& c : cells) {
        std::vector<std::string_view> found;
        for (auto t : tags::kTags)
            if (t.find(c.algorithm) != std::string_view::npos && t.find(c.genome) != std::string_view::npos) found.push_back(t);
        ASSERT_EQ(found.size(), 5u) << c.algorithm << c.genome;
        for (std::size_t n = 0; n < 5; ++n) {
            EXPECT_EQ(found[n].size(), c.length) << found[n];
            // The digit is third from the end, before the two closing brackets, as in "3>>". The
            // five tags must stand in the table in rising order, from '2' for n = 0 to '6' for n =
            // 4.
            EXPECT_EQ(found[n][found[n].size() - 3], static_cast<char>('2' + n)) << found[n];
        }
    }
}

TEST(CheckpointTags, CompiledTypesNameThemselvesAsTheTableDoes) {
    // The tag is not the C++ spelling of the type: the namespace operators::mutate appears as
    // operator::mutate, and varnexis_py as _varnexis. Renaming a C++ namespace must leave these
    // strings alone, or saved files stop matching.
    EXPECT_EQ(Saved<BitGa>::tag,
              "_varnexis::checkpoint::Saved<'_, varnexis::algorithm::ga::Ga<varnexis::genome::binary::Binary, "
              "_varnexis::operators::AnySelect, _varnexis::operators::ListCrossover, "
              "varnexis::operator::mutate::BitFlip>>");
    EXPECT_EQ(Saved<BitGa>::tag.size(), 202u);
    // Wrapping in islands adds 39 characters, 38 for "varnexis::algorithm::islands::Islands<" and
    // one for the closing bracket: 202 + 39 = 241.
    EXPECT_EQ(Saved<algorithm::islands::Islands<BitGa>>::tag.size(), 241u);
    EXPECT_EQ(Saved<BitSearch>::tag,
              "_varnexis::checkpoint::Saved<'_, varnexis::algorithm::local_search::LocalSearch<varnexis::genome::"
              "binary::Binary, varnexis::operator::mutate::BitFlip>>");
    EXPECT_EQ(Saved<IntegerLocal>::tag.size(), 161u);
    using PermutationLocal = algorithm::local_search::LocalSearch<genome::permutation::Permutation,
                                                                  varnexis_py::operators::OrderMutation>;
    EXPECT_EQ(Saved<PermutationLocal>::tag.size(), 161u);
    // Both tags have 161 characters, so the size checks can't tell the two types apart and the
    // text has to be compared.
    EXPECT_NE(Saved<PermutationLocal>::tag, Saved<IntegerLocal>::tag);
}

TEST(CheckpointRecord, LengthPrefixIsTheShortestVarintOfTheByteCount) {
    const BitSearch s = searched(1);
    const auto state = state_bytes(s);
    struct Case {
        std::size_t length;
        std::vector<std::uint8_t> prefix;
    };
    // Seven bits go in each byte, lowest first, with the top bit set while more follow. 300 is 2 *
    // 128 + 44, which gives 0x2C with the top bit, 0xAC, and then 0x02. The other lengths sit on
    // both sides of the steps to two and three bytes.
    const Case cases[] = {{0, {0x00}},          {127, {0x7F}},       {128, {0x80, 0x01}},
                          {300, {0xAC, 0x02}}, {16383, {0xFF, 0x7F}}, {16384, {0x80, 0x80, 0x01}}};
    for (const Case& c : cases) {
        const std::string settings(c.length, 'x');
        const auto bytes = payload(settings, s);
        ASSERT_EQ(bytes.size(), c.prefix.size() + c.length + state.size()) << c.length;
        EXPECT_TRUE(std::equal(c.prefix.begin(), c.prefix.end(), bytes.begin())) << c.length;
        // The state follows the text directly and ends the payload.
        EXPECT_TRUE(std::equal(state.begin(), state.end(), bytes.end() - static_cast<std::ptrdiff_t>(state.size())));
    }
    // Bytes, not characters.
    EXPECT_EQ(payload("\xC3\xA9", s)[0], 2);
}

TEST(CheckpointRecord, BorrowedAndOwnedWriteAlikeAndReadBack) {
    const BitSearch s = searched(2);
    const std::string settings = "{\"genome\":{\"bits\":40}}";
    const auto bytes = payload(settings, s);

    // Starts at a value the reader can't leave by chance, so the zero below shows that the count
    // was really set.
    std::size_t rest = 99;
    auto rec = read_payload(bytes, &rest);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rest, 0u);
    EXPECT_EQ(rec->settings(), settings);
    EXPECT_EQ(compact::encode(*rec), bytes);  // the owned form writes the same bytes

    // Extra bytes after the record are the reader's rest, and the file reader refuses them.
    auto longer = bytes;
    longer.push_back(0);
    ASSERT_TRUE(read_payload(longer, &rest));
    EXPECT_EQ(rest, 1u);
    auto loaded = checkpoint::load<Saved<BitSearch>>(checkpoint::frame(Saved<BitSearch>::tag, longer));
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), "checkpoint: doesn't hold an algorithm of this type: bytes left over");

    // Taking the algorithm out of a borrowed record copies it; of an owned one, moves it.
    const BitSearch copied = Saved<BitSearch>(settings, s).take();
    EXPECT_EQ(state_bytes(copied), state_bytes(s));
    // Moves the algorithm out of the owned record, which is why this comes last: nothing reads the
    // record afterwards.
    const BitSearch moved = std::move(*rec).take();
    EXPECT_EQ(state_bytes(moved), state_bytes(s));
}

TEST(CheckpointRecord, MalformedPayloads) {
    const auto state = state_bytes(searched(3));
    auto with = [&](std::vector<std::uint8_t> head, bool add_state = true) {
        if (add_state) head.insert(head.end(), state.begin(), state.end());
        return head;
    };
    using E = compact::ReadError;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::optional<E> error;  // nothing: reads
    };
    const std::vector<std::uint8_t> max_len = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Nine bytes of seven bits cover bits 0 to 62, so a tenth can add bit 63 and no more. 0x01
    // gives 2^64-1, a proper number but far more text than there is; 0x02 would be bit 64, and
    // 0x81 announces an eleventh byte.
    auto len10 = [&](std::uint8_t last) {
        auto b = max_len;
        b.push_back(last);
        return b;
    };
    // The reader accepts more than the writer produces: a zero length spelled in two bytes still
    // reads, although writing uses the shortest form. Running out of bytes, a bad length and bad
    // text are told apart as three errors.
    const Case cases[] = {
        {"empty", {}, E::InputEnded},
        {"empty text, no state", {0x00}, E::InputEnded},
        {"overlong zero length", with({0x80, 0x00}), std::nullopt},
        {"2^64-1 length", with(len10(0x01)), E::InputEnded},
        {"tenth byte 0x02", with(len10(0x02)), E::BadVarint},
        {"tenth byte 0x81", with(len10(0x81)), E::BadVarint},
        {"length 10, five bytes", {10, 'a', 'b', 'c', 'd', 'e'}, E::InputEnded},
        {"invalid UTF-8", with({2, 'a', 0xFF}), E::BadText},
        {"NUL inside", with({3, 'a', 0x00, 'b'}), std::nullopt},
    };
    for (const Case& c : cases) {
        auto rec = read_payload(c.bytes);
        if (c.error) {
            ASSERT_FALSE(rec) << c.name;
            EXPECT_EQ(rec.error(), *c.error) << c.name;
        } else {
            EXPECT_TRUE(rec) << c.name;
        }
    }
    // The length is given explicitly because a view made from the bare literal would end at the
    // NUL and hide a cut text.
    EXPECT_EQ(read_payload(with({3, 'a', 0x00, 'b'}))->settings(), std::string_view("a\0b", 3));

    // A state cut short anywhere ends the input inside the state reader.
    const auto whole = with({1, 'x'});
    // The first two bytes are the text "x" with its length, so the cuts begin where the state is
    // missing altogether and end one byte short of the whole.
    for (std::size_t cut = 2; cut < whole.size(); ++cut) {
        auto rec = read_payload(std::span(whole).first(cut));
        ASSERT_FALSE(rec) << cut;
        EXPECT_EQ(rec.error(), E::InputEnded) << cut;
    }
}

namespace {

Checkpoints resuming(std::string settings, std::vector<std::uint8_t> content, std::string path = "runs/a.ckpt") {
    Checkpoints c;
    c.settings = std::move(settings);
    c.resume_from = Checkpoints::Resume{std::move(path), std::move(content)};
    return c;
}

// The fresh algorithm offered here has another seed and step count than the saved ones. The text
// is the error, or "resumed" when the file was accepted.
std::string refusal(const Checkpoints& c) {
    auto r = c.resume(searched(9, 1));
    return r ? std::string("resumed") : r.error();
}

const std::string kOther =
    " was saved by a run with other settings: resume with the genome, objectives and algorithm settings that saved "
    "it (the fitness function, the stop conditions, the callbacks and the checkpoint can change)";

}  // namespace

TEST(CheckpointResume, WithoutAFileTheFreshAlgorithmComesBack) {
    Checkpoints c;
    c.settings = "{}";
    // A path and an interval are set for saving, but there is nothing to resume from, so they must
    // not affect the algorithm. A copy is passed in to keep the original for comparison.
    c.path = "runs/a.ckpt";
    c.every = 1;
    const BitSearch fresh = searched(5);
    auto r = c.resume(BitSearch(fresh));
    ASSERT_TRUE(r);
    EXPECT_EQ(state_bytes(*r), state_bytes(fresh));
}

TEST(CheckpointResume, AMatchingFileGivesTheSavedAlgorithm) {
    const BitSearch saved = searched(6, 7);
    // The fresh search differs from the saved one in seed and steps, so the equality below can't
    // hold if resume hands back the algorithm it was given.
    auto r = resuming("{\"a\":1}", file_of("{\"a\":1}", saved)).resume(searched(1, 1));
    ASSERT_TRUE(r);
    EXPECT_EQ(state_bytes(*r), state_bytes(saved));
}

TEST(CheckpointResume, Refusals) {
    const BitSearch saved = searched(6);
    const std::string settings = "{\"a\":1}";
    const auto good = file_of(settings, saved);

    auto damaged = good;
    // Offset 40 is inside the tag, and the checksum is left as it was, so the damage shows there.
    // The version edit below is resealed to get past it: offset 12 is the 3 of "0.13.0".
    damaged[40] ^= 1;
    auto old_version = good;
    old_version[12] = '2';
    reseal(old_version);
    // A well-formed file whose tag names another algorithm, around a payload that would otherwise
    // read. The refusal must therefore come from the tag.
    auto other_type = checkpoint::frame(Saved<IntegerLocal>::tag, payload(settings, saved));
    auto cut = payload(settings, saved);
    cut.pop_back();
    auto left_over = payload(settings, saved);
    left_over.push_back(7);

    struct Case {
        const char* name;
        std::string settings;
        std::vector<std::uint8_t> file;
        std::string expected;  // after the path
    };
    // A file that can't be read reports the loader's error. A readable one from another type or
    // with other settings gets the shared text about settings. The last case adds a space to the
    // run's settings, so comparing just the saved length would wrongly accept it.
    const Case cases[] = {
        {"empty file", settings, {}, ": checkpoint: not a varnexis checkpoint"},
        {"damaged", settings, damaged, ": checkpoint: corrupted or truncated: the checksum doesn't match"},
        {"another version", settings, old_version,
         ": checkpoint: saved by varnexis 0.12.0, but this is varnexis 0.13.0: a checkpoint resumes with the version "
         "that saved it"},
        {"cut inside the state", settings, checkpoint::frame(Saved<BitSearch>::tag, cut),
         ": checkpoint: doesn't hold an algorithm of this type: Hit the end of buffer, expected more data"},
        {"bytes left over", settings, checkpoint::frame(Saved<BitSearch>::tag, left_over),
         ": checkpoint: doesn't hold an algorithm of this type: bytes left over"},
        {"another algorithm type", settings, other_type, kOther},
        {"other settings", "{\"a\":2}", good, kOther},
        {"settings a prefix of the run's", settings + " ", good, kOther},
    };
    for (const Case& c : cases) {
        // The two kinds of refusal begin differently: the text about other settings follows the
        // path directly, the loader's errors come after "can't resume from".
        const std::string prefix = std::string_view(c.expected) == kOther ? "runs/a.ckpt" : "can't resume from runs/a.ckpt";
        EXPECT_EQ(refusal(resuming(c.settings, c.file)), prefix + c.expected) << c.name;
    }
    // The path is shown as given, invalid UTF-8 replaced.
    EXPECT_EQ(refusal(resuming(settings, {}, "rel/\xFF.ckpt")),
              "can't resume from rel/\xEF\xBF\xBD.ckpt: checkpoint: not a varnexis checkpoint");
}

TEST(CheckpointResume, OnlyACheckpointErrorBeginningHoldsAIsAnotherType) {
    using varnexis_py::checkpoint::other_type;
    EXPECT_TRUE(other_type(Error::checkpoint("holds a ")));
    EXPECT_TRUE(other_type(Error::checkpoint("holds a x, not a y")));
    // The trailing space belongs to the beginning that is looked for, so the same words without it
    // don't count. The last case has fitting text but another kind of error, so the kind is tested
    // as well.
    EXPECT_FALSE(other_type(Error::checkpoint("holds a")));
    EXPECT_FALSE(other_type(Error::checkpoint("truncated")));
    EXPECT_FALSE(other_type(Error::invalid_genome("holds a x")));
}
