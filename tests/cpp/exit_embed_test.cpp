// Threads of the module that reach for the interpreter after it has been
// finalised, as a daemon thread's run does while the process exits. Each case
// runs in a fresh process of its own, which finalises its interpreter.
#ifdef VARNEXIS_EMBED_PYTHON

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "embed_python.hpp"
#include "py.hpp"

namespace {

namespace py = varnexis_py::py;

// Late in finalisation the interpreter forgets which thread holds which
// thread state. A thread that attaches then, whether it had a thread state
// before (a pool thread keeps one) or never had one, must wait for the process
// to end without touching the interpreter, and a reference it drops is left
// alone; the thread that finalised is shut out too.
TEST(InterpreterExitTest, AThreadReachingForAFinalisedInterpreterWaitsForTheProcessToEnd) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            varnexis_test::initialize_python(false);
            PyObject* list = PyList_New(0);
            PyThreadState* main = PyEval_SaveThread();
            std::atomic<bool> go{false};
            std::atomic<int> passed{0};
            auto reach = [&](bool attached_before) {
                if (attached_before) py::Attached once;
                while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                { py::Ref dropped = py::Ref::steal(list); }
                py::Attached attached;
                passed.fetch_add(1);
            };
            std::thread(reach, true).detach();
            std::thread(reach, false).detach();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            PyEval_RestoreThread(main);
            Py_FinalizeEx();
            const bool shut_out = py::shut_out();
            go.store(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::_Exit(shut_out && passed.load() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace

#endif  // VARNEXIS_EMBED_PYTHON
