#include "shell/single_instance.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

namespace norvel::shell {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "norvel-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(Handover, RoundTripsAndRejectsOtherMessages) {
  Handover h{{"--x", "日本語", ""}, "/home/u/dir"};
  std::string wire = encode_handover(h);
  auto size = (std::uint32_t(std::uint8_t(wire[0])) << 24) |
              (std::uint32_t(std::uint8_t(wire[1])) << 16) |
              (std::uint32_t(std::uint8_t(wire[2])) << 8) | std::uint8_t(wire[3]);
  ASSERT_EQ(size, wire.size() - 4);
  auto back = decode_handover(std::string_view(wire).substr(4));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->args, h.args);
  EXPECT_EQ(back->cwd, h.cwd);
  for (std::string_view bad :
       {"", "[]", "{}", R"({"args":[1],"cwd":"/"})", R"({"args":[],"cwd":2})", "{"}) {
    EXPECT_FALSE(decode_handover(bad)) << bad;
  }
}

TEST(SingleInstance, SecondHandsItsLaunchToTheFirst) {
  TempDir dir;
  auto first = SingleInstance::acquire(dir.path());
  ASSERT_TRUE(first->primary());
  std::vector<Handover> received;
  first->serve([&](Handover h) { received.push_back(std::move(h)); });

  auto second = SingleInstance::acquire(dir.path());
  EXPECT_FALSE(second->primary());
  std::thread launch([&] { EXPECT_TRUE(second->forward({{"a", "b"}, "/cwd"})); });
  launch.join();
  for (int i = 0; i < 100 && received.empty(); ++i) g_main_context_iteration(nullptr, FALSE);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].args, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(received[0].cwd, "/cwd");

  // The first instance is gone: the next launch becomes the first, and a
  // socket file left behind does not stop it from listening.
  first.reset();
  second.reset();
  auto next = SingleInstance::acquire(dir.path());
  EXPECT_TRUE(next->primary());
  EXPECT_NO_THROW(next->serve([](Handover) {}));
}

// A raw connection to a running instance's socket, for peers that do not
// behave like a launch.
UniqueFd connect_raw(const std::string& folder) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = folder + "/instance.sock";
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

void run_loop_until(const std::function<bool()>& done) {
  // The limit only ends a wait that would never end.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(SingleInstance, APeerThatStallsDoesNotHoldUpTheMainLoop) {
  TempDir dir;
  auto first = SingleInstance::acquire(dir.path());
  std::vector<Handover> received;
  first->serve([&](Handover h) { received.push_back(std::move(h)); });

  // The peer sends half its message; the rest is sent by the main loop
  // itself, which only happens while reading the peer does not block it.
  std::string message = encode_handover({{"slow"}, "/slow"});
  UniqueFd slow = connect_raw(dir.path());
  ASSERT_EQ(::send(slow.get(), message.data(), 6, MSG_NOSIGNAL), 6);
  struct Rest {
    int fd;
    std::string text;
  } rest{slow.get(), message.substr(6)};
  g_timeout_add(
      50,
      [](gpointer data) -> gboolean {
        auto* r = static_cast<Rest*>(data);
        ::send(r->fd, r->text.data(), r->text.size(), MSG_NOSIGNAL);
        return G_SOURCE_REMOVE;
      },
      &rest);

  // Another that connects and never writes, and a launch meanwhile.
  UniqueFd silent = connect_raw(dir.path());
  auto second = SingleInstance::acquire(dir.path());
  std::thread launch([&] { EXPECT_TRUE(second->forward({{"quick"}, "/quick"})); });
  run_loop_until([&] { return received.size() == 2; });
  launch.join();
  ASSERT_EQ(received.size(), 2u);
  std::vector<std::string> cwds{received[0].cwd, received[1].cwd};
  std::sort(cwds.begin(), cwds.end());
  EXPECT_EQ(cwds, (std::vector<std::string>{"/quick", "/slow"}));

  // The silent peer is dropped once its time is up.
  bool closed = false;
  run_loop_until([&] {
    char byte;
    closed = ::recv(silent.get(), &byte, 1, MSG_DONTWAIT) == 0;
    return closed;
  });
  EXPECT_TRUE(closed);
}

TEST(SingleInstance, ForwardGivesUpWhenNobodyListens) {
  TempDir dir;
  auto holder = SingleInstance::acquire(dir.path());  // holds the lock, never listens
  auto later = SingleInstance::acquire(dir.path());
  ASSERT_FALSE(later->primary());
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(later->forward({{}, "/"}));
  // It gives up after a second; anything short of a hang is fine on a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST(InstanceFolder, PrivateFolderInTheRuntimeFolder) {
  TempDir runtime;
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  std::string folder = instance_folder("app.id");
  EXPECT_EQ(folder, runtime.path() + "/app.id");
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(instance_folder("app.id"), folder);  // an existing private folder is fine

  // A folder others may write to is refused: its socket could be anyone's.
  ::chmod(folder.c_str(), 0777);
  EXPECT_THROW(instance_folder("app.id"), std::runtime_error);
  // A symlink to elsewhere is refused too.
  fs::create_directory(runtime.path() + "/target");
  fs::create_directory_symlink(runtime.path() + "/target", runtime.path() + "/linked");
  EXPECT_THROW(instance_folder("linked"), std::runtime_error);
  ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace norvel::shell
