// Fuzzes the checkpoint reader of the record types a run can save.
//
// Input byte 0 chooses the form of the rest:
//   0      the rest is a whole file, read as each record type in turn;
//   k > 0  the rest is a payload, framed with record type k's tag and a valid
//          checksum, so that the state readers themselves are reached.
// A record that loads must write back the very payload it was read from, and
// load again from that.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <tuple>
#include <vector>

#include "algorithm/bo.hpp"
#include "algorithm/cmaes.hpp"
#include "algorithm/de.hpp"
#include "algorithm/es.hpp"
#include "algorithm/ga_impl.hpp"
#include "algorithm/islands_impl.hpp"
#include "algorithm/local_search_impl.hpp"
#include "algorithm/nelder_mead.hpp"
#include "algorithm/open_es.hpp"
#include "algorithm/pso.hpp"
#include "checkpoint/file.hpp"
#include "checkpoint/saved.hpp"

namespace {

namespace alg = varnexis::algorithm;
namespace gen = varnexis::genome;
namespace ops = varnexis_py::operators;
namespace mut = varnexis::operators::mutate;
using varnexis_py::checkpoint::Saved;

template <class Rep, class Cx, class Mu>
using GaOf = alg::ga::Ga<Rep, ops::AnySelect, Cx, Mu>;

using RealGa = GaOf<gen::real::Real, ops::RealCrossover, ops::RealMutation>;
using BinaryGa = GaOf<gen::binary::Binary, ops::ListCrossover, mut::BitFlip>;
using IntegerGa = GaOf<gen::integer::Integer, ops::ListCrossover, mut::UniformMutation>;
using AdaptiveGa = GaOf<gen::adaptive::AdaptiveReal, ops::ListCrossover, mut::SelfAdaptiveMutation>;
using PermutationGa = GaOf<gen::permutation::Permutation, ops::OrderCrossovers, ops::OrderMutation>;

using Types = std::tuple<RealGa, BinaryGa, IntegerGa, AdaptiveGa, PermutationGa, alg::islands::Islands<RealGa>,
                         alg::islands::Islands<BinaryGa>, alg::islands::Islands<IntegerGa>,
                         alg::islands::Islands<AdaptiveGa>, alg::islands::Islands<PermutationGa>,
                         alg::local_search::LocalSearch<gen::real::Real, ops::RealMutation>,
                         alg::local_search::LocalSearch<gen::binary::Binary, mut::BitFlip>,
                         alg::local_search::LocalSearch<gen::integer::Integer, mut::UniformMutation>,
                         alg::local_search::LocalSearch<gen::adaptive::AdaptiveReal, mut::SelfAdaptiveMutation>,
                         alg::local_search::LocalSearch<gen::permutation::Permutation, ops::OrderMutation>,
                         // Appended, so that the seeds' leading type bytes keep their meaning.
                         alg::de::De, alg::islands::Islands<alg::de::De>, alg::es::Es, alg::cmaes::Cmaes,
                         alg::pso::Pso, alg::open_es::OpenEs, alg::nelder_mead::NelderMead, alg::bo::RealBo,
                         alg::bo::IntegerBo>;

template <class A>
void read_as(std::span<const std::uint8_t> file) {
    auto loaded = varnexis::checkpoint::load<Saved<A>>(file);
    if (!loaded) {
        if (!loaded.error().template is<varnexis::error::Checkpoint>()) std::abort();
        return;
    }
    // The reader consumed exactly the payload, so writing the record back
    // must give it again, byte for byte.
    const auto payload = varnexis::compact::encode(*loaded);
    const auto frame = varnexis::checkpoint::frame(Saved<A>::tag, payload);
    auto again = varnexis::checkpoint::load<Saved<A>>(frame);
    if (!again || varnexis::compact::encode(*again) != payload) std::abort();
}

template <std::size_t... I>
void each_type(std::span<const std::uint8_t> file, std::index_sequence<I...>) {
    (read_as<std::tuple_element_t<I, Types>>(file), ...);
}

template <std::size_t... I>
void as_payload(std::size_t k, std::span<const std::uint8_t> payload, std::index_sequence<I...>) {
    (void)((k == I ? (read_as<std::tuple_element_t<I, Types>>(
                          varnexis::checkpoint::frame(Saved<std::tuple_element_t<I, Types>>::tag, payload)),
                      true)
                   : false) ||
           ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    constexpr std::size_t n = std::tuple_size_v<Types>;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    if (data[0] == 0)
        each_type(rest, std::make_index_sequence<n>());
    else
        as_payload((data[0] - 1) % n, rest, std::make_index_sequence<n>());
    return 0;
}
