#include "bench/call_replay.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace bench {

namespace {

// The saved form: a line per file ("f INDEX PATH"), then a line per call
// ("c OP FILE OFFSET N SRC_FILE SRC_OFFSET EXCLUSIVE", SRC_FILE -1 unless a kernel copy).
int FileIndex(std::map<std::string, int>* files, std::ofstream& out, const std::string& path) {
  auto it = files->find(path);
  if (it != files->end()) return it->second;
  const int i = int(files->size());
  (*files)[path] = i;
  out << "f " << i << ' ' << path << '\n';
  return i;
}

bool Lock(int fd, short type, uint64_t offset, uint64_t length, bool query) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(offset);
  fl.l_len = off_t(length);
  return ::fcntl(fd, query ? F_OFD_GETLK : F_OFD_SETLK, &fl) == 0 || errno == EAGAIN || errno == EACCES;
}

}  // namespace

bool SaveCalls(const std::string& path, const std::vector<px::IoCall>& calls) {
  std::ofstream out(path);
  std::map<std::string, int> files;
  for (const px::IoCall& c : calls) {
    const int f = FileIndex(&files, out, c.path);
    const int src = c.op == px::IoCall::kKernelCopy ? FileIndex(&files, out, c.src_path) : -1;
    out << "c " << int(c.op) << ' ' << f << ' ' << c.offset << ' ' << c.n << ' ' << src << ' ' << c.src_offset << ' '
        << int(c.exclusive) << '\n';
  }
  return bool(out);
}

bool ReplayCalls(const std::string& path, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  struct Call {
    int op, file, src;
    uint64_t offset, n, src_offset;
    bool exclusive;
  };
  std::vector<int> fds;
  std::vector<std::string> made;
  std::vector<Call> calls;
  std::string line;
  uint64_t largest = 0;
  // Everything is read and opened first: the timed part is the calls.
  while (std::getline(in, line)) {
    std::istringstream l(line);
    char kind = 0;
    l >> kind;
    if (kind == 'f') {
      int i = 0;
      std::string name;
      l >> i;
      l.get();
      std::getline(l, name);
      int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
      // A file the run made and removed again (the note kept while the change stamps are
      // written) is made for the replay and removed after it.
      if (fd < 0 && errno == ENOENT) {
        fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) made.push_back(name);
      }
      if (fd < 0) {
        *error = name + ": " + std::strerror(errno);
        return false;
      }
      fds.push_back(fd);
    } else if (kind == 'c') {
      Call c{};
      int exclusive = 0;
      l >> c.op >> c.file >> c.offset >> c.n >> c.src >> c.src_offset >> exclusive;
      c.exclusive = exclusive != 0;
      // A lock query's length is a span of lock bytes, not of data.
      if (c.op == px::IoCall::kRead || c.op == px::IoCall::kWrite) largest = std::max(largest, c.n);
      calls.push_back(c);
    }
  }
  std::string buf(size_t(largest), '\0');
  bool ok = true;
  for (const Call& c : calls) {
    const int fd = fds[size_t(c.file)];
    switch (c.op) {
      case px::IoCall::kRead:
        ok = ::pread(fd, buf.data(), size_t(c.n), off_t(c.offset)) >= 0;
        break;
      case px::IoCall::kWrite:
        ok = ::pwrite(fd, buf.data(), size_t(c.n), off_t(c.offset)) == ssize_t(c.n);
        break;
      case px::IoCall::kKernelCopy: {
        loff_t from = loff_t(c.src_offset), to = loff_t(c.offset);
        ok = ::copy_file_range(fds[size_t(c.src)], &from, fd, &to, size_t(c.n), 0) >= 0;
        break;
      }
      case px::IoCall::kLock:
        ok = Lock(fd, c.exclusive ? F_WRLCK : F_RDLCK, c.offset, 1, false);
        break;
      case px::IoCall::kUnlock:
        ok = Lock(fd, F_UNLCK, c.offset, 1, false);
        break;
      case px::IoCall::kLockQuery:
        ok = Lock(fd, F_WRLCK, c.offset, c.n, true);
        break;
    }
    if (!ok) {
      *error = std::string("a replayed call failed: ") + std::strerror(errno);
      break;
    }
  }
  for (int fd : fds) ::close(fd);
  for (const std::string& name : made) ::unlink(name.c_str());
  return ok;
}

}  // namespace bench
