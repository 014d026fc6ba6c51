#!/usr/bin/env python3
"""bench_command.py - the kel command at scale: its peak memory and reading
speed on files of 10^7 rows, for one or more builds of the command.

Writes the grid files with bench_reader (a 5-point grid of 10^7 rows and a
7-point grid of 100^3 rows) into a scratch folder, unless they are there,
then runs each command on each file and prints one row per run: wall time,
peak resident memory of the process (from wait4), and, when the command
reports them in its JSON (resources), the time and speed of reading and the
time of the library call. The peak is set beside the compressed-column
input in 32 bits plus the library's own memory figure, the least any run
must hold.

    bench_command.py --bench-reader build/bench/bench_reader \\
        [--dir DIR] [--repeat 3] [--reader NAME=BENCH_READER ...] \\
        NAME=KEL [NAME=KEL ...]

Each KEL is a kel executable (for example one built from an older commit
to compare with); NAME labels its rows. Each --reader is a bench_reader
(bench_reader.cpp builds against older readers too) whose reading alone is
timed the same way, for commands that do not report it. With --repeat the
fastest run of each is kept (the peak memory does not vary).
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

FILES = ["grid2d_2500x4000.mtx", "grid3d_100.mtx"]


def run_once(kel, path):
    """Runs `kel --json -i 32 path`; returns (wall seconds, peak bytes, doc)."""
    start = time.perf_counter()
    proc = subprocess.Popen([kel, "--json", "--index", "32", path],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out_chunks = []
    while True:
        chunk = proc.stdout.read(1 << 16)
        if not chunk:
            break
        out_chunks.append(chunk)
    err = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit(f"{kel} {path}: exit status {proc.returncode}: "
                 f"{err.decode(errors='replace')}")
    return wall, usage.ru_maxrss * 1024, json.loads(b"".join(out_chunks))


def run_reader(reader, path):
    """Runs `bench_reader read path`; returns (seconds, peak bytes)."""
    out = subprocess.run([reader, "read", path], check=True,
                         capture_output=True, text=True).stdout.split()
    return float(out[2]), float(out[4])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bench-reader", required=True,
                        help="the bench_reader program, to write the files")
    parser.add_argument("--dir",
                        default=os.path.join(tempfile.gettempdir(),
                                             "kel-bench"),
                        help="scratch folder for the grid files")
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--reader", action="append", default=[],
                        metavar="NAME=BENCH_READER")
    parser.add_argument("commands", nargs="+", metavar="NAME=KEL")
    args = parser.parse_args()

    subprocess.run([args.bench_reader, "write", args.dir], check=True)
    def named(items):
        out = []
        for item in items:
            name, _, program = item.partition("=")
            if not program:
                name, program = os.path.basename(item), item
            out.append((name, program))
        return out

    commands = named(args.commands)
    readers = named(args.reader)

    header = (f"{'command':<13} {'file':<22} {'wall s':>7} {'read s':>7} "
              f"{'MB/s':>6} {'order s':>7} {'peak MB':>8} "
              f"{'in+lib MB':>9} {'ratio':>6}")
    print(header)
    print("-" * len(header))
    for file in FILES:
        path = os.path.join(args.dir, file)
        size = os.path.getsize(path)
        for name, kel in commands:
            runs = [run_once(kel, path) for _ in range(args.repeat)]
            wall, peak, doc = min(runs, key=lambda r: r[0])
            n = doc["matrix"]["columns"]
            nz = doc["matrix"]["entries"]
            floor = 4 * (n + 1 + nz) + doc["info"]["memory_bytes"]
            res = doc.get("resources")
            if res:
                read = min(r[2]["resources"]["read_seconds"] for r in runs)
                order = min(r[2]["resources"]["order_seconds"] for r in runs)
                read_text = f"{read:7.2f} {size / 1e6 / read:6.0f}"
                order_text = f"{order:7.2f}"
            else:
                read_text = f"{'-':>7} {'-':>6}"
                order_text = f"{'-':>7}"
            print(f"{name:<13} {file:<22} {wall:7.2f} {read_text} "
                  f"{order_text} {peak / 1e6:8.0f} {floor / 1e6:9.0f} "
                  f"{peak / floor:6.2f}")
        for name, reader in readers:
            runs = [run_reader(reader, path) for _ in range(args.repeat)]
            read, peak = min(runs)
            print(f"{name:<13} {file:<22} {'-':>7} {read:7.2f} "
                  f"{size / 1e6 / read:6.0f} {'-':>7} {peak / 1e6:8.0f} "
                  f"{'-':>9} {'-':>6}")


if __name__ == "__main__":
    main()
