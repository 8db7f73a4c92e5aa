// A disk in memory for the tests of the file rules: files and directories
// in maps, and faults set by hand (a full disk, refused access, a directory
// that takes no new entry or vanishes, a file swapped behind the program's
// back, another user's file put in its place) without resource limits. What the rules hand the
// disk is recorded. Files are told apart as the real disk tells them: each
// has a number of its own, which a replacement changes and a write in place
// keeps, and a save goes where a name led when read only as the real disk's
// MayWriteInsteadOf allows.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/disk.h"

namespace rs::testing {

class FakeDisk final : public Disk {
 public:
  struct File {
    std::string bytes;
    bool readable = true;
    bool writable = true;
    std::uint64_t id = 0;         // the inode, as it were
    std::uint64_t linkCount = 1;  // its hard links
    int viaLinks = 0;             // symbolic links its name is reached through
    std::uint32_t owner = USER;   // its user id
    std::uint32_t mode = 0644;    // its permission bits
  };

  // The user the program runs as.
  static constexpr std::uint32_t USER = 1000;

  FakeDisk() : directories_{{"/", 1}, {"/home", 2}, {"/home/user", 3}} {}

  // ---- contents, by name as the program gives it (relative to /home/user)
  // A new file, or new bytes written into the file that is there.
  void put(const std::string& name, std::string bytes) { at(Full(name)).bytes = std::move(bytes); }
  File& file(const std::string& name) { return at(Full(name)); }
  // Another program puts a new file in the old one's place.
  void replace(const std::string& name, std::string bytes) {
    File& f = at(Full(name));
    f.bytes = std::move(bytes);
    f.id = ++lastId_;
    f.linkCount = 1;
  }
  bool has(const std::string& name) const { return files_.count(Full(name)) != 0; }
  std::string contents(const std::string& name) const {
    auto found = files_.find(Full(name));
    return found == files_.end() ? "<none>" : found->second.bytes;
  }
  std::size_t fileCount() const { return files_.size(); }
  void makeDirectory(const std::string& name) { directories_.emplace(Full(name), ++lastId_); }
  // The directory and everything in it are gone, as when another program
  // removes it while a file there is being written.
  void removeDirectory(const std::string& name) {
    const std::string directory = Full(name);
    directories_.erase(directory);
    for (auto it = files_.begin(); it != files_.end();) {
      it = it->first.rfind(directory + "/", 0) == 0 ? files_.erase(it) : std::next(it);
    }
  }

  // ---- faults
  DiskCondition openFault = DiskCondition::Ok;                 // every open fails so
  DiskCondition newEntryFault = DiskCondition::Ok;             // a file that is not there cannot be made
  std::size_t room = std::numeric_limits<std::size_t>::max();  // bytes one new file may hold
  DiskCondition writeFault = DiskCondition::DiskFull;          // a write past room fails so
  DiskCondition commitFault = DiskCondition::Ok;               // every commit fails so
  DiskCondition readFault = DiskCondition::Ok;                 // a read past readFaultAfter fails so
  std::size_t readFaultAfter = 0;
  std::size_t readChunk = std::numeric_limits<std::size_t>::max();  // bytes one read gives at most

  // ---- what the rules did
  std::vector<std::size_t> writes;  // the size of each write, in order
  int locates = 0;                  // names found for writing (never read)
  int opensForWriting = 0;
  int openReaders = 0;
  int openWriters = 0;
  int discards = 0;

  // ---- the interface
  std::string currentDirectory() override { return CWD; }

  DiskCondition openForReading(const std::string& path, std::unique_ptr<DiskReader>& reader,
                               DiskTarget& target) override {
    if (openFault != DiskCondition::Ok) return openFault;
    const std::string full = Found(Full(path));
    if (directories_.count(DirectoryOf(full)) == 0) return DiskCondition::PathNotFound;
    if (directories_.count(full) != 0) return DiskCondition::AccessDenied;
    auto found = files_.find(full);
    if (found == files_.end()) return DiskCondition::NotFound;
    if (!found->second.readable) return DiskCondition::AccessDenied;
    reader = std::make_unique<Reader>(*this, found->second.bytes);
    target = {AsFound(path, full), routeOf(full), full, nullptr};
    return DiskCondition::Ok;
  }

  DiskCondition locateForWriting(const std::string& path, DiskTarget& target) override {
    ++locates;
    const std::string full = Found(Full(path));
    if (directories_.count(DirectoryOf(full)) == 0) return DiskCondition::PathNotFound;
    target = {AsFound(path, full), routeOf(full), full, nullptr};
    return DiskCondition::Ok;
  }

  DiskCondition openForWriting(const DiskTarget& target, std::unique_ptr<DiskWriter>& writer) override {
    ++opensForWriting;
    if (openFault != DiskCondition::Ok) return openFault;
    const std::string full = Full(target.name);
    if (directories_.count(full) != 0) return DiskCondition::AccessDenied;
    const DiskRoute& before = target.route;
    if (!MayWriteSince(before, routeOf(full))) return DiskCondition::AccessDenied;
    auto found = files_.find(full);
    if (found != files_.end() && !found->second.writable) return DiskCondition::AccessDenied;
    if (found == files_.end() && newEntryFault != DiskCondition::Ok) return newEntryFault;
    writer = std::make_unique<Writer>(*this, full, before);
    return DiskCondition::Ok;
  }

 private:
  static constexpr const char* CWD = "/home/user";

  class Reader final : public DiskReader {
   public:
    Reader(FakeDisk& disk, std::string bytes) : disk_(disk), bytes_(std::move(bytes)) { ++disk_.openReaders; }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader() override { --disk_.openReaders; }
    DiskCondition read(char* data, std::size_t size, std::size_t& got) override {
      got = 0;
      if (disk_.readFault != DiskCondition::Ok && at_ >= disk_.readFaultAfter) return disk_.readFault;
      std::size_t n = std::min({size, disk_.readChunk, bytes_.size() - at_});
      if (disk_.readFault != DiskCondition::Ok) n = std::min(n, disk_.readFaultAfter - at_);
      bytes_.copy(data, n, at_);
      at_ += n;
      got = n;
      return DiskCondition::Ok;
    }

   private:
    FakeDisk& disk_;
    std::string bytes_;  // as the file was when opened: the shared lock keeps it so
    std::size_t at_ = 0;
  };

  class Writer final : public DiskWriter {
   public:
    Writer(FakeDisk& disk, std::string path, DiskRoute before)
        : disk_(disk), path_(std::move(path)), before_(std::move(before)) {
      ++disk_.openWriters;
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    ~Writer() override { close(); }
    DiskCondition write(std::string_view bytes) override {
      disk_.writes.push_back(bytes.size());
      if (bytes_.size() + bytes.size() > disk_.room) return disk_.writeFault;
      bytes_.append(bytes);
      return DiskCondition::Ok;
    }
    DiskCondition commit() override {
      close();
      if (disk_.commitFault != DiskCondition::Ok) return disk_.commitFault;
      if (disk_.directories_.count(DirectoryOf(path_)) == 0) return DiskCondition::NotFound;
      // Swapped between the open and the commit: refused all the same.
      if (!MayWriteSince(before_, disk_.routeOf(path_))) return DiskCondition::AccessDenied;
      const bool existed = disk_.files_.count(path_) != 0;
      File& file = disk_.at(path_);
      // Other hard links, or a directory that takes no new entry: rewritten
      // in place, the same file; else a new one takes its place.
      if (existed && file.linkCount == 1 && disk_.newEntryFault == DiskCondition::Ok)
        file.id = ++disk_.lastId_;
      file.bytes = bytes_;
      return DiskCondition::Ok;
    }
    void discard() override {
      if (open_) ++disk_.discards;
      close();
    }

   private:
    void close() {
      if (open_) --disk_.openWriters;
      open_ = false;
    }
    FakeDisk& disk_;
    std::string path_;
    DiskRoute before_;
    std::string bytes_;
    bool open_ = true;
  };

  // A number here is never given to a second file, so it tells the file
  // read as exactly as the real disk's open file does.
  static bool MayWriteSince(const DiskRoute& before, const DiskRoute& now) {
    return MayWriteInsteadOf(before, now, before.exists && now.exists && now.file == before.file, USER);
  }

  File& at(const std::string& full) {
    auto [it, made] = files_.try_emplace(full);
    if (made) it->second.id = ++lastId_;
    return it->second;
  }

  DiskRoute routeOf(const std::string& full) const {
    DiskRoute route;
    const std::string directory = DirectoryOf(full);
    if (auto dir = directories_.find(directory); dir != directories_.end())
      route.directory = {0, dir->second};
    route.base = full.substr(directory.size() == 1 ? 1 : directory.size() + 1);
    if (auto found = files_.find(full); found != files_.end()) {
      const File& f = found->second;
      for (int i = 0; i < f.viaLinks; ++i)
        route.links.push_back({0, f.id * 100 + static_cast<std::uint64_t>(i)});
      route.exists = true;
      route.file = {0, f.id};
      route.linkCount = f.linkCount;
      route.owner = f.owner;
      route.mode = f.mode;
      route.regular = true;
    }
    return route;
  }

  // Where a full name leads when it is read or located: itself where it is
  // there, else a file of its name in another letter case (the first in
  // byte order), as the real disk finds one.
  std::string Found(const std::string& full) const {
    if (files_.count(full) != 0 || directories_.count(full) != 0) return full;
    const std::string directory = DirectoryOf(full);
    const std::size_t at = directory.size() == 1 ? 1 : directory.size() + 1;
    const std::string base = full.substr(at);
    for (const auto& [name, file] : files_) {  // in byte order
      if (DirectoryOf(name) == directory && rs::SameIgnoringCase(name.substr(at), base)) return name;
    }
    return full;
  }

  // The name as given, its last part in the case found at full.
  static std::string AsFound(const std::string& name, const std::string& full) {
    const std::size_t base = full.size() - full.find_last_of('/') - 1;
    return name.substr(0, name.size() - base) + full.substr(full.size() - base);
  }

  static std::string DirectoryOf(const std::string& full) {
    const auto slash = full.find_last_of('/');
    return slash == 0 ? "/" : full.substr(0, slash);
  }

  // The full path of a name: "." and ".." resolved, relative names under
  // the working directory.
  static std::string Full(const std::string& name) {
    std::vector<std::string> parts;
    std::string path = name.front() == '/' ? name : std::string(CWD) + "/" + name;
    std::size_t start = 0;
    while (start <= path.size()) {
      std::size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      const std::string part = path.substr(start, end - start);
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      start = end + 1;
    }
    std::string full;
    for (const std::string& part : parts) full += "/" + part;
    return full.empty() ? "/" : full;
  }

  std::map<std::string, std::uint64_t> directories_;  // each with its number
  std::map<std::string, File> files_;
  std::uint64_t lastId_ = 100;
};

}  // namespace rs::testing
