// Writers of the three foreign catalog formats the converters read, from
// plain descriptions of disks, files, archive members and descriptions.
// Used by the converters' tests and by the sample generator.
//
// Each format has an encoder that returns the file's bytes and a writer that
// stores them under a host base name (the converters' argument):
//   Kalmetrix  <base>.db and the companion <base>1.db
//   Durmond    <base>.sum and <base>.dta
//   Telvanto   <base>.QX7
// Text fields are written byte for byte as given: a text shorter than its
// field is filled with zero bytes, a longer one is cut to the field. Callers
// that want blank-filled fields pass the blanks.
//
// The descriptions can also express damaged input (counts that disagree
// with the content, stored offsets past the end of the file) so that tests
// can show how the converters treat it; the defaults always describe a
// sound file.
#ifndef VORNA_TOOLS_WRITERS_FOREIGN_WRITERS_H_
#define VORNA_TOOLS_WRITERS_FOREIGN_WRITERS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Writes `bytes` to the host file `path`, replacing it. True on success.
bool write_host_file(const std::string& path, const std::vector<uint8_t>& bytes);

// ---- Kalmetrix ------------------------------------------------------------------

enum class KalmetrixKind { kDisk, kFile, kMember };

// One 31-byte entry. Disk entries use volume, byte_count, disk_value,
// category and dos_date; file and member entries use name, extension, size,
// dos_stamp and (files) directory.
struct KalmetrixEntry {
  KalmetrixKind kind = KalmetrixKind::kFile;
  // Disk.
  std::string volume;        // up to 13 bytes (offset 18 to the entry's end)
  uint32_t byte_count = 0;   // @0
  uint32_t disk_value = 0;   // @4
  int16_t category = -1;     // @12, negative: none
  uint16_t dos_date = 0;     // @16: (year - 1980) << 9 | month << 5 | day
  // File or member.
  std::string name;          // name part, up to 9 bytes @18
  std::string extension;     // up to 4 bytes @27, "" for none
  uint32_t size = 0;         // @0
  uint32_t dos_stamp = 0;    // @4: DOS date in the high 16 bits, time in the low
  uint16_t directory = 0;    // @16, index into the directory lines (files)
};

struct KalmetrixCatalog {
  std::vector<std::string> directories;  // written as lines ending CR LF
  std::vector<std::string> categories;
  std::vector<KalmetrixEntry> entries;
  // Counts written into the header; -1: the number of lines given.
  int32_t announced_directories = -1;
  int32_t announced_categories = -1;
};

// Convenience constructors for entries.
KalmetrixEntry kalmetrix_disk(const std::string& volume, uint32_t byte_count, int16_t category,
                              uint16_t dos_date, uint32_t disk_value = 0);
KalmetrixEntry kalmetrix_file(const std::string& name, const std::string& extension,
                              uint16_t directory, uint32_t size, uint32_t dos_stamp);
KalmetrixEntry kalmetrix_member(const std::string& name, const std::string& extension,
                                uint32_t size, uint32_t dos_stamp);

// A DOS date (16 bits) and a DOS date-and-time stamp with time 0.
uint16_t dos_date(int year, int month, int day);
uint32_t dos_stamp(int year, int month, int day);

std::vector<uint8_t> kalmetrix_encode(const KalmetrixCatalog& catalog);
// Writes <base>.db and an empty companion <base>1.db.
bool kalmetrix_write(const std::string& base, const KalmetrixCatalog& catalog);

// ---- Durmond --------------------------------------------------------------------

struct DurmondDisk {
  std::string volume;       // up to 11 bytes @1
  int32_t date_number = 0;  // @12, see durmond_date
  uint32_t disk_value = 0;  // @20
  int16_t file_count = 0;   // @24
  uint32_t byte_count = 0;  // @26
};

// Kind byte values of a file-list record.
enum : uint8_t {
  DURMOND_REGULAR = 0x00,
  DURMOND_ZIP = 0xFC,
  DURMOND_LZH = 0xFB,
  DURMOND_ARC = 0xFE,
  DURMOND_ARJ = 0xF7,
  DURMOND_OTHER_ARCHIVE = 0xF0,
};

struct DurmondFile {
  std::string name_field;   // the 12-byte name field @1; see durmond_name
  std::string directory;    // up to 13 bytes @14
  std::string volume;       // up to 11 bytes @28
  std::string archive;      // up to 8 bytes @40 (members)
  int32_t archive_length = -1;  // @39; -1: the length of `archive`
  uint32_t size = 0;        // @48
  int32_t date_number = 0;  // @52
  uint8_t kind = DURMOND_REGULAR;  // @56
  std::string description;  // up to 30 bytes @58
  int32_t description_length = -1;  // @57; -1: the length of `description`
};

struct DurmondCatalog {
  std::vector<DurmondDisk> disks;
  std::vector<DurmondFile> files;
};

// The Durmond date number of a day (remainder 0).
int32_t durmond_date(int year, int month, int day);
// The 12-character name field: name part and extension part, each filled
// with blanks to 8 and 3 characters, with a dot between them.
std::string durmond_name(const std::string& name, const std::string& extension);

std::vector<uint8_t> durmond_encode_summary(const DurmondCatalog& catalog);
std::vector<uint8_t> durmond_encode_list(const DurmondCatalog& catalog);
bool durmond_write(const std::string& base, const DurmondCatalog& catalog);

// ---- Telvanto -------------------------------------------------------------------

struct TelvantoFile {
  std::string name;  // up to 12 bytes
  bool described = false;
  std::string description;
  int32_t description_length = -1;  // stored length; -1: the text's length
  int64_t description_offset = -1;  // stored offset; -1: where the writer puts it
};

struct TelvantoDisk {
  std::string volume;  // up to 11 bytes
  int16_t size_kb = 0;
  std::vector<TelvantoFile> files;
  int32_t stored_count = -1;   // stored file entry count; -1: files.size()
  int64_t first_offset = -1;   // stored offset of the first entry; -1: where the writer puts it
};

struct TelvantoCatalog {
  std::vector<TelvantoDisk> disks;
  std::optional<int16_t> announced_disks;  // N; none: disks.size()
};

// Layout: header, disk table, every disk's file entries in disk order, then
// the description texts in file order.
std::vector<uint8_t> telvanto_encode(const TelvantoCatalog& catalog);
bool telvanto_write(const std::string& base, const TelvantoCatalog& catalog);

#endif  // VORNA_TOOLS_WRITERS_FOREIGN_WRITERS_H_
