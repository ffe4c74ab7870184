// vornadb serve's handlers called directly on a converted sample catalog,
// and the server itself over loopback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/tools/sample_catalog.h"
#include "tools/vornadb/serve/router.h"
#include "tools/vornadb/serve/stats_scan.h"

namespace tools {
namespace {

// A description a page must show as text: markup, an entity, both quotes
// and the byte 0x82 (e with acute accent in code page 437).
const char kHostile[] = "<script>alert(1)</script>&\"'\x82";

// Adds a fifth disk, EVIL01, to the four of the sample catalog. Most tests hand requests straight
// to serve_handle in this process, without a socket; those that need the command line start
// vornadb as a process. Disks are numbered in the order they were converted, so EVIL01 is 5, and
// several tests rely on these numbers and on the exact sizes and dates of the samples.
class ServeTest : public SampleCatalogTest {
 protected:
  void SetUp() override {
    SampleCatalogTest::SetUp();
    // A failed ASSERT in the base class only returns from the base's SetUp, so without this check
    // the code below would go on with a half-made catalog.
    if (HasFatalFailure()) return;
    DurmondCatalog d;
    d.disks = {{"EVIL01", durmond_date(1994, 4, 4), 0, 1, 1000}};
    DurmondFile f;
    f.name_field = durmond_name("REPORT", "DOC");
    f.directory = "\\OLD";
    f.volume = "EVIL01";
    f.size = 9500;
    f.date_number = durmond_date(1994, 4, 4);
    // Copied before f is turned into HOSTILE.TXT, so it keeps \OLD and 9500 bytes. WORK02's
    // REPORT.DOC has 9000 bytes: the two are duplicates by name but not by name and size, which
    // the duplicates test needs.
    DurmondFile report = f;  // a second REPORT.DOC, beside WORK02's
    f.name_field = durmond_name("HOSTILE", "TXT");
    f.directory = "\\";
    f.volume = "EVIL01";
    f.size = 10;
    f.date_number = durmond_date(1994, 4, 4);
    f.description = kHostile;
    d.files = {f, report};
    ASSERT_TRUE(durmond_write(drive_.host("evil"), d));
    tools::Run conv = run_program(VORNA_DURMCONV, {"evil"}, drive_.root(), drive_.root());
    ASSERT_EQ(conv.status, 0) << conv.out << conv.err;
    // Statistics are kept in the process between requests. Dropping them here stops a test from
    // starting with figures kept by an earlier one.
    forget_catalog_figures();
    config_ = serve_config(drive_.root(), "127.0.0.1", 8437);
  }

  // Answers one request in this process. The Host matches the address and port in config_, so the
  // request passes the Host check; tests of refused hosts or methods build their own ServeRequest.
  // Parameters are given already decoded, as "\\pics" and not "%5Cpics".
  ServeResponse get(const std::string& path, std::map<std::string, std::string> params = {}) {
    ServeRequest r;
    r.path = path;
    r.params = std::move(params);
    r.host = "127.0.0.1:8437";
    return serve_handle(config_, r);
  }

  ServeConfig config_;
};

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The byte 0x82 must come out as the UTF-8 bytes C3 A9, and each markup character as its entity.
// Since "<script" may not occur anywhere in the body, the pages themselves can't hold a script
// element either without failing this test.
TEST_F(ServeTest, CatalogTextIsEscapedOnEveryPageThatShowsIt) {
  for (const auto& [path, params] : std::vector<std::pair<std::string, std::map<std::string, std::string>>>{
           {"/search", {{"q", "HOSTILE.*"}}},
           {"/file", {{"name", "hostile.txt"}}},
       }) {
    ServeResponse r = get(path, params);
    ASSERT_EQ(r.status, 200) << path << r.body;
    EXPECT_FALSE(has(r.body, "<script")) << path;
    EXPECT_TRUE(has(r.body, "&lt;script&gt;alert(1)&lt;/script&gt;&amp;&quot;&#39;\xC3\xA9"))
        << path << r.body;
  }
  // JSON keeps the angle brackets and the ampersand as they are and only puts a backslash before
  // the double quote. That makes the content type matter: a browser must not take this body for
  // HTML.
  ServeResponse api = get("/api/search", {{"q", "HOSTILE.TXT"}});
  EXPECT_EQ(api.content_type, "application/json");
  EXPECT_TRUE(has(api.body, "\"description\": \"<script>alert(1)</script>&\\\"'\xC3\xA9\""))
      << api.body;
  // The search box keeps the query as text too.
  ServeResponse q = get("/search", {{"q", "\"><b>*"}});
  // The query begins with a quote and a bracket, which would end the value attribute of the search
  // box if written raw, and the rest would become markup.
  EXPECT_FALSE(has(q.body, "\"><b>"));
  EXPECT_TRUE(has(q.body, "value=\"&quot;&gt;&lt;b&gt;*\""));
}

TEST_F(ServeTest, HostHeaderMustNameTheListeningAddress) {
  struct Case {
    const char* bind;
    const char* host;
    bool allowed;
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1:8437", true},    {"127.0.0.1", "localhost:8437", true},
      {"127.0.0.1", "LOCALHOST:8437", true},    {"127.0.0.1", "[::1]:8437", true},
      {"127.0.0.1", "127.0.0.1:8438", false},   {"127.0.0.1", "127.0.0.1", false},
      {"127.0.0.1", "evil.example:8437", false}, {"127.0.0.1", "", false},
      {"127.0.0.1", "localhost.evil:8437", false},
      {"192.0.2.7", "192.0.2.7:8437", true},     {"192.0.2.7", "localhost:8437", false},
      {"0.0.0.0", "198.51.100.3:8437", true},    {"0.0.0.0", "[2001:db8::1]:8437", true},
      {"0.0.0.0", "rebound.example:8437", false}, {"0.0.0.0", "198.51.100.3:80", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host_allowed(serve_config("/", c.bind, 8437), c.host), c.allowed)
        << c.bind << " " << c.host;
  }
  // The same rule seen through the whole handler: status 421, with no volume name of the catalog
  // in the refusal.
  ServeRequest r;
  r.path = "/";
  r.host = "rebound.example:8437";
  ServeResponse refused = serve_handle(config_, r);
  EXPECT_EQ(refused.status, 421);
  EXPECT_FALSE(has(refused.body, "PICS01"));
}

TEST_F(ServeTest, OnlyThePagesOwnPathsAndReadingMethodsAreAnswered) {
  EXPECT_EQ(get("/style.css").status, 200);
  // vorna.cfg and VRNCAT.DB are real files in the catalog directory, so a 404 shows that paths are
  // not looked up there. The disk paths try the number reader: a sign, trailing letters, and
  // 99999999999, which is above the largest 32-bit number, 4294967295, and must not wrap round to
  // some other disk.
  for (const char* path : {"/vorna.cfg", "/../vorna.cfg", "/VRNCAT.DB", "/api", "/api/",
                           "/disk/", "/disk/-1", "/disk/1x", "/disk/99999999999", "/api/nothing"}) {
    EXPECT_EQ(get(path).status, 404) << path;
  }
  EXPECT_EQ(get("/disk/77").status, 404);  // no such disk
  // The Host is one that is accepted, so that the refusal comes from the method and not from the
  // Host check.
  ServeRequest post;
  post.method = "POST";
  post.path = "/";
  post.host = "localhost:8437";
  EXPECT_EQ(serve_handle(config_, post).status, 405);
  // A bad parameter is refused with 400 rather than brought into range or ignored: limits of 0 and
  // 10001 lie just outside what is taken, and "size" is no sort key here, though "bytes" is.
  for (const auto& params : std::vector<std::map<std::string, std::string>>{
           {{"limit", "0"}}, {{"limit", "10001"}}, {{"offset", "-1"}}, {{"offset", "x"}},
           {{"sort", "size"}}, {{"order", "up"}}}) {
    EXPECT_EQ(get("/api/disks", params).status, 400) << params.begin()->first;
  }
}

// The volume names of a disks answer, in order.
std::vector<std::string> volumes(const std::string& json) {
  std::vector<std::string> out;
  for (size_t at = json.find("\"volume\": \""); at != std::string::npos;
       at = json.find("\"volume\": \"", at + 1)) {
    // The key with its colon, space and opening quote is 11 characters long, so b is the first
    // character of the name: "volume": "PICS01" gives PICS01. The search depends on exactly this
    // spacing in the JSON.
    const size_t b = at + 11;
    out.push_back(json.substr(b, json.find('"', b) - b));
  }
  return out;
}

TEST_F(ServeTest, DisksAreSortedAndPaged) {
  using V = std::vector<std::string>;
  // Without a sort the disks come by disk number, so EVIL01, converted last, is last.
  EXPECT_EQ(volumes(get("/api/disks").body), (V{"PICS01", "WORK02", "DURM01", "TELV01", "EVIL01"}));
  EXPECT_EQ(volumes(get("/api/disks", {{"sort", "name"}}).body),
            (V{"DURM01", "EVIL01", "PICS01", "TELV01", "WORK02"}));
  EXPECT_EQ(volumes(get("/api/disks", {{"sort", "name"}, {"order", "desc"}}).body),
            (V{"WORK02", "TELV01", "PICS01", "EVIL01", "DURM01"}));
  // Disk sizes: PICS01 1000000, WORK02 2000000, DURM01 500000, TELV01 100 KB.
  EXPECT_EQ(volumes(get("/api/disks", {{"sort", "bytes"}, {"order", "desc"}, {"limit", "2"}}).body),
            (V{"WORK02", "PICS01"}));
  // The offset counts from zero, so 3 gives the fourth disk. The total still counts all five
  // disks, not the one on this page, and an offset equal to the total gives an empty list, not an
  // error.
  const ServeResponse page = get("/api/disks", {{"offset", "3"}, {"limit", "1"}});
  EXPECT_EQ(volumes(page.body), (V{"TELV01"}));
  EXPECT_TRUE(has(page.body, "\"total\": 5")) << page.body;
  EXPECT_TRUE(volumes(get("/api/disks", {{"offset", "5"}}).body).empty());
  // The page links on to the rest.
  const ServeResponse html = get("/", {{"limit", "2"}, {"offset", "2"}});
  // Next is 2 + 2 = 4. Previous is 2 - 2 = 0, and a zero offset is left out of the link. The
  // ampersand between parameters is escaped because the link stands in an HTML attribute.
  EXPECT_TRUE(has(html.body, "href=\"/?limit=2&amp;offset=4\">Next")) << html.body;
  EXPECT_TRUE(has(html.body, "href=\"/?limit=2\">Previous")) << html.body;
  EXPECT_TRUE(has(html.body, ">DURM01</a>"));
  EXPECT_FALSE(has(html.body, ">PICS01</a>"));
}

TEST_F(ServeTest, SearchAndFilePageFindWhatFindFinds) {
  // One q holds several patterns parted by a space, which the command takes as separate arguments.
  // Letter case does not matter.
  const ServeResponse found = get("/api/search", {{"q", "photo.* *.BAS"}});
  ASSERT_EQ(found.status, 200);
  const tools::Run find = vornadb({"find", "photo.*", "*.BAS", ".", "--format", "json"});
  ASSERT_EQ(find.status, 0) << find.err;
  // Every file find reports appears with its disk.
  for (const char* name : {"\"PHOTO.ZIP\"", "\"PHOTO.GIF\"", "\"TOOLS.BAS\""}) {
    EXPECT_TRUE(has(find.out, name)) << name;
    EXPECT_TRUE(has(found.body, name)) << name << found.body;
  }
  // DURM01 holds PHOTOS.DAT, which photo.* must not match.
  EXPECT_FALSE(has(found.body, "PHOTOS")) << found.body;
  // The file page: exactly that name, on every disk and in every archive.
  const ServeResponse file = get("/api/file", {{"name", "readme.doc"}});
  // README.DOC is a member of PHOTO.ZIP, and the archive is given by its name without the
  // extension.
  EXPECT_TRUE(has(file.body, "\"archive\": \"PHOTO\"")) << file.body;
  EXPECT_FALSE(has(file.body, "\"full_name\": \"README\"")) << file.body;  // the other README
  const ServeResponse html = get("/file", {{"name", "PHOTO.ZIP"}});
  // The link leads to the file's directory on its disk, with the backslash of \PICS
  // percent-encoded as %5C.
  EXPECT_TRUE(has(html.body, "href=\"/disk/1?dir=%5CPICS\"")) << html.body;
  EXPECT_FALSE(has(html.body, "PHOTO.GIF"));
  // Paging a search: one row a page, the next page holds the next row.
  const ServeResponse first = get("/api/search", {{"q", "PHOTO*"}, {"limit", "1"}});
  const ServeResponse second =
      get("/api/search", {{"q", "PHOTO*"}, {"limit", "1"}, {"offset", "1"}});
  EXPECT_TRUE(has(first.body, "\"files\": {\"more\": true")) << first.body;
  EXPECT_NE(first.body, second.body);
  EXPECT_EQ(get("/search", {{"q", std::string(201, 'A')}}).status, 400);
}

TEST_F(ServeTest, StatisticsAgreeWithTheStatsCommand) {
  const tools::Run stats = vornadb({"stats", ".", "--format", "json"});
  ASSERT_EQ(stats.status, 0) << stats.err;
  const ServeResponse api = get("/api/stats");
  ASSERT_EQ(api.status, 200);
  for (const char* key : {"disks", "files", "members", "descriptions", "bytes"}) {
    // Each figure is compared as text, from its key to the next comma or line end, so both outputs
    // must space their JSON alike. Only the first occurrence of a key is read: the total "files"
    // has to come before the rows by year, which carry a "files" of their own.
    const std::string k = std::string("\"") + key + "\": ";
    const size_t a = stats.out.find(k);
    const size_t b = api.body.find(k);
    ASSERT_NE(a, std::string::npos) << key;
    ASSERT_NE(b, std::string::npos) << key;
    EXPECT_EQ(stats.out.substr(a, stats.out.find_first_of(",\n", a) - a),
              api.body.substr(b, api.body.find_first_of(",\n", b) - b));
  }
  // The two files of 1995 are PHOTO.ZIP and README, both on PICS01.
  EXPECT_TRUE(has(api.body, "{\"year\": 1995, \"files\": 2}")) << api.body;
  const ServeResponse html = get("/stats");
  EXPECT_EQ(html.status, 200);
  // std::string carries zero bytes without complaint, so one that slipped into the built page
  // would go unnoticed without this count.
  EXPECT_EQ(std::count(html.body.begin(), html.body.end(), '\0'), 0);
  size_t charts = 0;
  for (size_t at = html.body.find("<svg"); at != std::string::npos;
       at = html.body.find("<svg", at + 1)) {
    ++charts;
  }
  EXPECT_EQ(charts, 3u);
}

TEST_F(ServeTest, DiskTreeHoldsMembersUnderTheirArchive) {
  const ServeResponse html = get("/disk/1");
  ASSERT_EQ(html.status, 200) << html.body;
  // PICS01: \ with TOOLS.BAS and README, \PICS with PHOTO.ZIP and its two
  // members in a list of their own inside PHOTO.ZIP's entry.
  const size_t photo = html.body.find(">PHOTO.ZIP</a>");
  const size_t sunset = html.body.find(">SUNSET.GIF</a>");
  const size_t readme_doc = html.body.find(">README.DOC</a>");
  ASSERT_NE(photo, std::string::npos) << html.body;
  ASSERT_NE(sunset, std::string::npos);
  ASSERT_NE(readme_doc, std::string::npos);
  EXPECT_LT(photo, sunset);
  // An opened list and no closed item between the two names shows that PHOTO.ZIP's entry is still
  // open where SUNSET.GIF appears, so the member is nested in it and not merely listed after it.
  const std::string between = html.body.substr(photo, sunset - photo);
  EXPECT_TRUE(has(between, "<ul>")) << between;
  EXPECT_FALSE(has(between, "</li>")) << between;
  EXPECT_TRUE(has(html.body, ">TOOLS.BAS</a>"));
  EXPECT_TRUE(has(html.body, "<title>PICS01 (disk 1) - Vorna catalog</title>"));
  // One directory alone, from a link's dir.
  const ServeResponse pics = get("/api/disk/1", {{"dir", "\\pics"}});
  // The directory is matched without regard to letter case: \pics finds \PICS.
  EXPECT_TRUE(has(pics.body, "\"name\": \"PHOTO.ZIP\"")) << pics.body;
  EXPECT_FALSE(has(pics.body, "TOOLS.BAS")) << pics.body;
  // Paged: two rows, then the next two.
  const ServeResponse first = get("/api/disk/1", {{"limit", "2"}});
  EXPECT_TRUE(has(first.body, "\"more\": true")) << first.body;
  // The totals cover the whole disk even though the page holds two rows: 5000 + 1234 + 77 = 6311
  // bytes. The two members, 300 and 40 bytes, are not added, as they lie inside PHOTO.ZIP.
  EXPECT_TRUE(has(first.body, "\"files\": 3, \"bytes\": 6311")) << first.body;
}

// A stored date that is no calendar date (month 13) is no value: null in
// the JSON, "-" on the page, as every command shows it.
TEST_F(ServeTest, ADateThatIsNoCalendarDateIsNoValue) {
  KalmetrixCatalog k;
  k.directories = {"\\"};
  k.entries = {kalmetrix_disk("ODDDATE", 1000, -1, dos_date(1990, 1, 2)),
               kalmetrix_file("ODD", "TXT", 0, 5, dos_stamp(1993, 13, 1))};
  ASSERT_TRUE(kalmetrix_write(drive_.host("odd"), k));
  tools::Run conv = run_program(VORNA_KALMCONV, {"odd"}, drive_.root(), drive_.root());
  ASSERT_EQ(conv.status, 0) << conv.out << conv.err;
  // The catalog already holds five disks, so ODDDATE becomes number 6.
  const ServeResponse json = get("/api/disk/6");
  ASSERT_EQ(json.status, 200) << json.body;
  EXPECT_TRUE(has(json.body, "\"name\": \"ODD.TXT\"")) << json.body;
  EXPECT_TRUE(has(json.body, "\"date\": null")) << json.body;
  EXPECT_FALSE(has(json.body, "\"date\": \"\"")) << json.body;
  const ServeResponse html = get("/disk/6");
  EXPECT_TRUE(has(html.body, ">ODD.TXT</a> <small>-, 5 bytes</small>")) << html.body;
}

TEST_F(ServeTest, WordsAndDuplicates) {
  // With by=words the descriptions are searched instead of the names, again without regard to
  // letter case. Disk 3 is DURM01.
  const ServeResponse words = get("/api/search", {{"q", "MEETING"}, {"by", "words"}});
  ASSERT_EQ(words.status, 200) << words.body;
  EXPECT_TRUE(has(words.body, "\"name\": \"NOTES.TXT\", \"description\": \"meeting notes\""))
      << words.body;
  EXPECT_TRUE(has(words.body, "\"disk\": 3")) << words.body;
  // Markup found by its words shows as text as well.
  const ServeResponse markup = get("/search", {{"q", "<script>"}, {"by", "words"}});
  // The search box repeats only "<script>" from the query, so the "alert(1)" after it shows that
  // the description itself was found and escaped.
  EXPECT_TRUE(has(markup.body, "&lt;script&gt;alert(1)")) << markup.body;
  EXPECT_FALSE(has(markup.body, "<script"));
  EXPECT_TRUE(has(markup.body, "<option value=\"words\" selected>"));
  const ServeResponse dupes = get("/api/dupes");
  ASSERT_EQ(dupes.status, 200) << dupes.body;
  EXPECT_TRUE(has(dupes.body, "\"name\": \"REPORT.DOC\", \"copies\": 2")) << dupes.body;
  // JSON doubles each backslash, so the stored \OLD appears as \\OLD in the body, and as four
  // backslashes in this literal.
  EXPECT_TRUE(has(dupes.body, "\"volume\": \"EVIL01\", \"directory\": \"\\\\OLD\"")) << dupes.body;
  // By name and size the two differ.
  EXPECT_FALSE(has(get("/api/dupes", {{"by", "size"}}).body, "REPORT.DOC"));
  EXPECT_EQ(get("/api/dupes", {{"members", "2"}}).status, 400);
}

TEST_F(ServeTest, JournalOfAnInterruptedRunIsLeftAloneWithAPageSayingWhatToDo) {
  // A journal beside a database that no writer holds: an open would roll
  // the run back, which only a command the user runs may do.
  const std::string journal = drive_.root() + "/VRNCAT.JNL";
  { std::ofstream(journal) << "journal"; }
  const ServeResponse r = get("/stats");
  EXPECT_EQ(r.status, 503);
  EXPECT_TRUE(has(r.body, "vornadb check " + drive_.root())) << r.body;
  // The journal must be unchanged after the request, and once it is gone the next request
  // succeeds, so the refusal is not remembered.
  EXPECT_EQ(slurp(journal), "journal");
  std::remove(journal.c_str());
  EXPECT_EQ(get("/stats").status, 200);
}

TEST_F(ServeTest, BusyCatalogGivesAPageSayingSoAndNothingStaysLocked) {
  // A writer's lock on the disk database, as a running conversion holds it.
  const int fd = open((drive_.root() + "/VRNDISK.DB").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // flock ties a lock to the open file, not to the process, so this lock stands in the way of the
  // handler's own open although both run in the same process. Closing fd releases it.
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  const ServeResponse busy = get("/");
  EXPECT_EQ(busy.status, 503);
  EXPECT_TRUE(has(busy.body, "busy")) << busy.body;
  EXPECT_TRUE(has(get("/api/disks").body, "\"error\""));
  close(fd);
  EXPECT_EQ(get("/").status, 200);
  // Between requests the server holds no lock: a writer gets the database.
  const int again = open((drive_.root() + "/VRNCAT.DB").c_str(), O_RDONLY);
  ASSERT_GE(again, 0);
  // LOCK_NB makes this fail at once, instead of waiting, if a handler had left a lock on the
  // database.
  EXPECT_EQ(flock(again, LOCK_EX | LOCK_NB), 0);
  close(again);
}

// The server started as `vornadb serve DIR --port 0`, its address read from
// its start-up line; a request over loopback, then Ctrl-C.
TEST_F(ServeTest, ServerAnswersOverLoopbackAndStopsOnInterrupt) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  // The child's standard output goes into the pipe before the command replaces it. If execl fails,
  // _exit ends the child without running the exit handlers or flushing the buffers it inherited
  // from the test program.
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    execl(VORNA_VORNADB, VORNA_VORNADB, "serve", drive_.root().c_str(), "--port", "0",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent must give up its own write end, or the read loop would never see the end of the
  // pipe if the server died before printing a full line.
  close(out[1]);
  std::string line;
  char c;
  while (line.find('\n') == std::string::npos && read(out[0], &c, 1) == 1) line.push_back(c);
  close(out[0]);
  const size_t at = line.find("http://127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << line;
  // The text searched for is 17 characters long, so the port starts right after it, and stoi stops
  // at the first character that is not a digit. Port 0 let the system choose a free port, which
  // only this line tells.
  const int port = std::stoi(line.substr(at + 17));
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The Host has to carry the port really in use to be accepted. "Connection: close" makes the
  // server end the connection after its answer, which is what ends the read loop below.
  const std::string request = "GET /api/disks?limit=1 HTTP/1.1\r\nHost: localhost:" +
                              std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(write(s, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = read(s, buf, sizeof buf)) > 0;) answer.append(buf, static_cast<size_t>(n));
  close(s);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_TRUE(has(answer, "Content-Security-Policy: default-src 'none'"));
  EXPECT_TRUE(has(answer, "\"volume\": \"PICS01\"")) << answer;
  // A second server cannot listen on the same port.
  // (Bounded by timeout(1), so that a server that did start ends the test.)
  const tools::Run second =
      run_program("/usr/bin/timeout", {"10", VORNA_VORNADB, "serve", ".", "--port",
                                       std::to_string(port)},
                  drive_.root(), drive_.root());
  // timeout(1) gives 124 when it has to stop a command, so status 1 means that the second server
  // ended by itself.
  EXPECT_EQ(second.status, 1);
  EXPECT_TRUE(has(second.err, "cannot listen")) << second.err;
  kill(pid, SIGINT);
  int status = 0;
  pid_t ended = 0;
  // 1000 waits of 10 ms make the 10 seconds. With WNOHANG, waitpid gives 0 while the server still
  // runs.
  for (int i = 0; i < 1000 && ended == 0; ++i) {
    ended = waitpid(pid, &status, WNOHANG);
    if (ended == 0) usleep(10000);
  }
  // SIGKILL can't be caught, so the waitpid after it returns, and no server is left behind by the
  // failed test.
  if (ended == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "the server did not stop within 10 seconds of SIGINT";
  }
  // A process killed by SIGINT itself would not count as exited: the server has to catch the
  // signal and end normally with status 0.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ServeTest, CommandLineErrorsEndBeforeListening) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // Status 2 is for a command line that is wrong in itself, 1 for a directory that can't be
  // served. 65536 is one above the highest port.
  const Case cases[] = {
      {{"serve", "--port", "65536"}, 2},
      {{"serve", "--port", "x"}, 2},
      {{"serve", "--bind", ""}, 2},
      {{"serve", ".", "other"}, 2},
      {{"serve", "--colour"}, 2},
      {{"serve", "no-such-dir", "--port", "0"}, 1},
      {{"serve", "/", "--port", "0"}, 1},  // no vorna.cfg there
  };
  for (const Case& c : cases) {
    const tools::Run r = vornadb(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back() << r.err;
    // The address line goes to standard output once the server listens, so empty output shows that
    // it never got that far.
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  EXPECT_EQ(vornadb({"serve", "--help"}).status, 0);
}

}  // namespace
}  // namespace tools
