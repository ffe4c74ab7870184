// Host file operations of a repair that the DOS file layer does not offer:
// links, renames, removal and syncs. They go through a table so that tests
// can make any one of them fail.
//
// The platform layer has no sync yet; until it has one, the syncs here call
// fsync on the host file or directory themselves.
#ifndef VORNA_TOOLS_REPAIR_FILES_H_
#define VORNA_TOOLS_REPAIR_FILES_H_

#include <string>

struct RepairFileOps {
  // Each returns true on success.
  bool (*rename_file)(const std::string& from, const std::string& to);  // replaces `to`
  bool (*link_file)(const std::string& from, const std::string& to);    // `to` must not exist
  bool (*remove_file)(const std::string& path);                         // true if gone
  bool (*sync_file)(const std::string& path);
  bool (*sync_directory)(const std::string& dir);
};

// The real operations.
const RepairFileOps& repair_host_file_ops();

// True when the host path names an existing file.
bool repair_file_exists(const std::string& path);

// Makes `to` a second name of `from`, or a copy of it where the file system
// has no links; an existing `to` is replaced. The copy is synced.
bool repair_keep_copy(const RepairFileOps& ops, const std::string& from, const std::string& to);

// Gives `to` the permission bits of `from`. True on success.
bool repair_copy_mode(const std::string& from, const std::string& to);

// The directory part of a host path ("." when there is none).
std::string repair_directory_of(const std::string& path);

#endif  // VORNA_TOOLS_REPAIR_FILES_H_
