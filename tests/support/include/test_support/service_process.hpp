#pragma once
// The one launcher of the stand-in services the tests talk to over loopback
// (the policy service stub, a TLS server): a child process whose standard
// output is read until it has announced itself, stopped with the object.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace zz_test {

class ServiceProcess {
 public:
  // True once what the service printed so far is its whole announcement.
  using Announced = std::function<bool(const std::string& printed)>;

  // Runs argv[0] (a full path, or a name looked up on PATH) with this
  // process's environment and reads its standard output until `announced`
  // holds or the output ends. Throws when it cannot be started.
  ServiceProcess(const std::vector<std::string>& argv, const Announced& announced);
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;
  ~ServiceProcess() { stop(); }

  // What the service printed up to its announcement (empty when it ended first).
  [[nodiscard]] const std::string& printed() const { return printed_; }
  // SIGTERM, then reaped; nothing when already stopped.
  void stop();

 private:
  pid_t pid_ = -1;
  std::string printed_;
};

// The stand-in policy service at `binary` started with `args`; it prints its
// port on its first line.
class StubProcess {
 public:
  // Throws when the stub does not report a port.
  StubProcess(const std::string& binary, const std::vector<std::string>& args);

  [[nodiscard]] int port() const { return port_; }
  // "http://127.0.0.1:{port}"
  [[nodiscard]] std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  ServiceProcess process_;
  int port_ = 0;
};

}  // namespace zz_test
