"""Children forked while other threads allocate hang under the address
sanitizer's runtime, with no extension module loaded: its allocator takes none
of its locks around fork, so a child that needs one another thread held at the
fork waits for ever. This is why the sanitizer mode of the test command skips
the fork cases that fork beside running threads. Not a test (pytest does not
collect it); run it by hand, with and without the runtime:

    LD_PRELOAD="$(g++ -print-file-name=libasan.so)" ASAN_OPTIONS=detect_leaks=0 \\
        PYTHONMALLOC=malloc python3 tests/python/fork_hangs_without_the_module.py
    python3 tests/python/fork_hangs_without_the_module.py

Four threads call os.listdir, whose opendir and closedir allocate and free
outside the interpreter lock, as a run's native work does; the main thread
forks children that each call it once. It prints how many children were
forked and how many hung (did not end within 10 s, then killed)."""
import os
import sys
import threading
import time
import warnings

warnings.simplefilter("ignore", DeprecationWarning)  # forking with threads is the point
forks = int(sys.argv[1]) if len(sys.argv) > 1 else 3000
LIMIT = 10.0
AT_ONCE = 16

stop = threading.Event()


def churn():
    while not stop.is_set():
        os.listdir("/")


threads = [threading.Thread(target=churn) for _ in range(4)]
for t in threads:
    t.start()
hung = 0
waiting = {}


def reap(most):
    global hung
    while len(waiting) > most:
        for pid, since in list(waiting.items()):
            done, _ = os.waitpid(pid, os.WNOHANG)
            if done:
                del waiting[pid]
            elif time.monotonic() - since > LIMIT:
                os.kill(pid, 9)
                os.waitpid(pid, 0)
                del waiting[pid]
                hung += 1
        time.sleep(0.0002)


for _ in range(forks):
    pid = os.fork()
    if pid == 0:
        os.listdir("/")
        os._exit(0)
    waiting[pid] = time.monotonic()
    reap(AT_ONCE - 1)
reap(0)
stop.set()
for t in threads:
    t.join()
print({"forks": forks, "hung": hung})
