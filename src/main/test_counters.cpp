/*
 * Counts SQLite work for the whole process through two hooks set up once: a default VFS that
 * forwards every call to the system VFS and counts each file sync, and an auto-extension that
 * counts each new connection and installs a commit hook on it. Each file SQLite opens through the
 * layer is a CountingFile header followed, in the same allocation, by the system VFS's own file,
 * which every method reaches through real(). start_test_counters has to run before the connections
 * it should count are opened. test_counters reads the three totals, or gives null if setup never
 * completed.
 */
#include "main/test_counters.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace norvel {

namespace {

// Relaxed atomics are enough: these are plain totals read as a report, and no other data is
// ordered by them.
std::atomic<long long> connection_opens{0};
std::atomic<long long> commits{0};
std::atomic<long long> syncs{0};
// Makes the setup run once even when several threads start counting together.
std::once_flag started;
// Set only after both the VFS and the auto-extension are registered, so a partial setup reports
// null rather than totals that miss some work.
bool counting = false;

// Every file of the process goes through this layer over the system's own
// VFS, which does all the work; the layer only counts the syncs.
sqlite3_vfs* system_vfs = nullptr;
// Static storage is required because SQLite keeps a pointer to a registered VFS for as long as the
// process runs.
sqlite3_vfs counting_vfs{};

// base has to be the first member, so that the sqlite3_file pointer SQLite hands to each method
// can be cast back to CountingFile.
struct CountingFile {
  sqlite3_file base;
  sqlite3_file* real;  // the system VFS's file, stored right behind this one
};

// Valid only for files opened by vfs_open, which sets real before SQLite can call any method.
sqlite3_file* real(sqlite3_file* file) {
  return reinterpret_cast<CountingFile*>(file)->real;
}

int file_close(sqlite3_file* f) {
  return real(f)->pMethods->xClose(real(f));
}
int file_read(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
  return real(f)->pMethods->xRead(real(f), buffer, amount, offset);
}
int file_write(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
  return real(f)->pMethods->xWrite(real(f), buffer, amount, offset);
}
int file_truncate(sqlite3_file* f, sqlite3_int64 size) {
  return real(f)->pMethods->xTruncate(real(f), size);
}
// The only method that counts: every sync of any file opened through the layer adds one, whether
// that file is a database or a journal.
int file_sync(sqlite3_file* f, int flags) {
  syncs.fetch_add(1, std::memory_order_relaxed);
  return real(f)->pMethods->xSync(real(f), flags);
}
int file_size(sqlite3_file* f, sqlite3_int64* size) {
  return real(f)->pMethods->xFileSize(real(f), size);
}
int file_lock(sqlite3_file* f, int level) {
  return real(f)->pMethods->xLock(real(f), level);
}
int file_unlock(sqlite3_file* f, int level) {
  return real(f)->pMethods->xUnlock(real(f), level);
}
int file_check_reserved(sqlite3_file* f, int* out) {
  return real(f)->pMethods->xCheckReservedLock(real(f), out);
}
int file_control(sqlite3_file* f, int op, void* arg) {
  return real(f)->pMethods->xFileControl(real(f), op, arg);
}
int file_sector_size(sqlite3_file* f) {
  return real(f)->pMethods->xSectorSize(real(f));
}
int file_device_characteristics(sqlite3_file* f) {
  return real(f)->pMethods->xDeviceCharacteristics(real(f));
}
int file_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return real(f)->pMethods->xShmMap(real(f), page, size, extend, out);
}
int file_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}
void file_shm_barrier(sqlite3_file* f) {
  real(f)->pMethods->xShmBarrier(real(f));
}
int file_shm_unmap(sqlite3_file* f, int delete_flag) {
  return real(f)->pMethods->xShmUnmap(real(f), delete_flag);
}
int file_fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  return real(f)->pMethods->xFetch(real(f), offset, amount, out);
}
int file_unfetch(sqlite3_file* f, sqlite3_int64 offset, void* pointer) {
  return real(f)->pMethods->xUnfetch(real(f), offset, pointer);
}

// The methods of each version (the system VFS's files are of version 3:
// shared memory and memory-mapped reads), so that SQLite asks a file only for
// what its own methods have.
constexpr sqlite3_io_methods methods_of_version(int version) {
  // Every table lists all the methods; SQLite reads only the ones its iVersion covers, so the
  // version number alone decides which of them are used.
  return {version,
          file_close,
          file_read,
          file_write,
          file_truncate,
          file_sync,
          file_size,
          file_lock,
          file_unlock,
          file_check_reserved,
          file_control,
          file_sector_size,
          file_device_characteristics,
          file_shm_map,
          file_shm_lock,
          file_shm_barrier,
          file_shm_unmap,
          file_fetch,
          file_unfetch};
}
// Indexed by version minus one.
const sqlite3_io_methods counting_methods[] = {methods_of_version(1), methods_of_version(2),
                                               methods_of_version(3)};

int vfs_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  auto* counted = reinterpret_cast<CountingFile*>(file);
  // The system file lives right behind the header, and szOsFile reserves room for both, so no
  // second allocation is made or freed.
  counted->real = reinterpret_cast<sqlite3_file*>(counted + 1);
  // Cleared first so that, after a failed open, a null pMethods shows the system VFS set up
  // nothing that would need closing.
  counted->real->pMethods = nullptr;
  int rc = system_vfs->xOpen(system_vfs, name, counted->real, flags, out_flags);
  // SQLite closes a file whose methods are set, even when the open failed.
  const sqlite3_io_methods* methods = counted->real->pMethods;
  // The wrapper copies the system file's version. A version-3 file gets counting_methods[2], and
  // any version above 3 is clamped to 3. A null table means SQLite will not call file_close on a
  // system file that was never opened.
  counted->base.pMethods =
      methods == nullptr ? nullptr : &counting_methods[std::clamp(methods->iVersion, 1, 3) - 1];
  return rc;
}

int vfs_delete(sqlite3_vfs*, const char* name, int sync_dir) {
  return system_vfs->xDelete(system_vfs, name, sync_dir);
}
int vfs_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return system_vfs->xAccess(system_vfs, name, flags, out);
}
int vfs_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return system_vfs->xFullPathname(system_vfs, name, size, out);
}
void* vfs_dl_open(sqlite3_vfs*, const char* name) {
  return system_vfs->xDlOpen(system_vfs, name);
}
void vfs_dl_error(sqlite3_vfs*, int size, char* out) {
  system_vfs->xDlError(system_vfs, size, out);
}
void (*vfs_dl_sym(sqlite3_vfs*, void* handle, const char* name))(void) {
  return system_vfs->xDlSym(system_vfs, handle, name);
}
void vfs_dl_close(sqlite3_vfs*, void* handle) {
  system_vfs->xDlClose(system_vfs, handle);
}
int vfs_randomness(sqlite3_vfs*, int size, char* out) {
  return system_vfs->xRandomness(system_vfs, size, out);
}
int vfs_sleep(sqlite3_vfs*, int microseconds) {
  return system_vfs->xSleep(system_vfs, microseconds);
}
int vfs_current_time(sqlite3_vfs*, double* out) {
  return system_vfs->xCurrentTime(system_vfs, out);
}
int vfs_last_error(sqlite3_vfs*, int size, char* out) {
  return system_vfs->xGetLastError(system_vfs, size, out);
}
int vfs_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) {
  return system_vfs->xCurrentTimeInt64(system_vfs, out);
}

// Returning zero lets the commit go on; a non-zero result would make SQLite roll the transaction
// back.
int count_commit(void*) {
  commits.fetch_add(1, std::memory_order_relaxed);
  return 0;  // let the commit go on
}

// Runs inside every sqlite3_open_v2 of the process.
int on_open(sqlite3* db, char**, const sqlite3_api_routines*) {
  connection_opens.fetch_add(1, std::memory_order_relaxed);
  // Each connection gets its own hook, so commits are counted on every connection opened after
  // setup, including the bridge's connections.
  sqlite3_commit_hook(db, count_commit, nullptr);
  return SQLITE_OK;
}

}  // namespace

void start_test_counters() {
  std::call_once(started, [] {
    system_vfs = sqlite3_vfs_find(nullptr);
    // With no default VFS there is nothing to wrap, so counting stays off and test_counters
    // returns null.
    if (system_vfs == nullptr) return;
    // Version 2 covers the methods up to xCurrentTimeInt64, the last one forwarded. szOsFile adds
    // the header to the system VFS's size. For example, a 16-byte header over a 120-byte system
    // file means SQLite allocates 136 bytes per file.
    counting_vfs = {
        .iVersion = 2,
        .szOsFile = static_cast<int>(sizeof(CountingFile)) + system_vfs->szOsFile,
        .mxPathname = system_vfs->mxPathname,
        .pNext = nullptr,
        .zName = "norvel-counting",
        .pAppData = nullptr,
        .xOpen = vfs_open,
        .xDelete = vfs_delete,
        .xAccess = vfs_access,
        .xFullPathname = vfs_full_pathname,
        .xDlOpen = vfs_dl_open,
        .xDlError = vfs_dl_error,
        .xDlSym = vfs_dl_sym,
        .xDlClose = vfs_dl_close,
        .xRandomness = vfs_randomness,
        .xSleep = vfs_sleep,
        .xCurrentTime = vfs_current_time,
        .xGetLastError = vfs_last_error,
        .xCurrentTimeInt64 = vfs_current_time_int64,
    };
    // The second argument, 1, makes this the default VFS, so every connection that names no VFS
    // goes through the counting layer.
    if (sqlite3_vfs_register(&counting_vfs, 1) != SQLITE_OK) return;
    // The entry point's type is SQLite's to cast back; it takes the
    // connection, an error out-parameter and the extension routines.
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(on_open));
    counting = true;
  });
}

// When counting is on, the result is the totals since setup, e.g. {"connectionOpens": 3,
// "commits": 5, "syncs": 12}.
Json test_counters() {
  if (!counting) return nullptr;
  return Json{{"connectionOpens", connection_opens.load()},
              {"commits", commits.load()},
              {"syncs", syncs.load()}};
}

}  // namespace norvel
