#!/usr/bin/env python3
"""vornadb serve in a real browser.

Builds a sample Vorna catalog (generated Kalmetrix and Durmond catalogs and
one with hostile texts, converted by the converters), starts
`vornadb serve CATALOG --port 0`, and drives headless Chromium through its
pages with selenium and chromedriver: pages through the disks, searches,
follows a result to its disk's tree, opens the statistics and the duplicate
files, and checks that markup in a description shows as text. The browser's
console must hold no error. Everything is written under --work.

With --screenshots DIR it also saves the disks page and the statistics page
as PNG files in DIR (the pictures in docs/ are made this way).

Exit status: 0 passed, 1 failed, 77 skipped (no selenium, chromium or
chromedriver; a failure instead when VORNA_REQUIRE_BROWSER=1).
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what, flush=True)


def skip(why):
    if os.environ.get("VORNA_REQUIRE_BROWSER") == "1":
        print("the browser test cannot run: " + why, file=sys.stderr)
        sys.exit(1)
    print("SKIP: " + why)
    sys.exit(SKIP)


def run(args, cwd):
    r = subprocess.run(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if r.returncode != 0:
        raise RuntimeError("%s failed (%d): %s%s" % (args[0], r.returncode, r.stdout, r.stderr))


def build_catalog(tools, catalog):
    os.makedirs(catalog)
    run([tools["vornadb"], "create-catalog", "."], catalog)
    # More disks than the disks page shows at once, so that it has pages;
    # the same seed for both formats, so that files are found on several
    # disks (duplicates).
    run([tools["mkcatalog"], "kalmetrix", "kal", "--disks", "120", "--files", "8"], catalog)
    run([tools["mkcatalog"], "durmond", "dur", "--disks", "6", "--files", "8"], catalog)
    run([tools["sample"], "evil"], catalog)
    run([tools["kalmconv"], "kal"], catalog)
    run([tools["durmconv"], "dur"], catalog)
    run([tools["durmconv"], "evil"], catalog)


def start_browser(webdriver, work):
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service
    options = Options()
    options.binary_location = shutil.which("chromium")
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--window-size=1100,900"]:
        options.add_argument(flag)
    options.add_argument("--user-data-dir=" + tempfile.mkdtemp(prefix="profile-", dir=work))
    # Chromium's sandbox cannot start as root; as any other user it stays on.
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    service = Service(executable_path=shutil.which("chromedriver"),
                      log_path=os.path.join(work, "chromedriver.log"))
    return webdriver.Chrome(service=service, options=options)


class Pages:
    def __init__(self, driver, url, by):
        self.d = driver
        self.url = url
        self.By = by
        self.console = []

    def click(self, element):
        """Clicks a link or button and waits until the next page has loaded."""
        from selenium.webdriver.support import expected_conditions
        from selenium.webdriver.support.ui import WebDriverWait
        old = self.d.find_element(self.By.TAG_NAME, "html")
        element.click()
        WebDriverWait(self.d, 20).until(expected_conditions.staleness_of(old))
        WebDriverWait(self.d, 20).until(
            lambda d: d.execute_script("return document.readyState") == "complete")

    def collect_console(self, where):
        for entry in self.d.get_log("browser"):
            self.console.append((where, entry))

    def rows(self, css):
        return self.d.find_elements(self.By.CSS_SELECTOR, css)

    def text_of(self, css):
        return [e.text for e in self.rows(css)]

    def disks(self):
        d, By = self.d, self.By
        d.get(self.url)
        check(d.title.startswith("Disks"), "the disks page has its title: " + d.title)
        total = int(re.search(r"([\d,]+) disks", d.find_element(By.TAG_NAME, "main").text)
                    .group(1).replace(",", ""))
        check(total == 127, "127 disks counted, not %d" % total)
        first = self.text_of("#disks tbody tr td:nth-child(2)")
        check(len(first) == 100, "the first page shows 100 disks, not %d" % len(first))
        self.click(d.find_element(By.CSS_SELECTOR, "a[rel=next]"))
        second = self.text_of("#disks tbody tr td:nth-child(2)")
        check(len(second) == total - 100, "the second page shows the other %d" % (total - 100))
        check(not set(first) & set(second), "the pages hold different disks")
        check(not self.rows("a[rel=next]"), "the last page has no next page")
        self.click(d.find_element(By.CSS_SELECTOR, "a[rel=prev]"))
        check(self.text_of("#disks tbody tr td:nth-child(2)") == first, "back to the first page")
        self.click(d.find_element(By.LINK_TEXT, "Volume"))
        names = self.text_of("#disks tbody tr td:nth-child(2)")
        check(names == sorted(names, key=str.upper), "sorted by volume name")
        self.click(d.find_element(By.LINK_TEXT, "Bytes"))
        self.click(d.find_element(By.LINK_TEXT, "Bytes"))  # again: largest first
        sizes = [int(t.replace(",", "")) for t in self.text_of("#disks tbody tr td:nth-child(4)")]
        check(sizes == sorted(sizes, reverse=True), "sorted by bytes, largest first")
        self.collect_console("disks")

    def search_and_tree(self):
        d, By = self.d, self.By
        d.get(self.url)
        box = d.find_element(By.NAME, "q")
        box.send_keys("*.ZIP")
        self.click(d.find_element(By.CSS_SELECTOR, "form button"))
        check(d.title.startswith("Search: *.ZIP"), "the search page has its title: " + d.title)
        names = self.text_of("table tbody tr td:first-child a")
        check(names and all(n.endswith(".ZIP") for n in names), "only ZIP files found")
        row = d.find_element(By.CSS_SELECTOR, "table tbody tr")
        name = row.find_element(By.CSS_SELECTOR, "td:first-child a").text
        location = row.find_element(By.CSS_SELECTOR, "td:nth-child(2)").text
        self.click(row.find_element(By.CSS_SELECTOR, "td:nth-child(3) a"))
        check("/disk/" in d.current_url, "the disk link leads to the tree: " + d.current_url)
        main = d.find_element(By.TAG_NAME, "main").text
        check(location.split("\\")[0] in d.title, "the tree is of the file's disk: " + d.title)
        check(name in main, "the tree shows the file followed: " + name)
        members = self.rows(".tree li.member")
        check(len(members) > 0, "archive members are listed under their archives")
        self.collect_console("search and tree")

    def hostile(self):
        d, By = self.d, self.By
        d.get(self.url + "search?q=HOSTILE.TXT")
        texts = self.text_of("td.desc")
        check(texts == ["<script>alert(1)</script>&\"'\u00e9"],
              "the markup description shows as text: %r" % texts)
        check(not d.find_elements(By.TAG_NAME, "script"), "no script element on the page")
        # A name with an ampersand: its link still leads to its file page.
        d.get(self.url + "search?q=R%26D.*")
        self.click(d.find_element(By.LINK_TEXT, "R&D.TXT"))
        check(d.title.startswith("R&D.TXT"), "the file page of R&D.TXT: " + d.title)
        check("EVIL01" in d.find_element(By.TAG_NAME, "main").text, "R&D.TXT is on EVIL01")
        # Words: the description's words find it.
        d.get(self.url)
        d.find_element(By.NAME, "q").send_keys("alert")
        d.find_element(By.CSS_SELECTOR, "select[name=by] option[value=words]").click()
        self.click(d.find_element(By.CSS_SELECTOR, "form button"))
        check("HOSTILE.TXT" in d.find_element(By.TAG_NAME, "main").text,
              "the search by words finds the description")
        self.collect_console("hostile texts")

    def stats_and_dupes(self):
        d, By = self.d, self.By
        d.get(self.url)
        self.click(d.find_element(By.LINK_TEXT, "Statistics"))
        check(d.title.startswith("Statistics"), "the statistics page: " + d.title)
        charts = d.find_elements(By.CSS_SELECTOR, "figure svg")
        check(len(charts) == 3, "three charts, not %d" % len(charts))
        for chart in charts:
            check(chart.size["width"] > 100 and chart.size["height"] > 20, "a chart is drawn")
            check(chart.find_elements(By.CSS_SELECTOR, "rect.bar"), "a chart has bars")
        self.click(d.find_element(By.LINK_TEXT, "Duplicates"))
        check(d.title.startswith("Duplicate"), "the duplicates page: " + d.title)
        check(self.rows("table tbody tr"), "duplicate files are listed")
        self.collect_console("statistics and duplicates")

    def screenshots(self, out):
        os.makedirs(out, exist_ok=True)
        self.d.set_window_size(1100, 1000)
        self.d.get(self.url)
        self.d.save_screenshot(os.path.join(out, "serve-disks.png"))
        self.d.set_window_size(1100, 1750)
        self.d.get(self.url + "stats")
        self.d.save_screenshot(os.path.join(out, "serve-stats.png"))
        self.collect_console("screenshots")


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for tool in ["vornadb", "mkcatalog", "kalmconv", "durmconv", "sample"]:
        p.add_argument("--" + tool, required=True)
    p.add_argument("--work", required=True, help="a directory for the catalog and the profile")
    p.add_argument("--screenshots", help="also save the disks and statistics pages here")
    args = p.parse_args()
    for tool in ["vornadb", "mkcatalog", "kalmconv", "durmconv", "sample"]:
        setattr(args, tool, os.path.abspath(getattr(args, tool)))
    try:
        from selenium import webdriver
        from selenium.webdriver.common.by import By
    except ImportError:
        skip("python3 has no selenium (Debian package python3-selenium)")
    for program in ["chromium", "chromedriver"]:
        if shutil.which(program) is None:
            skip("no %s (Debian package %s)" % (
                program, "chromium" if program == "chromium" else "chromium-driver"))

    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    catalog = os.path.join(work, "catalog")
    build_catalog(vars(args), catalog)
    server = subprocess.Popen([args.vornadb, "serve", catalog, "--port", "0"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    driver = None
    try:
        line = server.stdout.readline()
        match = re.search(r"http://\S+/", line)
        if match is None:
            raise RuntimeError("no address in the start-up line: %r" % line)
        driver = start_browser(webdriver, work)
        driver.set_page_load_timeout(30)
        pages = Pages(driver, match.group(0), By)
        for step in [pages.disks, pages.search_and_tree, pages.hostile, pages.stats_and_dupes]:
            try:
                step()
            except Exception as e:  # a missing element: report it, go on
                check(False, "%s: %s" % (step.__name__, str(e).splitlines()[0]))
        if args.screenshots:
            pages.screenshots(os.path.abspath(args.screenshots))
        errors = [(w, e) for w, e in pages.console if e.get("level") == "SEVERE"]
        for where, entry in errors:
            print("console (%s): %s" % (where, entry.get("message")))
        check(not errors, "the browser console holds no error")
    finally:
        if driver is not None:
            driver.quit()
        server.send_signal(signal.SIGINT)
        try:
            status = server.wait(timeout=15)
        except subprocess.TimeoutExpired:
            server.kill()
            status = None
        check(status == 0, "the server stops on Ctrl-C with status 0, not %r" % status)
    print("browser test: %d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
