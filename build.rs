//! Builds the C++ side of the attribute's compiler plug-in.
//!
//! This package is a procedural-macro crate, so rustc itself links the
//! plug-in, for the very compiler Cargo runs, with the crate metadata and
//! crate identifier that compiler expects. The script
//!
//! 1. checks that this rustc is one whose procedural-macro bridge the plug-in
//!    was tested against (`rust-version` up to `tested-rustc-max` in
//!    `Cargo.toml`), and refuses an older one;
//! 2. picks the C++ compiler for the machine rustc runs on (`CXX_<host>`,
//!    `HOST_CXX`, and `CXX` unless this is a cross build), checks its version
//!    and that its objects are for the same machine as rustc's;
//! 3. compiles the `.cpp` files of `host/`, `tokens/` and `expand/` (listed
//!    when the script runs) and `src/attach.cpp` into one static library that
//!    rustc links whole into the crate, with libstdc++ linked statically;
//! 4. for a rustc newer than the tested ones, links a probe plug-in the same
//!    way and has that rustc expand a small crate with it.
//!
//! `src/attach.cpp` makes the link the plug-in: when the compiler loads the
//! library, it points the descriptor rustc wrote at the C++ run entry.

use std::collections::VecDeque;
use std::env;
use std::ffi::{OsStr, OsString};
use std::fmt::Write as _;
use std::fs;
use std::io::{Read, Write};
use std::path::{Path, PathBuf};
use std::process::{Command, Stdio};
use std::sync::{Condvar, Mutex};
use std::thread;

/// The folders whose `.cpp` files make up the plug-in's library.
const SOURCE_DIRS: [&str; 3] = ["host", "tokens", "expand"];

/// The file that attaches the C++ client to the descriptor rustc writes.
const ATTACH: &str = "src/attach.cpp";

/// The C++ compilers the sources are written for.
const NEED_CXX: &str = "a C++20 compiler, g++ 11 or later or clang++ 14 or later";

/// The optimisation of the plug-in's C++ code. The plug-in runs inside every
/// compile of a crate that uses it, so it is worth a few CPU seconds of the
/// first build: see docs/PERFORMANCE.md for what each level costs and gives.
const OPT_LEVEL: &str = "-O1";

/// Most unity translation units compiled at once. Each pays for parsing the
/// standard headers and instantiating the same templates again, so more of
/// them cost CPU time; two let two cores share the work.
const MAX_UNITS: usize = 2;

type Result<T> = std::result::Result<T, String>;

fn main() {
    if let Err(message) = build() {
        eprintln!("error: {message}");
        std::process::exit(1);
    }
}

fn build() -> Result<()> {
    let root = PathBuf::from(env_var("CARGO_MANIFEST_DIR")?);
    // Canonical, so the compiler's file names match the list of sources.
    let root = fs::canonicalize(&root).map_err(|e| format!("{}: {e}", root.display()))?;
    let out_dir = PathBuf::from(env_var("OUT_DIR")?);
    for dir in SOURCE_DIRS {
        println!("cargo:rerun-if-changed={}", root.join(dir).display());
    }
    println!("cargo:rerun-if-changed={}", root.join(ATTACH).display());

    let host = env_string("HOST")?;
    let target = env_string("TARGET")?;
    let rustc = env::var_os("RUSTC").unwrap_or_else(|| "rustc".into());
    let compiler = Rustc::ask(&rustc)?;
    let tested = Tested::from_manifest(&root)?;
    tested.refuse_older(&compiler)?;

    let probe_dir = out_dir.join("probe");
    fs::create_dir_all(&probe_dir)
        .map_err(|e| format!("cannot create {}: {e}", probe_dir.display()))?;
    let mut cxx = Cxx::for_host(&host, host != target);
    cxx.check(&probe_dir)?;
    if let Err(mismatch) = cxx.check_machine(&rustc, &probe_dir) {
        // Cargo runs this script with TARGET = HOST even in a cross build,
        // since the plug-in is a host artifact; a plain CXX that makes
        // objects for another machine is the target's compiler, and the
        // plug-in takes the host's default instead.
        if !cxx.plain {
            return Err(mismatch);
        }
        eprintln!("{mismatch}\n(CXX is taken to be the cross build's target compiler)");
        cxx = Cxx::for_host(&host, true);
        cxx.check(&probe_dir)?;
        cxx.check_machine(&rustc, &probe_dir)?;
    }

    let sources = list_sources(&root)?;
    let mut units = split_units(&sources);
    // The attach code is no part of the library and is compiled on its own:
    // the loader's headers it includes define names the library need not see.
    let attach = root.join(ATTACH);
    units.push(vec![attach]);
    let objects = compile_all(&cxx, &root, &out_dir, units)?;

    let lib_dir = out_dir.join("lib");
    fs::create_dir_all(&lib_dir)
        .map_err(|e| format!("cannot create {}: {e}", lib_dir.display()))?;
    let archive = lib_dir.join("libquarnel_plugin.a");
    let _ = fs::remove_file(&archive);
    run(Command::new(archiver(&host))
        .arg("crs")
        .arg(&archive)
        .args(&objects))
    .map_err(|e| format!("cannot make the plug-in's library: {e}"))?;
    let stdcxx = cxx.libstdcxx_dir()?;
    let link = Link { lib_dir, stdcxx };
    link.print();

    if tested.is_newer(&compiler) {
        probe(&rustc, &root, &probe_dir, &link, &compiler, &tested)?;
    }
    Ok(())
}

fn env_var(name: &str) -> Result<OsString> {
    env::var_os(name)
        .ok_or_else(|| format!("{name} is not set; run this build script through Cargo"))
}

fn env_string(name: &str) -> Result<String> {
    env_var(name)?
        .into_string()
        .map_err(|_| format!("{name} is not UTF-8"))
}

/// Reads an environment variable and tells Cargo to rerun when it changes.
fn tracked_env(name: &str) -> Option<String> {
    println!("cargo:rerun-if-env-changed={name}");
    env::var(name).ok().filter(|s| !s.trim().is_empty())
}

fn remap_flag(flag: &str, root: &Path) -> OsString {
    let mut s = OsString::from(flag);
    s.push("=");
    s.push(root);
    s.push("=.");
    s
}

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
        .map_err(|e| format!("cannot run `{}`: {e}", describe(cmd)))?;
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

fn capture(cmd: &mut Command) -> Result<String> {
    let out = cmd
        .stdin(Stdio::null())
        .output()
        .map_err(|e| format!("cannot run `{}`: {e}", describe(cmd)))?;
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

// --- The Rust compiler and the tested releases ------------------------------

/// A release as `major.minor`; patch releases keep the bridge.
type Release = (u32, u32);

fn parse_release(text: &str) -> Option<Release> {
    let mut parts = text.trim().split(['.', '-']);
    let major = parts.next()?.parse().ok()?;
    let minor = parts.next()?.parse().ok()?;
    Some((major, minor))
}

struct Rustc {
    /// As rustc prints it: `1.95.0`, `1.97.0-nightly`.
    release: String,
    version: Release,
}

impl Rustc {
    fn ask(rustc: &OsStr) -> Result<Rustc> {
        let text = capture(Command::new(rustc).arg("-vV"))
            .map_err(|e| format!("cannot ask the Rust compiler for its version: {e}"))?;
        let release = text
            .lines()
            .find_map(|line| line.strip_prefix("release: "))
            .ok_or_else(|| format!("`rustc -vV` printed no release line:\n{text}"))?
            .trim()
            .to_string();
        let version = parse_release(&release)
            .ok_or_else(|| format!("cannot read the rustc release `{release}`"))?;
        Ok(Rustc { release, version })
    }
}

/// The releases whose bridge the plug-in was tested against.
struct Tested {
    min: Release,
    max: Release,
    min_text: String,
    max_text: String,
}

impl Tested {
    /// `rust-version` and `[package.metadata.quarnel] tested-rustc-max`.
    fn from_manifest(root: &Path) -> Result<Tested> {
        let manifest = root.join("Cargo.toml");
        let text = fs::read_to_string(&manifest)
            .map_err(|e| format!("cannot read {}: {e}", manifest.display()))?;
        let min_text = env::var("CARGO_PKG_RUST_VERSION")
            .ok()
            .filter(|v| !v.is_empty())
            .or_else(|| toml_string(&text, "rust-version"))
            .ok_or("Cargo.toml has no rust-version")?;
        let max_text =
            toml_string(&text, "tested-rustc-max").ok_or("Cargo.toml has no tested-rustc-max")?;
        let bad = |v: &str| format!("Cargo.toml: `{v}` is not a release such as 1.95");
        Ok(Tested {
            min: parse_release(&min_text).ok_or_else(|| bad(&min_text))?,
            max: parse_release(&max_text).ok_or_else(|| bad(&max_text))?,
            min_text,
            max_text,
        })
    }

    fn refuse_older(&self, rustc: &Rustc) -> Result<()> {
        if rustc.version >= self.min {
            return Ok(());
        }
        Err(format!(
            "quarnel needs rustc {} or later (its plug-in was tested with the procedural-macro \
             bridge of rustc {} to {}), and this is rustc {}.",
            self.min_text, self.min_text, self.max_text, rustc.release
        ))
    }

    fn is_newer(&self, rustc: &Rustc) -> bool {
        rustc.version > self.max
    }
}

/// The string value of `key = "..."` on a line of its own in a TOML file.
fn toml_string(text: &str, key: &str) -> Option<String> {
    text.lines().find_map(|line| {
        let rest = line
            .trim()
            .strip_prefix(key)?
            .trim_start()
            .strip_prefix('=')?;
        let value = rest.trim().strip_prefix('"')?;
        Some(value[..value.find('"')?].to_string())
    })
}

// --- Linking the crate ------------------------------------------------------

/// What rustc needs to link the C++ code into the crate.
struct Link {
    /// Holds `libquarnel_plugin.a`.
    lib_dir: PathBuf,
    /// Holds the C++ compiler's `libstdc++.a`.
    stdcxx: PathBuf,
}

impl Link {
    /// `-L` and `-l` arguments: the library whole (nothing in the Rust code
    /// names the attach code), then libstdc++ statically, so the plug-in
    /// needs no C++ runtime where the compiler runs.
    fn rustc_args(&self) -> Vec<OsString> {
        vec![
            "-L".into(),
            flag_with_path("native=", &self.lib_dir),
            "-l".into(),
            "static:+whole-archive=quarnel_plugin".into(),
            "-L".into(),
            flag_with_path("native=", &self.stdcxx),
            "-l".into(),
            "static=stdc++".into(),
        ]
    }

    fn print(&self) {
        println!("cargo:rustc-link-search=native={}", self.lib_dir.display());
        println!("cargo:rustc-link-lib=static:+whole-archive=quarnel_plugin");
        println!("cargo:rustc-link-search=native={}", self.stdcxx.display());
        println!("cargo:rustc-link-lib=static=stdc++");
    }
}

/// The static-library archiver for the host: `AR_<host>`, `HOST_AR`, else `ar`.
fn archiver(host: &str) -> String {
    [
        format!("AR_{host}"),
        format!("AR_{}", host.replace('-', "_")),
        "HOST_AR".to_string(),
    ]
    .iter()
    .find_map(|name| tracked_env(name))
    .unwrap_or_else(|| "ar".into())
}

// --- The probe of a newer compiler ------------------------------------------

/// A crate whose expansion shows the plug-in at work: the kept body is
/// evaluated at compile time, and the gated body would fail to compile if it
/// were not removed.
const PROBE: &str = r#"
use quarnel::asm_cfg;

#[asm_cfg(all())]
pub const fn kept(x: u32) -> u32 {
    x * 2
}

#[asm_cfg(any())]
pub const fn gated() -> u32 {
    compile_error!("the body was not gated")
}

const _: () = assert!(kept(21) == 42);
"#;

fn probe(
    rustc: &OsStr,
    root: &Path,
    dir: &Path,
    link: &Link,
    compiler: &Rustc,
    tested: &Tested,
) -> Result<()> {
    let plugin = dir.join("libquarnel.so");
    let source = dir.join("probe.rs");
    fs::write(&source, PROBE).map_err(|e| format!("cannot write {}: {e}", source.display()))?;
    let log = dir.join("probe.log");
    let mut output = String::new();
    let mut link_probe = Command::new(rustc);
    link_probe
        .args(["--edition", "2021", "--crate-type", "proc-macro"])
        .args(["--crate-name", "quarnel", "--cap-lints", "allow"])
        .arg(root.join("src/lib.rs"))
        .args(link.rustc_args())
        .arg("-o")
        .arg(&plugin);
    let mut expand_probe = Command::new(rustc);
    expand_probe
        .args([
            "--edition",
            "2021",
            "--crate-type",
            "lib",
            "--emit=metadata",
        ])
        .arg("--extern")
        .arg(flag_with_path("quarnel=", &plugin))
        .arg(&source)
        .arg("-o")
        .arg(dir.join("libprobe.rmeta"));
    let mut ok = true;
    for step in [&mut link_probe, &mut expand_probe] {
        // The jobserver's descriptors were closed with the compiles.
        match step
            .env_remove("CARGO_MAKEFLAGS")
            .stdin(Stdio::null())
            .output()
        {
            Ok(out) => {
                output.push_str(&String::from_utf8_lossy(&out.stderr));
                ok = out.status.success();
            }
            Err(e) => {
                let _ = writeln!(output, "cannot run `{}`: {e}", describe(step));
                ok = false;
            }
        }
        if !ok {
            break;
        }
    }
    if ok {
        return Ok(());
    }
    let _ = fs::write(&log, &output);
    Err(format!(
        "quarnel's plug-in was tested with rustc {} to {}, and with rustc {} it does not expand \
         its probe right, so this compiler is not supported yet (its messages are in {}).",
        tested.min_text,
        tested.max_text,
        compiler.release,
        log.display()
    ))
}

// --- The C++ compiler ---------------------------------------------------------

struct Cxx {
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

/// ELF machine names, for messages.
fn machine_name(machine: u16) -> String {
    match machine {
        3 => "x86 (32-bit)".into(),
        8 => "MIPS".into(),
        20 => "PowerPC".into(),
        21 => "PowerPC64".into(),
        22 => "S/390".into(),
        40 => "ARM (32-bit)".into(),
        43 => "SPARC V9".into(),
        62 => "x86-64".into(),
        183 => "AArch64".into(),
        243 => "RISC-V".into(),
        258 => "LoongArch".into(),
        n => format!("ELF machine {n}"),
    }
}

/// The `e_machine` field of an ELF file.
fn elf_machine(path: &Path) -> Result<u16> {
    let bytes = fs::read(path).map_err(|e| format!("cannot read {}: {e}", path.display()))?;
    if bytes.get(..4) != Some(b"\x7fELF") || bytes.len() < 20 {
        return Err(format!("{} is not an ELF file", path.display()));
    }
    let raw = [bytes[18], bytes[19]];
    // EI_DATA: 1 little-endian, 2 big-endian.
    Ok(if bytes[5] == 2 {
        u16::from_be_bytes(raw)
    } else {
        u16::from_le_bytes(raw)
    })
}

impl Cxx {
    /// The compiler for the machine rustc runs on, as build scripts name it:
    /// `CXX_<host triple>` (also with `_` for `-`), `HOST_CXX`, and `CXX`
    /// only when host and target are the same, since in a cross build `CXX`
    /// is meant for the target. Flags likewise from the `CXXFLAGS` family.
    fn for_host(host: &str, cross: bool) -> Cxx {
        let pick = |base: &str| {
            let mut names = vec![
                format!("{base}_{host}"),
                format!("{base}_{}", host.replace('-', "_")),
                format!("HOST_{base}"),
            ];
            if !cross {
                names.push(base.to_string());
            }
            names
                .into_iter()
                .find_map(|name| tracked_env(&name).map(|value| (name, value)))
        };
        let (source, command) = pick("CXX").unwrap_or_else(|| ("the default".into(), "c++".into()));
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

    /// Fails with one sentence when the compiler is missing, too old, or not
    /// a C++20 one.
    fn check(&self, dir: &Path) -> Result<()> {
        let probe = dir.join("cxx-version.cpp");
        let code = "#if defined(__clang__)\nquarnel_cxx clang __clang_major__ __cplusplus\n\
                    #elif defined(__GNUC__)\nquarnel_cxx gcc __GNUC__ __cplusplus\n\
                    #else\nquarnel_cxx other 0 __cplusplus\n#endif\n";
        fs::write(&probe, code).map_err(|e| format!("cannot write {}: {e}", probe.display()))?;
        let needs = |what: String| {
            format!(
                "quarnel builds its compiler plug-in from C++ and needs {NEED_CXX}, but {what} \
                 (set CXX, or HOST_CXX or CXX_{} in a cross build, to such a compiler).",
                self.host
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
                needs(format!(
                    "`{}` ({}) cannot be run: {e}",
                    self.name(),
                    self.source
                ))
            })?;
        let text = String::from_utf8_lossy(&out.stdout);
        let found = text
            .lines()
            .find_map(|line| line.strip_prefix("quarnel_cxx "))
            .map(|rest| rest.split_whitespace().collect::<Vec<_>>());
        let Some([kind, major, standard]) = found.as_deref() else {
            return Err(needs(format!(
                "`{}` ({}) does not accept -std=c++20",
                self.name(),
                self.source
            )));
        };
        let major: u32 = major.parse().unwrap_or(0);
        let standard: u64 = standard.trim_end_matches('L').parse().unwrap_or(0);
        let (known, least) = match *kind {
            "gcc" => ("g++", 11),
            "clang" => ("clang++", 14),
            _ => ("an unknown compiler", u32::MAX),
        };
        if major < least || standard < 202002 {
            return Err(needs(format!(
                "`{}` ({}) is {known} {major}",
                self.name(),
                self.source
            )));
        }
        Ok(())
    }

    /// Fails with one sentence when the compiler makes objects for another
    /// machine than the one rustc runs on (a cross compiler in `CXX`).
    fn check_machine(&self, rustc: &OsStr, dir: &Path) -> Result<()> {
        let rust_source = dir.join("machine.rs");
        let rust_object = dir.join("machine-rust.o");
        let cxx_source = dir.join("machine.cpp");
        let cxx_object = dir.join("machine-cxx.o");
        let write = |path: &Path, text: &str| {
            fs::write(path, text).map_err(|e| format!("cannot write {}: {e}", path.display()))
        };
        write(&rust_source, "#![no_std]\n")?;
        write(&cxx_source, "int quarnel_machine_probe;\n")?;
        run(Command::new(rustc)
            .args([
                "--crate-type",
                "lib",
                "--crate-name",
                "quarnel_machine",
                "--emit=obj",
            ])
            .arg(&rust_source)
            .arg("-o")
            .arg(&rust_object))?;
        run(self
            .command()
            .args(["-std=c++20", "-fPIC"])
            .args(&self.flags)
            .arg("-c")
            .arg(&cxx_source)
            .arg("-o")
            .arg(&cxx_object))?;
        let (rust, cxx) = (elf_machine(&rust_object)?, elf_machine(&cxx_object)?);
        if rust == cxx {
            return Ok(());
        }
        Err(format!(
            "quarnel's plug-in must be built for the machine rustc runs on, {}, but `{}` ({}) \
             makes objects for {} (set CXX_{} or HOST_CXX to a compiler for {}).",
            machine_name(rust),
            self.name(),
            self.source,
            machine_name(cxx),
            self.host,
            machine_name(rust)
        ))
    }

    /// The folder of the compiler's `libstdc++.a`.
    fn libstdcxx_dir(&self) -> Result<PathBuf> {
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

    fn compile(
        &self,
        root: &Path,
        source: &Path,
        object: &Path,
        stop_at_first_error: bool,
    ) -> Command {
        let mut cmd = self.command();
        cmd.args(["-std=c++20", OPT_LEVEL, "-DNDEBUG", "-fPIC"])
            .args(["-fvisibility=hidden", "-fvisibility-inlines-hidden"])
            .arg(remap_flag("-ffile-prefix-map", root))
            .arg(flag_with_path("-I", root));
        if stop_at_first_error {
            cmd.arg("-Wfatal-errors");
        }
        cmd.args(&self.flags)
            .arg("-c")
            .arg(source)
            .arg("-o")
            .arg(object);
        cmd
    }
}

fn list_sources(root: &Path) -> Result<Vec<PathBuf>> {
    let mut sources = Vec::new();
    for dir in SOURCE_DIRS {
        let dir = root.join(dir);
        let entries =
            fs::read_dir(&dir).map_err(|e| format!("cannot list {}: {e}", dir.display()))?;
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

/// Splits the sources, in order, into at most `MAX_UNITS` runs of about equal
/// size: files of one folder share their headers, so they stay together.
fn split_units(sources: &[PathBuf]) -> Vec<Vec<PathBuf>> {
    let count = num_jobs().min(MAX_UNITS).min(sources.len());
    let sizes: Vec<u64> = sources
        .iter()
        .map(|p| fs::metadata(p).map(|m| m.len()).unwrap_or(1))
        .collect();
    let total: u64 = sizes.iter().sum();
    let mut units = vec![Vec::new(); count];
    let mut so_far = 0;
    for (source, size) in sources.iter().zip(sizes) {
        // The unit whose share of the total this file's middle falls in.
        let middle = so_far + size / 2;
        let index = usize::try_from(middle * count as u64 / total.max(1))
            .unwrap_or(0)
            .min(count - 1);
        units[index].push(source.clone());
        so_far += size;
    }
    units.retain(|unit| !unit.is_empty());
    units
}

/// The parallelism Cargo grants (`-j`).
fn num_jobs() -> usize {
    env::var("NUM_JOBS")
        .ok()
        .and_then(|n| n.parse::<usize>().ok())
        .unwrap_or(1)
        .max(1)
}

// --- Compiling in parallel --------------------------------------------------------

/// One translation unit: several sources included one after the other, or one.
struct Job {
    sources: Vec<PathBuf>,
}

struct Queue {
    state: Mutex<QueueState>,
    wake: Condvar,
}

struct QueueState {
    jobs: VecDeque<Job>,
    running: usize,
    objects: Vec<PathBuf>,
    errors: Vec<String>,
    next_id: usize,
}

/// Compiles every unit. A unit of several files that fails is split where the
/// first error is (two files may each define a helper of the same name in
/// their own anonymous namespace, which only a combined unit sees) or, if that
/// does not tell, into single files, whose errors are then the real ones.
fn compile_all(
    cxx: &Cxx,
    root: &Path,
    work: &Path,
    units: Vec<Vec<PathBuf>>,
) -> Result<Vec<PathBuf>> {
    let obj_dir = work.join("obj");
    // Objects of an earlier run would otherwise be linked again.
    let _ = fs::remove_dir_all(&obj_dir);
    fs::create_dir_all(&obj_dir)
        .map_err(|e| format!("cannot create {}: {e}", obj_dir.display()))?;
    let queue = Queue {
        state: Mutex::new(QueueState {
            jobs: units.into_iter().map(|sources| Job { sources }).collect(),
            running: 0,
            objects: Vec::new(),
            errors: Vec::new(),
            next_id: 0,
        }),
        wake: Condvar::new(),
    };
    let tokens = Jobserver::from_env();
    let units = queue.state.lock().map(|s| s.jobs.len()).unwrap_or(0);
    eprintln!(
        "compiling the C++ sources as {units} unit{}, up to {} at once ({})",
        if units == 1 { "" } else { "s" },
        num_jobs(),
        if tokens.is_some() {
            "Cargo's jobserver"
        } else {
            "no jobserver"
        }
    );
    thread::scope(|scope| {
        for worker in 0..num_jobs() {
            let (queue, tokens, obj_dir) = (&queue, &tokens, &obj_dir);
            scope.spawn(move || {
                while let Some((job, id)) = queue.take() {
                    // This script holds one token of its own; other workers
                    // borrow one from Cargo for each compile.
                    let _token = if worker == 0 {
                        None
                    } else {
                        tokens.as_ref().map(Jobserver::acquire)
                    };
                    let result = compile_job(cxx, root, obj_dir, &job, id);
                    queue.finish(job, result);
                }
            });
        }
    });
    let state = queue.state.into_inner().unwrap_or_else(|e| e.into_inner());
    if !state.errors.is_empty() {
        return Err(format!(
            "the plug-in's C++ sources did not compile:\n{}",
            state.errors.join("\n")
        ));
    }
    let mut objects = state.objects;
    objects.sort();
    Ok(objects)
}

enum Outcome {
    Built(PathBuf),
    /// A combined unit failed; the output of the compiler.
    Failed(String),
}

impl Queue {
    /// The next job, waiting while others run that may still add jobs.
    fn take(&self) -> Option<(Job, usize)> {
        let mut state = self.state.lock().unwrap_or_else(|e| e.into_inner());
        loop {
            if !state.errors.is_empty() {
                return None;
            }
            if let Some(job) = state.jobs.pop_front() {
                state.running += 1;
                state.next_id += 1;
                return Some((job, state.next_id));
            }
            if state.running == 0 {
                return None;
            }
            state = self.wake.wait(state).unwrap_or_else(|e| e.into_inner());
        }
    }

    fn finish(&self, job: Job, result: Result<Outcome>) {
        let mut state = self.state.lock().unwrap_or_else(|e| e.into_inner());
        state.running -= 1;
        match result {
            Ok(Outcome::Built(object)) => state.objects.push(object),
            Ok(Outcome::Failed(output)) => {
                let at = first_error_file(&output)
                    .and_then(|file| job.sources.iter().position(|s| *s == file));
                match at {
                    Some(at) if at > 0 => {
                        let mut first = job.sources;
                        let second = first.split_off(at);
                        state.jobs.push_back(Job { sources: first });
                        state.jobs.push_back(Job { sources: second });
                    }
                    _ => state
                        .jobs
                        .extend(job.sources.into_iter().map(|s| Job { sources: vec![s] })),
                }
            }
            Err(message) => state.errors.push(message),
        }
        self.wake.notify_all();
    }
}

fn compile_job(cxx: &Cxx, root: &Path, obj_dir: &Path, job: &Job, id: usize) -> Result<Outcome> {
    let object = obj_dir.join(format!("unit{id}.o"));
    if let [source] = &job.sources[..] {
        run(&mut cxx.compile(root, source, &object, false))?;
        return Ok(Outcome::Built(object));
    }
    let unit = obj_dir.join(format!("unit{id}.cpp"));
    let mut text = String::from("// Generated by build.rs: several sources compiled as one.\n");
    for source in &job.sources {
        let path = source
            .to_str()
            .ok_or_else(|| format!("{} is not a UTF-8 path", source.display()))?;
        let _ = writeln!(
            text,
            "#include \"{}\"",
            path.replace('\\', "\\\\").replace('"', "\\\"")
        );
    }
    fs::write(&unit, text).map_err(|e| format!("cannot write {}: {e}", unit.display()))?;
    let out = cxx
        .compile(root, &unit, &object, true)
        .stdin(Stdio::null())
        .output()
        .map_err(|e| format!("cannot run {}: {e}", cxx.name()))?;
    if out.status.success() {
        std::io::stderr().write_all(&out.stderr).ok();
        Ok(Outcome::Built(object))
    } else {
        Ok(Outcome::Failed(
            String::from_utf8_lossy(&out.stderr).into_owned(),
        ))
    }
}

/// The file named by the compiler's first error line (`path:line:col: error: ...`).
fn first_error_file(output: &str) -> Option<PathBuf> {
    let line = output
        .lines()
        .find(|line| line.contains(": error:") || line.contains(": fatal error:"))?;
    let file = line.split(':').next()?;
    fs::canonicalize(file).ok()
}

// --- Cargo's jobserver --------------------------------------------------------------

/// The client side of the GNU make jobserver that Cargo hands to build scripts
/// in `CARGO_MAKEFLAGS`: a token is one byte read from it, returned by writing
/// it back.
struct Jobserver {
    read: fs::File,
    write: fs::File,
}

struct Token<'a> {
    server: &'a Jobserver,
    /// None when the jobserver failed and the compile went ahead without.
    byte: Option<u8>,
}

impl Drop for Token<'_> {
    fn drop(&mut self) {
        if let Some(byte) = self.byte {
            let _ = (&self.server.write).write_all(&[byte]);
        }
    }
}

impl Jobserver {
    fn from_env() -> Option<Jobserver> {
        let flags = env::var("CARGO_MAKEFLAGS").ok()?;
        let auth = flags
            .split_whitespace()
            .filter_map(|arg| {
                arg.strip_prefix("--jobserver-auth=")
                    .or_else(|| arg.strip_prefix("--jobserver-fds="))
            })
            .next_back()?;
        if let Some(path) = auth.strip_prefix("fifo:") {
            // Read and write: opening a FIFO for one of them alone can block.
            let read = fs::OpenOptions::new()
                .read(true)
                .write(true)
                .open(path)
                .ok()?;
            let write = read.try_clone().ok()?;
            return Some(Jobserver { read, write });
        }
        let (r, w) = auth.split_once(',')?;
        let (r, w): (i32, i32) = (r.parse().ok()?, w.parse().ok()?);
        // The descriptors are inherited from Cargo; make sure they are open
        // before taking them over.
        let open = |fd: i32| Path::new(&format!("/proc/self/fd/{fd}")).exists();
        if r < 0 || w < 0 || !open(r) || !open(w) {
            return None;
        }
        use std::os::unix::io::FromRawFd;
        // SAFETY: both descriptors are open and nothing else in this process
        // uses them; the files keep them until the script exits.
        unsafe {
            Some(Jobserver {
                read: fs::File::from_raw_fd(r),
                write: fs::File::from_raw_fd(w),
            })
        }
    }

    fn acquire(&self) -> Token<'_> {
        let mut byte = [0u8];
        loop {
            match (&self.read).read(&mut byte) {
                Ok(1) => {
                    return Token {
                        server: self,
                        byte: Some(byte[0]),
                    }
                }
                Err(e) if e.kind() == std::io::ErrorKind::Interrupted => continue,
                Err(e) if e.kind() == std::io::ErrorKind::WouldBlock => {
                    thread::sleep(std::time::Duration::from_millis(10));
                }
                // A jobserver that fails is no reason to fail the build: go on
                // without a token.
                _ => {
                    return Token {
                        server: self,
                        byte: None,
                    }
                }
            }
        }
    }
}
