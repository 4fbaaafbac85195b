//! Builds the attribute's compiler plug-in, `libquarnel_macros.so`, for the
//! very rustc that Cargo runs.
//!
//! rustc loads a procedural-macro library only if it carries crate metadata
//! and a crate identifier that the same compiler wrote. So the script
//!
//! 1. compiles `cmake/stub.rs`, a one-function proc-macro crate, with that
//!    rustc and reads the metadata (the `.rustc` section) and the identifier
//!    (in the symbol `__rustc_proc_macro_decls_<id>__`) out of the ELF file;
//! 2. writes them into `glue.s` with a version script that exports exactly
//!    those two symbols;
//! 3. compiles the C++ sources of `host/`, `tokens/` and `expand/` (listed
//!    when the script runs) with the C++ compiler in `CXX` and links
//!    everything into the plug-in.
//!
//! Everything lives under a directory named by a hash of `rustc -vV`, and the
//! finished plug-in is also placed in the profile's `deps/` directory as
//! `libquarnel_macros-<hash>.so`: that is the directory rustc and rustdoc
//! search for the dependencies of dependencies (so `cargo doc` of a user's
//! crate finds it), and the hash in the name lets the plug-ins of several
//! toolchains sit side by side; each rustc takes the one it wrote and passes
//! over the others.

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

/// The folders whose `.cpp` files make up the plug-in.
const SOURCE_DIRS: [&str; 3] = ["host", "tokens", "expand"];

/// Said when there is no C++ compiler that can build the plug-in.
const NEED_CXX: &str = "quarnel builds its compiler plug-in from C++ and needs a C++20 compiler: \
     install g++ 12 or later (Debian/Ubuntu, as root: apt-get install g++) or clang++ 16 or later, \
     or set CXX to one";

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
    println!(
        "cargo:rerun-if-changed={}",
        root.join("cmake/stub.rs").display()
    );
    println!(
        "cargo:rerun-if-changed={}",
        root.join("src/asm_cfg.md").display()
    );
    println!("cargo:rerun-if-env-changed=CXX");
    println!("cargo:rerun-if-env-changed=CXXFLAGS");

    let rustc = env::var_os("RUSTC").unwrap_or_else(|| "rustc".into());
    let version = capture(Command::new(&rustc).arg("-vV"))
        .map_err(|e| format!("cannot ask the Rust compiler for its version: {e}"))?;
    let key = format!("{:016x}", fnv1a(version.as_bytes()));
    let work = out_dir.join(&key);
    let plugin_dir = work.join("plugin");
    for dir in [&work, &plugin_dir] {
        fs::create_dir_all(dir).map_err(|e| format!("cannot create {}: {e}", dir.display()))?;
    }

    let cxx = Cxx::from_env();
    cxx.check(&work)?;

    // The stub first: it is quick, and its failure would make the C++ work moot.
    let stub = work.join("stub.so");
    run(Command::new(&rustc)
        .args([
            "--edition",
            "2021",
            "--crate-type",
            "proc-macro",
            "--crate-name",
            "quarnel_macros",
        ])
        .args(["--cap-lints", "allow"])
        .arg(remap_flag("--remap-path-prefix", &root))
        .arg(root.join("cmake/stub.rs"))
        .arg("-o")
        .arg(&stub)
        // The metadata records the working directory: the remapped one.
        .current_dir(&root))
    .map_err(|e| format!("the crate-metadata stub did not compile: {e}"))?;
    let image = fs::read(&stub).map_err(|e| format!("cannot read {}: {e}", stub.display()))?;
    let glue = Glue::from_stub(&image).map_err(|e| format!("{}: {e}", stub.display()))?;
    let (glue_s, exports) = glue.write(&work)?;

    let sources = list_sources(&root)?;
    let units = split_units(&sources);
    let mut objects = compile_all(&cxx, &root, &work, units)?;

    let glue_o = work.join("glue.o");
    run(Command::new(&cxx.program)
        .arg("-c")
        .arg(&glue_s)
        .arg("-o")
        .arg(&glue_o))
    .map_err(|e| format!("{}: {e}", glue_s.display()))?;
    objects.push(glue_o);

    let plugin = plugin_dir.join("libquarnel_macros.so");
    let mut link = Command::new(&cxx.program);
    link.args(&cxx.flags)
        .arg("-shared")
        .arg("-o")
        .arg(&plugin)
        .args(&objects)
        .args(["-static-libstdc++", "-static-libgcc"])
        .args(["-Wl,--no-undefined", "-Wl,-z,now", "-Wl,-z,noexecstack"])
        .arg(flag_with_path("-Wl,--version-script=", &exports));
    run(&mut link).map_err(|e| format!("linking {} failed: {e}", plugin.display()))?;

    match deps_dir(&out_dir) {
        Some(deps) => {
            // rustc finds the plug-in here when it compiles this crate...
            println!("cargo:rustc-link-search=crate={}", plugin_dir.display());
            // ...and here when it loads the crates that depend on it.
            let name = format!("libquarnel_macros-{key}.so");
            let tmp = deps.join(format!(".{name}.tmp"));
            fs::copy(&plugin, &tmp)
                .and_then(|_| fs::rename(&tmp, deps.join(&name)))
                .map_err(|e| format!("cannot place the plug-in in {}: {e}", deps.display()))?;
        }
        // An unfamiliar layout: a search path for every kind of lookup still
        // serves builds and tests, only `cargo doc` cannot find the plug-in.
        None => println!("cargo:rustc-link-search=all={}", plugin_dir.display()),
    }
    println!("cargo:plugin={}", plugin.display());
    Ok(())
}

fn env_var(name: &str) -> Result<OsString> {
    env::var_os(name)
        .ok_or_else(|| format!("{name} is not set; run this build script through Cargo"))
}

/// `<profile>/deps` for an `OUT_DIR` of `<profile>/build/<package>-<hash>/out`.
fn deps_dir(out_dir: &Path) -> Option<PathBuf> {
    let build = out_dir.parent()?.parent()?;
    if build.file_name()? != "build" {
        return None;
    }
    let deps = build.parent()?.join("deps");
    deps.is_dir().then_some(deps)
}

/// 64-bit FNV-1a: a stable name for a compiler version.
fn fnv1a(bytes: &[u8]) -> u64 {
    bytes.iter().fold(0xcbf2_9ce4_8422_2325, |h, &b| {
        (h ^ u64::from(b)).wrapping_mul(0x0100_0000_01b3)
    })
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

// --- The stub's ELF file ------------------------------------------------------

struct Glue {
    id: String,
    metadata: Vec<u8>,
}

fn read_u16(b: &[u8], at: usize) -> Option<u16> {
    Some(u16::from_le_bytes(
        b.get(at..at.checked_add(2)?)?.try_into().ok()?,
    ))
}
fn read_u32(b: &[u8], at: usize) -> Option<u32> {
    Some(u32::from_le_bytes(
        b.get(at..at.checked_add(4)?)?.try_into().ok()?,
    ))
}
fn read_u64(b: &[u8], at: usize) -> Option<usize> {
    usize::try_from(u64::from_le_bytes(
        b.get(at..at.checked_add(8)?)?.try_into().ok()?,
    ))
    .ok()
}

struct Section {
    name: u32,
    kind: u32,
    offset: usize,
    size: usize,
    link: u32,
}

/// The NUL-terminated string at `at` in a string table.
fn c_str(table: &[u8], at: usize) -> Option<&[u8]> {
    let rest = table.get(at..)?;
    Some(&rest[..rest.iter().position(|&b| b == 0)?])
}

impl Glue {
    /// Reads the crate identifier and the metadata out of a 64-bit
    /// little-endian ELF shared object that rustc built.
    fn from_stub(elf: &[u8]) -> Result<Glue> {
        let bad = || "not a 64-bit little-endian ELF file, or a damaged one".to_string();
        if elf.get(..6) != Some(b"\x7fELF\x02\x01") {
            return Err(bad());
        }
        let shoff = read_u64(elf, 0x28).ok_or_else(bad)?;
        let shentsize = usize::from(read_u16(elf, 0x3a).ok_or_else(bad)?);
        let shnum = usize::from(read_u16(elf, 0x3c).ok_or_else(bad)?);
        let shstrndx = usize::from(read_u16(elf, 0x3e).ok_or_else(bad)?);
        if shentsize < 64 {
            return Err(bad());
        }
        let sections = (0..shnum)
            .map(|i| {
                let at = shoff.checked_add(i.checked_mul(shentsize)?)?;
                Some(Section {
                    name: read_u32(elf, at)?,
                    kind: read_u32(elf, at + 4)?,
                    offset: read_u64(elf, at + 24)?,
                    size: read_u64(elf, at + 32)?,
                    link: read_u32(elf, at + 40)?,
                })
            })
            .collect::<Option<Vec<_>>>()
            .ok_or_else(bad)?;
        let bytes = |s: &Section| elf.get(s.offset..s.offset.checked_add(s.size)?);
        let names = sections.get(shstrndx).and_then(bytes).ok_or_else(bad)?;
        let named = |name: &[u8]| {
            sections.iter().find(|s| {
                usize::try_from(s.name).ok().and_then(|at| c_str(names, at)) == Some(name)
            })
        };

        let metadata = named(b".rustc")
            .and_then(bytes)
            .ok_or("no .rustc section")?
            .to_vec();
        // The blob starts with "rust" and a format version; anything else
        // means the stub was not a rustc-built crate.
        if !metadata.starts_with(b"rust") {
            return Err("the .rustc section does not start with \"rust\"".into());
        }

        const SHT_DYNSYM: u32 = 11;
        let dynsym = sections
            .iter()
            .find(|s| s.kind == SHT_DYNSYM)
            .ok_or("no dynamic symbol table")?;
        let syms = bytes(dynsym).ok_or_else(bad)?;
        let strtab = usize::try_from(dynsym.link)
            .ok()
            .and_then(|i| sections.get(i))
            .and_then(bytes)
            .ok_or_else(bad)?;
        let mut defined = Vec::new();
        for sym in syms.chunks_exact(24) {
            let section_index = read_u16(sym, 6).ok_or_else(bad)?;
            if section_index != 0 {
                let at = usize::try_from(read_u32(sym, 0).ok_or_else(bad)?).map_err(|_| bad())?;
                defined.push(c_str(strtab, at).ok_or_else(bad)?);
            }
        }
        let ids: Vec<&[u8]> = defined
            .iter()
            .filter_map(|name| {
                name.strip_prefix(b"__rustc_proc_macro_decls_")?
                    .strip_suffix(b"__")
            })
            .collect();
        let [id] = ids[..] else {
            return Err(format!(
                "expected one __rustc_proc_macro_decls_<id>__ symbol, found {}",
                ids.len()
            ));
        };
        if id.len() != 16 || !id.iter().all(u8::is_ascii_hexdigit) {
            return Err(format!(
                "crate identifier `{}` is not 16 hexadecimal digits",
                String::from_utf8_lossy(id)
            ));
        }
        let id = String::from_utf8(id.to_vec()).map_err(|_| bad())?;
        let meta_sym = format!("rust_metadata_quarnel_macros_{id}");
        if !defined.contains(&meta_sym.as_bytes()) {
            return Err(format!("no {meta_sym} symbol"));
        }
        Ok(Glue { id, metadata })
    }

    /// Writes `meta.bin`, `glue.s` and `exports.map` into `dir`; returns the
    /// paths of the last two.
    fn write(&self, dir: &Path) -> Result<(PathBuf, PathBuf)> {
        let meta = dir.join("meta.bin");
        let glue = dir.join("glue.s");
        let exports = dir.join("exports.map");
        let decls_sym = format!("__rustc_proc_macro_decls_{}__", self.id);
        let meta_sym = format!("rust_metadata_quarnel_macros_{}", self.id);
        // .incbin takes a quoted string: escape what would end or bend it.
        let meta_path = meta
            .to_str()
            .ok_or("the build directory's path is not UTF-8")?;
        let meta_asm = meta_path.replace('\\', "\\\\").replace('"', "\\\"");
        let asm = format!(
            "\
# Generated by build.rs from the crate-metadata stub; do not edit.

# The crate metadata. The compiler reads it from the file, so the section is
# not loaded at run time.
    .section .rustc,\"\",@progbits
    .globl {meta_sym}
    .type {meta_sym},@object
{meta_sym}:
    .incbin \"{meta_asm}\"
    .size {meta_sym}, . - {meta_sym}

# The descriptor slice: address of the first descriptor, then their count.
    .section .data.rel.ro,\"aw\",@progbits
    .balign 8
    .globl {decls_sym}
    .type {decls_sym},@object
    .size {decls_sym}, 16
{decls_sym}:
    .quad quarnel_proc_macro_table
    .quad 1

    .hidden quarnel_proc_macro_table
    .section .note.GNU-stack,\"\",@progbits
"
        );
        let map = format!("{{\n    global:\n        {decls_sym};\n        {meta_sym};\n    local:\n        *;\n}};\n");
        for (path, contents) in [
            (&meta, &self.metadata[..]),
            (&glue, asm.as_bytes()),
            (&exports, map.as_bytes()),
        ] {
            fs::write(path, contents)
                .map_err(|e| format!("cannot write {}: {e}", path.display()))?;
        }
        Ok((glue, exports))
    }
}

// --- The C++ compiler -----------------------------------------------------------

struct Cxx {
    program: OsString,
    flags: Vec<String>,
}

impl Cxx {
    fn from_env() -> Cxx {
        let program = env::var_os("CXX")
            .filter(|s| !s.is_empty())
            .unwrap_or_else(|| "c++".into());
        let flags = env::var("CXXFLAGS")
            .unwrap_or_default()
            .split_whitespace()
            .map(String::from)
            .collect();
        Cxx { program, flags }
    }

    fn name(&self) -> String {
        self.program.to_string_lossy().into_owned()
    }

    /// Fails with one sentence when the compiler is missing or is not a C++20 one.
    fn check(&self, dir: &Path) -> Result<()> {
        let probe = dir.join("cxx20-probe.cpp");
        let code = "#if __cplusplus < 202002L || !__has_include(<source_location>) || !__has_include(<span>)\n\
                    #error not C++20\n#endif\nint quarnel_probe;\n";
        fs::write(&probe, code).map_err(|e| format!("cannot write {}: {e}", probe.display()))?;
        let out = Command::new(&self.program)
            .args(["-std=c++20", "-fsyntax-only"])
            .args(&self.flags)
            .arg(&probe)
            .stdin(Stdio::null())
            .output();
        match out {
            Ok(out) if out.status.success() => Ok(()),
            Ok(_) => Err(format!(
                "{NEED_CXX} (`{}` cannot compile C++20).",
                self.name()
            )),
            Err(e) => Err(format!("{NEED_CXX} (`{}`: {e}).", self.name())),
        }
    }

    fn compile(
        &self,
        root: &Path,
        source: &Path,
        object: &Path,
        stop_at_first_error: bool,
    ) -> Command {
        let mut cmd = Command::new(&self.program);
        cmd.args(["-std=c++20", "-Og", "-DNDEBUG", "-fPIC"])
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
