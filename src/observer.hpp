// Observers: read-only watchers of a run, called after every iteration. They
// cannot fail and have no say in the run; one that wants it to end sets the
// stop flag it was given.
#pragma once

#include <span>
#include <utility>

#include "engine/info.hpp"
#include "engine/progress.hpp"
#include "individual.hpp"
#include "population.hpp"

namespace varnexis::observer {

// Borrowed from the engine for one call only.
template <class G>
struct View {
    const population::Population<G>& population;
    std::span<const individual::Individual<G>> discarded;
    const individual::Individual<G>& best;
    const engine::Progress& progress;
    const engine::info::InfoStore<G>& infos;  // already updated for this iteration
};

template <class G>
class Observer {
public:
    virtual void observe(const View<G>& view) = 0;
    virtual ~Observer() = default;
};

// An observer made of one callable over the view.
template <class G, class Fn>
class FnObserver final : public Observer<G> {
public:
    explicit FnObserver(Fn fn) : fn_(std::move(fn)) {}
    void observe(const View<G>& view) override { fn_(view); }

private:
    Fn fn_;
};

template <class G, class Fn>
FnObserver<G, Fn> fn_observer(Fn fn) {
    return FnObserver<G, Fn>(std::move(fn));
}

}  // namespace varnexis::observer

namespace varnexis::engine {

using observer::FnObserver;

}  // namespace varnexis::engine
