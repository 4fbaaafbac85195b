#!/usr/bin/env python3
"""Unpacks one of Debian 12's Rust toolchains into a folder, installing nothing.

    .ci/debian-rustc.py [--arch ARCH] RELEASE DIR

RELEASE 1.63 is Debian's own `rustc` with its `cargo` 0.66; a later release
(1.85, 1.96) is `rustc-web` with `cargo-web` of that release. ARCH is a
Debian architecture (default: this machine's). The compiler, its standard
library, its cargo, and every library they need at run time that this
machine lacks for ARCH are fetched with `apt-get download` and unpacked with
`dpkg -x` into DIR. The C toolchain that rustc asks for (gcc, binutils, the C
library headers) is left out: the machine's own links.

For this machine's architecture, DIR/bin then holds `rustc`, `rustdoc`,
`cargo` and, where the toolchain has one, `rust-analyzer-proc-macro-srv`:
wrappers that put the unpacked libraries on the library path. Put DIR/bin
first on PATH to use the toolchain. For another architecture the caller
makes its own runner (an emulator, or the target's dynamic loader).

DIR is reused as it is when it already holds the same packages; remove it
to start afresh. Package lists are fetched (`apt-get update`) only when they
are missing or name a file the mirror no longer has.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

# The packages that rustc names but that the machine provides: its own C
# compiler and linker link what rustc builds.
SKIP = {"gcc", "binutils", "libc-dev", "libc6-dev"}
STAMP = ".debian-packages"

# A container's apt may keep no cache of the lists (Dir::Cache::pkgcache ""),
# and then builds one for every command, most of a second each: keep one.
CACHE = tempfile.TemporaryDirectory(prefix="debian-rustc.")
CACHED = ["-o", f"Dir::Cache::pkgcache={CACHE.name}/pkgcache.bin"]
APT_CACHE = ["apt-cache", *CACHED]
APT = ["apt-get", "-q", "-o", "DPkg::Lock::Timeout=600", *CACHED]
if os.geteuid() == 0:
    APT += ["-o", "APT::Sandbox::User=root"]  # root downloads into a folder _apt cannot write


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def apt_update():
    """Fetches the package lists, waiting while another apt holds them (the
    lock timeout option does not cover the lists' lock)."""
    for _ in range(60):
        done = run(APT + ["update"])
        if done.returncode == 0:
            return
        if "Could not get lock" not in done.stderr:
            break
        time.sleep(10)
    sys.exit(f"debian-rustc: apt-get update failed:\n{done.stdout}{done.stderr}")


def roots(release):
    """The compiler and cargo packages of RELEASE."""
    return ("rustc", "cargo") if release == "1.63" else ("rustc-web", "cargo-web")


class Apt:
    """The package lists and this machine's packages, for one architecture.
    Names are looked up a level of dependencies at a time."""

    def __init__(self, arch):
        self.arch = arch
        self.versions = {}  # name: {version: fields}, in apt's order
        self.candidates = {}
        status = run(["dpkg-query", "-W", "-f=${Package}:${Architecture} ${db:Status-Abbrev} ${Version}\n"]).stdout
        self.have = {}
        for line in status.splitlines():
            package, abbrev, version = (line.split(" ", 2) + ["", ""])[:3]
            if abbrev.startswith("ii"):
                self.have[package] = version.strip()

    def load(self, names):
        names = [n for n in dict.fromkeys(names) if n not in self.versions]
        if not names:
            return
        for n in names:
            self.versions[n] = {}
        text = run([*APT_CACHE, "show", *[f"{n}:{self.arch}" for n in names]]).stdout
        for block in text.split("\n\n"):
            fields = dict(re.findall(r"^([\w-]+): (.*)$", block, re.M))
            if fields.get("Package") in self.versions and fields.get("Architecture") in (self.arch, "all"):
                self.versions[fields["Package"]].setdefault(fields["Version"], fields)
        policy = run([*APT_CACHE, "policy", *[f"{n}:{self.arch}" for n in names]]).stdout
        for name, candidate in re.findall(r"^([^\s:]+)(?::[\w-]+)?:\n(?:\s.*\n)*?\s+Candidate: (\S+)", policy, re.M):
            if candidate != "(none)":
                self.candidates[name] = candidate

    def installed(self, name, version):
        """Whether the machine has NAME for the architecture (at VERSION, if given)."""
        have = self.have.get(f"{name}:{self.arch}", self.have.get(f"{name}:all"))
        return have is not None and (version is None or have == version)


def dependencies(fields):
    """(name, pinned version or None) of each Depends and Pre-Depends entry:
    the first of each set of alternatives, without architecture qualifiers."""
    for field in ("Pre-Depends", "Depends"):
        for entry in filter(None, (e.strip() for e in fields.get(field, "").split(","))):
            first = entry.split("|")[0].strip()
            m = re.match(r"^([^\s:(]+)(?::\S+)?\s*(?:\((\S+)\s*([^)]+)\))?$", first)
            if not m:
                sys.exit(f"debian-rustc: cannot read the dependency `{entry}`")
            name, op, version = m.groups()
            yield name, version.strip() if op == "=" else None


def resolve(apt, release):
    """The packages to unpack, as (name, version)."""
    compiler, cargo = roots(release)
    apt.load([compiler, cargo])
    matching = {name: next((v for v in apt.versions[name] if v.startswith(release + ".")), None)
                for name in (compiler, cargo)}
    if not matching[compiler]:
        sys.exit(f"debian-rustc: the package lists have no {compiler}:{apt.arch} {release}")
    level = [(compiler, matching[compiler]), (cargo, matching[cargo] or apt.candidates.get(cargo))]
    chosen = {}
    while level:
        apt.load(name for name, _ in level)
        following = []
        for name, version in level:
            if name in chosen or name in SKIP:
                continue
            # The roots are always unpacked; a dependency only where the machine lacks it.
            if name not in (compiler, cargo) and apt.installed(name, version):
                continue
            version = version or apt.candidates.get(name)
            if version not in apt.versions[name]:
                sys.exit(f"debian-rustc: no {name}:{apt.arch} {version or ''} in the package lists "
                         "(a virtual package? name a provider in SKIP or as a root)")
            chosen[name] = version
            following += dependencies(apt.versions[name][version])
        level = following
    return sorted(chosen.items())


def download(apt, packages, debs):
    debs.mkdir(parents=True, exist_ok=True)
    names = [f"{name}:{apt.arch}={version}" for name, version in packages]
    done = run(APT + ["download", *names], cwd=debs)
    if done.returncode != 0:  # the lists may be older than the mirror
        apt_update()
        done = run(APT + ["download", *names], cwd=debs)
    if done.returncode != 0:
        sys.exit(f"debian-rustc: apt-get download failed:\n{done.stdout}{done.stderr}")


def wrappers(top):
    """DIR/bin: each tool run with the unpacked libraries on the library path."""
    libs = [str(d) for d in sorted(top.glob("usr/lib/*-linux-gnu")) + [top / "usr/lib"] if d.is_dir()]
    path = ":".join(libs)
    bin_dir = top / "bin"
    bin_dir.mkdir(exist_ok=True)
    tools = [top / "usr/bin" / t for t in ("rustc", "rustdoc", "cargo")]
    tools.append(top / "usr/libexec/rust-analyzer-proc-macro-srv")
    for tool in tools:
        if tool.exists():
            wrapper = bin_dir / tool.name
            wrapper.write_text(f'#!/bin/sh\nLD_LIBRARY_PATH="{path}${{LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}}" '
                               f'exec "{tool}" "$@"\n', encoding="utf-8")
            wrapper.chmod(0o755)
    return bin_dir


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--arch", help="a Debian architecture (default: this machine's)")
    ap.add_argument("release", help="1.63, or a release of rustc-web such as 1.85 or 1.96")
    ap.add_argument("dir", type=Path)
    args = ap.parse_args()
    if not re.fullmatch(r"1\.\d+", args.release):
        sys.exit(f"debian-rustc: a release is major.minor, such as 1.85, not `{args.release}`")
    native = run(["dpkg", "--print-architecture"]).stdout.strip()
    arch = args.arch or native
    top = args.dir.resolve()

    apt = Apt(arch)
    apt.load(roots(args.release))
    if not apt.versions[roots(args.release)[0]]:  # no package lists yet
        apt_update()
        apt = Apt(arch)
    packages = resolve(apt, args.release)
    listing = "".join(f"{name}:{arch}={version}\n" for name, version in packages)
    stamp = top / STAMP
    if stamp.is_file() and stamp.read_text(encoding="utf-8") == listing:
        print(f"debian-rustc: {top} already holds {len(packages)} packages for {arch}")
    else:
        if top.exists():
            shutil.rmtree(top)
        debs = top / "debs"
        download(apt, packages, debs)
        for name, version in packages:
            deb = next(debs.glob(f"{name}_*.deb"))
            subprocess.run(["dpkg", "-x", str(deb), str(top)], check=True)
        shutil.rmtree(debs)
        stamp.write_text(listing, encoding="utf-8")
        print(f"debian-rustc: unpacked {len(packages)} packages for {arch} into {top}: "
              + " ".join(name for name, _ in packages))
    if arch == native:
        print(f"debian-rustc: tools in {wrappers(top)}")


if __name__ == "__main__":
    main()
