// The DOS file layer: DOS drive letters, DOS names and DOS-style file
// services on a POSIX host.
//
// Drives. VORNA_DRIVE_<LETTER>=<host dir> maps a drive letter to a host
// directory (VORNA_DRIVE_D=/srv/cat makes D:\ that directory). An unmapped C:
// is the host root "/". Other unmapped drives do not exist. The environment is
// read on every call, so tests may change it between calls.
//
// Current drive and directory. The current drive is the mapped drive whose
// host root contains the process's working directory (the deepest root wins;
// C: as "/" contains everything). Its current directory is the rest of the
// working directory. Every other drive's current directory is its root.
//
// Resolution. A DOS name ("D:\CATALOG\VRNCAT.DB", "\X\Y", "REL\NAME") is turned
// into a host path component by component from the drive's host root: each
// component takes an exact match when one exists, otherwise a match that
// differs only in letter case (the byte-wise smallest such name when several
// exist, so the choice is deterministic). A component that matches nothing is
// kept as written, so the resolved path names the file that would be created.
// Host paths (the catalog argument, "vorna.cfg") resolve the same way relative
// to the working directory.
//
// Descriptors are small non-negative integers that fit 16 bits; -1 means no
// file. They are numbered from 5 up (0 to 4 never name a file, so a zeroed
// descriptor field cannot reach an open file), a closed number is handed out
// again, and at most 250 files are open at once. All calls report failure by
// result, never by exception.
#ifndef VORNA_PLATFORM_DOSFS_H_
#define VORNA_PLATFORM_DOSFS_H_

#include <cstddef>
#include <cstdint>

// Longest host path the layer produces, terminator included.
constexpr int32_t PLAT_MAX_HOST_PATH = 4096;

// ---- Drives and names ------------------------------------------------------

// The current drive letter, 'A' to 'Z'.
char plat_current_drive();

// The current directory of `drive` ('A'..'Z' or 'a'..'z') as DOS text without
// a leading or trailing backslash ("" for the root, "CATALOG\SUB" otherwise),
// written into `out` (size bytes, terminated). Returns 1, or -1 when the drive
// is not mapped or the text does not fit. When no mapped root contains the
// working directory (only possible with C: mapped away from "/"), the current
// drive is C: and its current directory is unknown: -1, and relative names on
// it do not resolve.
int16_t plat_current_dir(char drive, char* out, int32_t size);

// Resolve a DOS name into a host path (see above). A name without a drive uses
// the current drive; a relative name starts at that drive's current directory.
// "/" is accepted as a separator. Returns 1, or -1 when the drive is not
// mapped or the result does not fit `size`.
int16_t plat_dos_to_host(const char* dos_name, char* host, int32_t size);

// Redirection, for a dry run that works on copies of files: after
// plat_redirect_directory(from, to), every DOS name that plat_dos_to_host
// resolves to a file directly in the host directory `from` (as resolved,
// without a trailing '/') resolves to the file of the same name in `to`.
// At most 8 directories; returns 1, or -1 when full or a path is too long.
// plat_redirect_clear drops every redirection.
int16_t plat_redirect_directory(const char* from, const char* to);
void plat_redirect_clear();

// Resolve a host path relative to the working directory with the same
// case-insensitive fallback per component. Returns 1, or -1 if it does not fit.
int16_t plat_resolve_host(const char* host_path, char* out, int32_t size);

// ---- Existence and opening -------------------------------------------------

// 1 if the (resolved) path names an existing file or directory, else 0.
int16_t plat_exists_dos(const char* dos_name);
int16_t plat_exists_host(const char* host_path);

// Open an existing file for reading and writing in binary mode. The file is
// never created. Returns a descriptor, or -1.
int16_t plat_open_rw_dos(const char* dos_name);
int16_t plat_open_rw_host(const char* host_path);

// Open an existing file for reading only, or for reading and writing when
// `writable` is non-zero. Returns a descriptor, or -1.
int16_t plat_open_dos(const char* dos_name, int16_t writable);

// Open an existing regular file (resolved like every host path) without
// following a symbolic link in its last component, for reading only or, when
// `writable` is non-zero, for reading and writing. -1 when it is missing or
// cannot be opened; -1 with errno ELOOP for a symbolic link and EINVAL for
// anything but a regular file (a directory, a device, a pipe), which is never
// opened far enough to block or to change.
int16_t plat_open_regular_host(const char* host_path, int16_t writable);

// Create a new, empty file for reading and writing; fails (-1) if the file
// already exists. Used only by the creation calls of tools and tests.
int16_t plat_create_dos(const char* dos_name);
int16_t plat_create_host(const char* host_path);

// ---- Descriptor I/O ----------------------------------------------------------

// Each descriptor has its own position, kept by this layer: a seek is no
// system call, and every read or write is one positional transfer (pread,
// pwrite) at the position, which then moves past the bytes transferred.

// Read up to n bytes at the current position; returns the count (0 at the end
// of the file), or -1.
int32_t plat_read(int16_t fd, void* buf, int32_t n);
// Write n bytes at the current position; returns the count written, or -1.
int32_t plat_write(int16_t fd, const void* buf, int32_t n);
// A seek to `offset` followed by a read or write, in one system call: exactly
// plat_seek then plat_read / plat_write, with the same results, the same
// fault-injection calls (one PLAT_OP_SEEK, then one PLAT_OP_READ or
// PLAT_OP_WRITE) and the same position afterwards. -1 when the seek fails
// (nothing is transferred).
int32_t plat_read_at(int16_t fd, int32_t offset, void* buf, int32_t n);
int32_t plat_write_at(int16_t fd, int32_t offset, const void* buf, int32_t n);
// Seek to an absolute offset from the start; returns the new position, or -1.
int32_t plat_seek(int16_t fd, int32_t offset);
// Seek to the end of the file; returns the new position (the file size), or -1.
int32_t plat_seek_end(int16_t fd);
// The current position, or -1.
int32_t plat_tell(int16_t fd);
// The layer keeps each file's size once it has asked the host for it and
// updates it on its own writes, so plat_seek_end is no system call as a rule
// (a file open through two descriptors of the process is asked every time).
// Small reads are served from a block of the file kept per descriptor (and
// dropped on every write through it). Whatever changes a file other than
// plat_write and plat_write_at through its descriptors (a truncation, say)
// must call this for the descriptor afterwards.
void plat_file_changed(int16_t fd);
// Close; returns 0, or -1. The descriptor is free afterwards either way.
int16_t plat_close(int16_t fd);

// ---- Read streams ------------------------------------------------------------

struct PlatStream;

// Open an existing file for reading as a buffered stream; null on failure.
PlatStream* plat_stream_open_host(const char* host_path);
PlatStream* plat_stream_open_dos(const char* dos_name);
// Read up to n bytes; returns the count (short at the end), or -1.
int32_t plat_stream_read(PlatStream* s, void* buf, int32_t n);
// Read one line like fgets: at most size - 1 bytes, stopping after a line
// feed; the text is terminated. Returns the number of bytes stored (0 at the
// end of the file), or -1 on failure.
int32_t plat_stream_gets(PlatStream* s, char* buf, int32_t size);
// Seek to an absolute offset; returns the new position, or -1.
int32_t plat_stream_seek(PlatStream* s, int32_t offset);
int32_t plat_stream_tell(PlatStream* s);
// Size of the file in bytes, or -1.
int32_t plat_stream_size(PlatStream* s);
int16_t plat_stream_close(PlatStream* s);

// ---- Memory ------------------------------------------------------------------

// Allocation for the engine: null on failure (never throws). Subject to fault
// injection so that every "no memory" path can be tested.
void* plat_alloc(size_t n);
void plat_free(void* p);

// plat_alloc for a block of at least PLAT_LARGE_BLOCK bytes that is kept for
// long and touched all over (the page cache's slabs): it starts on a
// PLAT_LARGE_BLOCK boundary and the host is asked to back it with large
// pages where it can, so that walking it needs fewer address translations
// and fewer first-touch faults. Smaller blocks are plat_alloc's. Freed with
// plat_free; the same fault injection as plat_alloc.
constexpr size_t PLAT_LARGE_BLOCK = 2u * 1024u * 1024u;
void* plat_alloc_large(size_t n);

// ---- Fault injection (tests only) --------------------------------------------

enum PlatFaultOp : int16_t {
  PLAT_OP_OPEN = 0,   // every open and create, descriptor or stream
  PLAT_OP_READ = 1,   // plat_read, plat_stream_read, plat_stream_gets
  PLAT_OP_WRITE = 2,  // plat_write
  PLAT_OP_SEEK = 3,   // plat_seek, plat_seek_end, plat_stream_seek
  PLAT_OP_CLOSE = 4,  // plat_close, plat_stream_close
  PLAT_OP_ALLOC = 5,  // plat_alloc
  PLAT_OP_SYNC = 6,   // plat_sync, plat_sync_parent (platform/durable.h)
  PLAT_OP_COUNT = 7
};

enum PlatFaultMode : int16_t {
  PLAT_FAULT_FAIL = 0,   // the call fails (-1 / null) and transfers nothing
  PLAT_FAULT_SHORT = 1,  // reads and writes transfer one byte less (at least 0);
                         // the other ops, which move no data, fail instead
  PLAT_FAULT_CRASH = 2,  // the process ends at once (_exit with
                         // PLAT_CRASH_STATUS) before the call does anything,
                         // as a kill or a power cut would end it
  PLAT_FAULT_NO_SPACE = 3,  // the call fails with errno ENOSPC (disk full)
  PLAT_FAULT_TOO_BIG = 4,   // the call fails with errno EFBIG (file size limit)
};

// Exit status of a process ended by PLAT_FAULT_CRASH.
constexpr int PLAT_CRASH_STATUS = 117;

// Arm a fault: the nth call of `op` from now (1 = the very next; below 1 is
// taken as 1) misbehaves as `mode`; with `repeat` non-zero every call from
// then on does. Arming also resets the op's call counter; counting goes on
// until plat_fault_clear. A failing close still frees its descriptor or
// stream. Costs one predictable branch when off.
void plat_fault_arm(PlatFaultOp op, int32_t nth, PlatFaultMode mode, int16_t repeat = 0);
// Disarm every fault and reset every counter.
void plat_fault_clear();
// Calls of `op` since it was last armed or cleared (counted only while any
// fault is armed or counting is on).
int32_t plat_fault_calls(PlatFaultOp op);
// Count calls without failing any (for tests that first measure how many calls
// a path makes, then fail each one in turn). Disarms every fault and resets
// every counter first.
void plat_fault_count_only();
// Calls `observer` (null: none) at each counted call, before the call does
// anything, with its operation and its number among the calls of that
// operation (what plat_fault_calls then answers). Lets a test see which
// call of a run comes just before or after some change of the files it
// watches. Counting is left as it was.
void plat_fault_observe(void (*observer)(PlatFaultOp op, int32_t call));
// One call of `op` as the fault switch sees it, for platform calls outside
// this file: 0 go on, 1 fail, 2 short transfer (a crash never returns). A
// failing call has errno set (EIO, ENOSPC or EFBIG).
int16_t plat_fault_hit(PlatFaultOp op);

// The host descriptor behind one of ours, or -1 (for the calls of
// platform/durable.h).
int plat_host_descriptor(int16_t fd);

#endif  // VORNA_PLATFORM_DOSFS_H_
