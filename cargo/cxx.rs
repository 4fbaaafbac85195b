//! The C++ compiler: which one, whether it will do, and how it is run.
//!
//! The plug-in runs inside the compiler on the machine rustc runs on, so the
//! compiler is that machine's, named the way build scripts name it:
//! `CXX_<host triple>` (also with `_` for `-`), `HOST_CXX`, and `CXX` unless
//! this is a cross build, `CXXFLAGS` likewise. Its preprocessor tells its
//! kind, version and machine (cxx-probe.cpp), with no object file format to
//! read, so these rules hold on any host.

use std::env;
use std::ffi::OsString;
use std::path::{Path, PathBuf};
use std::process::{Command, Stdio};

use crate::{capture, manifest_string, tracked_env, write_file, Result};

/// The preprocessor's account of the compiler, shared with CMake.
const PROBE: &str = include_str!("cxx-probe.cpp");

/// The optimisation of the plug-in's C++ code, before `CXXFLAGS` (which may
/// override it). The plug-in runs inside every compile of a crate that uses
/// it, against the CPU time of the first build: docs/PERFORMANCE.md has
/// what each level costs and saves.
const OPT_LEVEL: &str = "-O1";

pub struct Cxx {
    /// The command: the compiler, or a wrapper such as ccache and its
    /// arguments, then the compiler's own leading arguments.
    program: OsString,
    leading: Vec<String>,
    flags: Vec<String>,
    /// Which variable named it, for messages.
    source: String,
    /// Named by `CXX` itself, which in a cross build means the target's.
    plain: bool,
    /// The host triple, for messages.
    host: String,
}

impl Cxx {
    /// The host's compiler, checked. Cargo runs this script with `TARGET` =
    /// `HOST` even in a cross build, since the plug-in is a host artifact;
    /// a plain `CXX` that makes code for another machine is then the
    /// target's compiler, and the plug-in takes the host's default instead.
    pub fn pick(root: &Path, host: &str, target: &str, work: &Path) -> Result<Cxx> {
        let oldest = Oldest::from_manifest(root)?;
        let cxx = Cxx::for_host(host, host != target);
        match cxx.check(&oldest, work) {
            Err(Mismatch::Machine(message)) if cxx.plain => {
                eprintln!(
                    "{}\n(CXX is taken to be the cross build's target compiler)",
                    message
                );
                let cxx = Cxx::for_host(host, true);
                cxx.check(&oldest, work).map_err(Mismatch::into_message)?;
                Ok(cxx)
            }
            Err(mismatch) => Err(mismatch.into_message()),
            Ok(()) => Ok(cxx),
        }
    }

    /// The compiler for the machine rustc runs on; `CXX` only when host and
    /// target are the same, since in a cross build it is meant for the target.
    fn for_host(host: &str, cross: bool) -> Cxx {
        let pick = |base: &str| {
            let mut names = vec![
                format!("{}_{}", base, host),
                format!("{}_{}", base, host.replace('-', "_")),
                format!("HOST_{}", base),
            ];
            if !cross {
                names.push(base.to_string());
            }
            names
                .into_iter()
                .find_map(|name| tracked_env(&name).map(|value| (name, value)))
        };
        let (source, command) =
            pick("CXX").unwrap_or_else(|| ("the default".to_string(), "c++".to_string()));
        let flags = pick("CXXFLAGS")
            .map(|(_, value)| value.split_whitespace().map(String::from).collect())
            .unwrap_or_default();
        // A compiler with arguments, as ccache, sccache or distcc users set it.
        let mut words = command.split_whitespace().map(String::from);
        let program = words.next().unwrap_or_else(|| "c++".into()).into();
        Cxx {
            program,
            leading: words.collect(),
            flags,
            plain: source == "CXX",
            source,
            host: host.to_string(),
        }
    }

    fn name(&self) -> String {
        let mut name = self.program.to_string_lossy().into_owned();
        for word in &self.leading {
            name.push(' ');
            name.push_str(word);
        }
        name
    }

    fn command(&self) -> Command {
        let mut cmd = Command::new(&self.program);
        cmd.args(&self.leading);
        cmd
    }

    /// ` with CXXFLAGS `...``, or nothing: for messages about a probe that
    /// failed, where the user's flags are the likely cause.
    pub fn flags_note(&self) -> String {
        if self.flags.is_empty() {
            String::new()
        } else {
            format!(" with C++ flags `{}`", self.flags.join(" "))
        }
    }

    /// Whether the compiler runs, is new enough, speaks C++20 and makes code
    /// for the machine rustc runs on; each failure is one sentence.
    fn check(&self, oldest: &Oldest, work: &Path) -> std::result::Result<(), Mismatch> {
        let probe = work.join("cxx-probe.cpp");
        write_file(&probe, PROBE).map_err(Mismatch::Other)?;
        let needs = |what: String| {
            format!(
                "quarnel builds its compiler plug-in from C++ and needs a C++20 compiler, g++ {} \
                 or later or clang++ {} or later, but {} (set CXX, or HOST_CXX or CXX_{} in a \
                 cross build, to such a compiler).",
                oldest.gcc, oldest.clang, what, self.host
            )
        };
        let out = self
            .command()
            .args(["-std=c++20", "-E", "-P", "-x", "c++"])
            .args(&self.flags)
            .arg(&probe)
            .stdin(Stdio::null())
            .output()
            .map_err(|e| {
                Mismatch::Other(needs(format!(
                    "`{}` ({}) cannot be run: {}",
                    self.name(),
                    self.source,
                    e
                )))
            })?;
        let text = String::from_utf8_lossy(&out.stdout);
        let found: Vec<&str> = text
            .lines()
            .find_map(|line| line.strip_prefix("quarnel_cxx "))
            .map(|rest| rest.split_whitespace().collect())
            .unwrap_or_default();
        if found.len() != 6 {
            return Err(Mismatch::Other(needs(format!(
                "`{}` ({}) does not accept -std=c++20",
                self.name(),
                self.source
            ))));
        }
        let unquote = |s: &'_ str| s.trim_matches('"').to_string();
        let (kind, major, standard) = (found[0], found[1], found[2]);
        let major: u32 = major.parse().unwrap_or(0);
        let standard: u64 = standard.trim_end_matches('L').parse().unwrap_or(0);
        let (known, least) = match kind {
            "gcc" => ("g++", oldest.gcc),
            "clang" => ("clang++", oldest.clang),
            _ => ("an unknown compiler", u32::MAX),
        };
        if major < least || standard < 202002 {
            return Err(Mismatch::Other(needs(format!(
                "`{}` ({}) is {} {}",
                self.name(),
                self.source,
                known,
                major
            ))));
        }
        let machine = Machine {
            arch: unquote(found[3]),
            pointer_bits: found[4].parse::<u32>().unwrap_or(0) * 8,
            endian: unquote(found[5]),
        };
        let rustc = Machine::rustc_host();
        if machine.is(&rustc) {
            return Ok(());
        }
        // The pointer size and byte order only where the names do not differ.
        let full = machine.arch == rustc.arch || machine.arch == "unknown";
        Err(Mismatch::Machine(format!(
            "quarnel's plug-in must be built for the machine rustc runs on, {}, but `{}` ({}) \
             makes code for {} (set CXX_{} or HOST_CXX to a compiler for {}).",
            rustc.name(full),
            self.name(),
            self.source,
            machine.name(full),
            self.host,
            rustc.name(full)
        )))
    }

    /// The folder of the compiler's `libstdc++.a`, which the plug-in links.
    pub fn libstdcxx_dir(&self) -> Result<PathBuf> {
        let path = capture(
            self.command()
                .args(&self.flags)
                .arg("-print-file-name=libstdc++.a"),
        )?;
        let path = PathBuf::from(path.trim());
        match path.parent() {
            Some(dir) if path.is_absolute() && path.is_file() => Ok(dir.to_path_buf()),
            _ => Err(format!(
                "`{}` ({}) has no static C++ library (libstdc++.a), which the plug-in links; \
                 on Debian or Ubuntu it comes with the libstdc++-<version>-dev package.",
                self.name(),
                self.source
            )),
        }
    }

    /// The static-library archiver for the host: `AR_<host>`, `HOST_AR`,
    /// else `ar`.
    pub fn archiver(&self) -> String {
        let host = &self.host;
        [
            format!("AR_{}", host),
            format!("AR_{}", host.replace('-', "_")),
            "HOST_AR".to_string(),
        ]
        .iter()
        .find_map(|name| tracked_env(name))
        .unwrap_or_else(|| "ar".into())
    }

    /// The command that compiles `source` into `object`. No absolute path of
    /// the package or of Cargo's output folder goes into the object.
    pub fn compile(&self, root: &Path, out_dir: &Path, source: &Path, object: &Path) -> Command {
        let mut cmd = self.command();
        cmd.args(["-std=c++20", OPT_LEVEL, "-DNDEBUG", "-fPIC"])
            .args(["-fvisibility=hidden", "-fvisibility-inlines-hidden"])
            .arg(prefix_map(root, "."))
            .arg(prefix_map(out_dir, "out"))
            .arg(crate::flag_with_path("-I", root))
            .args(&self.flags)
            .arg("-c")
            .arg(source)
            .arg("-o")
            .arg(object);
        cmd
    }
}

/// The oldest C++ compilers the sources are written for: `gcc-min` and
/// `clang-min` in Cargo.toml (CMake reads them too).
struct Oldest {
    gcc: u32,
    clang: u32,
}

impl Oldest {
    fn from_manifest(root: &Path) -> Result<Oldest> {
        let read = |key: &str| {
            manifest_string(root, key)?
                .parse()
                .map_err(|_| format!("Cargo.toml: `{}` is no major version", key))
        };
        Ok(Oldest {
            gcc: read("gcc-min")?,
            clang: read("clang-min")?,
        })
    }
}

/// Why a compiler will not do; a machine mismatch of plain `CXX` is not
/// final (see `Cxx::pick`).
enum Mismatch {
    Machine(String),
    Other(String),
}

impl Mismatch {
    fn into_message(self) -> String {
        match self {
            Mismatch::Machine(message) | Mismatch::Other(message) => message,
        }
    }
}

/// A machine as rustc's cfg names it.
struct Machine {
    arch: String,
    pointer_bits: u32,
    endian: String,
}

impl Machine {
    /// The machine this script's rustc builds the plug-in for: its host,
    /// since Cargo sets the `CARGO_CFG_*` of a procedural-macro package to
    /// the host's.
    fn rustc_host() -> Machine {
        let cfg = |name: &str| env::var(format!("CARGO_CFG_TARGET_{}", name)).unwrap_or_default();
        Machine {
            arch: cfg("ARCH"),
            pointer_bits: cfg("POINTER_WIDTH").parse().unwrap_or(0),
            endian: cfg("ENDIAN"),
        }
    }

    /// The architecture, with the pointer size and byte order if `full`.
    fn name(&self, full: bool) -> String {
        if full {
            format!(
                "{} ({}-bit, {}-endian)",
                self.arch, self.pointer_bits, self.endian
            )
        } else {
            self.arch.clone()
        }
    }

    /// The same machine; an architecture the C++ probe does not know is
    /// judged by its pointer size and byte order alone.
    fn is(&self, rustc: &Machine) -> bool {
        (self.arch == rustc.arch || self.arch == "unknown")
            && self.pointer_bits == rustc.pointer_bits
            && self.endian == rustc.endian
    }
}

/// `-ffile-prefix-map=<dir>=<to>`.
fn prefix_map(dir: &Path, to: &str) -> OsString {
    let mut s = OsString::from("-ffile-prefix-map=");
    s.push(dir);
    s.push("=");
    s.push(to);
    s
}
