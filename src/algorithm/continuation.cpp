/*
 * Stores one stage record as five values in a fixed order and reads it back; neither side names
 * its fields, so both functions must change together.
 */
#include "algorithm/continuation.hpp"

namespace varnexis::algorithm::continuation {

void Stage::write(compact::Writer& w) const {
    w.u64(index);
    w.u64(generations);
    w.u64(evaluations);
    best.write(w);
    w.boolean(budget_spent);
}

compact::Decoded<Stage> Stage::read(compact::Reader& r) {
    Stage s;
    VX_TRY(s.index, r.u64());
    VX_TRY(s.generations, r.u64());
    VX_TRY(s.evaluations, r.u64());
    VX_TRY(s.best, fitness::Fitness::read(r));
    VX_TRY(s.budget_spent, r.boolean());
    return s;
}

}  // namespace varnexis::algorithm::continuation
