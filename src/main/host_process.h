// A running test host for tests: a child process with pipes to its standard
// input and output, in a data folder of its own.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/reply.h"

extern char** environ;

namespace norvel::testing {

class HostProcess {
 public:
  // Starts `program` with XDG_DATA_HOME set to `data_home` and without the
  // variables named in `unset`.
  HostProcess(const std::string& program, const std::filesystem::path& data_home,
              const std::vector<std::string>& unset = {}) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      if (entry.starts_with("XDG_DATA_HOME=")) continue;
      bool dropped = false;
      for (const std::string& name : unset) dropped |= entry.starts_with(name + "=");
      if (dropped) continue;
      env_text.emplace_back(*e);
    }
    env_text.push_back("XDG_DATA_HOME=" + data_home.string());
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string program_copy = program;
    char* argv[] = {program_copy.data(), nullptr};
    // A test may end the host while a call is on its way: the write then
    // fails and throws instead of ending the test program. The host itself
    // keeps the default.
    ::signal(SIGPIPE, SIG_IGN);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t default_signals;
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &default_signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    int rc = ::posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv, env.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) throw std::runtime_error("cannot start " + program);
    to_host_ = in[1];
    from_host_ = out[0];
  }
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;
  ~HostProcess() {
    if (to_host_ >= 0) ::close(to_host_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (from_host_ >= 0) ::close(from_host_);
  }

  void send_line(const std::string& line) {
    std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(to_host_, text.data() + done, text.size() - done);
      if (n <= 0) throw std::runtime_error("write to the host failed");
      done += static_cast<std::size_t>(n);
    }
  }

  // The next reply line as JSON; throws when the host closed its output, or
  // after two minutes without a byte from it: long past any call on a busy
  // machine, so only a host that hangs meets it.
  Json read_reply() {
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return Json::parse(line);
      }
      pollfd readable{from_host_, POLLIN, 0};
      if (::poll(&readable, 1, 120000) <= 0) throw std::runtime_error("the host did not answer");
      char chunk[65536];
      ssize_t n = ::read(from_host_, chunk, sizeof chunk);
      if (n <= 0) throw std::runtime_error("the host closed its output");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Sends one call and waits for its reply (no other call may be in flight).
  Json call(const std::string& cmd, const Json& args = Json::object()) {
    Json request = {{"id", ++next_id_}, {"cmd", cmd}, {"args", args}};
    send_line(request.dump());
    Json reply = read_reply();
    if (reply["id"] != next_id_) throw std::runtime_error("reply to another call: " + reply.dump());
    return reply;
  }

  // Closes the host's input and returns its exit status once it ended.
  int finish() {
    ::close(to_host_);
    to_host_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Ends the host at once, as a crash or a killed program would.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // Whatever the host wrote that was not read yet, after it ended.
  std::string rest() {
    char chunk[65536];
    ssize_t n;
    while ((n = ::read(from_host_, chunk, sizeof chunk)) > 0) buffer_.append(chunk, n);
    return std::exchange(buffer_, {});
  }

 private:
  pid_t pid_ = -1;
  int to_host_ = -1;
  int from_host_ = -1;
  std::string buffer_;
  int next_id_ = 0;
};

}  // namespace norvel::testing
