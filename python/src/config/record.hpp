// The copies, moves, destructor and comparison of the configuration records.
// A record holding a variant of a dozen kinds costs every unit that copies or
// drops one the whole variant machinery of all its kinds; the run paths pass
// records around by the dozen, so these members are declared in the record
// and defined once, as the defaults, in the record's own .cpp.
#pragma once

#include <utility>

// In the body of a record that has constructors of its own (so is no
// aggregate): built empty, copied, moved, dropped and compared.
#define VARNEXIS_RECORD_MEMBERS(Name)           \
    Name();                                     \
    Name(const Name&);                          \
    Name(Name&&) noexcept;                      \
    Name& operator=(const Name&);               \
    Name& operator=(Name&&) noexcept;           \
    ~Name();                                    \
    bool operator==(const Name&) const;

// In the body of a tagged record (one member `kind` of type `Kind`): also
// made from its kind, `Select{Select::Roulette{}}` as before.
#define VARNEXIS_TAGGED_RECORD_MEMBERS(Name) \
    VARNEXIS_RECORD_MEMBERS(Name)            \
    Name(Kind k);  // NOLINT: implicit on purpose

// In the record's .cpp, where every kind is complete. `Qualified` names the
// record from the enclosing namespace, `Name` is its own name.
#define VARNEXIS_RECORD_DEFAULTS(Qualified, Name)                          \
    Qualified::Name() = default;                                           \
    Qualified::Name(const Name&) = default;                                \
    Qualified::Name(Name&&) noexcept = default;                            \
    Qualified& Qualified::operator=(const Name&) = default;                \
    Qualified& Qualified::operator=(Name&&) noexcept = default;            \
    Qualified::~Name() = default;                                          \
    bool Qualified::operator==(const Name&) const = default;

#define VARNEXIS_TAGGED_RECORD_DEFAULTS(Qualified, Name) \
    VARNEXIS_RECORD_DEFAULTS(Qualified, Name)            \
    Qualified::Name(Kind k) : kind(std::move(k)) {}
