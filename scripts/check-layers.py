#!/usr/bin/env python3
"""Prints the include graph of the tree's units and fails on an include that
goes against the layer order.

Every source file belongs to one unit (a directory, or a few named files,
see UNITS).  A unit may include its own files and the units it builds on
(BUILDS_ON, followed through: what those build on is allowed too).  Tests,
benchmarks and fuzz targets may reach further (rigs, the simulated machine)
and are not checked.

    scripts/check-layers.py            check; list every edge against the order
    scripts/check-layers.py --graph    also print the unit graph with include counts
"""
import fnmatch
import re
import subprocess
import sys
from pathlib import Path

# Units, most specific first: the first pattern (shell-style, "*" reaching
# into subdirectories) that a path matches names its unit.
UNITS = [
    # The operations contract between the driver core and the bridge
    # back-ends: the vendor operations table and the CPU model row type.
    ("contract", ["driver/backends/vendor_ops.h", "driver/backends/cpu_model_row.*",
                  "driver/backends/system_information.cpp"]),
    ("backend-common", ["driver/backends/common/*"]),
    ("bridges", ["driver/backends/generic/*", "driver/backends/universe/*", "driver/backends/tsi148/*",
                 "driver/backends/xvme674/*", "driver/backends/bit3/*"]),
    # The CPU model table names every back-end's operations.
    ("model-table", ["driver/backends/*"]),
    ("kernelc", ["driver/kernelc/*"]),
    ("logging", ["driver/logging/*"]),
    ("config", ["driver/config/*"]),
    ("grammar", ["driver/grammar/*"]),
    ("vdrive", ["driver/vdrive/*"]),
    ("access", ["driver/access/*"]),
    ("load", ["driver/load/*"]),
    ("transfer", ["driver/transfer/*"]),
    ("dispatch", ["driver/dispatch/*"]),
    # What the dispatch offers every kind besides the kind handler: the
    # mapped bus error report with its registry of open mapped files, and
    # the memory granted to callers to map (mapped windows, slave memory).
    ("mapped-services", ["driver/mapped/mapped_records.*", "driver/mapped/bus_error_report.*",
                         "driver/mapped/caller_mappings.*", "driver/mapped/caller_grant.*"]),
    # The kinds plug into the dispatch.
    ("mapped", ["driver/mapped/*"]),
    ("slave", ["driver/slave/*"]),
    ("events", ["driver/events/*"]),
    # Kernel C files: the engine run in the driver, a kind of its own.
    ("programs", ["driver/programs/*"]),
    ("platform", ["platform/*"]),
    ("sim", ["sim/*"]),
    ("daemon", ["daemon/*"]),
    # The wire formats the daemon and the library both speak.
    ("protocol", ["protocol/*"]),
    ("library-header", ["library/include/*"]),
    ("library", ["library/*"]),
    ("assistant", ["assistant/*"]),
    ("samples", ["samples/*"]),
    # The command-line tool that asks the running daemon.
    ("tool", ["tools/*"]),
]

# What each unit builds on directly.  Nothing in the driver builds on sim/:
# the simulated machine sits behind the platform's machine interfaces.
BUILDS_ON = {
    "platform": [],
    "sim": ["platform"],
    "kernelc": ["platform"],
    "logging": ["platform"],
    "config": ["platform"],
    "grammar": ["platform"],
    "vdrive": ["platform"],
    "access": ["grammar", "logging"],
    "contract": ["platform"],
    "backend-common": ["platform", "logging"],
    "bridges": ["contract", "backend-common", "grammar", "logging", "config"],
    "model-table": ["bridges"],
    "load": ["model-table", "config"],
    "transfer": ["contract", "grammar", "logging"],
    "mapped-services": ["transfer", "grammar", "logging"],
    "dispatch": ["load", "transfer", "access", "vdrive", "mapped-services"],
    "mapped": ["dispatch", "protocol"],
    "slave": ["dispatch", "mapped"],
    "events": ["dispatch"],
    "programs": ["events", "kernelc"],
    "library-header": [],
    "protocol": ["platform"],
    # The daemon chooses and builds the machine it serves (simulated today).
    "daemon": ["dispatch", "mapped", "slave", "events", "programs", "kernelc", "sim", "protocol", "library-header"],
    # The library reads the settings through the platform's registry store.
    "library": ["library-header", "protocol", "platform"],
    # The assistant shares the platform's registry store and text helpers.
    "assistant": ["library-header", "platform"],
    "samples": ["library-header"],
    "tool": ["protocol"],
}

# Includes that break the order and are being removed by work under way
# elsewhere, each with a note on who removes it.  Listed, not hidden: the
# check prints them, and fails once one is gone so that its line goes too.
KNOWN: set = set()

# Generators live in a directory's tools/ (the top-level tools/ holds programs).
NOT_CHECKED = re.compile(r"(^|/)(tests|bench|fuzz)/|.+/tools/|^bench/|^cmake/")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def unit_of(path):
    for name, patterns in UNITS:
        if any(fnmatch.fnmatchcase(path, p) for p in patterns):
            return name
    return None


def below(unit, seen=None):
    seen = set() if seen is None else seen
    for u in BUILDS_ON.get(unit, []):
        if u not in seen:
            seen.add(u)
            below(u, seen)
    return seen


def resolve(including, target, files):
    """The tracked file an include names: beside the includer, in one of
    its parent directories (the Kernel C engine includes from its root), or
    from the repository root."""
    d = Path(including).parent
    while True:
        candidate = (d / target).as_posix()
        candidate = candidate[2:] if candidate.startswith("./") else candidate
        if candidate in files:
            return candidate
        if d == Path("."):
            return None
        d = d.parent


def main():
    show_graph = "--graph" in sys.argv[1:]
    root = Path(__file__).resolve().parent.parent
    listed = subprocess.run(["git", "ls-files", "*.h", "*.hpp", "*.c", "*.cpp", "*.inc"], cwd=root,
                            check=True, capture_output=True, text=True).stdout.split()
    files = set(listed)
    for name in BUILDS_ON:
        assert any(n == name for n, _ in UNITS), name

    edges = {}
    against = []
    known_seen = set()
    for path in sorted(files):
        if NOT_CHECKED.search(path):
            continue
        src = unit_of(path)
        if src is None:
            continue
        for line in (root / path).read_text(encoding="utf-8", errors="replace").splitlines():
            m = INCLUDE.match(line)
            if not m:
                continue
            target = resolve(path, m.group(1), files)
            dst = unit_of(target) if target else None
            if dst is None or dst == src:
                continue
            edges[(src, dst)] = edges.get((src, dst), 0) + 1
            if dst not in below(src):
                if (path, target) in KNOWN:
                    known_seen.add((path, target))
                else:
                    against.append(f"{path} ({src}) includes {target} ({dst})")

    if show_graph:
        print("unit -> unit it includes (number of includes):")
        for (src, dst), n in sorted(edges.items()):
            mark = "" if dst in below(src) else "   <- against the order"
            print(f"  {src} -> {dst} ({n}){mark}")
    for path, target in sorted(known_seen):
        print(f"check-layers: known, being removed: {path} includes {target}")
    stale = sorted(KNOWN - known_seen)
    for path, target in stale:
        print(f"check-layers: {path} no longer includes {target}: delete its line from KNOWN", file=sys.stderr)
    for a in against:
        print(f"check-layers: against the layer order: {a}", file=sys.stderr)
    if against or stale:
        return 1
    print(f"check-layers: {len(edges)} unit edges, none against the layer order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
