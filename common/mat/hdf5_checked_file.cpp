/*
 * Implements an HDF5 virtual file driver on plain POSIX calls, as a table of callbacks that HDF5
 * invokes for each file opened through the access list built at the end. HDF5 moves the end of its
 * allocation, reads and writes at absolute addresses, and has the file cut or grown to that
 * allocation. Write and resize errors go into one flag shared by all files of the driver, while
 * open, read and close errors go back to HDF5 as failures. A writer therefore clears the flag
 * before it starts a file and asks for it afterwards.
 */
#include "hdf5_checked_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <H5FDpublic.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace mat_internal {

namespace {

// HDF5 holds only a pointer to `pub`; the callbacks cast it back to the whole struct, which works
// only while `pub` stays the first member.
struct CheckedFile {
  H5FD_t pub;  // HDF5's part, first as it requires
  int fd;
  dev_t device;
  ino_t inode;
  haddr_t eoa;  // the end of what HDF5 allocated
  haddr_t eof;  // the end of what was written, as HDF5 believes it
};

// HDF5 calls one at a time (the library is serial), so a plain flag does.
bool g_write_failed = false;

// The largest signed 64-bit value, 2^63 - 1, so that an address within it stays non-negative when
// cast to a 64-bit off_t.
constexpr haddr_t kMaxAddress = (static_cast<haddr_t>(1) << 63) - 1;

H5FD_t* open_file(const char* name, unsigned flags, hid_t /*fapl*/, haddr_t maxaddr) {
  if (name == nullptr || maxaddr == 0 || maxaddr > kMaxAddress) return nullptr;
  int open_flags = (flags & H5F_ACC_RDWR) != 0 ? O_RDWR : O_RDONLY;
  if ((flags & H5F_ACC_TRUNC) != 0) open_flags |= O_TRUNC;
  if ((flags & H5F_ACC_CREAT) != 0) open_flags |= O_CREAT;
  if ((flags & H5F_ACC_EXCL) != 0) open_flags |= O_EXCL;
  const int fd = open(name, open_flags | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  struct stat status;
  auto* file = static_cast<CheckedFile*>(std::calloc(1, sizeof(CheckedFile)));
  // Either failure undoes both steps; std::free accepts the null of a failed allocation.
  if (fstat(fd, &status) != 0 || file == nullptr) {
    std::free(file);
    close(fd);
    return nullptr;
  }
  file->fd = fd;
  file->device = status.st_dev;
  file->inode = status.st_ino;
  // Taken after O_TRUNC has acted, so a truncated file starts at 0. `eoa` stays 0 from calloc
  // until HDF5 sets it.
  file->eof = static_cast<haddr_t>(status.st_size);
  return &file->pub;
}

herr_t close_file(H5FD_t* pub) {
  auto* file = reinterpret_cast<CheckedFile*>(pub);
  const int closed = close(file->fd);
  std::free(file);
  return closed == 0 ? 0 : -1;
}

// Device and inode identify the file itself, so two paths to one file compare equal.
int compare_files(const H5FD_t* a, const H5FD_t* b) {
  const auto* x = reinterpret_cast<const CheckedFile*>(a);
  const auto* y = reinterpret_cast<const CheckedFile*>(b);
  if (x->device != y->device) return x->device < y->device ? -1 : 1;
  if (x->inode != y->inode) return x->inode < y->inode ? -1 : 1;
  return 0;
}

// What HDF5's default driver offers: metadata and small data gathered
// into larger writes.
herr_t query_features(const H5FD_t* /*file*/, unsigned long* flags) {
  *flags = H5FD_FEAT_AGGREGATE_METADATA | H5FD_FEAT_ACCUMULATE_METADATA | H5FD_FEAT_DATA_SIEVE |
           H5FD_FEAT_AGGREGATE_SMALLDATA | H5FD_FEAT_POSIX_COMPAT_HANDLE;
  return 0;
}

haddr_t get_eoa(const H5FD_t* pub, H5FD_mem_t /*type*/) { return reinterpret_cast<const CheckedFile*>(pub)->eoa; }

herr_t set_eoa(H5FD_t* pub, H5FD_mem_t /*type*/, haddr_t address) {
  reinterpret_cast<CheckedFile*>(pub)->eoa = address;
  return 0;
}

haddr_t get_eof(const H5FD_t* pub, H5FD_mem_t /*type*/) { return reinterpret_cast<const CheckedFile*>(pub)->eof; }

herr_t get_handle(H5FD_t* pub, hid_t /*fapl*/, void** handle) {
  *handle = &reinterpret_cast<CheckedFile*>(pub)->fd;
  return 0;
}

// Bytes beyond the end of the file read as zeros, as HDF5 expects.
herr_t read_bytes(H5FD_t* pub, H5FD_mem_t /*type*/, hid_t /*dxpl*/, haddr_t address, size_t size, void* buffer) {
  auto* file = reinterpret_cast<CheckedFile*>(pub);
  auto* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t got = pread(file->fd, out, size, static_cast<off_t>(address));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    // With 100 bytes asked for at address 4050 of a 4096-byte file, the first pass gets 46 and
    // this one zeroes the other 54.
    if (got == 0) {
      std::memset(out, 0, size);
      return 0;
    }
    out += got;
    address += static_cast<haddr_t>(got);
    size -= static_cast<size_t>(got);
  }
  return 0;
}

herr_t write_bytes(H5FD_t* pub, H5FD_mem_t /*type*/, hid_t /*dxpl*/, haddr_t address, size_t size,
                   const void* buffer) {
  auto* file = reinterpret_cast<CheckedFile*>(pub);
  const haddr_t end = address + size;
  const auto* in = static_cast<const unsigned char*>(buffer);
  while (size > 0 && !g_write_failed) {
    const ssize_t put = pwrite(file->fd, in, size, static_cast<off_t>(address));
    if (put < 0 && errno == EINTR) continue;
    // A write that puts nothing counts as failed too; retrying it could loop forever.
    if (put <= 0) {
      g_write_failed = true;
      break;
    }
    in += put;
    address += static_cast<haddr_t>(put);
    size -= static_cast<size_t>(put);
  }
  // `end` was computed before the loop moved `address`, and it counts even when bytes were
  // dropped: 100 bytes at 4000 give 4100 either way, which keeps HDF5's view consistent.
  if (end > file->eof) file->eof = end;
  return 0;
}

// The file ends where HDF5's allocation does.
herr_t truncate_file(H5FD_t* pub, hid_t /*dxpl*/, hbool_t /*closing*/) {
  auto* file = reinterpret_cast<CheckedFile*>(pub);
  if (file->eoa != file->eof) {
    // This grows the file as well as cutting it. After an earlier failure the resize is skipped,
    // yet the sizes are still made to agree.
    if (!g_write_failed && ftruncate(file->fd, static_cast<off_t>(file->eoa)) != 0) g_write_failed = true;
    file->eof = file->eoa;
  }
  return 0;
}

H5FD_class_t driver_class() {
  H5FD_class_t c;
  // Callbacks not assigned below stay null.
  std::memset(&c, 0, sizeof c);
  c.name = "velkaro_checked";
  c.maxaddr = kMaxAddress;
  c.fc_degree = H5F_CLOSE_WEAK;
  c.open = open_file;
  c.close = close_file;
  c.cmp = compare_files;
  c.query = query_features;
  c.get_eoa = get_eoa;
  c.set_eoa = set_eoa;
  c.get_eof = get_eof;
  c.get_handle = get_handle;
  c.read = read_bytes;
  c.write = write_bytes;
  c.truncate = truncate_file;
  const H5FD_mem_t dichotomy[H5FD_MEM_NTYPES] = H5FD_FLMAP_DICHOTOMY;
  std::memcpy(c.fl_map, dichotomy, sizeof dichotomy);
  return c;
}

// Registered once; HDF5 keeps its own copy of the class.
hid_t driver_id() {
  static hid_t id = -1;
  // An identifier stops being valid when the HDF5 library is shut down, and the driver is then
  // registered anew.
  if (id < 0 || H5Iis_valid(id) <= 0) {
    const H5FD_class_t c = driver_class();
    id = H5FDregister(&c);
  }
  return id;
}

}  // namespace

hid_t checked_file_access() {
  const hid_t driver = driver_id();
  if (driver < 0) return -1;
  const hid_t access = H5Pcreate(H5P_FILE_ACCESS);
  if (access < 0) return -1;
  if (H5Pset_driver(access, driver, nullptr) < 0) {
    H5Pclose(access);
    return -1;
  }
  return access;
}

void forget_write_failures() { g_write_failed = false; }

// The answer is complete only once the file is closed, since closing can still write metadata and
// resize.
bool write_failed() { return g_write_failed; }

}  // namespace mat_internal
