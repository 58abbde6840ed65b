"""scripts/fresh-debian removes what it mounted and made, wherever it makes the
new system and however its run ends, and keeps the run's exit status. It runs
here with stand-ins for debootstrap, chroot and apt-get, in a mount namespace
of the test's own, so the real mounts it makes (the new system's /proc, binds
of the host's /sys and /dev) never reach the host even if it fails."""
import os
import re
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "fresh-debian"


def _why_not():
    if os.geteuid() != 0:
        return "needs root (mounts)"
    if shutil.which("unshare") is None:
        return "needs unshare"
    if subprocess.run(["unshare", "--mount", "--propagation", "private", "true"],
                      capture_output=True).returncode != 0:
        return "cannot make a private mount namespace here (no right to, or / is not a mount point)"
    if subprocess.run(["git", "-C", str(ROOT), "rev-parse", "HEAD"], capture_output=True).returncode != 0:
        return "not a git checkout"
    return None


WHY_NOT = _why_not()
pytestmark = pytest.mark.skipif(WHY_NOT is not None, reason=str(WHY_NOT))

# debootstrap DIR's stand-in makes the folders the script fills in, and puts a
# sleep with its libraries in, for a process that runs inside the new system.
DEBOOTSTRAP = r"""#!/bin/bash
set -e
dir="$4"   # --variant=... --include=... RELEASE DIR MIRROR
mkdir -p "$dir"/{proc,sys,dev,root,bin,etc/apt/sources.list.d,etc/apt/apt.conf.d,etc/ssl/certs} \
         "$dir/usr/local/share/ca-certificates"
cp /bin/sleep "$dir/bin/sleep"
for lib in $(ldd /bin/sleep | grep -o '/[^ ]*'); do
    mkdir -p "$dir$(dirname "$lib")"
    cp -L "$lib" "$dir$lib"
done
if [ "$FAKE_DEBOOTSTRAP" = hang ]; then
    echo $$ >"$FAKE_MARKS/run"
    exec sleep 300
fi
"""

# chroot DIR /usr/bin/env ... is the run inside: it notes what is mounted under
# DIR, then ends with FAKE_STATUS, or hangs. Hanging, it first starts a
# process that has left the run's process group, as a daemon does, with DIR
# as its root. Any other command is one of the closing version lines.
CHROOT = r"""#!/bin/bash
dir="$1"
shift
[ "$1" = /usr/bin/env ] || { echo stand-in; exit 0; }
awk -v d="$dir/" 'index($2, d) == 1 { print $2 }' /proc/self/mounts >"$FAKE_MARKS/mounts"
case "$FAKE_RUN" in
    hang|hang-ignoring-term)
        setsid /usr/sbin/chroot "$dir" /bin/sleep 300 &
        daemon=$!
        until [ "/proc/$daemon/root" -ef "$dir" ]; do sleep 0.01; done
        echo "$daemon" >"$FAKE_MARKS/daemon"
        [ "$FAKE_RUN" = hang ] || trap '' TERM
        echo $$ >"$FAKE_MARKS/run"
        exec sleep 300 ;;
esac
exit "$FAKE_STATUS"
"""

APT_GET = """#!/bin/sh
echo "the stand-ins' test must not install anything" >&2
exit 1
"""

# Signals that the test's own runner may have left ignored (a background job,
# nohup) get their default action back before the script starts, so that the
# script can trap them.
RESET_SIGNALS = ("import os, signal, sys\n"
                 "for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP): signal.signal(s, signal.SIG_DFL)\n"
                 "os.execvp(sys.argv[1], sys.argv[1:])")


def gone(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rpartition(")")[2].split()[0] == "Z"
    except FileNotFoundError:
        return True


@pytest.fixture
def fresh(tmp_path):
    """Starts the script with the stand-ins; afterwards kills whatever a
    failing case left running and removes what it left on disk."""
    bin_dir, marks = tmp_path / "bin", tmp_path / "marks"
    bin_dir.mkdir()
    marks.mkdir()
    for name, text in [("debootstrap", DEBOOTSTRAP), ("chroot", CHROOT), ("apt-get", APT_GET)]:
        (bin_dir / name).write_text(text)
        (bin_dir / name).chmod(0o755)
    started, folders = [], set()

    def start(parent, status=0, debootstrap="", run=""):
        env = {"PATH": f"{bin_dir}:{os.environ.get('PATH', '/usr/sbin:/usr/bin:/sbin:/bin')}",
               "HOME": os.environ.get("HOME", "/root"), "VARNEXIS_FRESH_PARENT": str(parent),
               "FAKE_MARKS": str(marks), "FAKE_STATUS": str(status), "FAKE_DEBOOTSTRAP": debootstrap,
               "FAKE_RUN": run}
        proc = subprocess.Popen([sys.executable, "-c", RESET_SIGNALS, "unshare", "--mount", "--propagation",
                                 "private", "bash", str(SCRIPT), "bookworm"], env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        started.append(proc)
        return proc

    def named(out):
        found = re.search(r"^fresh-debian: bookworm in (/\S+) \(log: ", out, re.M)
        if found:
            folders.add(found.group(1))
        return found

    def made(out):
        """The folder the script made, as its first line names it."""
        found = named(out)
        assert found, out
        return Path(found.group(1))

    def mark(name):
        path = marks / name
        return path.read_text().split() if path.exists() else []

    yield start, made, mark
    for proc in started:
        if proc.poll() is None:
            proc.kill()
            named(proc.communicate()[0])
    for pid in mark("run") + mark("daemon"):
        if not gone(pid):
            os.kill(int(pid), signal.SIGKILL)
    for folder in folders:
        # What the script mounted was in its own namespaces, which end with
        # it: seen from here, nothing under the folder is mounted.
        subprocess.run(["rm", "-rf", "--one-file-system", folder])
        Path(folder + ".log").unlink(missing_ok=True)


@pytest.mark.parametrize("parent, status", [
    ("/", 7),
    ("/tmp/", 7),
    ("{tmp}/plain", 7),
    ("{tmp}/plain/", 0),
    ("{tmp}//plain/../plain", 7),
], ids=["root", "tmp_with_trailing_slash", "plain", "plain_with_trailing_slash", "plain_unnormalised"])
def test_the_run_ends_with_its_status_and_leaves_only_its_log(fresh, tmp_path, parent, status):
    start, made, mark = fresh
    (tmp_path / "plain").mkdir()
    proc = start(parent.format(tmp=tmp_path), status=status)
    out, err = proc.communicate(timeout=120)
    folder = made(out)
    assert proc.returncode == status, out + err
    # The run saw the mounts, at the path the mount table writes.
    assert {f"{folder}/{fs}" for fs in ("proc", "sys", "dev")} <= set(mark("mounts")), out + err
    assert "still mounted" not in err and "could not remove" not in err, err
    assert not folder.exists()
    assert Path(f"{folder}.log").is_file()


@pytest.mark.parametrize("phase, sig", [
    ("debootstrap", signal.SIGTERM),
    ("run", signal.SIGTERM),
    ("run", signal.SIGINT),
    ("run", signal.SIGHUP),
    ("run_ignoring_term", signal.SIGTERM),
], ids=["term_in_debootstrap", "term_in_run", "ctrl_c_in_run", "hup_in_run", "term_in_a_run_that_ignores_it"])
def test_a_signal_ends_what_runs_inside_at_once_and_removes_everything(fresh, tmp_path, phase, sig):
    start, made, mark = fresh
    proc = start(tmp_path, debootstrap="hang" if phase == "debootstrap" else "",
                 run={"run": "hang", "run_ignoring_term": "hang-ignoring-term"}.get(phase, ""))
    deadline = time.monotonic() + 120
    while not mark("run"):
        assert proc.poll() is None, proc.communicate()
        assert time.monotonic() < deadline, "the stand-in never started"
        time.sleep(0.05)
    # Only the script's own process gets it, as from a runner or `timeout`.
    proc.send_signal(sig)
    try:
        # What runs inside sleeps for 300 s; one that ignores TERM is killed 5 s after it.
        out, err = proc.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        pytest.fail(f"the script did not end within 30 s of {sig.name}")
    folder = made(out)
    assert proc.returncode == 128 + sig, out + err
    assert f"fresh-debian: {sig.name.removeprefix('SIG')}: ending the run" in err, err
    assert not folder.exists(), err
    ended = time.monotonic() + 5
    while not all(gone(pid) for pid in mark("run") + mark("daemon")) and time.monotonic() < ended:
        time.sleep(0.05)
    assert all(gone(pid) for pid in mark("run") + mark("daemon")), "a process inside outlived the script"
    if phase != "debootstrap":
        assert mark("daemon"), "the stand-in started no process inside the new system"
