#include "app/port_list.h"

namespace rs {

std::string ListPortsText(const PortMap& map, const ProgramBuild& build) {
  std::string text;
  for (std::size_t i = 0; i < map.ports.size(); ++i)
    text += "COM" + std::to_string(i + 1) + ": " + map.ports[i].device + " (" + map.ports[i].origin + ")\n";
  (void)build;
  return text;
}

}  // namespace rs
