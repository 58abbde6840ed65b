/*
 * Turns the optimiser's settings into stored codes and configuration words, and bounds the batch
 * size. The stored form of a fantasy has a variable length, so its writer and reader must branch
 * on the same condition. The explicit instantiations at the end emit the template bodies that the
 * header declares extern.
 */
#include "algorithm/bo.hpp"

#include "algorithm/bo_impl.hpp"

namespace varnexis::algorithm::bo {

void Fantasy::write(compact::Writer& w) const {
    w.variant(static_cast<std::uint32_t>(kind));
    if (kind == Kind::Liar) w.variant(static_cast<std::uint32_t>(liar));
}

compact::Decoded<Fantasy> Fantasy::read(compact::Reader& r) {
    // The limits 2 and 3 equal the enumerator counts of Kind and LiarValue; a new enumerator needs
    // its limit raised here.
    VX_TRY(std::uint32_t code, r.variant(2));
    if (code == 0) return Fantasy::believer();
    VX_TRY(std::uint32_t value, r.variant(3));
    return Fantasy::liar_with(static_cast<LiarValue>(value));
}

std::string_view word(Acquisition::Kind kind) noexcept {
    switch (kind) {
        case Acquisition::Kind::ExpectedImprovement: return "expected_improvement";
        case Acquisition::Kind::LogExpectedImprovement: return "log_expected_improvement";
        case Acquisition::Kind::ProbabilityOfImprovement: return "probability_of_improvement";
        case Acquisition::Kind::UpperConfidenceBound: return "upper_confidence_bound";
    }
    // Reached when the value matches no enumerator, as a cast integer could.
    return "";
}

std::string_view word(const Fantasy& fantasy) noexcept {
    if (fantasy.kind == Fantasy::Kind::Believer) return "believer";
    switch (fantasy.liar) {
        case Fantasy::LiarValue::Min: return "liar-min";
        case Fantasy::LiarValue::Mean: return "liar-mean";
        case Fantasy::LiarValue::Max: return "liar-max";
    }
    return "";
}

std::string_view word(Output output) noexcept { return output == Output::Log ? "log" : "standardize"; }

Result<void> check_batch(std::uint64_t batch) {
    if (batch == 0) return std::unexpected(Error::invalid_setting("batch", "must be at least 1, got 0"));
    // The bound is inclusive: 16777216 passes and 16777217 is refused.
    if (batch > detail::kMaxCount)
        return std::unexpected(
            Error::invalid_setting("batch", fmt::format("must be at most {} (2^24), got {}", detail::kMaxCount, batch)));
    return {};
}

template class Bo<genome::real::Real>;
template class Bo<genome::integer::Integer>;
template struct BoBuilder<genome::real::Real>;
template struct BoBuilder<genome::integer::Integer>;

}  // namespace varnexis::algorithm::bo
