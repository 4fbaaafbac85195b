//! The client side of the GNU make jobserver that Cargo hands to build
//! scripts in `CARGO_MAKEFLAGS`: a token is one byte read from it, given back
//! by writing it back.
//!
//! The script opens the jobserver anew, non-blocking: a worker that finds no
//! token waits a little and looks again, so it can stop as soon as the work
//! is done, and never holds a token it does not use. (The descriptors Cargo
//! passes share their blocking mode with Cargo itself, so they are not
//! changed; opening them again through /proc gives a file of the script's
//! own. Elsewhere the script runs without it.)

use std::env;
use std::fs::{File, OpenOptions};
use std::io::{ErrorKind, Read, Write};

#[cfg(all(target_os = "linux", any(target_arch = "mips", target_arch = "mips64")))]
const O_NONBLOCK: i32 = 0x80;
#[cfg(all(target_os = "linux", target_arch = "sparc64"))]
const O_NONBLOCK: i32 = 0x4000;
#[cfg(all(
    target_os = "linux",
    not(any(target_arch = "mips", target_arch = "mips64", target_arch = "sparc64"))
))]
const O_NONBLOCK: i32 = 0o4000;

pub struct Jobserver {
    read: File,
    write: File,
}

/// A token taken from the jobserver, given back when dropped.
pub struct Token<'a> {
    server: &'a Jobserver,
    byte: u8,
}

impl Drop for Token<'_> {
    fn drop(&mut self) {
        let _ = (&self.server.write).write_all(&[self.byte]);
    }
}

impl Jobserver {
    /// Cargo's jobserver, or None when there is none this script can use
    /// (then the compiles run one at a time, or `NUM_JOBS` at a time).
    #[cfg(target_os = "linux")]
    pub fn from_env() -> Option<Jobserver> {
        use std::os::unix::fs::OpenOptionsExt;
        let flags = env::var("CARGO_MAKEFLAGS").ok()?;
        let auth = flags
            .split_whitespace()
            .filter_map(|arg| {
                arg.strip_prefix("--jobserver-auth=")
                    .or_else(|| arg.strip_prefix("--jobserver-fds="))
            })
            .next_back()?;
        let (read, write) = match auth.strip_prefix("fifo:") {
            Some(path) => (path.to_string(), path.to_string()),
            None => {
                let (r, w) = auth.split_once(',')?;
                let (r, w): (u32, u32) = (r.parse().ok()?, w.parse().ok()?);
                (
                    format!("/proc/self/fd/{}", r),
                    format!("/proc/self/fd/{}", w),
                )
            }
        };
        Some(Jobserver {
            read: OpenOptions::new()
                .read(true)
                .custom_flags(O_NONBLOCK)
                .open(read)
                .ok()?,
            write: OpenOptions::new().write(true).open(write).ok()?,
        })
    }

    #[cfg(not(target_os = "linux"))]
    pub fn from_env() -> Option<Jobserver> {
        None
    }

    /// A token if one is free now.
    pub fn try_acquire(&self) -> Option<Token<'_>> {
        let mut byte = [0u8];
        loop {
            match (&self.read).read(&mut byte) {
                Ok(1) => {
                    return Some(Token {
                        server: self,
                        byte: byte[0],
                    })
                }
                Err(e) if e.kind() == ErrorKind::Interrupted => continue,
                _ => return None,
            }
        }
    }
}
