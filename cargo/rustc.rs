//! The Rust compiler Cargo runs, and the range of releases whose private
//! bridge the direct path was tested against.

use std::ffi::OsStr;
use std::fmt;
use std::path::Path;
use std::process::Command;

use crate::{capture, manifest_string, Result};

/// A release as `major.minor`: the bridge changes between releases (and,
/// for a nightly, within one, which only the probe can tell).
pub type Release = (u32, u32);

fn parse_release(text: &str) -> Option<Release> {
    let mut parts = text.trim().split(['.', '-']);
    let major = parts.next()?.parse().ok()?;
    let minor = parts.next()?.parse().ok()?;
    Some((major, minor))
}

/// What `rustc -vV` says of itself.
pub struct Rustc {
    /// As rustc prints it: `1.95.0`, `1.97.0-nightly`.
    release: String,
    version: Release,
    /// The date of its commit, shown for a nightly, beta or dev build.
    commit_date: Option<String>,
}

impl Rustc {
    pub fn ask(rustc: &OsStr) -> Result<Rustc> {
        let text = capture(Command::new(rustc).arg("-vV"))
            .map_err(|e| format!("cannot ask the Rust compiler for its version: {}", e))?;
        let field = |name: &str| {
            text.lines()
                .find_map(|line| line.strip_prefix(name)?.strip_prefix(": "))
                .map(|value| value.trim().to_string())
        };
        let release = field("release")
            .ok_or_else(|| format!("`rustc -vV` printed no release line:\n{}", text))?;
        let version = parse_release(&release)
            .ok_or_else(|| format!("cannot read the rustc release `{}`", release))?;
        let commit_date = field("commit-date").filter(|date| date != "unknown");
        Ok(Rustc {
            release,
            version,
            commit_date,
        })
    }

    /// Whether Cargo takes `cargo:rustc-check-cfg` (1.80 and later).
    pub fn checks_cfg(&self) -> bool {
        self.version >= (1, 80)
    }
}

impl fmt::Display for Rustc {
    /// `rustc 1.95.0`; with its date when it is no stable release:
    /// `rustc 1.98.0-nightly (2027-02-01)`.
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "rustc {}", self.release)?;
        match &self.commit_date {
            Some(date) if self.release.contains('-') => write!(f, " ({})", date),
            _ => Ok(()),
        }
    }
}

/// The releases whose bridge the direct path was tested against:
/// `direct-rustc-min` to `tested-rustc-max` in `[package.metadata.quarnel]`;
/// and the machines it was tested on, `direct-arches`.
pub struct Range {
    min: Release,
    max: Release,
    min_text: String,
    max_text: String,
    arches: Vec<String>,
}

impl Range {
    pub fn from_manifest(root: &Path) -> Result<Range> {
        let min_text = manifest_string(root, "direct-rustc-min")?;
        let max_text = manifest_string(root, "tested-rustc-max")?;
        let bad = |v: &str| format!("Cargo.toml: `{}` is not a release such as 1.95", v);
        Ok(Range {
            min: parse_release(&min_text).ok_or_else(|| bad(&min_text))?,
            max: parse_release(&max_text).ok_or_else(|| bad(&max_text))?,
            min_text,
            max_text,
            arches: manifest_string(root, "direct-arches")?
                .split_whitespace()
                .map(String::from)
                .collect(),
        })
    }

    /// None when the direct path is a candidate for this compiler (the probe
    /// then decides); otherwise why it is not. The direct path attaches
    /// through the ELF dynamic symbol table, so it is for Linux only, and on
    /// the machines it was tested on.
    pub fn why_not_direct(&self, rustc: &Rustc) -> Option<String> {
        let os = std::env::var("CARGO_CFG_TARGET_OS").unwrap_or_default();
        if os != "linux" {
            return Some(format!(
                "the direct bridge is built for Linux only, and this rustc runs on {}",
                if os.is_empty() {
                    "an unknown system"
                } else {
                    &os
                }
            ));
        }
        // A machine it was not tested on, however its rustc probes: the
        // direct path's layouts and byte order are known only for these.
        let cfg =
            |name: &str| std::env::var(format!("CARGO_CFG_TARGET_{}", name)).unwrap_or_default();
        let (arch, endian) = (cfg("ARCH"), cfg("ENDIAN"));
        if !self.arches.contains(&arch) || endian != "little" {
            return Some(format!(
                "the direct bridge is verified on {} only, and this rustc runs on {} ({}-endian)",
                match self.arches.split_last() {
                    Some((last, rest)) if !rest.is_empty() =>
                        format!("{} and {}", rest.join(", "), last),
                    _ => self.arches.join(""),
                },
                arch,
                endian
            ));
        }
        if rustc.version >= self.min && rustc.version <= self.max {
            return None;
        }
        Some(format!(
            "{} is not verified for the direct bridge (tested with rustc {} to {})",
            rustc, self.min_text, self.max_text
        ))
    }
}
