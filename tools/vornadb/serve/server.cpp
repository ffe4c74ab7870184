// vornadb serve over HTTP: cpp-httplib carries the requests to serve_handle
// one at a time and the answers back; the main thread waits for Ctrl-C.
#include <httplib.h>
#include <limits.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "tools/vornadb/commands.h"
#include "tools/vornadb/serve/router.h"
#include "tools/vornadb/serve/serve.h"
#include "tools/vornadb/serve/serve_help.h"
#include "tools/vornadb/vorna_config.h"

namespace {

// Connections are handled by a few threads, so that one slow client does
// not hold up the others; the handlers themselves run one at a time.
constexpr size_t kConnectionThreads = 8;

void answer(const ServeConfig& config, std::mutex* engine, const httplib::Request& req,
            httplib::Response& res) {
  ServeRequest request;
  request.method = req.method;
  request.path = req.path;
  for (const auto& [name, value] : req.params) request.params[name] = value;
  request.host = req.get_header_value("Host");
  ServeResponse response;
  {
    std::lock_guard<std::mutex> one_at_a_time(*engine);
    response = serve_handle(config, request);
    // What a scan took (sorting, rows) goes back to the system, so that the
    // server rests at the size of an idle process between requests.
    malloc_trim(0);
  }
  res.status = response.status;
  for (const auto& [name, value] : response.headers) res.set_header(name, value);
  // The pages load nothing but their stylesheet and run no script.
  res.set_header("Content-Security-Policy",
                 "default-src 'none'; style-src 'self'; img-src data:; form-action 'self'; "
                 "base-uri 'none'; frame-ancestors 'none'");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("Cache-Control", "no-store");
  res.set_content(response.body, response.content_type.c_str());
}

}  // namespace

int cmd_serve(int argc, char** argv) {
  CliGrammar grammar{{}, {"--port", "--bind"}};
  CliArgs args;
  int early = kExitOk;
  if (!begin_command("serve", argc, argv, grammar, kServeHelp, &args, &early)) return early;
  if (args.positional.size() > 1) return usage_error("serve", "give at most one CATALOG-DIR");
  long port = kServeDefaultPort;
  if (args.has("--port") && !cli_number(args.value("--port"), 0, 65535, &port)) {
    return usage_error("serve", "--port must be a number from 0 to 65535");
  }
  const std::string bind = args.value("--bind", "127.0.0.1");
  if (bind.empty()) return usage_error("serve", "--bind cannot be empty");
  char absolute[PATH_MAX];
  const std::string dir = args.positional.empty() ? "." : args.positional[0];
  if (realpath(dir.c_str(), absolute) == nullptr || vorna_config_path(absolute).empty()) {
    report_error("there is no vorna.cfg in " + dir);
    return kExitFailed;
  }

  // SIGINT and SIGTERM are taken by the main thread alone, through
  // sigwait; the threads started below inherit the blocked mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGUSR1);  // the listener has ended by itself
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // One heap for all threads: the handlers run one at a time, and each
  // connection thread's own heap would keep what its largest request took.
  mallopt(M_ARENA_MAX, 1);

  httplib::Server server;
  // SO_REUSEADDR, so that the server starts again at once after Ctrl-C; not
  // the library's SO_REUSEPORT, which would let a second server share the
  // port (and half the requests) instead of being refused.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server.new_task_queue = [] { return new httplib::ThreadPool(kConnectionThreads); };
  server.set_read_timeout(5, 0);
  server.set_write_timeout(5, 0);
  server.set_keep_alive_timeout(2);
  server.set_keep_alive_max_count(100);
  server.set_payload_max_length(64 * 1024);
  int bound = static_cast<int>(port);
  if (port == 0) {
    bound = server.bind_to_any_port(bind);
  } else if (!server.bind_to_port(bind, static_cast<int>(port))) {
    bound = -1;
  }
  if (bound <= 0) {
    report_error("cannot listen on " + bind + " port " + std::to_string(port));
    return kExitFailed;
  }
  const ServeConfig config = serve_config(absolute, bind, bound);
  std::mutex engine;
  auto handler = [&](const httplib::Request& req, httplib::Response& res) {
    answer(config, &engine, req, res);
  };
  server.Get(".*", handler);
  for (auto add : {&httplib::Server::Post, &httplib::Server::Put, &httplib::Server::Patch,
                   &httplib::Server::Delete, &httplib::Server::Options}) {
    (server.*add)(".*", httplib::Server::Handler(handler));
  }
  if (!is_loopback(bind)) {
    std::fprintf(stderr,
                 "vornadb serve: warning: listening on %s, not on this computer only: "
                 "the catalog can be read from the network\n",
                 bind.c_str());
  }
  const std::string host = bind.find(':') != std::string::npos ? "[" + bind + "]" : bind;
  std::printf("vornadb serve: the catalog in %s at http://%s:%d/ (Ctrl-C stops)\n", absolute,
              host.c_str(), bound);
  std::fflush(stdout);

  const pthread_t main_thread = pthread_self();
  std::thread listener([&] {
    server.listen_after_bind();
    pthread_kill(main_thread, SIGUSR1);
  });
  int caught = 0;
  sigwait(&stop_signals, &caught);
  server.stop();
  listener.join();
  if (caught == SIGUSR1) {
    report_error("the server stopped unexpectedly");
    return kExitFailed;
  }
  std::fprintf(stderr, "vornadb serve: stopped\n");
  return kExitOk;
}
