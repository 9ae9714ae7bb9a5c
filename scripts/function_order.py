#!/usr/bin/env python3
"""Writes cmake/function_order/client_functions.txt, the order in which the release build lays
out the client's functions (see ORVO_FUNCTION_ORDER in CMakeLists.txt).

    scripts/function_order.py [--build-dir DIR] [--records DIR] [--skip-build]

It configures a profiling build folder (build-function-order unless told otherwise) with
-DORVO_FUNCTION_ORDER_PROFILE=ON, builds the client, its driver and the two client benchmarks
there, and runs them: the memory benchmark's client starts, signs in through its screens over a
user database of 100,000 messages and opens the signed-in home; the start-up benchmark starts
the shipped client to its sign-in screen. Every process records its functions in the order they
first ran (cmake/function_order/recorder.cpp). The list names the functions of the measured,
signed-in client first, in that order (of three runs: the first run's order, then what only
the others ran), then those only the shipped client's start ran, then those only the other
processes ran (the first client, which writes the history); each by its linker symbol name. Run it again after large changes to start-up or sign-in; a list gone stale
only leaves the new functions out of place.
"""

import argparse
import bisect
import os
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ORDER_FILE = os.path.join(ROOT, "cmake", "function_order", "client_functions.txt")
MAGIC = 0x3152444F2D4F5652
HEADER_WORDS = 64
TARGETS = ["orvo", "orvo_client_driver", "orvo_localservice", "bare_label_window", "client_memory_bench",
           "client_startup_bench"]
CLIENTS = ("orvo_client_driver", "orvo")


def run(command, **kwargs):
    print("function_order:", " ".join(command), file=sys.stderr)
    subprocess.run(command, check=True, **kwargs)


def build(build_dir):
    env = dict(os.environ, ORVO_BUILD_DIR=build_dir)
    run(["bash", "-c", 'source "$1/scripts/configure"', "configure", ROOT], env=env)
    run(["cmake", "-B", build_dir, "-DORVO_FUNCTION_ORDER_PROFILE=ON", ROOT], env=env, stdout=subprocess.DEVNULL)
    env.update(CCACHE_BASEDIR=ROOT, CCACHE_NOHASHDIR="1")
    run(["cmake", "--build", build_dir, "-j", os.environ.get("ORVO_JOBS", str(os.cpu_count())), "--target"] + TARGETS,
        env=env)


def record(build_dir, records, runs):
    """Records the memory benchmark's scenario `runs` times, each in a folder of its own, and
    the start-up benchmark's starts once."""
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    env.pop("ORVO_BENCH_SMOKE", None)
    for index in range(runs):
        folder = os.path.join(records, f"memory-{index}")
        os.makedirs(folder)
        run([os.path.join(build_dir, "bench", "client_memory_bench")], env=dict(env, ORVO_FUNCTION_ORDER_RECORD=folder),
            stdout=subprocess.DEVNULL)
    folder = os.path.join(records, "startup")
    os.makedirs(folder)
    run([os.path.join(build_dir, "bench", "client_startup_bench"), "--benchmark_filter=ToSignInScreen"],
        env=dict(env, ORVO_BENCH_SMOKE="1", ORVO_FUNCTION_ORDER_RECORD=folder), stdout=subprocess.DEVNULL)


def read_record(path):
    """(executable, [link-time addresses in first-run order]) of one process's record."""
    with open(path, "rb") as f:
        data = f.read()
    words = len(data) // 8
    if words <= HEADER_WORDS or struct.unpack_from("<Q", data, 0)[0] != MAGIC:
        return None, []
    executable = data[16:HEADER_WORDS * 8].split(b"\0", 1)[0].decode()
    addresses = []
    for (address,) in struct.iter_unpack("<Q", data[HEADER_WORDS * 8:]):
        if address == 0:
            break
        addresses.append(address)
    return executable, addresses


class Symbols:
    """The function symbols of one executable, to name an address inside a function."""

    def __init__(self, executable):
        nm = shutil.which("llvm-nm-16") or shutil.which("llvm-nm") or "nm"
        output = subprocess.run([nm, "--defined-only", "--numeric-sort", executable], check=True,
                                capture_output=True, text=True).stdout
        names = {}
        for line in output.splitlines():
            parts = line.split(maxsplit=2)
            if len(parts) == 3 and parts[1] in "tTwW":
                names.setdefault(int(parts[0], 16), []).append(parts[2])
        self.starts = sorted(names)
        self.names = names

    def at(self, address):
        index = bisect.bisect_right(self.starts, address) - 1
        return self.names[self.starts[index]] if index >= 0 else []


def client_runs(folder):
    """The clients' records in a folder, in the order the processes started."""
    runs = []
    for name in sorted(os.listdir(folder)):
        executable, addresses = read_record(os.path.join(folder, name))
        if executable and os.path.basename(executable) in CLIENTS and addresses:
            runs.append((executable, addresses))
    return runs


def order(records):
    """The symbol names in the list's order (see the module's description), and how many
    functions the first measured client ran."""
    measured, shipped, others = [], [], []
    for folder in sorted(os.listdir(records)):
        runs = client_runs(os.path.join(records, folder))
        drivers = [r for r in runs if os.path.basename(r[0]) == "orvo_client_driver"]
        shipped += [r for r in runs if os.path.basename(r[0]) == "orvo"]
        # The measured client is the last driver each memory benchmark started.
        if drivers:
            measured.append(drivers[-1])
            others += drivers[:-1]
    if not measured:
        sys.exit("function_order: no record of the memory benchmark's client")
    symbols = {}
    seen = set()
    listed = []
    for executable, addresses in measured + shipped + others:
        if executable not in symbols:
            symbols[executable] = Symbols(executable)
        for address in addresses:
            for name in symbols[executable].at(address):
                if name not in seen:
                    seen.add(name)
                    listed.append(name)
    return listed, len(measured[0][1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build-function-order"))
    parser.add_argument("--records", help="a folder of records (one folder per run) to read instead of recording")
    parser.add_argument("--runs", type=int, default=3,
                        help="memory benchmark runs to record (the functions a run takes differ a little)")
    parser.add_argument("--skip-build", action="store_true", help="use the profiling build folder as it is")
    args = parser.parse_args()
    build_dir = os.path.abspath(args.build_dir)
    if args.records:
        names, measured = order(args.records)
    else:
        if not args.skip_build:
            build(build_dir)
        with tempfile.TemporaryDirectory() as records:
            record(build_dir, records, args.runs)
            names, measured = order(records)
    with open(ORDER_FILE + ".part", "w") as out:
        out.write("# The client's functions in the order start-up, sign-in and the signed-in home first run them,\n"
                  "# written by scripts/function_order.py; the linker lays the functions out in this order.\n")
        out.write("\n".join(names) + "\n")
    os.replace(ORDER_FILE + ".part", ORDER_FILE)
    print(f"function_order: {len(names)} symbols ({measured} functions ran in the measured client) "
          f"in {os.path.relpath(ORDER_FILE, ROOT)}", file=sys.stderr)


if __name__ == "__main__":
    main()
