// The resources the updater hands to the page by id: a pending update and
// the verified bytes of a download. The page releases each by id.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "updater/manifest.h"
#include "updater/package.h"

namespace norvel::updater {

struct PendingUpdate {
  Manifest manifest;
};

// The verified package lies in its private file, which goes with the
// resource unless the installer took it over.
struct DownloadedPackage {
  std::string version;
  std::string signature;
  std::unique_ptr<PackageFile> file;
};

class ResourceTable {
 public:
  template <typename T>
  std::uint64_t add(T value) {
    std::lock_guard lock(mutex_);
    std::uint64_t rid = next_++;
    entries_[rid] = std::make_shared<Entry>(std::move(value));
    return rid;
  }

  // The resource of that id when it is of that kind; null otherwise.
  template <typename T>
  std::shared_ptr<const T> get(std::uint64_t rid) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(rid);
    if (it == entries_.end()) return nullptr;
    const T* value = std::get_if<T>(it->second.get());
    if (!value) return nullptr;
    return std::shared_ptr<const T>(it->second, value);
  }

  // False when no resource has that id.
  bool close(std::uint64_t rid) {
    std::lock_guard lock(mutex_);
    return entries_.erase(rid) > 0;
  }

  // Releases every resource, as the page would have.
  void clear() {
    std::map<std::uint64_t, std::shared_ptr<Entry>> released;
    std::lock_guard lock(mutex_);
    released.swap(entries_);
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  using Entry = std::variant<PendingUpdate, DownloadedPackage>;
  mutable std::mutex mutex_;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, std::shared_ptr<Entry>> entries_;
};

}  // namespace norvel::updater
