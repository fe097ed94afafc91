/*
 * Spawns a program with its output and error streams on two pipes, drains both until they close,
 * then reaps the child and turns its wait status into one number. A program that exits with a
 * failure is still a successful result here; only pipe or spawn trouble gives an error.
 */
#include "synhl/grammar/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace synhl::grammar {

base::Result<ProcessOutput> run_process(const std::string& program,
                                        const std::vector<std::string>& args,
                                        const std::optional<std::filesystem::path>& cwd) {
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps these descriptors out of children spawned by other threads, which would
  // otherwise hold the write ends open and delay end of file. The dup2 copies on 1 and 2 do not
  // inherit the flag.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return base::fail("{}", base::errno_text(errno));
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    const int e = errno;
    close(out_pipe[0]);
    close(out_pipe[1]);
    return base::fail("{}", base::errno_text(e));
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  std::string dir;
  if (cwd) {
    dir = cwd->string();
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp returns its error code instead of setting errno.
  const int rc = posix_spawnp(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop its write ends, or the reads below would never see end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return base::fail("{}", base::errno_text(rc));
  }
  ProcessOutput result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_count = 2;
  char buf[8192];
  while (open_count > 0) {
    // Both pipes are watched together: draining one first could deadlock with a child blocked on
    // the other, full one.
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll ignores negative descriptors, so the finished pipe no longer wakes the loop.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // SIGKILL, for example, gives 128 + 9 = 137.
    result.status = 128 + WTERMSIG(status);
  } else {
    result.status = 1;
  }
  return result;
}

}  // namespace synhl::grammar
