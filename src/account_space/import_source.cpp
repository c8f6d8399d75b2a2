#include "account_space/import_source.h"

#include <optional>
#include <system_error>

#include "account_space/account_file.h"
#include "core/reply.h"
#include "core/utf8.h"

namespace norvel {

namespace {

namespace fs = std::filesystem;

constexpr const char* kMissingFiles = "本地或账号数据库不存在";

[[noreturn]] void fail(const char* step, const std::exception& cause) {
  throw CommandError(std::string(step) + "：" + cause.what());
}

// A path that cannot be examined counts as missing, like a folder does.
bool plain_file(const fs::path& path) {
  try {
    return db::file_kind(path) == db::FileKind::regular;
  } catch (const std::system_error&) {
    return false;
  }
}

// A "file:" URI of `path` that opens it read-only: a read-only open never
// creates the file, so notes.db cannot appear because the import ran.
std::string read_only_uri(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : path) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0xf];
    }
  }
  return uri + "?mode=ro";
}

void check_identity(db::Connection& connection, std::string_view server, std::string_view account) {
  bool matching = false;
  try {
    auto identity =
        connection.prepare("SELECT server_url,account_id FROM sync_identity WHERE singleton=1");
    matching = identity.step() && identity.text(0) == server && identity.text(1) == account;
  } catch (const std::exception& error) {
    fail("无法检查账号空间", error);
  }
  if (!matching) throw CommandError("账号空间身份不匹配");
}

// A journal that a program killed inside a write left beside notes.db is
// "hot": the next connection that reads the file must first put back what
// the write changed, which a read-only connection cannot do ("attempt to
// write a readonly database"). One read through a connection that may write
// rolls it back; notes.db is then as it was before the killed write, and the
// read-only attach finds no journal. Without a journal nothing is opened.
void roll_back_hot_journal(const fs::path& local_path) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(local_path.string() + "-journal", error))) return;
  try {
    db::Connection connection =
        db::Connection::open({.path = local_path, .create_if_missing = false, .no_follow = true});
    connection.prepare("SELECT count(*) FROM sqlite_schema").step();
  } catch (const std::exception& cause) {
    fail("无法读取本地数据库", cause);
  }
}

}  // namespace

ImportSource::~ImportSource() {
  if (!attached_) return;
  try {
    connection_.execute_script("DETACH DATABASE local_source");
  } catch (const std::exception&) {
    // The connection closes right after; a failed DETACH changes nothing.
  }
}

ImportSource open_import_source(const fs::path& data_dir, std::string_view server,
                                std::string_view account_id) {
  std::string name = account_database_name(account_id);
  fs::path local_path = data_dir / "notes.db";
  fs::path account_path = data_dir / name;
  if (!plain_file(local_path) || !plain_file(account_path)) throw CommandError(kMissingFiles);

  std::optional<ImportSource> source;
  try {
    source.emplace(ImportSource(db::Connection::open({.path = account_path,
                                                      .create_if_missing = false,
                                                      .no_follow = true,
                                                      .attach_uris = true})));
  } catch (const std::exception& error) {
    fail("无法打开账号数据", error);
  }
  check_identity(source->connection(), server, account_id);

  std::string local_text = local_path.string();
  if (!is_utf8(local_text)) throw CommandError("本地数据库路径无效");
  roll_back_hot_journal(local_path);
  try {
    source->connection()
        .prepare("ATTACH DATABASE ? AS local_source")
        .bind(1, read_only_uri(local_text))
        .run();
  } catch (const std::exception& error) {
    fail("无法读取本地数据库", error);
  }
  source->attached_ = true;
  return std::move(*source);
}

}  // namespace norvel
