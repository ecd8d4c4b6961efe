#!/usr/bin/python3
"""Checks that no program or library of a build tree makes the loader search the folder it
is started from:
 - the run path (RUNPATH or RPATH) of every ELF file the build made names absolute folders
   or $ORIGIN only, with no empty element (the loader reads one as the current folder);
 - a program started from a folder holding a broken copy of a library it needs still runs.
Builds nested in the tree (each with a CMakeCache.txt of its own) are left to their tests,
and so is an image's root (marked .camera-image), which holds the distribution's files.

    check-runpath.py <build dir> <program of the build that has a run path>
"""

import os
import subprocess
import sys
import tempfile


def fail(message):
    print(f"check-runpath: {message}", file=sys.stderr)
    sys.exit(1)


def built_elf_files(build):
    for folder, subfolders, files in os.walk(build):
        # A nested build is left to its own tests, an image's root (scripts/image) holds
        # the distribution's files.
        if folder != build and ("CMakeCache.txt" in files or ".camera-image" in files):
            subfolders[:] = []
            continue
        subfolders[:] = [name for name in subfolders if name != "CMakeFiles"]
        for name in files:
            path = os.path.join(folder, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            with open(path, "rb") as f:
                if f.read(4) == b"\x7fELF":
                    yield path


def dynamic_section(path):
    """The (tag, value) lines of readelf's dynamic section of PATH."""
    out = subprocess.run(["readelf", "--dynamic", "--wide", path], capture_output=True,
                         text=True, check=False)
    if out.returncode != 0:
        fail(f"readelf cannot read {path}: {out.stderr.strip()}")
    for line in out.stdout.splitlines():
        fields = line.split(None, 2)
        if len(fields) == 3 and fields[0].startswith("0x") and fields[1].startswith("("):
            yield fields[1].strip("()"), fields[2]


def run_path(path):
    """The run path of PATH as a list of elements, or None when it has none."""
    for tag, value in dynamic_section(path):
        if tag in ("RUNPATH", "RPATH"):
            # "Library runpath: [/a:/b:]"
            return value[value.index("[") + 1:value.rindex("]")].split(":")
    return None


def needed(path):
    return [value[value.index("[") + 1:value.rindex("]")]
            for tag, value in dynamic_section(path) if tag == "NEEDED"]


def check_elements(build):
    bad = []
    checked = 0
    for path in built_elf_files(build):
        elements = run_path(path)
        if elements is None:
            continue
        checked += 1
        wrong = [e for e in elements if not (e.startswith("/") or e.startswith("$ORIGIN"))]
        if wrong:
            bad.append(f"{os.path.relpath(path, build)}: {':'.join(elements)}")
    if bad:
        fail("run paths with an empty or relative element (the current folder):\n  "
             + "\n  ".join(bad))
    if checked == 0:
        fail(f"no file under {build} has a run path: nothing was checked")
    return checked


def check_started_elsewhere(program):
    folders = run_path(program)
    if folders is None:
        fail(f"{program} has no run path: it shows nothing")
    # A library it needs that its run path does not hold: an empty element would have the
    # loader look for it in the current folder before the system's folders.
    system_library = next((name for name in needed(program)
                           if not any(os.path.exists(os.path.join(f, name)) for f in folders if f)),
                          None)
    if system_library is None:
        fail(f"every library {program} needs lies in its run path: it shows nothing")
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, system_library), "wb") as broken:
            broken.write(b"not a library\n")
        run = subprocess.run([program, "--help"], cwd=folder, capture_output=True, text=True,
                             check=False)
    if "error while loading shared libraries" in run.stderr:
        fail(f"{program}, started from a folder holding a broken {system_library}, "
             f"loaded it: {run.stderr.strip()}")
    return system_library


def main(build, program):
    checked = check_elements(build)
    library = check_started_elsewhere(program)
    print(f"check-runpath: {checked} files with a run path, none with the current folder; "
          f"{os.path.basename(program)} ignores a {library} beside it")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        sys.exit(2)
    main(*(os.path.abspath(arg) for arg in sys.argv[1:]))
