// Reading the settings of one kind of a tagged record.
#pragma once

#include <cstdint>
#include <utility>

#include "config/frame.hpp"
#include "config/vocabulary.hpp"

namespace varnexis_py::config {

// Reads one kind's settings (the members beside "type", or the values after
// the kind) as a record with the kind's keys; `required` has bit i set when
// key i must be present.
template <class F>
Read<void> read_kind_record(const TaggedSpec& spec, std::size_t kind, std::uint64_t required,
                            const BufferedValue& settings, F&& field) {
    const RecordSpec rs{kind_expecting(spec, kind), spec.kinds[kind].keys, required};
    return read_record(settings, rs, std::forward<F>(field));
}

}  // namespace varnexis_py::config
