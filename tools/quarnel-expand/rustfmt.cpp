/*
 * Runs an external rustfmt over a text and returns either the formatted text or one line saying
 * why that failed. The text goes in through a temporary file, and output and complaints come back
 * through two more, so the child cannot block on a full pipe while this side only polls for its
 * end. The files are removed on each way out.
 */
#include "tools/quarnel-expand/rustfmt.h"

#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

extern char** environ;

namespace quarnel::preview {
namespace {

// Counted in sleeps of 10 ms, so about 1000 rounds; the time spent between sleeps is not included.
constexpr int kTimeoutMs = 10'000;

std::string find_program() {
    // Taken as it is, without a check; a bad value shows up when the program is started.
    if (const char* env = std::getenv("RUSTFMT"); env && *env) return env;
    const char* path = std::getenv("PATH");
    if (!path) return "";
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty entry in PATH means the current directory.
        std::string candidate = (dir.empty() ? "." : dir) + "/rustfmt";
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

// A temporary file, removed when it goes.
struct TempFile {
    std::string path;
    int fd = -1;
    TempFile() {
        const char* dir = std::getenv("TMPDIR");
        path = std::string(dir && *dir ? dir : "/tmp") + "/quarnel-expand-XXXXXX";
        // Replaces the X's in place, so `path` holds the real name afterwards.
        fd = mkstemp(path.data());
    }
    ~TempFile() {
        if (fd >= 0) {
            close(fd);
            unlink(path.c_str());
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    std::string read() const {
        // Opened anew by name, so reading starts at byte 0, wherever the child left the offset it
        // shares with `fd`.
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

}  // namespace

Formatted rustfmt(const std::string& text, const std::string& edition) {
    Formatted f;
    std::string program = find_program();
    if (program.empty()) return f;
    // From here on each early return is a failure with its reason in `why`; only the end of the
    // function sets Ok.
    f.status = Formatted::Status::Failed;

    TempFile in, out, err;
    if (in.fd < 0 || out.fd < 0 || err.fd < 0) {
        f.why = "cannot create a temporary file";
        return f;
    }
    for (std::size_t done = 0; done < text.size();) {
        ssize_t n = write(in.fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            f.why = "cannot write a temporary file";
            return f;
        }
        done += static_cast<std::size_t>(n);
    }
    // The child inherits this offset. Without the rewind it would start at the end and read an
    // empty input.
    lseek(in.fd, 0, SEEK_SET);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.fd, 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err.fd, 2);
    std::vector<std::string> args{program, "--edition", edition, "--emit", "stdout"};
    std::vector<char*> argv;
    // These pointers lead into `args`, which must not change until the program has been started.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        f.why = "cannot run " + program;
        return f;
    }
    // rustfmt can take very long on deeply nested code: give up after a while.
    int status = 0;
    for (int waited_ms = 0;; waited_ms += 10) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) {
            f.why = "lost track of " + program;
            return f;
        }
        if (waited_ms >= kTimeoutMs) {
            // Killed first, then waited for, so that no dead process is left behind.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            f.why = program + " took longer than " + std::to_string(kTimeoutMs / 1000) + " s";
            return f;
        }
        usleep(10'000);
    }
    // A death by signal counts as a failure, like a nonzero exit code.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string complaint = err.read();
        // Only the first line is kept; without a line break `substr` takes the whole complaint.
        std::size_t nl = complaint.find('\n');
        f.why = complaint.empty() ? program + " failed" : complaint.substr(0, nl);
        return f;
    }
    f.status = Formatted::Status::Ok;
    f.text = out.read();
    return f;
}

}  // namespace quarnel::preview
