#include "repair/safety_copy.h"

#include <algorithm>
#include <memory>

namespace repair {

namespace {

// Suffixes tried for a folder name that is taken before giving up.
constexpr int kMaxFolderAttempts = 100;

bool IsEngineLockFile(const std::string& name) {
  const auto dot = name.find_last_of('.');
  return dot != std::string::npos && px::EqualsIgnoreCase(name.substr(dot), ".LCK");
}

// A copy is made under its name with this suffix and given its own name only once it is whole
// and on disk: a stop part-way never leaves a folder that looks like a complete copy.
constexpr const char* kIncompleteSuffix = "-incomplete";

std::string CandidateName(const std::string& base, int attempt) {
  return attempt == 1 ? base : base + "-" + std::to_string(attempt);
}

// Makes the folder the copy is written into, "<name>-incomplete", for the first name that is
// free under both spellings; *attempt tells which name it is.
px::Status MakeFolder(const std::string& into_dir, const std::string& base, std::string* folder, int* attempt) {
  for (*attempt = 1; *attempt <= kMaxFolderAttempts; ++*attempt) {
    const std::string path = px::JoinPath(into_dir, CandidateName(base, *attempt));
    if (px::FileExists(path)) continue;
    px::Status s = px::MakeDirectory(path + kIncompleteSuffix);
    if (s.ok()) {
      *folder = path + kIncompleteSuffix;
      return s;
    }
    if (s.code() != px::kFileExists) return s;
  }
  return px::Status::Error(px::kFileExists, {"Every folder name from " + base + " to " + base + "-" +
                                             std::to_string(kMaxFolderAttempts) + " is taken."});
}

// Gives the whole copy its name: the first free one from `attempt` on (another may have taken
// it while the files were copied).
px::Status NameWholeCopy(const std::string& folder, const std::string& into_dir, const std::string& base,
                         int attempt, std::string* named) {
  for (; attempt <= kMaxFolderAttempts; ++attempt) {
    const std::string path = px::JoinPath(into_dir, CandidateName(base, attempt));
    px::Status s = px::MoveFile(folder, path);
    if (s.ok()) {
      *named = path;
      return s;
    }
    if (s.code() != px::kFileExists) return s;
  }
  return px::Status::Error(px::kFileExists, {"Every folder name from " + base + " to " + base + "-" +
                                             std::to_string(kMaxFolderAttempts) + " is taken."});
}

px::Status CopyAndVerify(const std::string& from, const std::string& to, SafetyCopy* out) {
  px::CopyMethod method = px::CopyMethod::kReflink;
  uint64_t bytes = 0;
  PX_RETURN_IF_ERROR(px::CopyWholeFile(from, to, &method, &bytes));
  uint64_t copied = 0, source = 0;
  PX_RETURN_IF_ERROR(px::FileSizeAt(to, &copied));
  PX_RETURN_IF_ERROR(px::FileSizeAt(from, &source));
  if (copied != bytes || source != bytes)
    return px::Status::Error(px::kWriteError,
                             {"The copy holds " + std::to_string(copied) + " bytes; the file held " +
                                  std::to_string(bytes) + " when the copy began and " +
                                  std::to_string(source) + " at its end.",
                              "File: " + to});
  out->method = std::max(out->method, method);
  out->bytes += bytes;
  return px::Status::OK();
}

}  // namespace

std::string SafetyCopyFolderName(const std::string& stem, std::time_t now) {
  std::tm tm{};
  px::LocalTimeOf(now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  return stem + "-" + stamp;
}

px::Status MakeSafetyCopy(const std::string& base_dir, const std::string& table_name,
                          const std::string& into_dir, const px::PasswordProvider& passwords,
                          std::time_t now, SafetyCopy* out) {
  *out = SafetyCopy();
  auto failed = [&](px::Status s) {
    return s.AddContext("The safety copy could not be made in " + into_dir + ".");
  };
  px::Status s = px::CheckDirectory(into_dir);
  if (!s.ok()) return failed(s);
  // The copy is a family whole by itself: what a stop of ours left beside the table (a guard
  // file, a stamps note) is finished in the table first, as the run's first write would, so
  // that the copy needs no side file (and none is copied).
  std::string found;
  const bool side_files = px::FindInDirectory(base_dir, table_name, &found).ok() &&
                          (px::FileExists(px::WriteGuard::PathFor(found)) ||
                           px::FileExists(px::Table::StampNotePathFor(found)));
  std::unique_ptr<px::Table> table;
  s = px::Table::Open(base_dir, table_name, side_files ? px::OpenMode::kWrite : px::OpenMode::kRead, &table, passwords);
  if (s.ok() && side_files) s = table->FinishStoppedWrite();
  if (!s.ok()) return failed(s);
  const std::string db_name = px::BaseName(table->path());
  std::vector<std::string> names{db_name};
  for (const std::string& n : table->companions())
    if (!IsEngineLockFile(n)) names.push_back(n);
  std::string folder;
  int attempt = 1;
  const std::string base = SafetyCopyFolderName(px::StemOf(db_name), now);
  s = MakeFolder(into_dir, base, &folder, &attempt);
  if (!s.ok()) return failed(s);
  std::vector<std::string> made;
  s = table->WhileReading([&] {
    for (const std::string& n : names) {
      px::StopPoint("safety copy: " + n);
      made.push_back(px::JoinPath(folder, n));
      PX_RETURN_IF_ERROR(CopyAndVerify(px::JoinPath(px::DirName(table->path()), n), made.back(), out));
    }
    return px::Status::OK();
  });
  if (s.ok()) s = px::SyncDirectory(folder);
  std::string named;
  if (s.ok()) {
    px::StopPoint("safety copy: name the whole copy");
    s = NameWholeCopy(folder, into_dir, base, attempt, &named);
  }
  if (!s.ok()) {
    // A partial copy must not be taken for a good one later.
    bool removed = true;
    for (const std::string& path : made) {
      px::Status r = px::RemoveFile(path);
      removed = removed && (r.ok() || r.code() == px::kNoSuchFile);
    }
    removed = removed && px::RemoveDirectory(folder).ok();
    if (!removed) s.AddContext("The incomplete copy in " + folder + " could not be removed.");
    return failed(s);
  }
  s = px::SyncDirectory(into_dir);
  if (!s.ok()) return failed(s.AddContext("The copy is in " + named + "."));
  out->folder = named;
  out->files = names;
  return px::Status::OK();
}

}  // namespace repair
