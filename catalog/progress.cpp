/*
 * Keeps a single status line on standard error, driven by the counting calls of the readers and
 * tools. The first call settles through decide() whether anything is shown, and later calls return
 * at once when it is not. Each counting call updates the shared state in p; step() then lets
 * waiting standard output through and decides whether a redraw is due, and draw() prints what
 * compose() builds for the current mode. cat_progress_end() takes the line away again and also
 * runs at exit.
 */
#include "catalog/progress.h"

#include <stdio_ext.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "catalog/catalog.h"
#include "platform/dosfs.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kCallsPerClockLook = 64;
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

enum class Mode { kEntries, kRecords, kTask };

struct Progress {
  bool decided = false;  // whether progress is shown has been settled
  bool on = false;
  bool stdout_is_terminal = false;
  bool drawn = false;
  size_t drawn_length = 0;
  size_t width = 79;  // longest text drawn
  Clock::time_point start;
  Clock::time_point last_draw;
  // Unlike drawn, this survives erase(), so a line just taken away is still redrawn only at the
  // throttled pace.
  bool ever_drawn = false;
  int32_t calls = 0;  // since the clock was last looked at
  Mode mode = Mode::kEntries;
  // Counts entries or records, depending on mode.
  int64_t entries = 0;
  int64_t disks = 0;
  char task[128] = {};
};

Progress p;
// Standard output's buffer while progress is shown on its terminal.
char stdout_buffer[1 << 16];

void put_blanks(size_t n) {
  static const char kBlanks[] = "                                ";
  while (n > 0) {
    const size_t k = n < sizeof kBlanks - 1 ? n : sizeof kBlanks - 1;
    fwrite(kBlanks, 1, k, stderr);
    n -= k;
  }
}

void erase() {
  if (!p.drawn) return;
  fputc('\r', stderr);
  put_blanks(p.drawn_length);
  fputc('\r', stderr);
  fflush(stderr);
  p.drawn = false;
  p.drawn_length = 0;
}

bool decide() {
  p.decided = true;
  // "0" wins even on a terminal and "1" even without one; any other value leaves the choice to the
  // terminal test.
  const char* setting = getenv("VORNA_PROGRESS");
  if (setting != nullptr && strcmp(setting, "0") == 0) return false;
  const bool forced = setting != nullptr && strcmp(setting, "1") == 0;
  const bool terminal = isatty(STDERR_FILENO) == 1;
  if (!forced && !terminal) return false;
  if (terminal) {
    struct winsize ws;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1) p.width = ws.ws_col - 1u;
  }
  // Keeps the drawn text within the 256-byte line that draw() composes, however wide the terminal
  // is.
  if (p.width > 200) p.width = 200;
  p.stdout_is_terminal = isatty(STDOUT_FILENO) == 1;
  if (p.stdout_is_terminal) {
    fflush(stdout);
    // The stream uses this buffer until it is closed at exit, so the buffer must have static
    // storage.
    setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
  }
  p.start = Clock::now();
  atexit(cat_progress_end);
  return true;
}

const char* program_name() {
  if (cat_argv == nullptr || cat_argv[0] == nullptr) return "converting";
  const char* slash = strrchr(cat_argv[0], '/');
  return slash != nullptr ? slash + 1 : cat_argv[0];
}

void compose(PlatStream* source, Clock::time_point now, char* line, size_t size) {
  const double seconds = std::chrono::duration<double>(now - p.start).count();
  // The first 50 ms give 0, since dividing by a tiny time would show a wild rate; 30500 entries
  // after 0.5 s give 61000/s.
  const long long rate = seconds > 0.05 ? static_cast<long long>(p.entries / seconds) : 0;
  switch (p.mode) {
    case Mode::kTask:
      snprintf(line, size, "%s", p.task);
      return;
    case Mode::kRecords:
      snprintf(line, size, "%s: %lld record%s read, %lld/s", p.task,
               static_cast<long long>(p.entries), p.entries == 1 ? "" : "s", rate);
      return;
    case Mode::kEntries: {
      int n = snprintf(line, size, "%s: %lld entr%s read, %lld disk%s added", program_name(),
                       static_cast<long long>(p.entries), p.entries == 1 ? "y" : "ies",
                       static_cast<long long>(p.disks), p.disks == 1 ? "" : "s");
      const int32_t total = source != nullptr ? plat_stream_size(source) : -1;
      const int32_t at = source != nullptr ? plat_stream_tell(source) : -1;
      // snprintf returns the length it wanted, so n may reach size when the text was cut;
      // appending at line + n would then leave the buffer. A null source gives -1 and drops the
      // percentage.
      if (n > 0 && static_cast<size_t>(n) < size && total > 0 && at >= 0 && at <= total) {
        // Widened to 64 bits because at * 100 overflows 32 bits once at passes 21,474,836.
        n += snprintf(line + n, size - static_cast<size_t>(n), ", %d%% of the file",
                      static_cast<int>(static_cast<int64_t>(at) * 100 / total));
      }
      if (n > 0 && static_cast<size_t>(n) < size) {
        snprintf(line + n, size - static_cast<size_t>(n), ", %lld/s", rate);
      }
      return;
    }
  }
}

void draw(PlatStream* source, Clock::time_point now) {
  char line[256];
  compose(source, now, line, sizeof line);
  size_t length = strlen(line);
  if (length > p.width) length = p.width;
  fputc('\r', stderr);
  fwrite(line, 1, length, stderr);
  if (p.drawn && p.drawn_length > length) put_blanks(p.drawn_length - length);
  fflush(stderr);
  // Keeps the longest length since the last erase: after 60 columns, a 50-column text is followed
  // by 10 blanks and the length stays 60, so erase() clears them all.
  p.drawn_length = p.drawn && p.drawn_length > length ? p.drawn_length : length;
  p.drawn = true;
  p.ever_drawn = true;
  p.last_draw = now;
}

// One progress event; `force` draws at once (a new task).
void step(PlatStream* source, bool force) {
  if (p.stdout_is_terminal && __fpending(stdout) > 0) {
    // The program's own output goes first, on a line of its own.
    erase();
    fflush(stdout);
  }
  // The first event draws without waiting; after that the clock is read on the 64th call.
  if (!force && p.ever_drawn && ++p.calls < kCallsPerClockLook) return;
  p.calls = 0;
  const Clock::time_point now = Clock::now();
  if (force || !p.ever_drawn || now - p.last_draw >= kRedrawEvery) draw(source, now);
}

bool shown() { return p.decided ? p.on : (p.on = decide()); }

}  // namespace

void cat_progress_entry(PlatStream* source) {
  if (!shown()) return;
  p.mode = Mode::kEntries;
  ++p.entries;
  step(source, false);
}

void cat_progress_disk() {
  if (!shown()) return;
  // Only counts; the next entry that redraws shows the new number.
  ++p.disks;
}

void cat_progress_record(const char* task) {
  if (!shown()) return;
  // Another task text restarts count and clock, so the rate covers the current task alone.
  if (p.mode != Mode::kRecords || strcmp(p.task, task) != 0) {
    p.mode = Mode::kRecords;
    snprintf(p.task, sizeof p.task, "%s", task);
    p.entries = 0;
    p.start = Clock::now();
  }
  ++p.entries;
  step(nullptr, false);
}

void cat_progress_task(const char* text) {
  if (!shown()) return;
  p.mode = Mode::kTask;
  snprintf(p.task, sizeof p.task, "%s", text);
  step(nullptr, true);
}

void cat_progress_end() {
  // Tests p.on, not shown(), so that ending a run which never reported progress does not set it
  // up.
  if (!p.on) return;
  erase();
  fflush(stdout);
}
