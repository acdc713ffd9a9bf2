// galleryscout as the host runs it: a child process with a library in XDG_DATA_HOME,
// one request line in, one reply line out.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

class ServiceProcess {
 public:
  ServiceProcess(const std::string& program, const std::string& dataHome);
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  nlohmann::json ask(const nlohmann::json& request);
  // One raw request line in (no line feed), its reply line out.
  std::string askLine(const std::string& request);
  // A field of /proc/PID/status ("VmRSS", "VmHWM"), in KiB.
  long memoryKiB(const std::string& field) const;
  // Peak resident memory so far, in KiB.
  long peakKiB() const { return memoryKiB("VmHWM"); }

 private:
  int pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  std::string pending_;
};
