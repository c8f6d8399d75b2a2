// Test support: a throwaway folder and a minisign key pair made by Debian's
// minisign tool, so that the verifier is checked against the real signer.
#pragma once

#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace norvel::updater::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "norvel-upd-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline std::string base64(std::string_view data) {
  std::string out(sodium_base64_ENCODED_LEN(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data.data()),
                    data.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

inline std::string unbase64(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    throw std::runtime_error("not base64");
  }
  out.resize(length);
  return out;
}

// Runs a program with an argument list, its input from /dev/null and its
// output discarded; throws unless it exits with 0.
inline void run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(argv[0] + " failed");
  }
}

// A key pair without a password in a folder of its own.
class SigningKey {
 public:
  SigningKey() { run({"minisign", "-G", "-W", "-p", pub().string(), "-s", sec().string()}); }
  // Base64 of the whole .pub file, as the program's configuration holds it.
  std::string public_key() const { return base64(read_file(pub())); }
  // Base64 of the whole .minisig file of data.
  std::string sign(std::string_view data, const std::string& trusted_comment,
                   bool legacy = false) const {
    std::filesystem::path file = dir_.path() / "data";
    std::filesystem::path sig = dir_.path() / "data.minisig";
    write_file(file, data);
    std::vector<std::string> argv{"minisign", "-S",           "-s", sec().string(),
                                  "-m",       file.string(),  "-x", sig.string(),
                                  "-t",       trusted_comment};
    if (legacy) argv.push_back("-l");
    run(argv);
    return base64(read_file(sig));
  }

 private:
  std::filesystem::path pub() const { return dir_.path() / "key.pub"; }
  std::filesystem::path sec() const { return dir_.path() / "key.sec"; }
  TempDir dir_;
};

}  // namespace norvel::updater::testing
