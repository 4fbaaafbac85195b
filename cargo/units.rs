//! The library's sources as unity translation units, compiled in parallel
//! into the archives rustc links.
//!
//! A library compiled file by file would spend most of its time parsing the
//! same headers and instantiating the same templates again, so each unit
//! includes a run of sources one after the other. The split is fixed, `UNITS`
//! runs of about equal size in the order of the sources, whatever `-j` and
//! the machine: every build makes the same objects. (More units cost more CPU
//! time, fewer give two cores nothing to share.) A file-local name must
//! therefore not be declared twice in the library, as for the CMake build's
//! unity units.

use std::env;
use std::fmt::Write as _;
use std::fs;
use std::path::{Path, PathBuf};
use std::sync::atomic::{AtomicBool, AtomicUsize, Ordering};
use std::sync::Mutex;
use std::thread;
use std::time::Duration;

use crate::cxx::Cxx;
use crate::jobserver::Jobserver;
use crate::{make_dir, run, write_file, Result};

/// The number of unity units of the library.
const UNITS: usize = 2;

/// One compile: several sources included one after the other, or one file.
struct Job {
    name: String,
    sources: Vec<PathBuf>,
}

/// Compiles the library's `sources` into `lib_dir/libquarnel_core.a` and,
/// given `attach`, that file into `lib_dir/libquarnel_attach.a`. The attach
/// code is compiled on its own: the loader's headers it includes define
/// names the library need not see.
pub fn build_archives(
    cxx: &Cxx,
    root: &Path,
    out_dir: &Path,
    lib_dir: &Path,
    sources: &[PathBuf],
    attach: Option<&Path>,
) -> Result<()> {
    let obj_dir = out_dir.join("obj");
    // Objects of an earlier run would otherwise be archived again.
    let _ = fs::remove_dir_all(&obj_dir);
    make_dir(&obj_dir)?;
    let mut jobs: Vec<Job> = split(sources)
        .into_iter()
        .enumerate()
        .map(|(i, sources)| Job {
            name: format!("unit{}", i + 1),
            sources,
        })
        .collect();
    let units = jobs.len();
    if let Some(attach) = attach {
        jobs.push(Job {
            name: "attach".into(),
            sources: vec![attach.to_path_buf()],
        });
    }
    let objects = compile_all(cxx, root, out_dir, &obj_dir, &jobs)?;
    let ar = cxx.archiver();
    archive(&ar, &lib_dir.join("libquarnel_core.a"), &objects[..units])?;
    let attach_archive = lib_dir.join("libquarnel_attach.a");
    if attach.is_some() {
        archive(&ar, &attach_archive, &objects[units..])?;
    } else {
        let _ = fs::remove_file(&attach_archive);
    }
    Ok(())
}

/// Splits the sources, in order, into at most `UNITS` runs of about equal
/// size in bytes.
fn split(sources: &[PathBuf]) -> Vec<Vec<PathBuf>> {
    let count = UNITS.min(sources.len()).max(1);
    let sizes: Vec<u64> = sources
        .iter()
        .map(|p| fs::metadata(p).map(|m| m.len()).unwrap_or(1))
        .collect();
    let total: u64 = sizes.iter().sum::<u64>().max(1);
    let mut units = vec![Vec::new(); count];
    let mut so_far = 0;
    for (source, size) in sources.iter().zip(sizes) {
        // The unit whose share of the total this file's middle falls in.
        let middle = so_far + size / 2;
        let index = usize::try_from(middle * count as u64 / total)
            .unwrap_or(0)
            .min(count - 1);
        units[index].push(source.clone());
        so_far += size;
    }
    units.retain(|unit| !unit.is_empty());
    units
}

/// Compiles every job; the objects come back in the order of the jobs.
/// This script holds one token of Cargo's jobserver of its own, and takes
/// another for each further compile at once.
fn compile_all(
    cxx: &Cxx,
    root: &Path,
    out_dir: &Path,
    obj_dir: &Path,
    jobs: &[Job],
) -> Result<Vec<PathBuf>> {
    let tokens = Jobserver::from_env();
    let workers = num_jobs().min(jobs.len());
    eprintln!(
        "compiling the C++ sources in {} unit{}, up to {} at once ({})",
        jobs.len(),
        if jobs.len() == 1 { "" } else { "s" },
        workers,
        if tokens.is_some() {
            "Cargo's jobserver"
        } else {
            "no jobserver"
        }
    );
    let next = AtomicUsize::new(0);
    let failed = AtomicBool::new(false);
    let results: Mutex<Vec<Option<Result<PathBuf>>>> =
        Mutex::new(jobs.iter().map(|_| None).collect());
    thread::scope(|scope| {
        for worker in 0..workers {
            let (tokens, next, failed, results) = (&tokens, &next, &failed, &results);
            scope.spawn(move || loop {
                if failed.load(Ordering::Relaxed) || next.load(Ordering::Relaxed) >= jobs.len() {
                    return;
                }
                let token = match tokens {
                    Some(server) if worker > 0 => match server.try_acquire() {
                        Some(token) => Some(token),
                        None => {
                            thread::sleep(Duration::from_millis(20));
                            continue;
                        }
                    },
                    _ => None,
                };
                let index = next.fetch_add(1, Ordering::Relaxed);
                if index >= jobs.len() {
                    return;
                }
                let result = compile(cxx, root, out_dir, obj_dir, &jobs[index]);
                drop(token);
                if result.is_err() {
                    failed.store(true, Ordering::Relaxed);
                }
                results.lock().unwrap_or_else(|e| e.into_inner())[index] = Some(result);
            });
        }
    });
    let mut objects = Vec::new();
    let mut errors = Vec::new();
    for result in results.into_inner().unwrap_or_else(|e| e.into_inner()) {
        match result {
            Some(Ok(object)) => objects.push(object),
            Some(Err(message)) => errors.push(message),
            None => {}
        }
    }
    if !errors.is_empty() {
        return Err(format!(
            "the plug-in's C++ sources did not compile:\n{}",
            errors.join("\n")
        ));
    }
    Ok(objects)
}

fn compile(cxx: &Cxx, root: &Path, out_dir: &Path, obj_dir: &Path, job: &Job) -> Result<PathBuf> {
    let object = obj_dir.join(format!("{}.o", job.name));
    let source = match &job.sources[..] {
        [source] => source.clone(),
        sources => {
            let unit = obj_dir.join(format!("{}.cpp", job.name));
            let mut text = String::from("// Made by the build script: sources compiled as one.\n");
            for source in sources {
                let path = source
                    .to_str()
                    .ok_or_else(|| format!("{} is not a UTF-8 path", source.display()))?;
                let _ = writeln!(
                    text,
                    "#include \"{}\"",
                    path.replace('\\', "\\\\").replace('"', "\\\"")
                );
            }
            write_file(&unit, &text)?;
            unit
        }
    };
    run(&mut cxx.compile(root, out_dir, &source, &object))?;
    Ok(object)
}

fn archive(ar: &str, archive: &Path, objects: &[PathBuf]) -> Result<()> {
    let _ = fs::remove_file(archive);
    run(std::process::Command::new(ar)
        .arg("crs")
        .arg(archive)
        .args(objects))
    .map_err(|e| format!("cannot make {}: {}", archive.display(), e))
}

/// The parallelism Cargo grants (`-j`).
fn num_jobs() -> usize {
    env::var("NUM_JOBS")
        .ok()
        .and_then(|n| n.parse::<usize>().ok())
        .unwrap_or(1)
        .max(1)
}
