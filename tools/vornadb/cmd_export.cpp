// vornadb export: the whole Vorna catalog, decoded, as CSV or JSON.
//
// Memory does not grow with the catalog: every table's rows are packed into
// bytes as the records are read (ExportRows) and go through a RowSorter,
// which keeps a bounded part of them in memory and the rest in a temporary
// file, and the output is written row by row from there, CSV through one
// large buffer. Only the volume names of the disks are held in full, to give
// each file its disk. Nothing is written before every record has been read,
// so that a damaged catalog ends with its message and no partial output.
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/progress.h"
#include "tools/vornadb/cli.h"
#include "tools/vornadb/commands.h"
#include "tools/vornadb/export_rows.h"
#include "tools/vornadb/export_scan.h"
#include "tools/vornadb/paths.h"
#include "tools/vornadb/row_sort.h"
#include "tools/vornadb/text.h"
#include "tools/vornadb/vorna_config.h"

namespace {

const char kExportHelp[] =
    "usage: vornadb export CATALOG-DIR [--format table|csv|json] [--table TABLE]\n"
    "                      [--encoding cp437|latin1|raw] [--raw] [--limit N]\n"
    "                      [--output FILE]\n\n"
    "Exports the Vorna catalog whose vorna.cfg is in CATALOG-DIR (opened as the\n"
    "converters open it from that directory) with every field decoded. Tables\n"
    "and columns:\n"
    "  disks         disk, volume, category, size, files, date, value, source,\n"
    "                serial                     (by disk number)\n"
    "  files         name, full_name, location, directory, disk, date, type,\n"
    "                size                       (by disk, location, name)\n"
    "  members       name, full_name, archive, archive_type, disk, date, type,\n"
    "                size                       (by disk, archive, name)\n"
    "  descriptions  name, description, date, type, size, flags\n"
    "                                           (order of index vrnfiles)\n"
    "disk of a file is the number of the first disk whose volume name equals\n"
    "the first 11 characters of its location (blanks ignored). size of a disk\n"
    "is its byte count, restored from the serial number; dates are YYYY-MM-DD;\n"
    "type is the file type name (ZIP, EXE, ...).\n"
    "No value (a disk without category, \"99999\"; a file without type; a file\n"
    "whose volume no disk has; a field that cannot be decoded) is written one\n"
    "way in each format: empty in CSV, null in JSON, - in table.\n\n"
    "JSON: one object with an array per table. CSV: with --table one plain CSV\n"
    "file with a header row; without it all four tables, each introduced by a\n"
    "line \"# TABLE\" and followed by an empty line. table: aligned columns for\n"
    "people (each table under its name; control bytes as \\xNN, undecodable\n"
    "fields as -).\n"
    "--encoding says how the bytes 0x80-0xFF of the texts (DOS names and\n"
    "descriptions) are written: cp437 (default) as the DOS characters they\n"
    "stand for (0x82 is U+00E9), latin1 as the code point of the same value\n"
    "(0x82 is U+0082, so the stored bytes can be restored), both in UTF-8;\n"
    "raw as the bytes themselves, the only form that may not be valid UTF-8\n"
    "(table: as \\xNN).\n"
    "full_name is the name with the extension its type stands for (PHOTO of\n"
    "type ZIP is PHOTO.ZIP), as vornadb find matches names.\n"
    "Names (volume, name, archive) and the volume part of a location are\n"
    "written without the blanks that pad them; --raw keeps the stored bytes.\n"
    "--format is table when not given; its value may be in any letter case.\n"
    "--limit writes at most N rows of each table. --output writes to FILE\n"
    "instead of standard output.\n";

using Row = std::vector<Value>;

// Rows held in memory by each table's sorter before they go to a file.
constexpr size_t kSortMemory = 1024 * 1024;
// CSV text gathered before it is written out.
constexpr size_t kOutputChunk = 256 * 1024;

struct Table {
  Table(const char* table_name, std::vector<const char*> table_columns,
        std::vector<size_t> sort_columns)
      : name(table_name),
        columns(std::move(table_columns)),
        rows(std::move(sort_columns), kSortMemory) {}
  const char* name;
  std::vector<const char*> columns;
  RowSorter rows;
  size_t shown = 0;  // rows written: all of them, or --limit
  bool read_failed = false;
  bool finished = false;  // rows.finish() succeeded

  // Hands the rows written, in order, to `take`.
  void each_shown(const RowTake& take) {
    size_t n = 0;
    if (!rows.each([&](const char* row, size_t size) {
          if (n == shown) return false;
          ++n;
          return take(row, size);
        })) {
      read_failed = true;
    }
  }
};

// Reads every record of `db` in the order of `index` and hands its fields
// to `take`. False with `error` set on failure.
template <typename Take>
bool read_all(Database* db, const char* db_label, const char* index, int16_t field_count,
              Take take, std::string* error) {
  IndexView* view = db_index(db, index);
  if (view == nullptr) {
    *error = std::string("the ") + db_label + " database has no index \"" + index + "\"";
    return false;
  }
  if (db_field_count(db) != field_count) {
    *error = std::string("the ") + db_label + " database has " +
             std::to_string(db_field_count(db)) + " fields, not " + std::to_string(field_count);
    return false;
  }
  std::vector<char*> fields(static_cast<size_t>(field_count) + 1, nullptr);
  // Room for the longest record a length word can give: db_read stores at
  // most 32766 of its bytes and a zero byte, which loses only the zero byte
  // that ends the last field of a 32767-byte record.
  std::vector<char> buffer(32767);
  while (true) {
    cat_progress_record("vornadb export");
    int16_t rc = db_next(db, view);
    if (rc == -3) return true;
    if (rc != 1 || db_read(db, view, fields.data(), buffer.data(), 32767) != 1) {
      *error = std::string("reading the ") + db_label + " database failed (" +
               db_error_name(db_error) + ")";
      return false;
    }
    take(fields.data());
  }
}

void write_json(FILE* out, const std::vector<Table*>& tables, TextEncoding encoding) {
  std::fprintf(out, "{\n");
  for (size_t t = 0; t < tables.size(); ++t) {
    Table& table = *tables[t];
    std::fprintf(out, "  \"%s\": [", table.name);
    size_t r = 0;
    table.each_shown([&](const char* packed, size_t size) {
      const Row row = unpack_values(packed, size);
      std::fprintf(out, "%s\n    {", r++ == 0 ? "" : ",");
      for (size_t c = 0; c < table.columns.size(); ++c) {
        const Value& v = row[c];
        std::string shown = v.kind == Value::kNull   ? "null"
                            : v.kind == Value::kText ? json_string(v.text, encoding)
                                                     : std::to_string(v.number);
        std::fprintf(out, "%s\"%s\": %s", c == 0 ? "" : ", ", table.columns[c], shown.c_str());
      }
      std::fprintf(out, "}");
      return true;
    });
    std::fprintf(out, "%s]%s\n", table.shown == 0 ? "" : "\n  ",
                 t + 1 == tables.size() ? "" : ",");
  }
  std::fprintf(out, "}\n");
}


std::vector<std::string> table_cells(const Row& row, TextEncoding encoding) {
  std::vector<std::string> line;
  for (const Value& v : row) {
    line.push_back(v.kind == Value::kNull   ? "-"
                   : v.kind == Value::kText ? plain_text(v.text, encoding)
                                            : std::to_string(v.number));
  }
  return line;
}

// Two passes over the rows: the column widths first, then the lines.
void write_table(FILE* out, Table& table, TextEncoding encoding) {
  std::vector<size_t> width;
  std::vector<bool> numeric(table.columns.size(), false);
  for (const char* c : table.columns) width.push_back(std::strlen(c));
  table.each_shown([&](const char* packed, size_t size) {
    const Row row = unpack_values(packed, size);
    const std::vector<std::string> line = table_cells(row, encoding);
    for (size_t c = 0; c < row.size(); ++c) {
      width[c] = std::max(width[c], utf8_length(line[c]));
      if (row[c].kind == Value::kNumber) numeric[c] = true;
    }
    return true;
  });
  auto print_line = [&](const std::vector<std::string>& texts) {
    std::string line;
    for (size_t c = 0; c < texts.size(); ++c) {
      std::string cell = texts[c];
      std::string fill(width[c] - std::min(width[c], utf8_length(cell)), ' ');
      line += "  " + (numeric[c] ? fill + cell : cell + fill);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::fprintf(out, "%s\n", line.c_str());
  };
  if (table.rows.size() > table.shown) {
    std::fprintf(out, "%s (%zu of %zu)\n", table.name, table.shown, table.rows.size());
  } else {
    std::fprintf(out, "%s (%zu)\n", table.name, table.shown);
  }
  print_line(std::vector<std::string>(table.columns.begin(), table.columns.end()));
  table.each_shown([&](const char* packed, size_t size) {
    print_line(table_cells(unpack_values(packed, size), encoding));
    return true;
  });
}

// Appends the decimal digits of `n`.
void append_number(std::string* out, uint64_t n) {
  char digits[20];
  const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, n);
  out->append(digits, static_cast<size_t>(r.ptr - digits));
}

void write_csv(FILE* out, Table& table, TextEncoding encoding) {
  for (size_t c = 0; c < table.columns.size(); ++c) {
    std::fprintf(out, "%s%s", c == 0 ? "" : ",", table.columns[c]);
  }
  std::fprintf(out, "\n");
  // The lines are gathered in one large buffer and written a chunk at a time.
  std::string text;
  text.reserve(kOutputChunk + 64 * 1024);
  Cell cells[16];
  table.each_shown([&](const char* row, size_t size) {
    const size_t n = unpack_cells(row, size, cells, 16);
    for (size_t c = 0; c < n; ++c) {
      const Cell& v = cells[c];
      if (c != 0) text.push_back(',');
      if (v.kind == Value::kText) {
        append_csv_field(&text, v.text, v.size, encoding);
      } else if (v.kind == Value::kNumber) {
        append_number(&text, v.number);
      }
    }
    text.push_back('\n');
    if (text.size() >= kOutputChunk) {
      std::fwrite(text.data(), 1, text.size(), out);
      text.clear();
    }
    return true;
  });
  std::fwrite(text.data(), 1, text.size(), out);
}

// What the command line asks of an export.
struct ExportOptions {
  std::string dir, format, only, output;
  TextEncoding encoding = TextEncoding::kCp437;
  bool raw = false;
  long limit = -1;
};

// Parses the command line; a usage message in *error when it is wrong.
bool parse_export(const CliArgs& args, ExportOptions* o, std::string* error) {
  if (args.positional.size() != 1) {
    *error = "give exactly one CATALOG-DIR";
    return false;
  }
  o->dir = args.positional[0];
  o->format = cli_format(args);
  if (o->format != "csv" && o->format != "json" && o->format != "table") {
    *error = "--format must be csv, json or table";
    return false;
  }
  if (args.has("--encoding") && !text_encoding_from_name(args.value("--encoding"), &o->encoding)) {
    *error = "--encoding must be cp437, latin1 or raw";
    return false;
  }
  o->raw = args.has_flag("--raw");
  if (args.has("--limit") && !cli_number(args.value("--limit"), 0, 0x7FFFFFFF, &o->limit)) {
    *error = "--limit must be a number";
    return false;
  }
  o->only = args.value("--table");
  if (!o->only.empty() && o->only != "disks" && o->only != "files" && o->only != "members" &&
      o->only != "descriptions") {
    *error = "--table must be disks, files, members or descriptions";
    return false;
  }
  o->output = args.value("--output");
  if (!o->output.empty() && o->output[0] != '/') {
    // Relative to where the command was started, not to the catalog.
    std::vector<char> cwd(4096);
    if (getcwd(cwd.data(), cwd.size()) != nullptr) o->output = std::string(cwd.data()) + "/" + o->output;
  }
  return true;
}

// One database of the catalog as the export reads it.
struct Source {
  const char* label;
  std::string path;
  Database* db = nullptr;
};

struct ExportSources {
  Source disk{"disk", ""}, catalog{"catalog", ""}, member{"archive-member", ""},
      description{"description", ""};
};

// The four databases vorna.cfg names, opened with their indexes; false with
// *error (every database closed).
bool open_export_sources(const std::string& dir, ExportSources* s, std::string* error) {
  VornaConfigFields cfg;
  if (!read_vorna_config(dir + "/vorna.cfg", &cfg, error) || !enter_catalog_directory(dir, error)) {
    return false;
  }
  s->disk.path = cfg.disk_path();
  s->catalog.path = cfg.catalog_path();
  s->member.path = cfg.member_path();
  s->description.path = cfg.description_path();
  declare_run_databases({s->disk.path, s->catalog.path, s->member.path, s->description.path});
  int32_t page_size = 2048;
  for (Source* x : {&s->disk, &s->catalog, &s->member, &s->description}) {
    page_size = std::max(page_size, index_page_size(x->path));
  }
  if (!engine_setup(page_size, error)) return false;
  for (Source* x : {&s->disk, &s->catalog, &s->member, &s->description}) {
    bool physical = false;
    x->db = open_database(x->path, &physical, error);
    if (x->db == nullptr || physical) {
      *error = "the " + std::string(x->label) + " database: " + *error;
      db_close_all();
      return false;
    }
  }
  return true;
}

// The four tables of an export. Disks by number (the index sorts the
// numbers as texts, so 100000 would come before 99999), files and members
// in disk order, which is how people read a catalog. Undecodable values
// (null) sort last.
struct ExportTables {
  Table disks{"disks",
              {"disk", "volume", "category", "size", "files", "date", "value", "source", "serial"},
              {0}};
  Table files{"files",
              {"name", "full_name", "location", "directory", "disk", "date", "type", "size"},
              {4, 2, 0, 1}};
  Table members{"members",
                {"name", "full_name", "archive", "archive_type", "disk", "date", "type", "size"},
                {4, 2, 0, 1}};
  Table descriptions{"descriptions", {"name", "description", "date", "type", "size", "flags"}, {}};
};

// Reads every record of the four databases into the tables and closes the
// databases; false with *error.
bool read_export_tables(ExportSources* src, bool raw, ExportTables* t, std::string* error) {
  ExportRows builder(raw);
  PackedRow row;
  // A row that cannot be kept (a temporary file that cannot be written) ends
  // the export like a failed read.
  auto keep = [&](Table& table) {
    if (!table.rows.add(row.data(), row.size())) table.read_failed = true;
  };
  // A table read in full is finished at once, so that only one table's rows
  // are held in memory at a time.
  auto finish = [&](Table& table) { table.finished = !table.read_failed && table.rows.finish(); };

  bool ok = read_all(
      src->disk.db, src->disk.label, "disknondx", 8,
      [&](char** f) {
        builder.disk(f, &row);
        keep(t->disks);
      },
      error);
  if (ok) finish(t->disks);
  ok = ok && read_all(
                 src->catalog.db, src->catalog.label, "vrncatvf", 6,
                 [&](char** f) {
                   builder.file(f, &row);
                   keep(t->files);
                 },
                 error);
  if (ok) finish(t->files);
  ok = ok && read_all(
                 src->member.db, src->member.label, "disk index", 6,
                 [&](char** f) {
                   builder.member(f, &row);
                   keep(t->members);
                 },
                 error);
  if (ok) finish(t->members);
  bool moved = false;
  const ScanOutcome scanned =
      ok ? scan_descriptions(src->description.db, dos_to_host(src->description.path + ".DB"),
                             &builder, &t->descriptions.rows, &t->descriptions.read_failed, error,
                             &moved)
         : ScanOutcome::kUseIndex;
  ok = ok && scanned != ScanOutcome::kFailed;
  // A scan given up has walked the index: the walk starts again from its
  // first entry.
  auto take_description = [&](char** f) {
    builder.description(f, &row);
    keep(t->descriptions);
  };
  ok = ok && (scanned == ScanOutcome::kDone ||
              (moved
                   ? read_descriptions_from_start(src->description.db, take_description, error)
                   : read_all(src->description.db, src->description.label, "vrnfiles", 4,
                              take_description, error)));
  if (ok) finish(t->descriptions);
  db_close_all();
  cat_progress_end();
  for (Table* x : {&t->disks, &t->files, &t->members, &t->descriptions}) {
    if (ok && !x->finished) {
      ok = false;
      *error = "no room for the rows of the " + std::string(x->name) + " table";
    }
  }
  return ok;
}

// Writes the tables asked for in the format asked for; false when writing
// fails.
bool write_export(const ExportOptions& o, ExportTables* t, std::string* error) {
  std::vector<Table*> tables;
  for (Table* x : {&t->disks, &t->files, &t->members, &t->descriptions}) {
    if (!o.only.empty() && o.only != x->name) continue;
    x->shown = x->rows.size();
    if (o.limit >= 0 && x->shown > static_cast<size_t>(o.limit)) x->shown = static_cast<size_t>(o.limit);
    tables.push_back(x);
  }
  FILE* out = stdout;
  if (!o.output.empty()) {
    out = std::fopen(o.output.c_str(), "wb");
    if (out == nullptr) {
      *error = "cannot write " + o.output;
      return false;
    }
  }
  if (o.format == "json") {
    write_json(out, tables, o.encoding);
  } else if (o.format == "table") {
    for (size_t i = 0; i < tables.size(); ++i) {
      if (i != 0) std::fprintf(out, "\n");
      write_table(out, *tables[i], o.encoding);
    }
  } else if (tables.size() == 1) {
    write_csv(out, *tables[0], o.encoding);
  } else {
    for (Table* x : tables) {
      std::fprintf(out, "# %s\n", x->name);
      write_csv(out, *x, o.encoding);
      std::fprintf(out, "\n");
    }
  }
  bool written = std::fflush(out) == 0 && !std::ferror(out);
  for (Table* x : tables) written = written && !x->read_failed;
  if (out != stdout) written = std::fclose(out) == 0 && written;
  if (!written) *error = "writing the export failed";
  return written;
}

}  // namespace

int cmd_export(int argc, char** argv) {
  CliGrammar grammar{{"--raw"}, {"--format", "--table", "--limit", "--output", "--encoding"}};
  CliArgs args;
  int early = kExitOk;
  if (!begin_command("export", argc, argv, grammar, kExportHelp, &args, &early)) return early;
  ExportOptions o;
  std::string error;
  if (!parse_export(args, &o, &error)) return usage_error("export", error);
  ExportSources sources;
  ExportTables tables;
  if (!open_export_sources(o.dir, &sources, &error) ||
      !read_export_tables(&sources, o.raw, &tables, &error) || !write_export(o, &tables, &error)) {
    report_error(error);
    return kExitFailed;
  }
  return kExitOk;
}
