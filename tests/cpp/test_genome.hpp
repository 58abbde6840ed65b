// A minimal list genome for testing the core records without a real genome kind.
#pragma once

#include <vector>

#include "compact.hpp"

namespace varnexis::testing {

struct Genes {
    std::vector<double> genes;

    void assign_from(const Genes& src) { genes.assign(src.genes.begin(), src.genes.end()); }
    void write(compact::Writer& w) const { w.f64s(genes); }
    static compact::Decoded<Genes> read(compact::Reader& r) {
        VX_TRY(auto g, r.f64s());
        return Genes{std::move(g)};
    }
    friend bool operator==(const Genes&, const Genes&) = default;
};

}  // namespace varnexis::testing
