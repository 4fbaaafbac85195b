//! The build script: makes the C++ half of the attribute's plug-in for the
//! rustc that Cargo runs, and chooses how the plug-in talks to that rustc.
//!
//! This package is a procedural-macro crate, so rustc itself links the
//! plug-in (src/lib.rs with the C++ archives the script makes), for the very
//! compiler Cargo runs. What the plug-in speaks depends only on whether
//! `src/attach.cpp` is linked into it:
//!
//! - the direct path: attach points the descriptor rustc wrote at the C++ run
//!   entry when the compiler loads the library, and the C++ code speaks the
//!   compiler's private bridge itself. Taken only for a rustc in the direct
//!   range of `[package.metadata.quarnel]` whose probe expands right.
//! - the portable path: the Rust function in src/lib.rs takes the tokens
//!   through the compiler's public `proc_macro` interface and hands them to
//!   the C++ engine through one C entry. Every other rustc, back to
//!   `rust-version`, with one warning that says why.
//!
//! The script, in order:
//!
//! 1. asks rustc for its release and compares it with the direct range
//!    (rustc.rs);
//! 2. picks the C++ compiler for the machine rustc runs on and checks its
//!    version and machine (cxx.rs);
//! 3. compiles the library's sources as a fixed set of unity units, and
//!    attach if the direct path is a candidate, sharing Cargo's jobserver
//!    (units.rs, jobserver.rs), into `libquarnel_core.a` and
//!    `libquarnel_attach.a`;
//! 4. links the plug-in the way Cargo will, with the user's flags, and has
//!    rustc expand a small crate with it (probe.rs): the direct path when it
//!    is a candidate, and the portable path when it is not or its probe
//!    failed. The first that expands right is the one Cargo links; if none
//!    does, the build stops with one sentence, so that nothing builds and
//!    then fails at its first use.
//!
//! `QUARNEL_BRIDGE=portable` or `direct` forces a path; a forced direct path
//! that does not verify is refused. Under `DOCS_RS` no C++ is built: a
//! documentation build needs only the Rust side.

mod cxx;
mod jobserver;
mod probe;
mod rustc;
mod units;

use std::env;
use std::ffi::{OsStr, OsString};
use std::fs;
use std::io::Write;
use std::path::{Path, PathBuf};
use std::process::{Command, Stdio};

use cxx::Cxx;
use probe::{Bridge, Link, Probe};
use rustc::{Range, Rustc};

/// The folders whose `.cpp` files make up the C++ library, in link order.
/// The portable path's C entry lives in `portable/`; a folder that does not
/// exist is skipped.
const SOURCE_DIRS: [&str; 4] = ["host", "tokens", "expand", "portable"];

/// The file that attaches the C++ client to the descriptor rustc writes: the
/// direct path's only extra code.
const ATTACH: &str = "src/attach.cpp";

/// The Rust side, which the probe links as Cargo will, and the file it
/// includes.
const RUST_SOURCES: [&str; 2] = ["src/lib.rs", "src/asm_cfg.md"];

type Result<T> = std::result::Result<T, String>;

fn main() {
    if let Err(message) = build() {
        eprintln!("error: {}", message);
        std::process::exit(1);
    }
}

fn build() -> Result<()> {
    let root = PathBuf::from(env_var("CARGO_MANIFEST_DIR")?);
    // Canonical, so that -ffile-prefix-map matches the paths the compiler sees.
    let root = fs::canonicalize(&root).map_err(|e| format!("{}: {}", root.display(), e))?;
    let out_dir = PathBuf::from(env_var("OUT_DIR")?);
    let dirs = source_dirs(&root);
    let inputs = dirs.iter().chain(&[ATTACH]).chain(&RUST_SOURCES);
    for input in inputs {
        println!("cargo:rerun-if-changed={}", root.join(input).display());
    }

    let rustc_path = env::var_os("RUSTC").unwrap_or_else(|| "rustc".into());
    let rustc = Rustc::ask(&rustc_path)?;
    if rustc.checks_cfg() {
        // The probe's variant of src/lib.rs; Cargo never sets it.
        println!("cargo:rustc-check-cfg=cfg(quarnel_direct_probe)");
    }
    if tracked_env("DOCS_RS").is_some() {
        eprintln!("DOCS_RS is set: documentation only, no C++ is built");
        return Ok(());
    }
    let requested = Bridge::requested()?;
    let plan = Plan::new(
        requested,
        Range::from_manifest(&root)?.why_not_direct(&rustc),
    )?;

    let host = env_string("HOST")?;
    let target = env_string("TARGET")?;
    let work = out_dir.join("probe");
    make_dir(&work)?;
    let cxx = Cxx::pick(&root, &host, &target, &work)?;
    let lib_dir = out_dir.join("lib");
    make_dir(&lib_dir)?;
    let attach = match plan {
        Plan::Direct => Some(root.join(ATTACH)),
        Plan::Portable { .. } => None,
    };
    let sources = list_sources(&root, &dirs)?;
    units::build_archives(&cxx, &root, &out_dir, &lib_dir, &sources, attach.as_deref())?;
    let link = Link {
        lib_dir,
        stdcxx_dir: cxx.libstdcxx_dir()?,
    };
    let probe = Probe::new(&rustc_path, &root, &work);
    // What a failed probe tells the user: the compiler, and the flags,
    // which are the likely cause with a compiler that should work.
    let this = format!("{}{}", rustc, cxx.flags_note());

    let mut direct_log = None;
    let why = match plan {
        Plan::Direct => match probe.try_bridge(&link, Bridge::Direct) {
            Ok(()) => {
                link.print(Bridge::Direct);
                eprintln!("{} is verified for the direct bridge", rustc);
                return Ok(());
            }
            Err(log) => {
                let why = format!(
                    "{} did not expand the direct bridge's probe right (its messages are in {})",
                    this,
                    log.display()
                );
                if requested == Some(Bridge::Direct) {
                    return Err(format!("QUARNEL_BRIDGE=direct, but {}.", why));
                }
                direct_log = Some(log);
                Some(why)
            }
        },
        Plan::Portable { why } => why,
    };
    if let Err(log) = probe.try_bridge(&link, Bridge::Portable) {
        let (paths, logs) = match &direct_log {
            Some(direct_log) => (
                "on either path",
                format!("{} and {}", direct_log.display(), log.display()),
            ),
            None => ("on the portable path", log.display().to_string()),
        };
        return Err(format!(
            "the plug-in does not work with {}: its probe did not expand right {} (its \
             messages are in {}).",
            this, paths, logs
        ));
    }
    link.print(Bridge::Portable);
    match why {
        Some(why) => println!("cargo:warning={}; using the portable path", why),
        None => eprintln!("QUARNEL_BRIDGE=portable: the portable path"),
    }
    Ok(())
}

/// What the build tries, decided before anything is compiled.
enum Plan {
    /// The direct path, then the portable one if its probe fails.
    Direct,
    /// The portable path only; `why` for the warning, none when the user
    /// asked for it.
    Portable { why: Option<String> },
}

impl Plan {
    /// From `QUARNEL_BRIDGE` and why the direct path is no candidate, if it
    /// is not; a forced direct path must be one.
    fn new(requested: Option<Bridge>, not_direct: Option<String>) -> Result<Plan> {
        match (requested, not_direct) {
            (Some(Bridge::Portable), _) => Ok(Plan::Portable { why: None }),
            (Some(Bridge::Direct), Some(why)) => Err(format!(
                "QUARNEL_BRIDGE=direct, but {}: unset QUARNEL_BRIDGE to take the portable path.",
                why
            )),
            (_, Some(why)) => Ok(Plan::Portable { why: Some(why) }),
            (_, None) => Ok(Plan::Direct),
        }
    }
}

/// The source folders this checkout has.
fn source_dirs(root: &Path) -> Vec<&'static str> {
    SOURCE_DIRS
        .iter()
        .copied()
        .filter(|dir| root.join(dir).is_dir())
        .collect()
}

fn list_sources(root: &Path, dirs: &[&str]) -> Result<Vec<PathBuf>> {
    let mut sources = Vec::new();
    for dir in dirs {
        let dir = root.join(dir);
        let entries =
            fs::read_dir(&dir).map_err(|e| format!("cannot list {}: {}", dir.display(), e))?;
        let mut found: Vec<PathBuf> = entries
            .filter_map(|entry| entry.ok().map(|entry| entry.path()))
            .filter(|path| path.extension() == Some(OsStr::new("cpp")) && path.is_file())
            .collect();
        found.sort();
        sources.extend(found);
    }
    if sources.is_empty() {
        return Err(format!("no C++ sources in {}", root.display()));
    }
    Ok(sources)
}

fn env_var(name: &str) -> Result<OsString> {
    env::var_os(name)
        .ok_or_else(|| format!("{} is not set; run this build script through Cargo", name))
}

fn env_string(name: &str) -> Result<String> {
    env_var(name)?
        .into_string()
        .map_err(|_| format!("{} is not UTF-8", name))
}

/// Reads an environment variable and tells Cargo to rerun when it changes.
fn tracked_env(name: &str) -> Option<String> {
    println!("cargo:rerun-if-env-changed={}", name);
    env::var(name).ok().filter(|s| !s.trim().is_empty())
}

fn make_dir(dir: &Path) -> Result<()> {
    fs::create_dir_all(dir).map_err(|e| format!("cannot create {}: {}", dir.display(), e))
}

fn write_file(path: &Path, text: &str) -> Result<()> {
    fs::write(path, text).map_err(|e| format!("cannot write {}: {}", path.display(), e))
}

/// `flag` followed directly by a path: `-I/x`, `native=/x`.
fn flag_with_path(flag: &str, path: &Path) -> OsString {
    let mut s = OsString::from(flag);
    s.push(path);
    s
}

fn describe(cmd: &Command) -> String {
    let mut s = cmd.get_program().to_string_lossy().into_owned();
    for arg in cmd.get_args() {
        s.push(' ');
        s.push_str(&arg.to_string_lossy());
    }
    s
}

/// Runs a command; on failure, says which and what it printed.
fn run(cmd: &mut Command) -> Result<()> {
    let out = cmd
        .stdin(Stdio::null())
        .output()
        .map_err(|e| format!("cannot run `{}`: {}", describe(cmd), e))?;
    if out.status.success() {
        // Warnings of a successful step are worth seeing with `cargo build -vv`.
        std::io::stderr().write_all(&out.stderr).ok();
        return Ok(());
    }
    Err(format!(
        "`{}` failed ({}):\n{}{}",
        describe(cmd),
        out.status,
        String::from_utf8_lossy(&out.stdout),
        String::from_utf8_lossy(&out.stderr)
    ))
}

/// Runs a command and returns what it printed on its standard output.
fn capture(cmd: &mut Command) -> Result<String> {
    let out = cmd
        .stdin(Stdio::null())
        .output()
        .map_err(|e| format!("cannot run `{}`: {}", describe(cmd), e))?;
    if !out.status.success() {
        return Err(format!(
            "`{}` failed ({}): {}",
            describe(cmd),
            out.status,
            String::from_utf8_lossy(&out.stderr)
        ));
    }
    String::from_utf8(out.stdout)
        .map_err(|_| format!("`{}` printed something that is not UTF-8", describe(cmd)))
}

/// The string value of `key = "..."` on a line of its own in Cargo.toml.
fn manifest_string(root: &Path, key: &str) -> Result<String> {
    let manifest = root.join("Cargo.toml");
    let text = fs::read_to_string(&manifest)
        .map_err(|e| format!("cannot read {}: {}", manifest.display(), e))?;
    text.lines()
        .find_map(|line| {
            let rest = line
                .trim()
                .strip_prefix(key)?
                .trim_start()
                .strip_prefix('=')?;
            let value = rest.trim().strip_prefix('"')?;
            Some(value[..value.find('"')?].to_string())
        })
        .ok_or_else(|| format!("{} has no line `{} = \"...\"`", manifest.display(), key))
}
