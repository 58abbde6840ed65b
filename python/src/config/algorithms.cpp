/*
 * Reads the settings records of the single algorithms, from differential evolution to
 * neuroevolution, and of the tagged choices nested in them. Each read function pairs a record
 * spec, made of expected text, keys and a mask of required keys, with a callback that read_record
 * calls with a field index and its value. The callback converts the value and stores it in a local
 * record, which is returned once reading has succeeded. Field indexes follow the key order of the
 * spec, so the case numbers, the mask bits and the key lists have to change together.
 */
#include "config/algorithms.hpp"

#include "config/algorithm.hpp"

namespace varnexis_py::config {

namespace {

// The record of algorithm kind `k`: an inline kind's keys and text, or the
// kind's own record ("struct De").
RecordSpec algorithm_kind(std::size_t k, std::uint64_t required = 0) {
    // Bit f of the mask stands for the key at index f: 0b11 requires the first two keys, and the
    // default 0 requires none. k must be a valid position in algorithm_spec.kinds.
    return {kind_expecting(algorithm_spec, k), algorithm_spec.kinds[k].keys, required};
}
// The same as algorithm_kind for a choice nested inside an algorithm, whose tag list is passed in
// as spec.
RecordSpec kind_of(const TaggedSpec& spec, std::size_t k, std::uint64_t required) {
    return {kind_expecting(spec, k), spec.kinds[k].keys, required};
}

// Algorithm kinds by position in the tag list.
enum : std::size_t {
    // Each value indexes algorithm_spec.kinds and must equal the type's position in
    // Algorithm::Kind. A wrong number would check a record against the keys of another kind.
    kDe = 2, kEs = 3, kCmaes = 5, kPso = 6, kOpenEs = 7, kFirstOrder = 9, kBo = 10, kNelderMead = 11,
    kMma = 12, kLbfgsb = 13, kContinuation = 14, kNeat = 1,
};

// Named once because several records take a plain list of numbers, and Bo uses it again as the
// element reader of a list of lists.
const auto as_numbers = list_of(as_f64);

}  // namespace

// ---- differential evolution

Read<De> De::read(const BufferedValue& s) {
    // Built on the first call and kept for later ones, which also means algorithm_spec is not
    // touched during static initialisation.
    static const RecordSpec spec = algorithm_kind(kDe);
    De out;
    // The index f is the key's place in the spec, not the order of the members in the struct. The
    // default branch takes the last key, so a key appended to the list would land in
    // parallel_breeding until it gets a case of its own.
    VX_READ(read_record(s, spec, [&](std::size_t f, const BufferedValue& x) -> Read<void> {
        switch (f) {
            case 0: return put(out.population_size, optional(x, as_usize));
            case 1: return put(out.seed, optional(x, as_u64));
            // A whole number, not a switch, even though the name reads like one.
            case 2: return put(out.l_shade, optional(x, as_u64));
            case 3: return put(out.strategy, optional(x, as_record<DeStrategy>));
            case 4: return put(out.control, optional(x, as_record<DeControl>));
            // Restarts are a nested record here, a word in Cmaes, and a plain count in NelderMead,
            // FirstOrder and Lbfgsb, so the readers cannot be exchanged.
            case 5: return put(out.restarts, optional(x, as_record<DeRestarts>));
            default: return put(out.parallel_breeding, optional(x, as_bool));
        }
    }));
    return out;
}

// ---- evolution strategies and the swarm

Read<Es> Es::read(const BufferedValue& s) {
    // 0b11 requires parents and offspring, which is why cases 0 and 1 convert directly while the
    // later ones go through optional.
    static const RecordSpec spec = algorithm_kind(kEs, 0b11);
    Es out;
    VX_READ(read_record(s, spec, [&](std::size_t f, const BufferedValue& x) -> Read<void> {
        switch (f) {
            case 0: return put(out.parents, as_usize(x));
            case 1: return put(out.offspring, as_usize(x));
            case 2: return put(out.recombination, optional(x, as_word<Recombination>));
            case 3: return put(out.rho, optional(x, as_usize));
            case 4: return put(out.selection, optional(x, as_word<EsSelection>));
            case 5: return put(out.step_sizes, optional(x, as_word<StepSizes>));
            case 6: return put(out.initial_step, optional(x, as_f64));
            case 7: return put(out.parallel_breeding, optional(x, as_bool));
            default: return put(out.seed, optional(x, as_u64));
        }
    }));
    return out;
}

Read<Cmaes> Cmaes::read(const BufferedValue& s) {
    // With no mask given, every field is optional, and an empty record leaves the choice of values
    // to whoever uses the result.
    static const RecordSpec spec = algorithm_kind(kCmaes);
    Cmaes out;
    VX_READ(read_record(s, spec, [&](std::size_t f, const BufferedValue& x) -> Read<void> {
        switch (f) {
            case 0: return put(out.population_size, optional(x, as_usize));
            case 1: return put(out.seed, optional(x, as_u64));
            case 2: return put(out.restarts, optional(x, as_word<Restarts>));
            case 3: return put(out.initial_step, optional(x, as_f64));
            case 4: return put(out.covariance, optional(x, as_word<Covariance>));
            default: return put(out.min_step, optional(x, as_f64));
        }
    }));
    return out;
}

Read<Pso> Pso::read(const BufferedValue& s) {
    static const RecordSpec spec = algorithm_kind(kPso);
    Pso out;
    VX_READ(read_record(s, spec, [&](std::size_t f, const BufferedValue& x) -> Read<void> {
        switch (f) {
            case 0: return put(out.population_size, optional(x, as_usize));
            case 1: return put(out.seed, optional(x, as_u64));
            // Reached for field 2 only, as the two keys before it have their own cases. The ring
            // is given as a number, not as a flag.
            default: return put(out.ring, optional(x, as_usize));
        }
    }));
    return out;
}

// Kind 0 is Adam and any other number is taken as Sgd, so a third optimizer needs a branch of its
// own before the Sgd part.
Read<Optimizer> Optimizer::read_kind(std::size_t kind, const BufferedValue& s) {
    if (kind == 0) {
        // Here spec is the tag list of Optimizer, not a record spec as in the read functions. The
        // mask 0b111 requires all three of Adam's numbers.
        static const RecordSpec adam = kind_of(spec, 0, 0b111);
        Adam out{};
        VX_READ(read_record(s, adam, [&](std::size_t f, const BufferedValue& x) {
            // Field 0 goes to learning_rate, field 1 to beta1 and field 2 to beta2. The last arm
            // also catches any higher index, so a fourth key would overwrite beta2.
            return put(f == 0 ? out.learning_rate : f == 1 ? out.beta1 : out.beta2, as_f64(x));
        }));
        return Optimizer{out};
    }
    static const RecordSpec sgd = kind_of(spec, 1, 0b11);
    Sgd out{};
    VX_READ(read_record(s, sgd, [&](std::size_t f, const BufferedValue& x) {
        return put(f == 0 ? out.learning_rate : out.momentum, as_f64(x));
    }));
    return Optimizer{out};
}

Read<OpenEs> OpenEs::read(const BufferedValue& s) {
    // Only population_size is required here, whereas De, Cmaes and Pso leave theirs optional.
    static const RecordSpec spec = algorithm_kind(kOpenEs, 0b1);
    OpenEs out;
    VX_READ(read_record(s, spec, [&](std::size_t f, const BufferedValue& x) -> Read<void> {
        switch (f) {
            case 0: return put(out.population_size, as_usize(x));
            case 1: return put(out.sigma, optional(x, as_f64));
            // The value is a tagged choice of its own, so Optimizer::read_kind decides which
            // numbers it must carry.
            case 2: return put(out.optimizer, optional(x, as_tagged<Optimizer>));
            case 3: return put(out.weight_decay, optional(x, as_f64));
            case 4: return put(out.evaluate_mean, optional(x, as_bool));
            case 5: return put(out.initial_mean, optional(x, as_numbers));
            case 6: return put(out.parallel_breeding, optional(x, as_bool));
            default: return put(out.seed, optional(x, as_u64));
        }
    }));
    return out;
}

// ---- simplex and gradient methods

Read<NelderMead> NelderMead::read(const BufferedValue& s) {
    static const RecordSpec spec = algorithm_kind(kNelderMead);
    NelderMead out;
    VX_READ(read_record(s, spec, [&](std::size_t f, const BufferedValue& x) -> Read<void> {
        switch (f) {
            case 0: return put(out.coefficients, optional(x, as_record<NelderMeadCoefficients>));
            // The two initial steps are separate fields and each is stored as given; nothing here
            // weighs one against the other.
            case 1: return put(out.initial_step, optional(x, as_f64));
            case 2: return put(out.initial_step_absolute, optional(x, as_f64));
            case 3: return put(out.tolerance, optional(x, as_f64));
            case 4: return put(out.restarts, optional(x, as_u64));
            case 5: return put(out.speculative, optional(x, as_bool));
            case 6: return put(out.initial_genome, optional(x, as_numbers));
            default: return put(out.seed, optional(x, as_u64));
        }
    }));
    return out;
}

// Kinds with the same keys share a branch: 1 and 2 are the momentum forms, 3 and 4 the Adam forms.
// Such a branch reads into plain locals and picks the type only at the end, so the field handling
// exists once.
Read<FirstOrderStep> FirstOrderStep::read_kind(std::size_t kind, const BufferedValue& s) {
    switch (kind) {
        case 0: {
            static const RecordSpec rs = kind_of(spec, 0, 0b1);
            Gradient out{};
            VX_READ(read_record(s, rs, [&](std::size_t, const BufferedValue& x) { return put(out.learning_rate, as_f64(x)); }));
            return FirstOrderStep{out};
        }
        case 1:
        case 2: {
            // Classical and Nesterov momentum share their keys and differ only in name.
            static const RecordSpec momentum = kind_of(spec, 1, 0b11);
            // Each kind keeps its own spec even though the keys agree, because the spec also
            // carries the text naming the kind.
            static const RecordSpec nesterov = kind_of(spec, 2, 0b11);
            // The zeros are only placeholders: both keys are required, so a successful read has
            // replaced them.
            double lr = 0, mu = 0;
            VX_READ(read_record(s, kind == 1 ? momentum : nesterov, [&](std::size_t f, const BufferedValue& x) {
                return put(f == 0 ? lr : mu, as_f64(x));
            }));
            if (kind == 1) return FirstOrderStep{Momentum{lr, mu}};
            return FirstOrderStep{Nesterov{lr, mu}};
        }
        default: {
            static const RecordSpec adam = kind_of(spec, 3, 0);
            // 0b10000 sets bit 4, so weight_decay is the one required key of Adamw, while the four
            // factors stay optional as they are for Adam.
            static const RecordSpec adamw = kind_of(spec, 4, 0b10000);
            // Kept as optionals so that a factor left out stays distinct from one given as 0.
            std::optional<double> factors[4];
            double weight_decay = 0;
            VX_READ(read_record(s, kind == 3 ? adam : adamw, [&](std::size_t f, const BufferedValue& x) -> Read<void> {
                // This test has to come first: factors has four slots, 0 to 3, so index 4 would
                // lie past its end.
                if (f == 4) return put(weight_decay, as_f64(x));
                return put(factors[f], optional(x, as_f64));
            }));
            // The factors are passed by position, so the key order of the spec must match the
            // member order of Adam and Adamw. weight_decay is dropped here, as Adam has no place
            // for it.
            if (kind == 3) return FirstOrderStep{Adam{factors[0], factors[1], factors[2], factors[3]}};
            return FirstOrderStep{Adamw{factors[0], factors[1], factors[2], factors[3], weight_decay}};
        }
    }
}

Read<FirstOrder> FirstOrder::read(const BufferedValue& s) {
    // The mask 0b1 makes step the only required key. It is therefore read with tagged directly,
    // where an optional choice such as OpenEs's optimizer hands as_tagged to optional.
    static const RecordSpec spec = algorithm_kind(kFirstOrder, 0b1);
    FirstOrder out;
    VX_READ(read_record(s, spec, [&](std::size_t f, const BufferedValue& x) -> Read<void> {
        switch (f) {
            case 0: return put(out.step, tagged<FirstOrderStep>(x));
            case 1: return put(out.gradients, optional(x, as_word<GradientSource>));
            case 2: return put(out.difference_step, optional(x, as_f64));
            case 3: return put(out.gradient_tolerance, optional(x, as_f64));
            case 4: return put(out.step_tolerance, optional(x, as_f64));
            case 5: return put(out.restarts, optional(x, as_u64));
            case 6: return put(out.initial_genome, optional(x, as_numbers));
            default: return put(out.seed, optional(x, as_u64));
        }
    }));
    return out;
}

Read<Mma> Mma::read(const BufferedValue& s) {
    static const RecordSpec spec = algorithm_kind(kMma);
    Mma out;
    // Seven fields are read alike, so their addresses stand in a table in key order, starting with
    // key 1. The pointers lead into out, which must stay in place until read_record has returned.
    std::optional<double>* numbers[] = {&out.asymptote_initial, &out.asymptote_decrease, &out.asymptote_increase,
                                        &out.move_limit,        &out.constraint_cost,    &out.kkt_tolerance,
                                        &out.step_tolerance};
    VX_READ(read_record(s, spec, [&](std::size_t f, const BufferedValue& x) -> Read<void> {
        switch (f) {
            case 0: return put(out.method, optional(x, as_word<MmaMethod>));
            case 8: return put(out.restoration, optional(x, as_bool));
            case 9: return put(out.parallel_sums, optional(x, as_bool));
            case 10: return put(out.initial_genome, optional(x, as_numbers));
            case 11: return put(out.seed, optional(x, as_u64));
            // Takes keys 1 to 7, shifted down by one because key 0 is the method: f = 4 gives
            // numbers[3], the move limit, and f = 7 gives numbers[6], the last entry. Unlike the
            // default in the other readers, this one is not the last key, so a key added at the
            // end needs its own case or the index leaves the table.
            default: return put(*numbers[f - 1], optional(x, as_f64));
        }
    }));
    return out;
}

Read<Lbfgsb> Lbfgsb::read(const BufferedValue& s) {
    // No key is required. The default branch stands for key 9, the seed, after nine keys with
    // cases of their own.
    static const RecordSpec spec = algorithm_kind(kLbfgsb);
    Lbfgsb out;
    VX_READ(read_record(s, spec, [&](std::size_t f, const BufferedValue& x) -> Read<void> {
        switch (f) {
            case 0: return put(out.memory, optional(x, as_usize));
            case 1: return put(out.gradients, optional(x, as_word<GradientSource>));
            case 2: return put(out.difference_step, optional(x, as_f64));
            case 3: return put(out.gradient_tolerance, optional(x, as_f64));
            case 4: return put(out.function_tolerance, optional(x, as_f64));
            case 5: return put(out.max_line_search, optional(x, as_usize));
            case 6: return put(out.restarts, optional(x, as_u64));
            case 7: return put(out.keep_pairs, optional(x, as_bool));
            case 8: return put(out.initial_genome, optional(x, as_numbers));
            default: return put(out.seed, optional(x, as_u64));
        }
    }));
    return out;
}

Read<Continuation> Continuation::read(const BufferedValue& s) {
    // The wrapped algorithm and the number of stages are required; generations and keep may be
    // left out.
    static const RecordSpec spec = algorithm_kind(kContinuation, 0b11);
    Continuation out;
    VX_READ(read_record(s, spec, [&](std::size_t f, const BufferedValue& x) -> Read<void> {
        switch (f) {
            // The wrapped algorithm is a whole Algorithm, read through the same tag list as the
            // outer one, so it may be any kind. This needs Algorithm as a complete type, hence the
            // include of config/algorithm.hpp besides this record's own header.
            case 0: return put(out.algorithm, tagged<Algorithm>(x));
            case 1: return put(out.stages, as_usize(x));
            case 2: return put(out.generations, optional(x, as_u64));
            default: return put(out.keep, optional(x, as_word<Keep>));
        }
    }));
    return out;
}

// ---- Bayesian optimisation

Read<Acquisition> Acquisition::read_kind(std::size_t kind, const BufferedValue& s) {
    switch (kind) {
        // The first two kinds have no settings, so there is no spec to build and the value is only
        // checked as a bare kind before an empty struct is returned.
        case 0: VX_READ(read_bare_kind(s)); return Acquisition{ExpectedImprovement{}};
        case 1: VX_READ(read_bare_kind(s)); return Acquisition{LogExpectedImprovement{}};
        // Kinds 2 and 3 each hold one required number, so they share v and the callback can ignore
        // the field index. The kind then decides which type receives the number.
        default: {
            static const RecordSpec pi = kind_of(spec, 2, 0b1);
            static const RecordSpec ucb = kind_of(spec, 3, 0b1);
            double v = 0;
            VX_READ(read_record(s, kind == 2 ? pi : ucb, [&](std::size_t, const BufferedValue& x) { return put(v, as_f64(x)); }));
            if (kind == 2) return Acquisition{ProbabilityOfImprovement{v}};
            return Acquisition{UpperConfidenceBound{v}};
        }
    }
}

Read<NoiseConfig> NoiseConfig::read_kind(std::size_t kind, const BufferedValue& s) {
    // Both specs are built on the first call, whichever kind it asks for. Each has a single
    // required key, so v is always replaced before it is used.
    static const RecordSpec fixed = kind_of(spec, 0, 0b1);
    static const RecordSpec learned = kind_of(spec, 1, 0b1);
    double v = 0;
    VX_READ(read_record(s, kind == 0 ? fixed : learned, [&](std::size_t, const BufferedValue& x) { return put(v, as_f64(x)); }));
    // Kind 0 becomes Fixed and any other number Learned, in line with the choice of spec above.
    if (kind == 0) return NoiseConfig{Fixed{v}};
    return NoiseConfig{Learned{v}};
}

Read<Bo> Bo::read(const BufferedValue& s) {
    static const RecordSpec spec = algorithm_kind(kBo);
    Bo out;
    VX_READ(read_record(s, spec, [&](std::size_t f, const BufferedValue& x) -> Read<void> {
        switch (f) {
            case 0: return put(out.initial_points, optional(x, as_usize));
            // A list of genomes, each a list of numbers. The lengths are not compared with each
            // other or with the problem here.
            case 1: return put(out.initial_genomes, optional(x, list_of(as_numbers)));
            case 2: return put(out.acquisition, optional(x, as_tagged<Acquisition>));
            // Acquisition and noise are nested choices with settings of their own, unlike kernel,
            // output and fantasy, which are single words.
            case 3: return put(out.kernel, optional(x, as_word<KernelName>));
            case 4: return put(out.noise, optional(x, as_tagged<NoiseConfig>));
            case 5: return put(out.output, optional(x, as_word<BoOutput>));
            case 6: return put(out.raw_samples, optional(x, as_usize));
            case 7: return put(out.acquisition_starts, optional(x, as_usize));
            case 8: return put(out.hyperparameter_starts, optional(x, as_usize));
            case 9: return put(out.batch, optional(x, as_usize));
            case 10: return put(out.fantasy, optional(x, as_word<BoFantasy>));
            // Stands for key 11. A new key placed before the seed shifts this one, and each case
            // after the insertion has to be renumbered with it.
            default: return put(out.seed, optional(x, as_u64));
        }
    }));
    return out;
}

// ---- neuroevolution

Read<Neat> Neat::read(const BufferedValue& s) {
    static const RecordSpec spec = algorithm_kind(kNeat);
    Neat out;
    VX_READ(read_record(s, spec, [&](std::size_t f, const BufferedValue& x) -> Read<void> {
        switch (f) {
            case 0: return put(out.population_size, optional(x, as_usize));
            // The number in tuple_of is the fixed count of values: four for compatibility, two for
            // each of the mutation fields, three for reproduction. It has to agree with the type
            // of the member it fills.
            case 1: return put(out.compatibility, optional(x, tuple_of<4>(as_f64)));
            case 2: return put(out.weight_mutation, optional(x, tuple_of<2>(as_f64)));
            case 3: return put(out.weight_deviations, optional(x, tuple_of<2>(as_f64)));
            case 4: return put(out.structural_mutation, optional(x, tuple_of<2>(as_f64)));
            case 5: return put(out.reproduction, optional(x, tuple_of<3>(as_f64)));
            case 6:
                // The two parts have different types, a count followed by a real number, so this
                // uses pair with one reader for each part instead of tuple_of, which applies a
                // single reader throughout.
                return put(out.selection,
                           optional(x, [](const BufferedValue& p) { return pair(p, as_usize, as_f64); }));
            case 7: return put(out.stagnation, optional(x, as_u64));
            case 8: return put(out.activation, optional(x, as_word<ActivationName>));
            case 9: return put(out.feed_forward, optional(x, as_bool));
            case 10: return put(out.initial, optional(x, as_word<NeatInitial>));
            case 11: return put(out.sharing, optional(x, as_word<NeatSharing>));
            default: return put(out.seed, optional(x, as_u64));
        }
    }));
    return out;
}

VARNEXIS_TAGGED_RECORD_DEFAULTS(Optimizer, Optimizer)
VARNEXIS_TAGGED_RECORD_DEFAULTS(FirstOrderStep, FirstOrderStep)
VARNEXIS_TAGGED_RECORD_DEFAULTS(Acquisition, Acquisition)
VARNEXIS_TAGGED_RECORD_DEFAULTS(NoiseConfig, NoiseConfig)

}  // namespace varnexis_py::config
