// A minimal HTTP/1.1 server standing in for the policy service in tests.
//
// It listens on 127.0.0.1 at a free port, prints that port and a line break
// on standard output, and then answers GET requests one connection at a time
// until it is killed. Every response closes its connection.
//
//   --token TOKEN           requests without "Authorization: Bearer TOKEN" get 401
//   --serve TARGET=FILE     answer TARGET (the request target exactly as sent) with the file
//   --status TARGET=CODE    answer TARGET with that status and a short text body
//   --redirect TARGET=URL   answer TARGET with 302 and that Location
//   --stall-headers TARGET  read the request and never answer
//   --stall-body TARGET=FILE  send the headers and half of the file, then nothing more
//   --trickle TARGET=FILE   send the file in ten pieces, 400 ms apart
//   --drip TARGET           announce a 100000-byte body, then send one byte every 200 ms
//   --endless-trailers TARGET  send a short chunked body, then trailer lines without end
//   --huge-header TARGET    send a 10 MB header line, then a short body
//   --chunked               send bodies with chunked transfer encoding
//   --log FILE              append each request's head (request line and headers)
//
// Any other target gets 404.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <optional>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

enum class Action { Serve, Status, Redirect, StallHeaders, StallBody, Trickle, Drip, EndlessTrailers, HugeHeader };

struct Route {
  Action action;
  std::string argument;
};

struct Config {
  std::string token;
  bool token_required = false;
  bool chunked = false;
  std::string log_path;
  std::map<std::string, Route> routes;
};

[[noreturn]] void die(const std::string& text) {
  std::fprintf(stderr, "policy_service_stub: %s\n", text.c_str());
  std::exit(2);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

Config parse_arguments(int argc, char** argv) {
  Config config;
  auto split = [](const std::string& text) {
    const auto eq = text.find('=');
    if (eq == std::string::npos) die("expected TARGET=VALUE, got " + text);
    return std::pair{text.substr(0, eq), text.substr(eq + 1)};
  };
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--chunked") {
      config.chunked = true;
      continue;
    }
    if (i + 1 >= argc) die("missing value for " + option);
    const std::string value = argv[++i];
    if (option == "--token") {
      config.token = value;
      config.token_required = true;
    } else if (option == "--log") {
      config.log_path = value;
    } else if (option == "--stall-headers") {
      config.routes[value] = {Action::StallHeaders, ""};
    } else if (option == "--drip") {
      config.routes[value] = {Action::Drip, ""};
    } else if (option == "--endless-trailers") {
      config.routes[value] = {Action::EndlessTrailers, ""};
    } else if (option == "--huge-header") {
      config.routes[value] = {Action::HugeHeader, ""};
    } else {
      const auto [target, argument] = split(value);
      if (option == "--serve") {
        config.routes[target] = {Action::Serve, read_file(argument)};
      } else if (option == "--status") {
        config.routes[target] = {Action::Status, argument};
      } else if (option == "--redirect") {
        config.routes[target] = {Action::Redirect, argument};
      } else if (option == "--stall-body") {
        config.routes[target] = {Action::StallBody, read_file(argument)};
      } else if (option == "--trickle") {
        config.routes[target] = {Action::Trickle, read_file(argument)};
      } else {
        die("unknown option " + option);
      }
    }
  }
  return config;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The request head up to and including the blank line, or empty when the
// peer closed first.
std::string read_head(int fd) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return {};
    head.append(buffer, static_cast<std::size_t>(n));
  }
  return head.substr(0, head.find("\r\n\r\n") + 4);
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The value of the first header with this (lower-case) name, or nullopt.
std::optional<std::string> header_value(const std::string& head, const std::string& name) {
  std::istringstream lines(head);
  std::string line;
  std::getline(lines, line);  // request line
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (lower(line.substr(0, colon)) != name) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    return value;
  }
  return std::nullopt;
}

std::string reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

std::string response_head(int status, const Config& config, std::size_t body_size,
                          const std::string& extra = "") {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n";
  head += "Content-Type: application/json\r\nConnection: close\r\n" + extra;
  if (config.chunked) {
    head += "Transfer-Encoding: chunked\r\n";
  } else {
    head += "Content-Length: " + std::to_string(body_size) + "\r\n";
  }
  return head + "\r\n";
}

std::string body_piece(const Config& config, std::string_view piece) {
  if (!config.chunked || piece.empty()) return std::string(piece);
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
  return size + std::string(piece) + "\r\n";
}

std::string body_end(const Config& config) { return config.chunked ? "0\r\n\r\n" : ""; }

void respond(int fd, int status, const Config& config, std::string_view body, const std::string& extra = "") {
  send_all(fd, response_head(status, config, body.size(), extra));
  send_all(fd, body_piece(config, body));
  send_all(fd, body_end(config));
}

// Answers one connection; returns false when the connection must be kept
// open (a stall) instead of being closed.
bool handle(int fd, const Config& config) {
  const std::string head = read_head(fd);
  if (head.empty()) return true;
  if (!config.log_path.empty()) {
    std::ofstream log(config.log_path, std::ios::app | std::ios::binary);
    log << head;
  }
  std::istringstream request_line(head);
  std::string method;
  std::string target;
  request_line >> method >> target;
  if (config.token_required && header_value(head, "authorization") != "Bearer " + config.token) {
    respond(fd, 401, config, R"({"error":"unauthorized"})");
    return true;
  }
  const auto route = config.routes.find(target);
  if (method != "GET" || route == config.routes.end()) {
    respond(fd, 404, config, R"({"error":"not found"})");
    return true;
  }
  const Route& r = route->second;
  switch (r.action) {
    case Action::Serve: respond(fd, 200, config, r.argument); return true;
    case Action::Status: respond(fd, std::atoi(r.argument.c_str()), config, R"({"error":"refused"})"); return true;
    case Action::Redirect: respond(fd, 302, config, "", "Location: " + r.argument + "\r\n"); return true;
    case Action::StallHeaders: return false;
    case Action::StallBody:
      send_all(fd, response_head(200, config, r.argument.size()));
      send_all(fd, body_piece(config, std::string_view(r.argument).substr(0, r.argument.size() / 2)));
      return false;
    case Action::Drip: {
      const std::string announced = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                                    "Content-Length: 100000\r\n\r\n";
      if (!send_all(fd, announced)) return true;
      for (int i = 0; i < 100000; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (!send_all(fd, " ")) return true;
      }
      return true;
    }
    case Action::EndlessTrailers: {
      const std::string chunked = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                                  "Transfer-Encoding: chunked\r\nTrailer: X-Pad\r\n\r\n2\r\n{}\r\n0\r\n";
      if (!send_all(fd, chunked)) return true;
      const std::string line = "X-Pad: " + std::string(1000, 'p') + "\r\n";
      while (send_all(fd, line)) {
      }
      return true;
    }
    case Action::HugeHeader: {
      const std::string huge = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                               "X-Huge: " + std::string(10 * 1024 * 1024, 'h') + "\r\nContent-Length: 2\r\n\r\n{}";
      send_all(fd, huge);
      return true;
    }
    case Action::Trickle: {
      send_all(fd, response_head(200, config, r.argument.size()));
      const std::size_t step = r.argument.size() / 10 + 1;
      for (std::size_t at = 0; at < r.argument.size(); at += step) {
        if (at > 0) std::this_thread::sleep_for(std::chrono::milliseconds(400));
        if (!send_all(fd, body_piece(config, std::string_view(r.argument).substr(at, step)))) return true;
      }
      send_all(fd, body_end(config));
      return true;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const Config config = parse_arguments(argc, argv);
  std::signal(SIGPIPE, SIG_IGN);

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) die("socket failed");
  const int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) die("bind failed");
  if (::listen(listener, 16) != 0) die("listen failed");
  socklen_t length = sizeof address;
  if (::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) die("getsockname failed");
  std::printf("%u\n", static_cast<unsigned>(ntohs(address.sin_port)));
  std::fflush(stdout);

  std::vector<int> stalled;  // held open until the process is killed
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (handle(fd, config)) {
      ::shutdown(fd, SHUT_WR);
      ::close(fd);
    } else {
      stalled.push_back(fd);
    }
  }
}
