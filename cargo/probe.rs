//! The two ways to link the plug-in, and the probe that tells whether one
//! works: the plug-in is linked as Cargo will link it (the same rustc, its
//! flags, the same archives) and that rustc expands a small crate with it.

use std::env;
use std::ffi::{OsStr, OsString};
use std::fs;
use std::path::{Path, PathBuf};
use std::process::Command;

use crate::{flag_with_path, make_dir, run, tracked_env, write_file, Result};

/// A crate that compiles only if the plug-in expands right: every kept body
/// is evaluated at compile time, and a gated body would not compile if it
/// were still there. Its tokens ask the plug-in for the common requests
/// (literals of each kind, a non-ASCII name, lifetimes, a raw name, doc
/// text, nested groups).
const PROBE_CRATE: &str = include_str!("probe-crate.rs");

#[derive(Clone, Copy, PartialEq, Eq)]
pub enum Bridge {
    /// src/lib.rs with attach: the C++ code speaks rustc's private bridge.
    Direct,
    /// src/lib.rs alone: the public `proc_macro` interface, then the C entry.
    Portable,
}

impl Bridge {
    /// What `QUARNEL_BRIDGE` asks for: a path, or None for the build's choice.
    pub fn requested() -> Result<Option<Bridge>> {
        match tracked_env("QUARNEL_BRIDGE").as_deref().map(str::trim) {
            None => Ok(None),
            Some("direct") => Ok(Some(Bridge::Direct)),
            Some("portable") => Ok(Some(Bridge::Portable)),
            Some(other) => Err(format!(
                "QUARNEL_BRIDGE is `{}`, and quarnel knows only `portable` and `direct` (or \
                 unset, to let the build choose).",
                other
            )),
        }
    }

    fn name(self) -> &'static str {
        match self {
            Bridge::Direct => "direct",
            Bridge::Portable => "portable",
        }
    }
}

/// What rustc needs to link the C++ code into the crate.
pub struct Link {
    /// Holds `libquarnel_core.a`, and `libquarnel_attach.a` for the direct path.
    pub lib_dir: PathBuf,
    /// Holds the C++ compiler's `libstdc++.a`.
    pub stdcxx_dir: PathBuf,
}

impl Link {
    /// `-L` and `-l` arguments: attach whole for the direct path (nothing in
    /// the Rust code names it), the library, then libstdc++ statically, so
    /// the plug-in needs no C++ runtime where the compiler runs.
    fn rustc_args(&self, bridge: Bridge) -> Vec<(&'static str, OsString)> {
        let mut args = vec![("-L", flag_with_path("native=", &self.lib_dir))];
        if bridge == Bridge::Direct {
            args.push(("-l", "static:+whole-archive=quarnel_attach".into()));
        }
        args.push(("-l", "static=quarnel_core".into()));
        args.push(("-L", flag_with_path("native=", &self.stdcxx_dir)));
        args.push(("-l", "static=stdc++".into()));
        args
    }

    /// Tells Cargo to link the crate so.
    pub fn print(&self, bridge: Bridge) {
        for (flag, value) in self.rustc_args(bridge) {
            let key = if flag == "-L" { "search" } else { "lib" };
            println!("cargo:rustc-link-{}={}", key, value.to_string_lossy());
        }
    }
}

pub struct Probe<'a> {
    rustc: &'a OsStr,
    root: &'a Path,
    dir: &'a Path,
}

impl<'a> Probe<'a> {
    pub fn new(rustc: &'a OsStr, root: &'a Path, dir: &'a Path) -> Probe<'a> {
        Probe { rustc, root, dir }
    }

    /// Links the plug-in for `bridge` and has rustc expand the probe crate
    /// with it. On failure, the log of what the compiler said.
    ///
    /// The direct path's plug-in is built from src/lib.rs with
    /// `--cfg quarnel_direct_probe`, whose function only reports that it
    /// ran: the probe then expands right only if attach took over.
    pub fn try_bridge(&self, link: &Link, bridge: Bridge) -> std::result::Result<(), PathBuf> {
        let dir = self.dir.join(bridge.name());
        let log = self.dir.join(format!("{}.log", bridge.name()));
        match self.expand(link, bridge, &dir) {
            Ok(()) => Ok(()),
            Err(messages) => {
                let _ = fs::write(&log, messages);
                Err(log)
            }
        }
    }

    fn expand(&self, link: &Link, bridge: Bridge, dir: &Path) -> Result<()> {
        make_dir(dir)?;
        let plugin = dir.join(format!(
            "{}quarnel{}",
            env::consts::DLL_PREFIX,
            env::consts::DLL_SUFFIX
        ));
        let source = dir.join("probe.rs");
        write_file(&source, PROBE_CRATE)?;
        let mut link_plugin = self.rustc();
        link_plugin
            .args(["--edition", "2021", "--crate-type", "proc-macro"])
            .args(["--crate-name", "quarnel", "--extern", "proc_macro"])
            // What Cargo passes for a procedural-macro crate.
            .args(["-C", "prefer-dynamic", "-C", "embed-bitcode=no"])
            .args(["-C", &format!("opt-level={}", opt_level())]);
        if bridge == Bridge::Direct {
            link_plugin.args(["--cfg", "quarnel_direct_probe"]);
        }
        for (flag, value) in link.rustc_args(bridge) {
            link_plugin.arg(flag).arg(value);
        }
        link_plugin
            .arg(self.root.join("src/lib.rs"))
            .arg("-o")
            .arg(&plugin);
        let mut expand = self.rustc();
        expand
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
        run(&mut link_plugin)?;
        run(&mut expand)
    }

    /// rustc with the flags Cargo gives this package, and its linker.
    fn rustc(&self) -> Command {
        let mut cmd = Command::new(self.rustc);
        cmd.args(rustflags()).args(["--cap-lints", "allow"]);
        if let Some(linker) = env::var_os("RUSTC_LINKER") {
            cmd.arg(flag_with_path("-Clinker=", Path::new(&linker)));
        }
        cmd
    }
}

/// The `RUSTFLAGS` (in any of their forms) that Cargo gives this package.
fn rustflags() -> Vec<String> {
    match env::var("CARGO_ENCODED_RUSTFLAGS") {
        Ok(flags) if !flags.is_empty() => flags.split('\x1f').map(String::from).collect(),
        _ => Vec::new(),
    }
}

/// The Rust opt-level of this package in Cargo's profile (`0` for a
/// procedural macro, unless the profile's `build-override` says otherwise).
fn opt_level() -> String {
    env::var("OPT_LEVEL").unwrap_or_else(|_| "0".into())
}
